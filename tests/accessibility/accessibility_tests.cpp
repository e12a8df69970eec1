// What a screen reader learns of the squares: each one's line and state in
// words, read through Qt's accessibility interface and as its tool tip, kept
// in step with its colour by clicks and ticks, and rewritten only on change.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <map>
#include <string>

#include "shown_form.h"

namespace {

struct Square {
    const char* panel;
    const char* line;
};

const Square kSquares[] = {
    {"Panel1", "DTR"}, {"Panel2", "RTS"}, {"Panel3", "TXD"}, {"Panel4", "CTS"},
    {"Panel5", "DCD"}, {"Panel6", "DSR"}, {"Panel7", "RI"},
};

// Counts how often each square's words are rewritten. The accessible name
// and the tool tip are set together, and Qt announces every tool tip it is
// given, the same text again included; accessibility events themselves only
// flow while a screen reader is connected, which the offscreen platform never
// is.
class CountRewrites : public QObject {
public:
    std::map<const QObject*, int> count;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTipChange) ++count[watched];
        return false;
    }
};

class AccessibilityTest : public ShownFormTest {
protected:
    void SetUp() override {
        ShownFormTest::SetUp();
        if (HasFatalFailure()) return;
        for (LineSquare* square : Form1->findChildren<LineSquare*>())
            square->installEventFilter(&rewrites_);
    }

    // What a screen reader would read for the square.
    static std::string spoken(const char* name) {
        QAccessibleInterface* square = QAccessible::queryAccessibleInterface(panel(name));
        return square ? square->text(QAccessible::Name).toStdString() : "<not accessible>";
    }

    static std::string toolTip(const char* name) { return panel(name)->toolTip().toStdString(); }

    CountRewrites rewrites_;
};

TEST_F(AccessibilityTest, EverySquareTellsItsLineAndThatItIsOffAtStart) {
    for (const Square& square : kSquares) {
        SCOPED_TRACE(square.panel);
        // An input's square also tells its count once a tick has read it.
        const std::string expected = std::string(square.line) + ": off";
        const std::string counted = expected + ", 0 changes";
        for (const std::string& said : {spoken(square.panel), toolTip(square.panel)})
            EXPECT_TRUE(said == expected || said == counted) << said;
    }
}

TEST_F(AccessibilityTest, TheMouseFindsEachSquareSoItsToolTipShows) {
    for (const Square& square : kSquares) {
        SCOPED_TRACE(square.panel);
        LineSquare* indicator = panel(square.panel);
        EXPECT_EQ(Form1->childAt(indicator->geometry().center()), indicator);
    }
}

TEST_F(AccessibilityTest, OutputSquaresSayWhatTheLineIsAfterEachClick) {
    struct Click {
        const char* button;
        const char* panel;
        const char* expected;
    };
    const Click clicks[] = {
        {"Button1", "Panel1", "DTR: on"},  {"Button3", "Panel2", "RTS: on"},
        {"Button5", "Panel3", "TXD: on"},  {"Button2", "Panel1", "DTR: off"},
        {"Button4", "Panel2", "RTS: off"}, {"Button6", "Panel3", "TXD: off"},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.button);
        QTest::mouseClick(button(click.button), Qt::LeftButton);
        EXPECT_EQ(spoken(click.panel), click.expected);
        EXPECT_EQ(toolTip(click.panel), click.expected);
    }
}

TEST_F(AccessibilityTest, InputSquaresFollowTheLinesAtEveryTick) {
    struct Reading {
        const char* line;
        std::int32_t value;
        const char* panel;
        const char* expected;
    };
    // Only exactly 1 counts as active, as for the colour; each square also
    // tells how often its line changed.
    const Reading readings[] = {
        {"CTS", 1, "Panel4", "CTS: on, 1 change"},    {"DCD", 1, "Panel5", "DCD: on, 1 change"},
        {"DSR", 1, "Panel6", "DSR: on, 1 change"},    {"RI", 1, "Panel7", "RI: on, 1 change"},
        {"CTS", 0, "Panel4", "CTS: off, 2 changes"},  {"DCD", 2, "Panel5", "DCD: off, 2 changes"},
        {"DSR", -1, "Panel6", "DSR: off, 2 changes"}, {"RI", 255, "Panel7", "RI: off, 2 changes"},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(std::string(reading.line) + "=" + std::to_string(reading.value));
        recording_port::setInput(reading.line, reading.value);
        runEventLoopFor(20);
        EXPECT_EQ(spoken(reading.panel), reading.expected);
        EXPECT_EQ(toolTip(reading.panel), reading.expected);
    }
}

TEST_F(AccessibilityTest, TheWordsChangeWhenTheColourOrTheCountDoesAndOnlyThen) {
    runEventLoopFor(50);  // the first tick tells the inputs' counts
    rewrites_.count.clear();
    runEventLoopFor(50);  // many ticks on steady lines
    EXPECT_TRUE(rewrites_.count.empty());

    recording_port::setInput("CTS", 1);
    runEventLoopFor(50);                             // the change, then many steady ticks again
    EXPECT_EQ(rewrites_.count[panel("Panel4")], 2);  // "CTS: on", then its count

    QTest::mouseClick(button("Button1"), Qt::LeftButton);
    QTest::mouseClick(button("Button1"), Qt::LeftButton);  // already on
    EXPECT_EQ(rewrites_.count[panel("Panel1")], 1);
    EXPECT_EQ(rewrites_.count.size(), 2u);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
