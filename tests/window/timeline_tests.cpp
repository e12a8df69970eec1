// The timeline on Qt's offscreen platform: its history (bounded, in the
// library's order, what falls out folded into where it starts), its traces
// by their pixels (each line at its level, a counted pulse marked and given
// no width, unknown lines grey), the cursors' reading and the pulse meter's
// figures between them, zoom limits, pause, "Save as VCD…", and the window
// opening it from the port menu over the recording stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "lines.h"
#include "port_menu.h"
#include "program_clock.h"
#include "shown_form.h"
#include "timeline_history.h"
#include "timeline_view.h"
#include "timeline_window.h"

namespace {

// Nanoseconds in a millisecond. Each moment below is written in milliseconds after kStart and
// scaled by this, so 120 means kStart + 120'000'000 ns. Tests feed such made-up changes to a
// history, a view or a window, pin the right edge where the picture matters, and then compare
// levels, pixels, texts or the saved file with the same moments.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 50'000 * kMs;  // monotonic
// The wall clock at the same instant as kStart, in nanoseconds. The LL suffixes make the product
// 64-bit: 1.8e18 would overflow an int but fits in int64_t.
constexpr std::int64_t kRealStart = 1'800'000'000LL * 1'000'000'000LL;

// Both stamps move by the same ms, so the distance between wall clock and monotonic clock stays
// constant through a test. A change counts as read by a tick unless the caller names another way
// of seeing it.
port_change at(std::int64_t ms, std::int32_t line, std::int32_t level,
               std::int32_t how = PORT_SEEN_READ) {
    return {kRealStart + ms * kMs, kStart + ms * kMs, line, level, how};
}

// Levels stand in the order DTR, RTS, TXD, CTS, DCD, DSR, RI. DSR alone starts on, so a trace or a
// fold that mixes up lines or ignores the starting levels shows.
linetester::VcdStart startAt0() {
    linetester::VcdStart start;
    start.monotonicNs = kStart;
    start.realtimeNs = kRealStart;
    start.levels = {0, 0, 0, 0, 0, 1, 0};  // DSR on
    start.device = "/dev/ttyUSB0";
    return start;
}

// Line numbers run on from PORT_DTR, so DTR gives 0 and, three further on, CTS gives 3. The same
// index serves the levels, the reported flags and the view's trace rectangles.
std::size_t indexOf(port::Line line) {
    return static_cast<std::size_t>(port::numberOf(line) - PORT_DTR);
}

// --- The history ----------------------------------------------------------

TEST(TimelineHistory, KeepsTheNewestInOrderAndStartsWhereTheOldestFellOut) {
    // Room for four of the six changes noted below, so those at 1 and 2 ms must fall out and be
    // folded into the start.
    linetester::TimelineHistory history(4);
    history.startAt(startAt0(), true);
    const port_change changes[] = {at(1, PORT_CTS, 1), at(2, PORT_DTR, 1, PORT_SEEN_SWITCHED),
                                   at(3, PORT_CTS, 0), at(4, PORT_DSR, 0),
                                   at(5, PORT_RI, 1),  at(6, PORT_RI, 0)};
    for (const port_change& change : changes) history.note(change);

    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history.capacity(), 4u);
    // The entry at i is changes[i + 2]: the oldest one kept is the change at 3 ms, the newest the
    // one at 6 ms.
    for (std::size_t i = 0; i < history.size(); ++i)
        EXPECT_EQ(history.at(i).monotonic_ns, changes[i + 2].monotonic_ns) << i;
    // CTS went 1 and DTR 1 in what fell out: the history starts there.
    EXPECT_EQ(history.start().monotonicNs, changes[1].monotonic_ns);
    // From {0,0,0,0,0,1,0}, the folded changes set CTS (index 3) and DTR (index 0) to 1. The later
    // CTS 0 at 3 ms is still in the history and must not show here.
    EXPECT_EQ(history.start().levels, (linetester::LineLevels{1, 0, 0, 1, 0, 1, 0}));
    // Replays from the folded start: CTS falls at 3 ms and DSR at 4 ms, the asked moment itself
    // included, while RI's rise at 5 ms is still to come.
    EXPECT_EQ(linetester::levelsAt(history, kStart + 4 * kMs),
              (linetester::LineLevels{1, 0, 0, 0, 0, 0, 0}));
}

TEST(TimelineHistory, TheLevelsAtAMoment) {
    linetester::TimelineHistory history(64);
    linetester::VcdStart start = startAt0();
    // RI keeps a level of 0 in the start, yet each row below expects -1 for it: not being reported
    // outweighs whatever level is given.
    start.reported[indexOf(port::Line::Ri)] = false;
    history.startAt(start, true);
    history.note(at(10, PORT_CTS, 1));
    history.note(at(20, 0, 0, PORT_SEEN_LOST));
    history.note(at(30, 0, 1, PORT_SEEN_BACK));
    history.note(linetester::closedMoment(kStart + 40 * kMs, 0));
    linetester::VcdStart reopened = start;
    reopened.monotonicNs = kStart + 50 * kMs;
    // An opening brings a full set of levels that replaces what was known before: CTS, on until
    // the close, is off afterwards without any change of its own.
    reopened.levels = {1, 0, 0, 0, 1, 1, -1};
    history.note(linetester::openedMoment(reopened));
    constexpr std::int32_t x = -1;
    // The rows sit between the entries noted above, except 10, which falls exactly on one. At 35
    // ms the levels from before the loss count again, CTS still on, since the return of the device
    // carries no new ones.
    const struct {
        std::int64_t ms;
        linetester::LineLevels levels;
    } cases[] = {
        {5, {0, 0, 0, 0, 0, 1, x}},   // RI is not reported: unknown throughout
        {10, {0, 0, 0, 1, 0, 1, x}},  // at a change's stamp, its level
        {25, {x, x, x, x, x, x, x}},  // the device lost: nothing known
        {35, {0, 0, 0, 1, 0, 1, x}},  // back
        {45, {x, x, x, x, x, x, x}},  // closed
        {55, {1, 0, 0, 0, 1, 1, x}},  // opened, with the levels it opened with
    };
    for (const auto& row : cases)
        EXPECT_EQ(linetester::levelsAt(history, kStart + row.ms * kMs), row.levels) << row.ms;
}

TEST(TimelineHistory, AnOpeningFoldedOutKeepsItsLevels) {
    linetester::TimelineHistory history(2);
    // Starts with the port closed, so openAtStart() can turn true only by folding the opening in.
    history.startAt(startAt0(), false);
    linetester::VcdStart opened = startAt0();
    // With room for two entries, the change at 7 ms pushes this opening out. Its levels differ
    // from the start's in DTR, RTS, CTS and DSR, so a fold that dropped them would be noticed.
    opened.monotonicNs = kStart + 5 * kMs;
    opened.levels = {1, 1, 0, 1, 0, 0, 0};
    history.note(linetester::openedMoment(opened));
    history.note(at(6, PORT_CTS, 0));
    history.note(at(7, PORT_CTS, 1));
    EXPECT_TRUE(history.openAtStart());
    EXPECT_EQ(history.start().levels, opened.levels);
}

// --- The traces, by their pixels ------------------------------------------

// Whether the colour is at (x, y), give or take its pen's width.
bool colourNear(const QImage& image, int x, int y, QColor colour) {
    // The tolerance is vertical only, one pixel up and down. Callers looking for a dashed line
    // have to step along x themselves.
    for (int dy = -1; dy <= 1; ++dy)
        if (image.pixelColor(x, y + dy) == colour) return true;
    return false;
}

// The view over 200 ms from the start: CTS high 100 to 150 ms, a pulse on
// DCD at 120 ms that only the driver counted, RI not reported.
struct Drawn {
    TimelineView view;
    QImage image;
    Drawn() {
        // The size comes first because moments map to pixels across the view's width; the picture
        // and later xOf() calls must agree on it.
        view.resize(840, 350);
        linetester::VcdStart start = startAt0();
        start.reported[indexOf(port::Line::Ri)] = false;
        view.start(start, true);
        view.note(at(100, PORT_CTS, 1));
        // Rise and fall of a counted pulse carry the same stamp: the driver tells that it
        // happened, not how long it lasted.
        view.note(at(120, PORT_DCD, 1, PORT_SEEN_COUNTED));
        view.note(at(120, PORT_DCD, 0, PORT_SEEN_COUNTED));
        view.note(at(150, PORT_CTS, 0));
        // zoom() divides the span by its factor, so current span / 200 ms lands on 200 ms whatever
        // the first span is; a span of 10 s would give a factor of 50.
        view.zoom(static_cast<double>(view.spanNs()) / (200.0 * kMs));
        // Set after zooming: a zoom that keeps the middle in place would move the right edge away
        // from 200 ms again.
        view.showUntil(kStart + 200 * kMs);
        image = view.grab().toImage();
    }
    int x(std::int64_t ms) const { return view.xOf(kStart + ms * kMs); }
    QRect area(port::Line line) const { return view.traceRect(indexOf(line)); }
};

TEST(TimelineTraces, EachLineHasItsTraceAtItsLevel) {
    const Drawn drawn;
    // The zoom factor goes through a double, so the span is checked to be exact before pixels are
    // looked up by time.
    ASSERT_EQ(drawn.view.spanNs(), 200 * kMs);
    // CTS is sampled before, inside and after its pulse, DCD 10 ms to either side of its counted
    // one, where it must be low.
    const struct {
        port::Line line;
        std::int64_t ms;
        int level;  // -1: the grey middle of an unknown line
    } cases[] = {
        {port::Line::Dtr, 50, 0},  {port::Line::Rts, 50, 0},  {port::Line::Txd, 50, 0},
        {port::Line::Cts, 50, 0},  {port::Line::Cts, 125, 1}, {port::Line::Cts, 175, 0},
        {port::Line::Dcd, 110, 0}, {port::Line::Dcd, 130, 0}, {port::Line::Dsr, 50, 1},
        {port::Line::Dsr, 190, 1}, {port::Line::Ri, 50, -1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(port::nameOf(row.line)) + " at " + std::to_string(row.ms));
        const QRect area = drawn.area(row.line);
        const int x = drawn.x(row.ms);
        const int y = row.level < 0 ? area.center().y() : row.level ? area.top() : area.bottom();
        const QColor colour = row.level < 0 ? TimelineView::kUnknown : TimelineView::kTrace;
        // A dashed line: its colour within a few pixels along it.
        bool found = false;
        // A sample may hit a gap between dashes, so up to four pixels to each side are tried
        // before the line is called missing.
        for (int dx = -4; dx <= 4 && !found; ++dx)
            found = colourNear(drawn.image, x + dx, y, colour);
        EXPECT_TRUE(found);
        // The opposite rail must be free of trace colour, or a line drawn at both levels would
        // pass. For an unknown line this looks at the top rail.
        const int otherY = row.level == 1 ? area.bottom() : area.top();
        EXPECT_FALSE(colourNear(drawn.image, x, otherY, TimelineView::kTrace));
    }
}

TEST(TimelineTraces, CtsEdgesStandAtTheirMoments) {
    const Drawn drawn;
    const QRect area = drawn.area(port::Line::Cts);
    for (const std::int64_t ms : {100, 150}) {
        // Level traces run along the top and bottom of the area, so trace colour at mid-height can
        // come only from the vertical stroke of an edge. Eight pixels earlier there must be none.
        const int y = area.center().y();
        EXPECT_TRUE(colourNear(drawn.image, drawn.x(ms), y, TimelineView::kTrace)) << ms;
        EXPECT_FALSE(colourNear(drawn.image, drawn.x(ms) - 8, y, TimelineView::kTrace)) << ms;
    }
}

TEST(TimelineTraces, ACountedPulseIsASpikeMarkedAsCountedWithNoWidth) {
    const Drawn drawn;
    const QRect area = drawn.area(port::Line::Dcd);
    const int x = drawn.x(120);
    EXPECT_TRUE(colourNear(drawn.image, x, area.center().y(), TimelineView::kCounted));
    // The dot above it.
    EXPECT_EQ(drawn.image.pixelColor(x, area.top() - 5), TimelineView::kCounted);
    // Low right beside it on either side: no width is made up.
    for (const int dx : {-4, 4}) {
        // Four pixels off the spike, the top must be free and the bottom drawn; a pulse given even
        // a small width would fail one of the two.
        EXPECT_FALSE(colourNear(drawn.image, x + dx, area.top(), TimelineView::kTrace)) << dx;
        EXPECT_TRUE(colourNear(drawn.image, x + dx, area.bottom(), TimelineView::kTrace)) << dx;
    }
    // A read pulse on CTS is no counted one.
    EXPECT_FALSE(colourNear(drawn.image, drawn.x(100), drawn.area(port::Line::Cts).center().y(),
                            TimelineView::kCounted));
}

TEST(TimelineTraces, AClosedPortShowsEveryLineUnknownUnderItsMark) {
    TimelineView view;
    view.resize(840, 350);
    view.start(startAt0(), true);
    // The close sits in the middle of the 200 ms shown, so 50 ms samples the open port and 150 ms
    // the closed one.
    view.note(linetester::closedMoment(kStart + 100 * kMs, 0));
    view.zoom(static_cast<double>(view.spanNs()) / (200.0 * kMs));
    view.showUntil(kStart + 200 * kMs);
    const QImage image = view.grab().toImage();
    for (std::size_t i = 0; i < port::kLines.size(); ++i) {
        SCOPED_TRACE(std::string(port::kLines[i].name));
        const QRect area = view.traceRect(i);
        bool grey = false;
        for (int dx = -4; dx <= 4 && !grey; ++dx)
            grey = colourNear(image, view.xOf(kStart + 150 * kMs) + dx, area.center().y(),
                              TimelineView::kUnknown);
        EXPECT_TRUE(grey);
        const int x = view.xOf(kStart + 150 * kMs);
        EXPECT_FALSE(colourNear(image, x, area.bottom(), TimelineView::kTrace));
        EXPECT_FALSE(colourNear(image, x, area.top(), TimelineView::kTrace));
        // At its level before the close, and the close's dotted line across
        // the row.
        const int levelY = startAt0().levels[i] == 1 ? area.top() : area.bottom();
        EXPECT_TRUE(colourNear(image, view.xOf(kStart + 50 * kMs), levelY, TimelineView::kTrace));
        int marked = 0;
        // Counts mark-coloured pixels down one exact column. The line is dotted, so two hits are
        // asked for rather than the full height; a single one could be a stray dot.
        for (int y = area.top(); y <= area.bottom(); ++y)
            marked += image.pixelColor(view.xOf(kStart + 100 * kMs), y) == TimelineView::kMoment;
        EXPECT_GE(marked, 2);
    }
}

// --- Zoom and pause -------------------------------------------------------

TEST(TimelineZoom, StaysBetweenAMinuteAndAMicrosecond) {
    const struct {
        double factor;
        std::int64_t spanNs;
    } cases[] = {
        {2.0, TimelineView::kFirstSpanNs / 2},
        {0.5, TimelineView::kFirstSpanNs * 2},
        {1e12, TimelineView::kNarrowestNs},
        {1e-12, TimelineView::kWidestNs},
    };
    for (const auto& row : cases) {
        TimelineView view;
        // The factor is applied once and followed by two zooms of 1.0, which must leave the span
        // alone, at the limits too.
        for (int step = 0; step < 3; ++step) view.zoom(step == 0 ? row.factor : 1.0);
        EXPECT_EQ(view.spanNs(), row.spanNs) << row.factor;
    }
    TimelineView view;
    // A minute is 6e7 microseconds, about 2 to the 26th, so forty doublings cross the whole range
    // from either end and the last ones push against the limit.
    for (int step = 0; step < 40; ++step) view.zoom(2.0);
    EXPECT_EQ(view.spanNs(), TimelineView::kNarrowestNs);
    for (int step = 0; step < 40; ++step) view.zoom(0.5);
    EXPECT_EQ(view.spanNs(), TimelineView::kWidestNs);
}

TEST(TimelineZoom, PausedItKeepsTheMiddleWhereItWas) {
    TimelineView view;
    view.showUntil(kStart + 200 * kMs);
    // The middle is the right edge less half the span. Zooming by 8 shrinks a span S to S/8, so to
    // hold the middle the edge has to move back by 7/16 of S.
    const std::int64_t middle = view.viewEndNs() - view.spanNs() / 2;
    view.zoom(8.0);
    EXPECT_EQ(view.viewEndNs() - view.spanNs() / 2, middle);
}

TEST(TimelinePause, StopsTheViewButNotTheHistory) {
    TimelineView view;
    view.start(startAt0(), true);
    view.setPaused(true);
    const std::int64_t end = view.viewEndNs();
    view.note(at(1, PORT_CTS, 1));
    // Gives a view that still followed the clock 5 ms to move on, so the unchanged end proves the
    // pause.
    usleep(5000);
    EXPECT_EQ(view.viewEndNs(), end);
    // One entry: the change noted during the pause. The start is kept apart and does not count.
    EXPECT_EQ(view.history().size(), 1u);
    view.setPaused(false);
    // Going on jumps to the present instead of resuming at the old end, so the time slept has to
    // be included.
    EXPECT_GE(view.viewEndNs(), end + 5 * kMs);
}

TEST(TimelinePause, SpaceAndThePauseButtonPauseAndGoOnPlusAndMinusZoom) {
    TimelineWindow window;
    window.show();
    // Keyboard focus needs an active window; without it focusWidget() below could be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* pause = window.findChild<QPushButton*>("Pause");
    // Space has two routes: through the view, and through the button, which a key press clicks by
    // itself. Were both to act on one press, the pause would be undone at once. The casts give the
    // list a single element type.
    for (QWidget* focused : {static_cast<QWidget*>(window.view()), static_cast<QWidget*>(pause)}) {
        focused->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_TRUE(window.view()->paused()) << focused->objectName().toStdString();
        EXPECT_TRUE(pause->isChecked());
        // Ends the pause by mouse, which also resets the state for the next round.
        QTest::mouseClick(pause, Qt::LeftButton);
        EXPECT_FALSE(window.view()->paused());
    }
    window.view()->setFocus();
    const std::int64_t span = window.view()->spanNs();
    QTest::keyClick(window.view(), Qt::Key_Plus);
    EXPECT_EQ(window.view()->spanNs(), span / 2);
    QTest::keyClick(window.view(), Qt::Key_Minus);
    QTest::keyClick(window.view(), Qt::Key_Minus);
    // Counted from the first span: plus made it a half, the two minuses bring it to one and then
    // to two.
    EXPECT_EQ(window.view()->spanNs(), span * 2);
}

// --- The cursors ----------------------------------------------------------

TEST(TimelineCursors, SnapToEdgesAndReadTheTimeAndThePulsesBetween) {
    TimelineWindow window;
    window.resize(900, 460);
    TimelineView* view = window.view();
    view->start(startAt0(), true);
    // CTS: pulses 10 ms wide every 30 ms, one counted pulse among them.
    for (const std::int64_t rise : {100, 130, 160}) {
        view->note(at(rise, PORT_CTS, 1));
        view->note(at(rise + 10, PORT_CTS, 0));
    }
    // Stands 15 ms after the last read rise; taken into the periods, it would pull the minimum
    // below 30 ms.
    view->note(at(175, PORT_CTS, 1, PORT_SEEN_COUNTED));
    view->note(at(175, PORT_CTS, 0, PORT_SEEN_COUNTED));
    view->zoom(static_cast<double>(view->spanNs()) / (200.0 * kMs));
    view->showUntil(kStart + 200 * kMs);
    EXPECT_EQ(window.cursorText(), "Left and right click set the two cursors");

    // A click two pixels off an edge lands on the edge.
    const std::int64_t pixel = view->spanNs() / view->traceRect(0).width();
    view->placeCursor(0, kStart + 100 * kMs - 2 * pixel);
    view->placeCursor(1, kStart + 175 * kMs + 2 * pixel);
    EXPECT_EQ(view->cursor(0), kStart + 100 * kMs);
    EXPECT_EQ(view->cursor(1), kStart + 175 * kMs);
    EXPECT_EQ(window.cursorText(), "Between the cursors: 75.000 ms");
    EXPECT_EQ(window.findChild<QLabel*>("Cursors")->text(), window.cursorText());
    // Three read pulses and one counted make 4. Widths come from the read ones (100 to 110, 130 to
    // 140, 160 to 170) and periods from their rises, 30 ms twice. The two missed edges are the
    // counted pulse's rise and fall.
    EXPECT_EQ(window.pulseText().toStdString(),
              "CTS: pulses 4 (counted 1); width min 10.000 ms, mean 10.000 ms, max 10.000 ms, "
              "σ 0.000 ms; period min 30.000 ms, mean 30.000 ms, max 30.000 ms, σ 0.000 ms; "
              "missed edges 2");

    // Far from any edge a cursor stays where it was put.
    view->placeCursor(1, kStart + 50 * kMs);
    EXPECT_EQ(view->cursor(1), kStart + 50 * kMs);
    // The reading is cursor 1 less cursor 0, 50 - 100, so it is signed; the pulses are still
    // looked up between the two, whichever is earlier.
    EXPECT_EQ(window.cursorText(), "Between the cursors: -50.000 ms");
    // The rise at 100 ms lies under cursor 0 and is inside, but its fall at 110 ms is not, so CTS
    // is listed without a whole pulse.
    EXPECT_EQ(window.pulseText().toStdString(), "CTS: pulses 0; missed edges 0")
        << "the edge under a cursor counts";
    view->placeCursor(0, kStart + 70 * kMs);
    EXPECT_EQ(window.cursorText(), "Between the cursors: -20.000 ms");
    EXPECT_EQ(window.pulseText().toStdString(), "No edge between the cursors");
}

// --- Save as VCD ----------------------------------------------------------

TEST(TimelineVcd, WritesTheHistoryByTheVcdFilesRules) {
    QTemporaryDir folder;
    TimelineWindow window;
    window.view()->start(startAt0(), true);
    window.note(at(100, PORT_CTS, 1));
    window.note(at(120, PORT_DCD, 1, PORT_SEEN_COUNTED));
    window.note(at(120, PORT_DCD, 0, PORT_SEEN_COUNTED));
    window.note(at(150, PORT_CTS, 0));
    window.note(at(160, 0, 0, PORT_SEEN_LOST));
    window.view()->showUntil(kStart + 200 * kMs);

    const QString path = folder.filePath("lines.vcd");
    // An empty string means the file was written; otherwise it holds the reason why not.
    ASSERT_EQ(window.saveVcdTo(path).toStdString(), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    // Stamps are microseconds from the start: 100 ms is #100000. The counted pulse has equal
    // stamps for rise and fall, so its fall is written one microsecond later, at #120001, to stay
    // visible; signal i rises and falls along with DCD's e.
    for (const char* expected : {"$var wire 1 d CTS $end", "#100000\n1d\n", "#120000\n1e\n1i\n",
                                 "#120001\n0e\n0i\n", "#150000\n0d\n", "#160000\n0l\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    const QString link = folder.filePath("link.vcd");
    // The link points to a file that does not exist. Following it would create that file, which is
    // checked for below.
    ASSERT_EQ(::symlink(QFile::encodeName(folder.filePath("elsewhere.vcd")).constData(),
                        QFile::encodeName(link).constData()),
              0);
    EXPECT_TRUE(window.saveVcdTo(link).contains("symbolic link"))
        << window.saveVcdTo(link).toStdString();
    EXPECT_FALSE(QFile::exists(folder.filePath("elsewhere.vcd")));
    const QString fifo = folder.filePath("fifo.vcd");
    // Nobody reads this FIFO, so a plain blocking open for writing would hang the test here
    // instead of returning an error.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(window.saveVcdTo(fifo).isEmpty());
    EXPECT_FALSE(window.saveVcdTo(folder.path()).isEmpty());
}

// --- In the window --------------------------------------------------------

class TimelineInTheWindow : public ShownFormTest {
protected:
    // Runs the timer's handler directly, so the test decides when queued changes are taken.
    static void tick() { Form1->Timer1Timer(Form1->Timer1); }
    static void choose(const QString& text) {
        // Leaves at the first match, so the failure is reached only when no entry has the text.
        // ADD_FAILURE does not stop the test.
        for (MenuEntry& entry : Form1->MenuEntries())
            if (entry.text == text) return entry.run();
        ADD_FAILURE() << "no entry " << text.toStdString();
    }
};

TEST_F(TimelineInTheWindow, OpensFromThePortMenuAsAWindowOfItsOwn) {
    // Geometry, caption and button text are taken before opening, to show that the timeline leaves
    // the main window as it was.
    const QRect frame = Form1->geometry();
    const QString caption = Form1->windowTitle();
    const QString dtrOn = button("Button1")->text();
    choose("Timeline…");
    TimelineWindow* timeline = Form1->Timeline();
    ASSERT_NE(timeline, nullptr);
    EXPECT_TRUE(timeline->isWindow());
    EXPECT_TRUE(timeline->isVisible());
    EXPECT_EQ(timeline->windowTitle(), "Timeline");
    EXPECT_EQ(Form1->geometry(), frame);
    EXPECT_EQ(Form1->windowTitle(), caption);
    EXPECT_EQ(button("Button1")->text(), dtrOn);
    choose("Timeline…");
    EXPECT_EQ(Form1->Timeline(), timeline) << "a second window";
}

TEST_F(TimelineInTheWindow, TakesEveryChangeTheTickTakesWithCountedPulsesMarked) {
    choose("Timeline…");
    // A reference, so later sizes and entries are the live ones. Counting from the size at this
    // point allows for entries already there.
    const auto& history = Form1->Timeline()->view()->history();
    const std::size_t before = history.size();
    recording_port::setInput("CTS", 1);
    tick();
    recording_port::pulse("DCD");
    tick();
    recording_port::setInput("CTS", 0);
    tick();
    // One CTS rise, two entries for the DCD pulse and one CTS fall make four. It is an ASSERT
    // because the loop below indexes that far.
    ASSERT_EQ(history.size(), before + 4);
    const struct {
        std::int32_t line, level, how;
    } expected[] = {{PORT_CTS, 1, PORT_SEEN_READ},
                    {PORT_DCD, 1, PORT_SEEN_COUNTED},
                    {PORT_DCD, 0, PORT_SEEN_COUNTED},
                    {PORT_CTS, 0, PORT_SEEN_READ}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const port_change& change = history.at(before + i);
        EXPECT_EQ(change.line, expected[i].line) << i;
        EXPECT_EQ(change.level, expected[i].level) << i;
        EXPECT_EQ(change.how, expected[i].how) << i;
    }
}

TEST_F(TimelineInTheWindow, MarksThePortClosedAndOpenedAgain) {
    choose("Timeline…");
    const auto& history = Form1->Timeline()->view()->history();
    Form1->ClosePort();
    runEventLoopFor(20);
    recording_port::setState(PORT_OPEN);  // the stand-in's next opening works
    Form1->ReopenPort();
    runEventLoopFor(50);
    std::vector<std::int32_t> moments;
    // Keeps just the port's own moments, since line changes may be noted around them; exactly one
    // close followed by one opening must remain.
    for (std::size_t i = 0; i < history.size(); ++i)
        if (linetester::isPortMoment(history.at(i))) moments.push_back(history.at(i).how);
    EXPECT_EQ(moments,
              (std::vector<std::int32_t>{linetester::kSeenClosed, linetester::kSeenOpened}));
}

}  // namespace

int main(int argc, char** argv) {
    // Widgets need the application object to exist first. Qt also takes its own options out of
    // argc and argv before GoogleTest reads what is left.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
