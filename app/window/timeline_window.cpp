/*
 * Puts the timeline view in a window with its buttons, the distance between the two cursors and
 * the pulses found between them, and saves the history as a VCD file. What the port reports is
 * passed on to the view, which holds the history, the cursors and the paused state; the window
 * keeps no copy and reads them back when it needs them. The view's cursorsMoved signal brings both
 * labels up to date, and its pausedChanged signal keeps the Pause button in step.
 */
#include "timeline_window.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <cmath>

#include "lines.h"
#include "program_clock.h"
#include "timeline_history.h"
#include "timeline_view.h"

namespace {

// A duration as people read it: three decimals in the user's locale, in s,
// ms or µs as the scale (the largest of the figures shown together) calls for.
QString durationText(double ns, double scale) {
    // The sign is ignored only for choosing the unit: -2,500,000 ns reads as -2.500 ms, with the
    // locale's decimal sign.
    if (std::abs(scale) >= 1e9) return QStringLiteral("%L1 s").arg(ns / 1e9, 0, 'f', 3);
    if (std::abs(scale) >= 1e6) return QStringLiteral("%L1 ms").arg(ns / 1e6, 0, 'f', 3);
    return QStringLiteral("%L1 µs").arg(ns / 1e3, 0, 'f', 3);
}
QString durationText(double ns) { return durationText(ns, ns); }

QString spreadText(const linetester::Spread& spread) {
    // All four figures take the unit of the largest, so they compare at a glance: beside a maximum
    // of 1,500,000 ns, a minimum of 20,000 ns reads 0.020 ms rather than 20.000 µs.
    const auto at = [&](double ns) { return durationText(ns, spread.max); };
    return TimelineWindow::tr("min %1, mean %2, max %3, σ %4")
        .arg(at(spread.min), at(spread.mean), at(spread.max), at(spread.deviation));
}

QString lineName(std::int32_t line) {
    // The line must be one of the numbered lines, as the result is used without a check.
    const auto name = port::nameOf(*port::lineNumbered(line));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// "CTS: pulses 4 (counted 1); width …; period …; missed edges 2": counts
// after their words, so that no language needs a plural here.
QString linePulsesText(const linetester::LinePulses& found) {
    QString text = TimelineWindow::tr("%1: pulses %2").arg(lineName(found.line)).arg(found.pulses);
    if (found.countedPulses > 0)
        text += TimelineWindow::tr(" (counted %1)").arg(found.countedPulses);
    // Widths and periods appear only when at least one was measured, as a spread of none has no
    // figures to show; missed edges are given even when 0.
    if (found.widths.count > 0)
        text += TimelineWindow::tr("; width %1").arg(spreadText(found.widths));
    if (found.periods.count > 0)
        text += TimelineWindow::tr("; period %1").arg(spreadText(found.periods));
    return text + TimelineWindow::tr("; missed edges %1").arg(found.missedEdges);
}

}  // namespace

TimelineWindow::TimelineWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      view_(new TimelineView(this)),
      cursors_(new QLabel(this)),
      pulses_(new QLabel(this)) {
    setWindowTitle(tr("Timeline"));
    setObjectName(QStringLiteral("Timeline"));
    cursors_->setObjectName(QStringLiteral("Cursors"));
    pulses_->setObjectName(QStringLiteral("Pulses"));
    pulses_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    // Fills in pause_ and places the button row between the traces and the pulses, in the order
    // the layout is given them.
    addButtons(layout);
    layout->addWidget(pulses_);
    connect(view_, &TimelineView::cursorsMoved, this, &TimelineWindow::cursorsMoved);
    // No cursor is set yet, so this shows the hint on how to set them.
    cursorsMoved();
    // Space, + and - work on the traces (timeline_view.h), which have the
    // keyboard first.
    view_->setFocus();
    resize(900, 460);
}

void TimelineWindow::addButtons(QBoxLayout* layout) {
    pause_ = new QPushButton(tr("Pause"), this);
    pause_->setObjectName(QStringLiteral("Pause"));
    pause_->setCheckable(true);
    auto* zoomIn = new QPushButton(tr("Zoom in"), this);
    auto* zoomOut = new QPushButton(tr("Zoom out"), this);
    auto* save = new QPushButton(tr("Save as VCD…"), this);
    // Button and view follow each other, so Space in the view also moves the button. The loop ends
    // by itself: setPaused returns when nothing changes, and setChecked emits toggled only for a
    // new state.
    connect(pause_, &QPushButton::toggled, view_, &TimelineView::setPaused);
    connect(view_, &TimelineView::pausedChanged, pause_, &QPushButton::setChecked);
    connect(zoomIn, &QPushButton::clicked, view_, [this] { view_->zoom(2.0); });
    connect(zoomOut, &QPushButton::clicked, view_, [this] { view_->zoom(0.5); });
    connect(save, &QPushButton::clicked, this, &TimelineWindow::askForVcdFile);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {pause_, zoomIn, zoomOut, save}) buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(cursors_);
    layout->addLayout(buttons);
}

void TimelineWindow::start(const linetester::VcdStart& start, bool portOpen) {
    view_->start(start, portOpen);
}

void TimelineWindow::note(const port_change& change) { view_->note(change); }

void TimelineWindow::portOpened(const linetester::VcdStart& start) {
    // Also asks for a repaint, which note does not. The repaint comes later from the event loop,
    // so it already shows the moment noted next, even in a paused view.
    view_->setReported(start.reported);
    view_->note(linetester::openedMoment(start));
}

void TimelineWindow::portClosed() {
    // The view places the moment by its monotonic stamp; the wall clock's time goes along with it.
    view_->note(linetester::closedMoment(timing::monotonicNs(), timing::realtimeNs()));
}

QString TimelineWindow::cursorText() const {
    const auto a = view_->cursor(0), b = view_->cursor(1);
    if (!a || !b) return tr("Left and right click set the two cursors");
    // Signed, from the left click's cursor to the right click's: 1 s and 1.0025 s give 2.500 ms,
    // the other way round -2.500 ms.
    return tr("Between the cursors: %1").arg(durationText(static_cast<double>(*b - *a)));
}

QString TimelineWindow::pulseText() const {
    const auto a = view_->cursor(0), b = view_->cursor(1);
    // Empty, as cursorText already tells what to do while a cursor is missing.
    if (!a || !b) return QString();
    const auto found = linetester::pulsesBetween(view_->history(), *a, *b);
    if (found.empty()) return tr("No edge between the cursors");
    QStringList lines;
    for (const linetester::LinePulses& line : found) lines << linePulsesText(line);
    return lines.join(QLatin1Char('\n'));
}

// Both texts are worked out when a cursor is placed; changes noted later do not alter them until
// the next placing.
void TimelineWindow::cursorsMoved() {
    cursors_->setText(cursorText());
    pulses_->setText(pulseText());
}

// Returns the problem in words, or an empty text when there was none. The path is turned into the
// file system's encoding, and the view's right edge goes along: the stored moment when paused,
// otherwise the present.
QString TimelineWindow::saveVcdTo(const QString& path) const {
    return QString::fromStdString(linetester::saveHistoryAsVcd(
        view_->history(), QFile::encodeName(path).toStdString(), view_->viewEndNs()));
}

void TimelineWindow::askForVcdFile() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Save as VCD"), QString(),
                                                      tr("Value Change Dump (*.vcd)"));
    // An empty path means the dialog was cancelled. The timeline runs on while the dialog is open,
    // and its right edge is read only afterwards, so pausing first is what fixes the end that is
    // passed on.
    if (path.isEmpty()) return;
    if (const QString problem = saveVcdTo(path); !problem.isEmpty())
        QMessageBox::warning(this, tr("Save as VCD"), problem);
}
