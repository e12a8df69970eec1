/*
 * Shows a change count beside each input and keeps it current from a periodic tick. Note lights a
 * label and marks the counts stale; Refresh puts out highlights whose time is over and then, only
 * if stale, reads the counts from the library and rewrites the labels that differ. A click on a
 * label runs through OnClick into Reset, which zeroes the counts and refreshes at once.
 */
#include "change_counters.h"

#include <QCoreApplication>
#include <QMouseEvent>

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
    setAutoFillBackground(on);
    setBackgroundRole(on ? QPalette::Highlight : QPalette::Window);
    setForegroundRole(on ? QPalette::HighlightedText : QPalette::WindowText);
    update();
}

void ChangeCounterLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall inside the label, so dragging off it before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick) {
        OnClick();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

namespace {

QString changesText(std::int32_t count) {
    return count == 1 ? QCoreApplication::translate("ChangeCounters", "1 change")
                      : QCoreApplication::translate("ChangeCounters", "%1 changes").arg(count);
}

}  // namespace

ChangeCounters::ChangeCounters(QWidget* form, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        auto* label = new ChangeCounterLabel(form, row.bounds);
        label->setObjectName(QLatin1String(row.objectName));
        // The handler holds this while the label belongs to form, so this object must stay at its
        // address and outlive any click.
        label->OnClick = [this] { Reset(); };
        shown_.push_back({row, label});
    }
}

void ChangeCounters::Note(const port_change& change, Clock::time_point now) {
    stale_ = true;
    if (change.how != PORT_SEEN_COUNTED) return;
    for (Shown& shown : shown_)
        if (port::numberOf(shown.row.line) == change.line) {
            // A further missed change pushes the end back: with changes at 0 and 500 ms the label
            // stays lit until 1300 ms.
            shown.highlightUntil = now + kHighlight;
            shown.label->SetHighlighted(true);
        }
}

void ChangeCounters::Refresh(Clock::time_point now) {
    for (Shown& shown : shown_)
        if (shown.label->Highlighted() && now >= shown.highlightUntil)
            shown.label->SetHighlighted(false);
    // Highlights are handled above this return because they run out with time, even when no change
    // arrives.
    if (!stale_) return;
    stale_ = false;
    const bool counted = CHANGESCOUNTED() == 1;
    for (Shown& shown : shown_) {
        const std::int32_t count = CHANGES(port::numberOf(shown.row.line));
        // The stored count starts at -2, so a first answer of 0 or -1 still differs and fills the
        // label. The mode is compared too, since the tool tip's wording depends on it.
        if (count == shown.count && counted == shown.counted) continue;
        shown.count = count;
        shown.counted = counted;
        const QString name = lineName(shown.row.line);
        // A negative count means there is none to show: the number, tool tip and detail are
        // emptied, so nothing old stays visible.
        if (count < 0) {
            shown.label->clear();
            shown.label->setToolTip(QString());
            shown.label->setAccessibleName(
                QCoreApplication::translate("ChangeCounters", "%1: no count").arg(name));
            shown.row.square->SetDetail(QString());
            continue;
        }
        const QString changes = changesText(count);
        shown.label->setText(QString::number(count));
        shown.label->setAccessibleName(name + QStringLiteral(": ") + changes);
        shown.label->setToolTip(
            counted ? QCoreApplication::translate("ChangeCounters",
                                                  "%1: %2, counted by the driver, pulses between "
                                                  "reads included. Click to reset.")
                          .arg(name, changes)
                    : QCoreApplication::translate("ChangeCounters",
                                                  "%1: %2, seen by reads every millisecond; this "
                                                  "device keeps no counts, so shorter pulses are "
                                                  "missed. Click to reset.")
                          .arg(name, changes));
        shown.row.square->SetDetail(changes);
    }
}

void ChangeCounters::Reset() {
    RESETCHANGES();
    // Without this, Refresh would return before reading the zeroed counts.
    stale_ = true;
    Refresh();
}
