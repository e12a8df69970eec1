/*
 * Shows how often each input line changed, in a clickable label and in the detail of the line's
 * square. The library keeps the counts; each row holds only what to take off them, so one row can
 * be reset, or a wiring check left out, without touching the others. Note marks the numbers stale
 * and lights a label, and a later Refresh reads the library and ends highlights, so Refresh has to
 * be called regularly.
 */
#include "change_counters.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <algorithm>

#include "port_calls.h"

ChangeCounterLabel::ChangeCounterLabel(QWidget* owner, const TBounds& bounds) : QLabel(owner) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setIndent(4);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setGeometry(bounds.rect());
}

// The palette's own highlight pair reads well in a light and in a dark theme.
void ChangeCounterLabel::SetHighlighted(bool on) {
    if (on == highlighted_) return;
    highlighted_ = on;
    // The background role is painted only while auto-fill is on, so the two are switched together.
    setAutoFillBackground(on);
    setBackgroundRole(on ? QPalette::Highlight : QPalette::Window);
    setForegroundRole(on ? QPalette::HighlightedText : QPalette::WindowText);
    update();
}

void ChangeCounterLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Acting on the release lets the user cancel a click by dragging off the label before letting
    // go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick) {
        OnClick();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

namespace {

// Qt shows a plain tool tip on one line however long it is (1,070 pixels
// for these); rich text it breaks into lines of a readable width.
QString wrappingToolTip(const QString& text) {
    // The paragraph tag makes Qt treat the text as rich; escaping keeps a < or & in it literal.
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString changesText(std::int32_t count) {
    return count == 1 ? QCoreApplication::translate("ChangeCounters", "1 change")
                      : QCoreApplication::translate("ChangeCounters", "%1 changes").arg(count);
}

std::int32_t libraryCount(port::Line input) { return CHANGES(port::numberOf(input)); }

}  // namespace

ChangeCounters::ChangeCounters(QWidget* form, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        auto* label = new ChangeCounterLabel(form, row.bounds);
        label->setObjectName(QLatin1String(row.objectName));
        // The click handler holds this object's address, so the object must stay in place while
        // its labels can be clicked.
        label->OnClick = [this, line = row.line] { ResetOne(line); };
        shown_.push_back({row, label});
    }
}

void ChangeCounters::Note(const port_change& change, Clock::time_point now) {
    // Any change makes the numbers stale, but only a counted one lights its label. A further
    // change moves the highlight's end later.
    stale_ = true;
    if (change.how != PORT_SEEN_COUNTED) return;
    for (Shown& shown : shown_)
        if (port::numberOf(shown.row.line) == change.line) {
            shown.highlightUntil = now + kHighlight;
            shown.label->SetHighlighted(true);
        }
}

void ChangeCounters::Refresh(Clock::time_point now) {
    for (Shown& shown : shown_)
        if (shown.label->Highlighted() && now >= shown.highlightUntil)
            shown.label->SetHighlighted(false);
    // Highlights are ended before this return because they run out with time, even when no new
    // change came.
    if (!stale_) return;
    stale_ = false;
    const bool counted = CHANGESCOUNTED() == 1;
    for (Shown& shown : shown_) {
        const std::int32_t count = libraryCount(shown.row.line);
        // While the wiring check runs its changes are not counted yet: the
        // counter stays where it was.
        const std::int32_t from = leavingOut_ ? std::min(count, shown.leftOutFrom) : count;
        // A library count of 12 with 5 taken off shows 7. If a check began at 12 and the count is
        // now 20, min keeps 12 and the label stays at 7. Should the count fall below what is taken
        // off, 0 is shown; -1 means no count and blanks the row.
        show(shown, count < 0 || !counting_ ? -1 : std::max(from - shown.takenOff, 0), counted);
    }
}

void ChangeCounters::show(Shown& shown, std::int32_t count, bool counted) {
    if (count == shown.count && counted == shown.counted) return;
    shown.count = count;
    shown.counted = counted;
    const QString name = lineName(shown.row.line);
    if (count < 0) {
        shown.label->clear();
        shown.label->setToolTip(QString());
        shown.label->setAccessibleName(ChangeCounterLabel::tr("%1: no count").arg(name));
        shown.row.square->SetDetail(QString());
        return;
    }
    const QString changes = changesText(count);
    shown.label->setText(QString::number(count));
    shown.label->setAccessibleName(ChangeCounterLabel::tr("%1: %2").arg(name, changes));
    shown.label->setToolTip(wrappingToolTip(
        counted ? ChangeCounterLabel::tr("%1: %2 since the port opened or the count was reset, "
                                         "counted by the driver, pulses between reads included. "
                                         "Click to reset the %1 count alone; the menu resets all "
                                         "four.")
                      .arg(name, changes)
                : ChangeCounterLabel::tr("%1: %2 since the port opened or the count was reset, "
                                         "seen by reads every millisecond; this device keeps no "
                                         "counts, so shorter pulses are missed. Click to reset "
                                         "the %1 count alone; the menu resets all four.")
                      .arg(name, changes)));
    shown.row.square->SetDetail(changes);
}

void ChangeCounters::Hold() {
    // The rows go blank at the next Refresh and stay so until Reset; resetting a single row does
    // not bring them back.
    counting_ = false;
    stale_ = true;
}

void ChangeCounters::Reset() {
    RESETCHANGES();
    counting_ = true;
    // The offsets must go along with the library's counts: 5 still taken off a count restarted at
    // 0 would hide the next five changes.
    for (Shown& shown : shown_) {
        shown.takenOff = 0;
        shown.leftOutFrom = 0;
    }
    stale_ = true;
    Refresh();
}

void ChangeCounters::ResetOne(port::Line input) {
    for (Shown& shown : shown_)
        if (shown.row.line == input) shown.takenOff = std::max(libraryCount(input), 0);
    stale_ = true;
    Refresh();
}

void ChangeCounters::LeaveOut() {
    leavingOut_ = true;
    for (Shown& shown : shown_) shown.leftOutFrom = std::max(libraryCount(shown.row.line), 0);
}

void ChangeCounters::Count() {
    // Without a LeaveOut before it, an old mark would be used and real changes taken off. With 5
    // taken off, a mark at 12 and a count of 20, the 8 changes in between raise it to 13, and the
    // row still shows 7.
    if (!leavingOut_) return;
    leavingOut_ = false;
    for (Shown& shown : shown_)
        shown.takenOff += std::max(libraryCount(shown.row.line), 0) - shown.leftOutFrom;
    stale_ = true;
    Refresh();
}

std::vector<std::int32_t> ChangeCounters::ShownCounts() const {
    std::vector<std::int32_t> counts;
    // These are the numbers as last refreshed, in row order, with -1 for a blank row.
    for (const auto& shown : shown_) counts.push_back(shown.count);
    return counts;
}
