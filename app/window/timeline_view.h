#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "timeline_history.h"

class QPainter;
class QTimer;
struct TraceRun;
struct TraceShapes;

// The seven lines as traces over time, drawn from the timeline's history
// (timeline_history.h): a line high when on, a pulse only the driver counted
// as a spike in its own colour with a dot on top (it has no width of its
// own), an unreported line or a closed port as a grey dashed middle, and the
// port's moments as lines across every row (opened, lost, back, closed). The
// tick only appends (note); the view is painted at the screen's rate while
// it moves, and not at all while paused. Zoom runs from a minute across
// down to a microsecond, the stamps' finest step worth drawing apart; two
// cursors (left and right click) snap to the nearest edge.
class TimelineView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t kMostChanges = 100'000;
    static constexpr std::int64_t kNarrowestNs = 1'000;
    static constexpr std::int64_t kWidestNs = 60'000'000'000;
    static constexpr std::int64_t kFirstSpanNs = 5'000'000'000;
    // Colours the tests look for.
    static constexpr QColor kBackground{255, 255, 255};
    static constexpr QColor kArea{236, 240, 246};
    static constexpr QColor kTrace{0, 110, 40};
    static constexpr QColor kCounted{220, 110, 0};
    static constexpr QColor kUnknown{150, 150, 150};
    static constexpr QColor kCursor{30, 80, 220};
    static constexpr QColor kMoment{120, 60, 160};

    explicit TimelineView(QWidget* parent = nullptr);

    void start(const linetester::VcdStart& start, bool portOpen);
    void note(const port_change& change) { history_.note(change); }
    void setReported(const std::array<bool, 7>& reported);
    const linetester::TimelineHistory& history() const { return history_; }

    void setPaused(bool paused);
    bool paused() const { return paused_; }
    // Zooms by factor (2: twice as close) about the view's middle when
    // paused, about the present otherwise.
    void zoom(double factor);
    std::int64_t spanNs() const { return spanNs_; }
    // The moment at the view's right edge.
    std::int64_t viewEndNs() const;
    // Paused, with endNs at the right edge.
    void showUntil(std::int64_t endNs);

    std::optional<std::int64_t> cursor(int which) const { return cursors_[which]; }
    // Sets a cursor to the edge nearest monotonicNs within a few pixels, or
    // to monotonicNs itself.
    void placeCursor(int which, std::int64_t monotonicNs);

    QRect traceRect(std::size_t index) const;
    int xOf(std::int64_t monotonicNs) const;
    std::int64_t momentAt(int x) const;

signals:
    void cursorsMoved();
    void pausedChanged(bool paused);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Space pauses and goes on, + and - zoom.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<std::int64_t> nearestEdge(std::int64_t monotonicNs) const;
    void paintNames(QPainter& painter) const;
    void paintTraces(QPainter& painter) const;
    void addEdge(TraceShapes& shapes, TraceRun& run, const port_change& change, bool open,
                 bool countedPulse) const;
    void paintShapes(QPainter& painter, const TraceShapes& shapes) const;
    void paintPortMoments(QPainter& painter) const;
    void paintCursors(QPainter& painter) const;

    linetester::TimelineHistory history_;
    bool paused_ = false;
    std::int64_t pausedEndNs_ = 0;
    std::int64_t spanNs_ = kFirstSpanNs;
    std::optional<std::int64_t> paintingEndNs_;  // the present of the frame being painted
    std::optional<std::int64_t> cursors_[2];
    QTimer* frames_;
};
