// The window against a recording stand-in for the port library: layout,
// keyboard walk, the calls each event makes and the colours it leaves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <climits>
#include <map>
#include <optional>

#include "form1.h"
#include "recording_port.h"
#include "shown_form.h"

using recording_port::Call;

namespace {

// Keeps only the opening of the port and the switching of outputs. The LEVEL read that follows
// each click, and the input reads of a tick, would otherwise stand between the calls a test lists.
std::vector<Call> outputCalls() {
    return recording_port::callsOf({"OPENCOM", "DTR", "RTS", "TXD"});
}

std::map<QString, TColor> panelColors() {
    std::map<QString, TColor> colors;
    for (const LineSquare* panel : Form1->findChildren<LineSquare*>())
        colors[panel->objectName()] = panel->Color();
    return colors;
}

// Event filter that counts the paint events of the widget it is installed on. A test sets count
// back to zero once earlier repaints have gone through.
class CountPaints : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // False passes the event on, so the widget still paints as it would without the filter.
        return false;
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before CreateForm: the create handler opens the port, and a reset afterwards
        // would wipe the calls that the start test compares.
        recording_port::reset();
        application_.CreateForm(Form1);
    }

    TButton* button(const char* name) { return Form1->findChild<TButton*>(name); }
    LineSquare* panel(const char* name) { return Form1->findChild<LineSquare*>(name); }

    // Tests that move the keyboard focus need an active window, since QApplication::focusWidget()
    // is null without one. Both waits run the event loop, so a timer left enabled would tick
    // meanwhile.
    void showAndActivate() {
        Form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }

private:
    int argc_ = 1;
    // Twelve characters and the terminating zero; a longer name needs a larger array.
    char name_[13] = "window_tests";
    char* argv_[2] = {name_, nullptr};
    // Declared last because it keeps references to argc_ and argv_, which must be set up before it
    // and outlive it. It owns the form, so Form1 is valid only as long as the fixture.
    TApplication application_{argc_, argv_};
};

// One row per control, with the geometry relative to the form. The caption also chooses the
// checks: with one the control is tested as a button, without one as a square.
struct Placement {
    const char* name;
    QRect geometry;
    const char* caption;  // nullptr for panels
};

// clang-format off
const Placement kPlacements[] = {
    {"Button1",  {57,  29, 61, 24}, "DTR an"},  {"Panel1", {143,  29, 24, 24}, nullptr},
    {"Button2",  {189, 29, 60, 24}, "DTR aus"},
    {"Button3",  {57,  68, 61, 24}, "RTS an"},  {"Panel2", {143,  68, 24, 24}, nullptr},
    {"Button4",  {189, 68, 60, 24}, "RTS aus"},
    {"Button5",  {57, 107, 61, 24}, "TXD an"},  {"Panel3", {143, 107, 24, 24}, nullptr},
    {"Button6",  {189,107, 60, 24}, "TXD aus"},
    {"Button7",  {57, 179, 61, 24}, "CTS"},     {"Panel4", {143, 179, 24, 24}, nullptr},
    {"Button8",  {57, 218, 61, 24}, "DCD"},     {"Panel5", {143, 217, 24, 24}, nullptr},
    {"Button9",  {57, 257, 61, 24}, "DSR"},     {"Panel6", {143, 256, 24, 24}, nullptr},
    {"Button10", {57, 296, 61, 24}, "RI"},      {"Panel7", {143, 296, 24, 24}, nullptr},
};
// clang-format on

TEST_F(WindowTest, EveryControlHasItsPlaceSizeAndCaption) {
    EXPECT_EQ(Form1->findChildren<TButton*>().size(), 10);
    EXPECT_EQ(Form1->findChildren<LineSquare*>().size(), 7);
    for (const Placement& expected : kPlacements) {
        SCOPED_TRACE(expected.name);
        QWidget* control = Form1->findChild<QWidget*>(expected.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget(), Form1);
        EXPECT_EQ(control->geometry(), expected.geometry);
        if (expected.caption) {
            EXPECT_EQ(qobject_cast<TButton*>(control)->text(), expected.caption);
        } else {
            auto* square = qobject_cast<LineSquare*>(control);
            ASSERT_NE(square, nullptr);
            EXPECT_EQ(square->frameStyle(), QFrame::Panel | QFrame::Raised);
            EXPECT_EQ(square->lineWidth(), 1);
            EXPECT_EQ(square->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(square->Color(), clBtnFace);
        }
    }
}

TEST_F(WindowTest, WindowSettings) {
    EXPECT_EQ(Form1->windowTitle(), "Programm:  Wendrak");
    EXPECT_EQ(Form1->size(), QSize(319, 396));  // no frame on this platform
    EXPECT_EQ(Form1->pos(), QPoint(226, 156));
    EXPECT_EQ(Form1->font().pixelSize(), 11);
    EXPECT_EQ(Form1->Timer1->Interval(), 1);
    EXPECT_TRUE(Form1->Timer1->Enabled());
}

TEST_F(WindowTest, StartOpensThePortAndSwitchesTheOutputsOffBeforeAnyTick) {
    // The descriptor to wake on comes first; it touches no device. Then the
    // window notes which state the port opened in.
    const std::vector<Call> expected = {{"CHANGEFD", ""}, {"OPENCOM", "COM1:9600,N,8,1"},
                                        {"RTS", "0"},     {"DTR", "0"},
                                        {"TXD", "0"},     {"PORTSTATE", ""}};
    EXPECT_EQ(recording_port::calls(), expected);
    for (const auto& [name, color] : panelColors())
        EXPECT_EQ(color, clBtnFace) << name.toStdString();

    // The first tick comes only from the event loop, after the port is open.
    recording_port::setInput("CTS", 1);
    QTest::qWait(20);
    ASSERT_GT(recording_port::calls().size(), expected.size());
    EXPECT_EQ(recording_port::calls()[expected.size()].operation, "CTS");
    EXPECT_EQ(panel("Panel4")->Color(), clLime);
}

TEST_F(WindowTest, ClosingSwitchesTheOutputsOffAndLeavesTheSquaresAlone) {
    for (const bool allOn : {true, false}) {
        SCOPED_TRACE(allOn ? "outputs on" : "outputs off");
        // A tick during the waits would add its reads to the record and could recolour the
        // squares.
        Form1->Timer1->SetEnabled(false);
        showAndActivate();
        if (allOn)
            for (const char* name : {"Button1", "Button3", "Button5"})
                QTest::mouseClick(button(name), Qt::LeftButton);
        const auto colorsBefore = panelColors();
        // Drops the calls made by the clicks, so that what is compared below comes from closing
        // alone.
        recording_port::reset();

        EXPECT_TRUE(Form1->close());
        const std::vector<Call> expected = {{"RTS", "0"}, {"DTR", "0"}, {"TXD", "0"}};
        EXPECT_EQ(recording_port::calls(), expected);
        EXPECT_EQ(panelColors(), colorsBefore);
    }
}

// What one button should do: the call it makes, the level it passes and the colour its square ends
// with.
struct OutputCase {
    const char* button;
    const char* operation;
    const char* level;
    const char* panel;
    TColor color;
};

// Also serves AnOutputSquareShowsWhatTheLineReallyIs, which picks the rows that switch a line on
// by their clLime.
const OutputCase kOutputs[] = {
    {"Button1", "DTR", "1", "Panel1", clLime}, {"Button2", "DTR", "0", "Panel1", clBtnFace},
    {"Button3", "RTS", "1", "Panel2", clLime}, {"Button4", "RTS", "0", "Panel2", clBtnFace},
    {"Button5", "TXD", "1", "Panel3", clLime}, {"Button6", "TXD", "0", "Panel3", clBtnFace},
};

TEST_F(WindowTest, EachOutputButtonSwitchesItsLineAndColoursOnlyItsSquare) {
    Form1->Timer1->SetEnabled(false);
    showAndActivate();
    for (const bool byKeyboard : {false, true}) {
        for (const OutputCase& row : kOutputs) {
            SCOPED_TRACE(std::string(row.button) + (byKeyboard ? " by Space" : " by mouse"));
            // Start from the opposite colour so a missing update shows.
            panel(row.panel)->SetColor(row.color == clLime ? clBtnFace : clLime);
            // Taken after the square was set to the opposite colour, then corrected in one entry.
            // For Button1, Panel1 starts as clBtnFace and is expected as clLime, while the other
            // squares must keep whatever the earlier rows left.
            auto expectedColors = panelColors();
            expectedColors[row.panel] = row.color;
            recording_port::reset();

            if (byKeyboard) {
                // Space presses a button only as a key event sent to it; the focus is set first,
                // as it would be for a user.
                button(row.button)->setFocus();
                QTest::keyClick(button(row.button), Qt::Key_Space);
            } else {
                QTest::mouseClick(button(row.button), Qt::LeftButton);
            }
            // The square shows what the line is once switched, not what was asked.
            EXPECT_EQ(recording_port::calls(),
                      (std::vector<Call>{{row.operation, row.level}, {"LEVEL", row.operation}}));
            EXPECT_EQ(panelColors(), expectedColors);
        }
    }
}

// Each output's key (F7 DTR, F8 RTS, F9 TXD, as gtkterm's F7 and F8) switches
// its line on, then off, wherever the focus is; the buttons' tool tips say
// what "an" and "aus" do and name the key.
struct KeyCase {
    Qt::Key key;
    const char* operation;
    const char* onButton;
    const char* offButton;
    const char* panel;
};

const KeyCase kKeys[] = {
    {Qt::Key_F7, "DTR", "Button1", "Button2", "Panel1"},
    {Qt::Key_F8, "RTS", "Button3", "Button4", "Panel2"},
    {Qt::Key_F9, "TXD", "Button5", "Button6", "Panel3"},
};

TEST_F(WindowTest, EachOutputsKeySwitchesItsLineOnAndOff) {
    Form1->Timer1->SetEnabled(false);
    showAndActivate();
    for (const KeyCase& row : kKeys) {
        const std::string keyName = QKeySequence(row.key).toString().toStdString();
        SCOPED_TRACE(keyName);
        // The first line says the button and its key, the second the pulse.
        const QStringList onTip = button(row.onButton)->toolTip().split('\n');
        const QStringList offTip = button(row.offButton)->toolTip().split('\n');
        ASSERT_EQ(onTip.size(), 2);
        ASSERT_EQ(offTip.size(), 2);
        EXPECT_EQ(onTip[0].toStdString(), std::string("\"an\": switch ") + row.operation + " on (" +
                                              keyName + " switches " + row.operation +
                                              " on and off)");
        EXPECT_EQ(offTip[0].toStdString(), std::string("\"aus\": switch ") + row.operation +
                                               " off (" + keyName + " switches " + row.operation +
                                               " on and off)");
        EXPECT_TRUE(onTip[1].startsWith("Shift+click: a ")) << onTip[1].toStdString();
        EXPECT_TRUE(onTip[1].contains("right-click to change the width"));
        EXPECT_EQ(offTip[1], onTip[1]);
        for (QWidget* focus :
             {static_cast<QWidget*>(Form1->Label1), static_cast<QWidget*>(button(row.offButton))}) {
            focus->setFocus();
            recording_port::reset();
            QTest::keyClick(focus, row.key);
            EXPECT_EQ(panel(row.panel)->Color(), clLime);
            QTest::keyClick(focus, row.key);
            EXPECT_EQ(panel(row.panel)->Color(), clBtnFace);
            EXPECT_EQ(recording_port::callsOf({"DTR", "RTS", "TXD"}),
                      (std::vector<Call>{{row.operation, "1"}, {row.operation, "0"}}));
        }
        // While the buttons wait (the wiring check runs), so does the key.
        button(row.onButton)->setEnabled(false);
        recording_port::reset();
        QTest::keyClick(Form1, row.key);
        EXPECT_EQ(recording_port::callsOf({"DTR", "RTS", "TXD"}), std::vector<Call>{});
        button(row.onButton)->setEnabled(true);
    }
}

// An output's square is green only while the line really is on: a switch
// under way, refused or lost leaves it inactive, and the tick brings it in
// line with what LEVEL says later.
struct HonestCase {
    // One course of events in two stages: the level LEVEL reports right after the click, then the
    // level it reports at the next tick, each with the colour that must follow. In the second row
    // the click reads -1 and leaves clBtnFace, then the tick reads 1 and turns the square clLime.
    const char* what;
    std::optional<std::int32_t> levelAfterClick;  // nothing: the level switched
    std::int32_t levelAtTick;
    TColor afterClick;
    TColor afterTick;
};
// Only a level of 1 gives green; -1 and 0 both leave the square inactive.
const HonestCase kHonest[] = {
    {"reaches the line at once", std::nullopt, 1, clLime, clLime},
    {"reaches the line a tick later", -1, 1, clBtnFace, clLime},
    {"never reaches the line", -1, -1, clBtnFace, clBtnFace},
    {"device lost afterwards", 1, -1, clLime, clBtnFace},
    {"line dropped by the device", 1, 0, clLime, clBtnFace},
};

TEST_F(WindowTest, AnOutputSquareShowsWhatTheLineReallyIs) {
    Form1->Timer1->SetEnabled(false);
    for (const OutputCase& row : kOutputs) {
        // Leaves Button1, Button3 and Button5, so the five courses run fifteen times.
        if (row.color != clLime) continue;  // the "an" buttons
        for (const HonestCase& step : kHonest) {
            SCOPED_TRACE(std::string(row.button) + ": " + step.what);
            recording_port::reset();
            // The first course ends green; starting inactive means that green after the click can
            // only come from the click.
            panel(row.panel)->SetColor(clBtnFace);
            // Set before the click, because the click's handler reads LEVEL straight after
            // switching.
            recording_port::setLevel(row.operation, step.levelAfterClick);
            QTest::mouseClick(button(row.button), Qt::LeftButton);
            EXPECT_EQ(panel(row.panel)->Color(), step.afterClick);

            // No click follows this change, so only the tick can bring the square into line.
            recording_port::setLevel(row.operation, step.levelAtTick);
            Form1->Timer1Timer(Form1->Timer1);
            EXPECT_EQ(panel(row.panel)->Color(), step.afterTick);
        }
    }
}

// A click is passed on even when the line already has that level: four clicks must give four
// calls, not two.
TEST_F(WindowTest, RepeatedClicksCallEveryTime) {
    Form1->Timer1->SetEnabled(false);
    recording_port::reset();
    QTest::mouseClick(button("Button1"), Qt::LeftButton);
    QTest::mouseClick(button("Button1"), Qt::LeftButton);
    QTest::mouseClick(button("Button2"), Qt::LeftButton);
    QTest::mouseClick(button("Button2"), Qt::LeftButton);
    const std::vector<Call> expected = {{"DTR", "1"}, {"DTR", "1"}, {"DTR", "0"}, {"DTR", "0"}};
    // The full record would also hold a LEVEL read after each switch.
    EXPECT_EQ(outputCalls(), expected);
    EXPECT_EQ(panel("Panel1")->Color(), clBtnFace);
}

TEST_F(WindowTest, LabelButtonsCallNothingAndChangeNothing) {
    // A single tick would read the inputs and break the check for an empty record.
    Form1->Timer1->SetEnabled(false);
    const auto colorsBefore = panelColors();
    recording_port::reset();
    for (const char* name : {"Button7", "Button8", "Button9", "Button10"}) {
        QTest::mouseClick(button(name), Qt::LeftButton);
        QTest::keyClick(button(name), Qt::Key_Space);
    }
    EXPECT_TRUE(recording_port::calls().empty());
    EXPECT_EQ(panelColors(), colorsBefore);
}

// The status line, a control that opens the port menu, comes last.
TEST_F(WindowTest, TabWalksTheButtonsInOrderAndSkipsTheSquares) {
    Form1->Timer1->SetEnabled(false);
    showAndActivate();
    button("Button1")->setFocus();
    QStringList walk;
    // Ten buttons, the status line and Button1 again: the twelfth step proves that the walk wraps
    // round. The name is noted before Tab is pressed, so the starting button counts.
    for (int step = 0; step < 12; ++step) {
        walk << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(walk.join(' ').toStdString(),
              "Button1 Button2 Button3 Button4 Button5 Button6 Button7 Button8 Button9 "
              "Button10 Label1 Button1");
}

TEST_F(WindowTest, ATickShowsExactlyOneAsActive) {
    const std::pair<const char*, const char*> inputs[] = {
        {"CTS", "Panel4"}, {"DCD", "Panel5"}, {"DSR", "Panel6"}, {"RI", "Panel7"}};
    // Values that a looser test than "equals 1" would take for active: 2, 255 and the negatives
    // are non-zero, and 0x101 has 1 as its low byte. The second 1 follows an inactive reading, so
    // the way back to green is covered too.
    const std::pair<std::int32_t, TColor> readings[] = {
        {1, clLime},     {0, clBtnFace},         {2, clBtnFace}, {255, clBtnFace},
        {-1, clBtnFace}, {INT32_MIN, clBtnFace}, {1, clLime},    {0x101, clBtnFace}};
    Form1->Timer1->SetEnabled(false);
    Form1->Timer1Timer(Form1->Timer1);  // the status line takes its text once

    for (const auto& [line, square] : inputs) {
        for (const auto& [value, color] : readings) {
            SCOPED_TRACE(std::string(line) + " = " + std::to_string(value));
            recording_port::clearCalls();
            // The other inputs read active, so a crossed wire shows.
            for (const auto& [other, unused] : inputs) recording_port::setInput(other, 1);
            // Has to follow the loop, which has just set this line to 1 as well.
            recording_port::setInput(line, value);

            Form1->Timer1Timer(Form1->Timer1);

            // The inputs first, in their order, then what the outputs really
            // are, then whether the port's state changed (it did not), then
            // the changes queued (each of the inputs set above is one) and,
            // as there were some, the counts.
            std::vector<Call> order = {{"CTS", {}},      {"DCD", {}},       {"DSR", {}},
                                       {"RI", {}},       {"LEVEL", "DTR"},  {"LEVEL", "RTS"},
                                       {"LEVEL", "TXD"}, {"PORTSERIAL", {}}};
            const auto& calls = recording_port::calls();
            // The number is taken from the record, as it depends on how many changes were queued.
            // The comparison still demands that these calls come together, after PORTSERIAL.
            const auto changesTaken =
                std::count(calls.begin(), calls.end(), Call{"NEXTCHANGE", {}});
            order.insert(order.end(), changesTaken, Call{"NEXTCHANGE", {}});
            // The call that finds the queue empty is recorded too, so a single NEXTCHANGE means
            // there were no changes and the counts are not read.
            if (changesTaken > 1)
                order.insert(order.end(), {{"CHANGESCOUNTED", {}},
                                           {"CHANGES", "CTS"},
                                           {"CHANGES", "DCD"},
                                           {"CHANGES", "DSR"},
                                           {"CHANGES", "RI"}});
            EXPECT_EQ(calls, order);
            // Comparing other with line compares pointers, which works because both loops walk the
            // same array. With CTS at 2, Panel4 must be clBtnFace and the other three clLime.
            for (const auto& [other, otherSquare] : inputs)
                EXPECT_EQ(panel(otherSquare)->Color(), other == line ? color : clLime) << other;
        }
    }
}

TEST_F(WindowTest, TheTimerPollsAllFourLinesOften) {
    // Also removes the opening calls, which would fail the check on outputs at the end.
    recording_port::reset();
    runEventLoopFor(300);
    int reads = 0;
    // A tick reads CTS once, so this counts ticks.
    for (const Call& call : recording_port::calls()) reads += call.operation == "CTS";
    // Every millisecond in principle; the floor allows for a busy machine and
    // the sanitizers, yet fails a timer left at its one-second default.
    EXPECT_GT(reads, 100);
    EXPECT_TRUE(outputCalls().empty());
}

TEST_F(WindowTest, ASquareGivenItsOwnColourIsNotRepainted) {
    Form1->Timer1->SetEnabled(false);
    showAndActivate();
    LineSquare* square = panel("Panel4");
    CountPaints paints;
    square->installEventFilter(&paints);

    for (const TColor color : {clBtnFace, clLime}) {
        square->SetColor(color);
        QTest::qWait(30);
        paints.count = 0;
        for (int i = 0; i < 5; ++i) square->SetColor(color);
        recording_port::setInput("CTS", color == clLime ? 1 : 0);
        Form1->Timer1Timer(Form1->Timer1);
        QTest::qWait(30);
        EXPECT_EQ(paints.count, 0);
    }
    square->SetColor(clBtnFace);
    QTest::qWait(30);
    EXPECT_GT(paints.count, 0);  // the counter does see a real change
}

TEST_F(WindowTest, ResizingMovesNoControl) {
    std::map<QString, QRect> before;
    for (const QWidget* control : Form1->findChildren<QWidget*>())
        before[control->objectName()] = control->geometry();
    // Larger than the designed size, smaller than it, then back to it.
    for (const QSize size : {QSize(700, 600), QSize(150, 120), QSize(319, 396)}) {
        Form1->resize(size);
        QCoreApplication::processEvents();
        for (const QWidget* control : Form1->findChildren<QWidget*>())
            EXPECT_EQ(control->geometry(), before[control->objectName()])
                << control->objectName().toStdString();
    }
}

// However small the user drags the window, every button, square and counter
// and the status line's three lines stay whole inside it.
TEST_F(WindowTest, TheWindowNeverShrinksPastItsControls) {
    showAndActivate();
    for (const QSize size : {QSize(1, 1), QSize(150, 120), QSize(319, 200), QSize(200, 396)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        Form1->resize(size);
        QCoreApplication::processEvents();
        int controls = 0;
        for (const QWidget* control : Form1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control->isHidden()) continue;
            ++controls;
            EXPECT_TRUE(Form1->rect().contains(control->geometry()))
                << control->objectName().toStdString() << " at " << control->x() << ","
                << control->y() << " " << control->width() << "x" << control->height()
                << " outside the " << Form1->width() << "x" << Form1->height() << " window";
        }
        EXPECT_EQ(controls, 22);  // ten buttons, seven squares, four counters, the status line
        EXPECT_EQ(Form1->Label1->height(), 42) << "the status line lost lines";
    }
    Form1->resize(319, 396);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt allows one application object per process, so this one serves every test. It takes its
    // own options out of the arguments before GoogleTest reads the rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
