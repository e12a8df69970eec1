/*
 * Turns the recorded changes into one picture per frame, and maps pixels to moments and back for
 * the mouse. The view is given by its right edge (viewEndNs) and the span before it: the edge is
 * the present while running and a stored moment while paused. paintEvent fixes the present for the
 * frame; paintTraces then walks the changes once, carrying a TraceRun per line and filling the
 * TraceShapes that paintShapes draws. Pause, zoom and cursor calls only change that state and ask
 * for a repaint, and the timer asks for the frames in between while the view runs.
 */
#include "timeline_view.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "lines.h"
#include "program_clock.h"

namespace {

constexpr int kNamesWidth = 48;
constexpr int kTopBand = 16;
// How near to an edge, in pixels, a click must fall to take its moment; nearestEdge turns this
// into time, so the reach shrinks as the view zooms in.
constexpr int kSnapPixels = 6;

// The row of a line: numbers run on from PORT_DTR, which is row 0. A number that is no line gives
// nothing, and paintTraces passes over that change.
std::optional<std::size_t> indexOf(std::int32_t line) {
    if (!port::lineNumbered(line)) return std::nullopt;
    return static_cast<std::size_t>(line - PORT_DTR);
}

// Called for port moments alone, so a value that is none of the three named here reads as the
// port's return.
QString momentWords(std::int32_t how) {
    switch (how) {
        case linetester::kSeenOpened:
            return TimelineView::tr("opened");
        case linetester::kSeenClosed:
            return TimelineView::tr("closed");
        case PORT_SEEN_LOST:
            return TimelineView::tr("lost");
        default:
            return TimelineView::tr("back");
    }
}

}  // namespace

// What the traces are drawn with, gathered first and drawn in one call per
// colour: a frame of thousands of edges costs a few calls, not thousands.
// A trace is two pixels thick, an axis-aligned rectangle.
struct TraceShapes {
    QVector<QRect> trace, counted;
    QVector<QLine> unknown;
    QVector<QPoint> dots;
};

// One line's trace as it is drawn from left to right: its level so far (-1
// unknown), how far it is drawn, and the column of its last edge (a column
// holds one edge however many changes fall in it).
struct TraceRun {
    QRect area;
    int x = 0;
    std::int32_t level = -1;
    bool reported = true;
    int lastEdgeX = -1;
    qsizetype lastEdge = -1;  // its rectangle in shapes.trace, which edges next to it widen

    // The level to draw, which is not always the level known: level is kept while the port is
    // closed or the line unreported, but shows as unknown.
    std::int32_t shown(bool open) const { return open && reported ? level : -1; }
    // Draws the level held from x to the column to and moves x there. Call it before level, or the
    // port's state, changes, or the stretch already passed is drawn with the new one. Columns
    // outside the area are clamped, and a column at or left of x draws nothing.
    void runTo(TraceShapes& shapes, int to, bool open) {
        to = std::clamp(to, area.left(), area.right());
        if (to <= x) return;
        // A level held for a pixel beside an edge is under the edge already.
        if (to <= lastEdgeX + 1 && shown(open) >= 0) {
            x = to;
            return;
        }
        // The rectangle includes the column to, so it meets the edge drawn there: from 100 to 150
        // it is 51 pixels wide.
        const std::int32_t now = shown(open);
        if (now < 0)
            shapes.unknown.push_back(QLine(x, area.center().y(), to, area.center().y()));
        else
            shapes.trace.push_back(
                QRect(QPoint(x, now == 1 ? area.top() : area.bottom()), QSize(to - x + 1, 2)));
        x = to;
    }
};

TimelineView::TimelineView(QWidget* parent)
    : QWidget(parent), history_(kMostChanges), frames_(new QTimer(this)) {
    setObjectName(QStringLiteral("TimelineView"));
    setMinimumSize(480, 280);
    setFocusPolicy(Qt::StrongFocus);
    // At the screen's rate, and only while the view shows something moving.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double hz = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    // Whole milliseconds, rounded down: 60 Hz gives 16, 144 Hz gives 6. At least 1, since an
    // interval of 0 would fire on every pass of the event loop.
    frames_->setInterval(std::max(1, static_cast<int>(1000.0 / hz)));
    connect(frames_, &QTimer::timeout, this, [this] {
        if (isVisible() && !paused_) update();
    });
    frames_->start();
}

void TimelineView::start(const linetester::VcdStart& start, bool portOpen) {
    history_.startAt(start, portOpen);
    update();
}

void TimelineView::setReported(const std::array<bool, 7>& reported) {
    history_.setReported(reported);
    update();
}

// The return on an unchanged state ends the round trip with a button that both sets this and
// follows pausedChanged. The present is stored as the right edge, so the picture stays where it
// was when the pause began.
void TimelineView::setPaused(bool paused) {
    if (paused == paused_) return;
    if (paused) pausedEndNs_ = timing::monotonicNs();
    paused_ = paused;
    update();
    emit pausedChanged(paused_);
}

void TimelineView::zoom(double factor) {
    const std::int64_t end = viewEndNs();
    // Taken with the old span, before it changes. Paused at 10 s with a span of 5 s, factor 2
    // keeps the middle at 7.5 s: the span becomes 2.5 s and the edge 8.75 s.
    const std::int64_t middle = end - spanNs_ / 2;
    const double span =
        std::clamp(static_cast<double>(spanNs_) / factor, static_cast<double>(kNarrowestNs),
                   static_cast<double>(kWidestNs));
    spanNs_ = static_cast<std::int64_t>(span);
    if (paused_) pausedEndNs_ = middle + spanNs_ / 2;
    update();
}

void TimelineView::showUntil(std::int64_t endNs) {
    // Pausing comes first because it stores the present as the right edge, which the next line
    // replaces.
    setPaused(true);
    pausedEndNs_ = endNs;
    update();
}

std::int64_t TimelineView::viewEndNs() const {
    if (paused_) return pausedEndNs_;
    return paintingEndNs_ ? *paintingEndNs_ : timing::monotonicNs();
}

// The middle half of the line's row, so that neighbouring traces stay apart and a pulse's dot has
// room above. At a height of 280 with seven lines a row is (280 - 16) / 7 = 37 pixels; row 0
// starts at 16, and its trace at 25 with a height of 18.
QRect TimelineView::traceRect(std::size_t index) const {
    const int rowHeight = (height() - kTopBand) / static_cast<int>(port::kLines.size());
    const int top = kTopBand + static_cast<int>(index) * rowHeight;
    return QRect(kNamesWidth, top + rowHeight / 4, width() - kNamesWidth - 8, rowHeight / 2);
}

int TimelineView::xOf(std::int64_t monotonicNs) const {
    const QRect area = traceRect(0);
    const double fraction =
        static_cast<double>(monotonicNs - (viewEndNs() - spanNs_)) / static_cast<double>(spanNs_);
    // Clamped before the cast, as a double beyond int's range has no defined conversion: at a span
    // of 1 µs, a moment a minute away lies billions of pixels off.
    const double x = area.left() + fraction * area.width();
    return static_cast<int>(std::clamp(x, -1e6, 1e6));
}

// The inverse of xOf. In an area 424 pixels wide, column 260 is (260 - 48) / 424 = half way, so
// 2.5 s before the right edge at a span of 5 s. A column beside the area gives a moment outside
// the view.
std::int64_t TimelineView::momentAt(int x) const {
    const QRect area = traceRect(0);
    const double fraction =
        static_cast<double>(x - area.left()) / static_cast<double>(std::max(1, area.width()));
    return viewEndNs() - spanNs_ +
           static_cast<std::int64_t>(fraction * static_cast<double>(spanNs_));
}

std::optional<std::int64_t> TimelineView::nearestEdge(std::int64_t monotonicNs) const {
    // The snap distance as time: 5 s across 424 pixels makes 6 pixels about 71 ms.
    const std::int64_t reach = spanNs_ * kSnapPixels / std::max(1, traceRect(0).width());
    std::optional<std::int64_t> best;
    const std::size_t end = history_.firstAtOrAfter(monotonicNs + reach + 1);
    // Looks at the changes of all lines and at port moments alike, both ends of the reach
    // included. Of two equally near, the earlier in the history wins.
    for (std::size_t i = history_.firstAtOrAfter(monotonicNs - reach); i < end; ++i) {
        const std::int64_t at = history_.at(i).monotonic_ns;
        if (!best || std::abs(at - monotonicNs) < std::abs(*best - monotonicNs)) best = at;
    }
    return best;
}

void TimelineView::placeCursor(int which, std::int64_t monotonicNs) {
    cursors_[which] = nearestEdge(monotonicNs).value_or(monotonicNs);
    update();
    emit cursorsMoved();
}

// One frame is one moment: the present is read once for all its edges.
void TimelineView::paintEvent(QPaintEvent*) {
    // Set even when paused, as paintTraces reads it to end the traces at the present. It is
    // cleared after the frame so that mouse input between frames reads the clock again.
    paintingEndNs_ = timing::monotonicNs();
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    for (std::size_t i = 0; i < port::kLines.size(); ++i) painter.fillRect(traceRect(i), kArea);
    paintNames(painter);
    paintTraces(painter);
    paintPortMoments(painter);
    paintCursors(painter);
    paintingEndNs_.reset();
}

void TimelineView::paintNames(QPainter& painter) const {
    painter.setPen(Qt::black);
    for (std::size_t i = 0; i < port::kLines.size(); ++i) {
        const QRect area = traceRect(i);
        const auto name = port::kLines[i].name;
        painter.drawText(QRect(4, area.top() - 4, kNamesWidth - 8, area.height() + 8),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    }
}

// Every line's trace in one pass over the changes in view, from the levels
// at the view's left edge (or the history's start, if that is later).
void TimelineView::paintTraces(QPainter& painter) const {
    const std::int64_t from = std::max(viewEndNs() - spanNs_, history_.start().monotonicNs);
    const linetester::LineLevels atStart = linetester::levelsAt(history_, from);
    // levelsAt gives -1 for every line of a closed port: it reads as open.
    bool open = true;
    std::array<TraceRun, 7> runs;
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i] = {traceRect(i), std::max(traceRect(i).left(), xOf(from)), atStart[i],
                   history_.start().reported[i]};
    TraceShapes shapes;
    // The 1 takes in a change stamped exactly at the right edge.
    const std::size_t end = history_.firstAtOrAfter(viewEndNs() + 1);
    std::int64_t countedAt = -1;
    for (std::size_t c = history_.firstAtOrAfter(from); c < end; ++c) {
        const port_change& change = history_.at(c);
        const int x = xOf(change.monotonic_ns);
        if (linetester::isPortMoment(change)) {
            // Every line is drawn up to the moment under the old state before open changes.
            for (TraceRun& run : runs) run.runTo(shapes, x, open);
            open = linetester::opensPort(change);
            if (change.how == linetester::kSeenOpened) {
                const auto levels = linetester::levelsOpenedWith(change);
                for (std::size_t i = 0; i < runs.size(); ++i) runs[i].level = levels[i];
            }
            continue;
        }
        const auto index = indexOf(change.line);
        if (!index) continue;
        runs[*index].runTo(shapes, x, open);
        const bool counted = change.how == PORT_SEEN_COUNTED;
        // Two counted changes in a row with one stamp are a pulse, and the second gets the dot.
        // Then countedAt goes back to -1, so four with one stamp make two pulses, not three; a
        // read or a switch in between also breaks the pair.
        addEdge(shapes, runs[*index], change, open, counted && change.monotonic_ns == countedAt);
        countedAt = counted && countedAt != change.monotonic_ns ? change.monotonic_ns : -1;
    }
    // A paused view may end in the future (showUntil), where nothing is known yet: the traces stop
    // at the present. This needs paintingEndNs_, so paintTraces runs only within paintEvent.
    const int now = xOf(std::min(viewEndNs(), *paintingEndNs_));
    for (TraceRun& run : runs) run.runTo(shapes, now, open);
    paintShapes(painter, shapes);
}

void TimelineView::paintShapes(QPainter& painter, const TraceShapes& shapes) const {
    // Without a pen the rectangles fill exactly their own pixels; an outline would thicken the
    // traces.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTrace);
    painter.drawRects(shapes.trace);
    painter.setBrush(kCounted);
    painter.drawRects(shapes.counted);
    for (const QPoint& dot : shapes.dots) painter.drawEllipse(dot, 3, 3);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kUnknown, 2, Qt::DashLine));
    painter.drawLines(shapes.unknown);
}

// A change's edge: a read or a switch as the step between the levels, a
// counted edge in the counted colour; the second edge of a counted pulse
// (two counted changes with one stamp) gets the dot on top.
void TimelineView::addEdge(TraceShapes& shapes, TraceRun& run, const port_change& change, bool open,
                           bool countedPulse) const {
    const int x = xOf(change.monotonic_ns);
    const std::int32_t next = change.level ? 1 : 0;
    const bool counted = change.how == PORT_SEEN_COUNTED;
    const bool inView = x >= run.area.left() && x <= run.area.right();
    // A first level after an unknown one has no step to draw. A counted edge is drawn even without
    // a change of level or in a column already taken: a pulse's second edge shares the first one's
    // column and would otherwise lose its dot.
    if (run.shown(open) >= 0 && (next != run.level || counted) && inView &&
        (counted || x != run.lastEdgeX)) {
        // Two columns wide, and one row past the bottom to cover the lower level's two-pixel
        // thickness.
        const QRect edge(QPoint(x, run.area.top()), QPoint(x + 1, run.area.bottom() + 1));
        // Edges in the next column widen the last one: a burst of edges is
        // one block.
        const bool widens = !counted && run.lastEdge >= 0 && run.lastEdgeX == x - 1 &&
                            run.lastEdge == shapes.trace.size() - 1;
        // Edges at columns 100, 101 and 102 become one rectangle from 100 to 103. All lines share
        // shapes.trace, so its last entry must be this line's edge, or another line's shape would
        // be stretched.
        if (widens) {
            shapes.trace.back().setRight(x + 1);
        } else if (counted) {
            shapes.counted.push_back(edge);
            run.lastEdge = -1;
        } else {
            shapes.trace.push_back(edge);
            run.lastEdge = shapes.trace.size() - 1;
        }
        if (countedPulse) shapes.dots.push_back(QPoint(x, run.area.top() - 5));
        run.lastEdgeX = x;
    }
    // Also for a change that drew nothing, since the next stretch is drawn at this level.
    run.level = next;
}

void TimelineView::paintPortMoments(QPainter& painter) const {
    const std::int64_t from = viewEndNs() - spanNs_;
    const std::size_t end = history_.firstAtOrAfter(viewEndNs() + 1);
    const QRect area = traceRect(0);
    for (std::size_t c = history_.firstAtOrAfter(from); c < end; ++c) {
        const port_change& change = history_.at(c);
        if (!linetester::isPortMoment(change)) continue;
        const int x = xOf(change.monotonic_ns);
        if (x < area.left() || x > area.right()) continue;
        painter.setPen(QPen(kMoment, 1, Qt::DotLine));
        painter.drawLine(x, kTopBand, x, height());
        painter.setPen(kMoment);
        painter.drawText(QPoint(x + 3, kTopBand - 3), momentWords(change.how));
    }
}

void TimelineView::paintCursors(QPainter& painter) const {
    painter.setPen(QPen(kCursor, 1, Qt::DashLine));
    for (const auto& cursor : cursors_)
        if (cursor) painter.drawLine(xOf(*cursor), kTopBand, xOf(*cursor), height());
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    placeCursor(event->button() == Qt::LeftButton ? 0 : 1,
                momentAt(static_cast<int>(event->position().x())));
}

void TimelineView::wheelEvent(QWheelEvent* event) {
    // A purely sideways scroll has a vertical delta of 0 and would otherwise zoom out.
    if (event->angleDelta().y() != 0) zoom(event->angleDelta().y() > 0 ? 2.0 : 0.5);
}

void TimelineView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
            return setPaused(!paused_);
        case Qt::Key_Plus:
        // The key that gives + with Shift on many keyboards, so zooming in works without Shift.
        case Qt::Key_Equal:
            return zoom(2.0);
        case Qt::Key_Minus:
            return zoom(0.5);
        default:
            QWidget::keyPressEvent(event);
    }
}
