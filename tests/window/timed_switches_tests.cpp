// The window's timed switches against the recording stand-in, whose
// "switched" changes carry the moment of each switch: an output's pulse from
// its buttons and from their menu, the pulse width remembered in the
// settings file, and the sequence tool (its presets, its refusals before
// anything runs, its stop that leaves every output off).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <vector>

#include "form1.h"
#include "port_choice.h"
#include "recording_port.h"
#include "sequence_words.h"
#include "shown_form.h"

namespace {

using namespace std::chrono_literals;
using recording_port::Switch;

QString configFolder() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }

// The switches of line since the last reset, as (level, moment).
std::vector<Switch> switchesOf(const std::string& line) {
    std::vector<Switch> found;
    for (const Switch& made : recording_port::switches())
        if (made.line == line) found.push_back(made);
    return found;
}

std::vector<std::pair<std::string, std::int32_t>> levelsSwitched() {
    std::vector<std::pair<std::string, std::int32_t>> levels;
    for (const Switch& made : recording_port::switches())
        levels.emplace_back(made.line, made.level);
    return levels;
}

// Runs the event loop (the window ticks) until done holds, at most limit.
template <typename Done>
bool runUntil(Done done, int limitMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        runEventLoopFor(2);
    }
    return true;
}

class TimedSwitches : public ShownFormTest {
protected:
    void SetUp() override {
        QFile::remove(settingsFile());
        ShownFormTest::SetUp();
    }
    void TearDown() override {
        while (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
        QFile::remove(settingsFile());
    }

    static QString settingsFile() { return rememberedPortFile(); }
    static QDialog* sequenceDialog() {
        return Form1->findChild<QDialog*>(QStringLiteral("SequenceDialog"));
    }
    template <typename Widget>
    static Widget* inDialog(const char* name) {
        return sequenceDialog()->findChild<Widget*>(QLatin1String(name));
    }
    static QDialog* openSequenceDialog() {
        Form1->AskForSequence();
        return sequenceDialog();
    }
    static QStringList results() {
        return inDialog<QPlainTextEdit>("SequenceResults")
            ->toPlainText()
            .split('\n', Qt::SkipEmptyParts);
    }
    static void runSteps(const QString& steps) {
        inDialog<QLineEdit>("SequenceSteps")->setText(steps);
        inDialog<QPushButton>("SequenceRun")->click();
    }
};

// A pulse leaves the level the line has and comes back: on and back off from
// off, off and back on from on (TXD: a break, or the break let go a while).
struct PulseCase {
    const char* line;
    const char* onButton;
    const char* offButton;
    const char* pulseButton;  // Shift+clicked: either button pulses
    bool startOn;
};
const PulseCase kPulses[] = {
    {"DTR", "Button1", "Button2", "Button1", false}, {"DTR", "Button1", "Button2", "Button2", true},
    {"RTS", "Button3", "Button4", "Button4", false}, {"RTS", "Button3", "Button4", "Button3", true},
    {"TXD", "Button5", "Button6", "Button5", false}, {"TXD", "Button5", "Button6", "Button6", true},
};

TEST_F(TimedSwitches, ShiftClickPulsesTheLineForTheWidthAndSaysWhatItMeasured) {
    Form1->SetPulseWidth(40ms);
    for (const PulseCase& row : kPulses) {
        SCOPED_TRACE(std::string(row.line) + (row.startOn ? " from on" : " from off"));
        if (row.startOn) QTest::mouseClick(button(row.onButton), Qt::LeftButton);
        runEventLoopFor(5);
        recording_port::reset();
        QTest::mouseClick(button(row.pulseButton), Qt::LeftButton, Qt::ShiftModifier);
        EXPECT_TRUE(Form1->SequenceRunning());
        EXPECT_FALSE(button(row.onButton)->isEnabled()) << "the buttons wait for the pulse";
        ASSERT_TRUE(runUntil([] { return !Form1->SequenceRunning(); }));
        const std::vector<Switch> made = switchesOf(row.line);
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(made[0].level, row.startOn ? 0 : 1);
        EXPECT_EQ(made[1].level, row.startOn ? 1 : 0);
        EXPECT_EQ(recording_port::switches().size(), 2u) << "no other line switched";
        const std::int64_t gap = made[1].monotonicNs - made[0].monotonicNs;
        EXPECT_GE(gap, 40'000'000);
        EXPECT_LT(gap, 40'000'000 + 30'000'000);
        // The width said is the one between the two switches' stamps.
        const QString said = QString::fromLatin1(row.line) +
                             " pulse: " + linetester::millisecondsText(gap) + " ms (asked 40 ms)";
        EXPECT_TRUE(Form1->Label1->Caption().contains(said))
            << Form1->Label1->Caption().toStdString();
        EXPECT_TRUE(button(row.onButton)->isEnabled());
        if (row.startOn) QTest::mouseClick(button(row.offButton), Qt::LeftButton);
        runEventLoopFor(5);
    }
}

// A pulse asked while the port is not open is not kept for later, as a
// switch is: it is said and nothing switches.
TEST_F(TimedSwitches, APulseWhileThePortIsNotOpenIsSaidAndSwitchesNothing) {
    recording_port::setState(PORT_WAITING);
    runEventLoopFor(10);
    recording_port::reset();
    recording_port::setState(PORT_WAITING);
    QTest::mouseClick(button("Button1"), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_FALSE(Form1->SequenceRunning());
    runEventLoopFor(20);
    EXPECT_TRUE(recording_port::switches().empty());
    EXPECT_TRUE(Form1->Label1->Caption().contains("no DTR pulse: COM1 is not open"))
        << Form1->Label1->Caption().toStdString();
}

TEST_F(TimedSwitches, TheRightClickMenuOfAnOutputsButtonsPulsesItAndNamesTheWidth) {
    Form1->SetPulseWidth(25ms);
    recording_port::reset();
    TButton* rtsOff = button("Button4");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            rtsOff->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(rtsOff, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_GE(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "Pulse RTS for 25 ms");
    EXPECT_EQ(menu->actions()[1]->text(), "Change pulse width…");
    EXPECT_TRUE(menu->actions()[2]->isSeparator());
    // The port menu follows whole.
    EXPECT_EQ(menu->actions().last()->text(), "Timeline…");
    menu->actions()[0]->trigger();
    menu->close();
    ASSERT_TRUE(
        runUntil([] { return !Form1->SequenceRunning() && switchesOf("RTS").size() == 2; }));
    const std::vector<Switch> made = switchesOf("RTS");
    EXPECT_EQ(made[0].level, 1);
    EXPECT_EQ(made[1].level, 0);
    EXPECT_GE(made[1].monotonicNs - made[0].monotonicNs, 25'000'000);
    EXPECT_TRUE(switchesOf("DTR").empty());
}

// The width is kept beside the port's choice, in the same file, and read
// back by the next window; the port's choice stays readable beside it, and
// a file that is a symbolic link is neither followed nor replaced.
TEST_F(TimedSwitches, ThePulseWidthIsRememberedForTheNextWindow) {
    ASSERT_TRUE(rememberPortDevice("/dev/ttyUSB3"));
    Form1->SetPulseWidth(250ms);
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[port]\nCOM1=/dev/ttyUSB3\n[pulse]\nwidth_ms=250\n");
    file.close();
    EXPECT_EQ(TForm1().PulseWidth(), 250ms);
    EXPECT_EQ(rememberedPortDevice(), "/dev/ttyUSB3");
    Form1->SetPulseWidth(75ms);
    EXPECT_EQ(TForm1().PulseWidth(), 75ms);
    EXPECT_EQ(rememberedPortDevice(), "/dev/ttyUSB3") << "the port's line is kept";

    // A file with the width alone is still this program's: no port problem.
    QFile::remove(settingsFile());
    Form1->SetPulseWidth(30ms);
    EXPECT_EQ(rememberedPortDevice(), QByteArray());
    EXPECT_EQ(rememberedPortProblem(), QString());
    EXPECT_EQ(TForm1().PulseWidth(), 30ms);
}

struct UnusableWidth {
    const char* what;
    QByteArray text;
};
const UnusableWidth kUnusableWidths[] = {
    {"not a number", "[pulse]\nwidth_ms=fast\n"},
    {"zero", "[pulse]\nwidth_ms=0\n"},
    {"over a minute", "[pulse]\nwidth_ms=600000\n"},
    {"a file that is no settings", "garbage\n"},
};

TEST_F(TimedSwitches, AWidthThatCannotBeUsedGivesTheDefault) {
    QDir().mkpath(configFolder() + "/linetester");
    for (const UnusableWidth& row : kUnusableWidths) {
        SCOPED_TRACE(row.what);
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.text);
        file.close();
        EXPECT_EQ(TForm1().PulseWidth(), 100ms);
    }
}

TEST_F(TimedSwitches, AWidthIsNeverWrittenThroughALink) {
    QDir().mkpath(configFolder() + "/linetester");
    const QString target = configFolder() + "/elsewhere.conf";
    QFile::remove(target);
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[pulse]\nwidth_ms=500\n");
    }
    ASSERT_TRUE(QFile::link(target, settingsFile()));
    Form1->SetPulseWidth(60ms);
    EXPECT_TRUE(Form1->Label1->Caption().contains("cannot remember the pulse width"))
        << Form1->Label1->Caption().toStdString();
    EXPECT_EQ(TForm1().PulseWidth(), 100ms) << "a link is not read either";
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[pulse]\nwidth_ms=500\n");
    QFile::remove(target);
}

// esptool-classic: D0|R1|W0.1|D1|R0|W0.05|D0, then the close sequence.
TEST_F(TimedSwitches, TheSequenceToolRunsAPresetAndShowsOneLinePerStep) {
    ASSERT_NE(openSequenceDialog(), nullptr);
    auto* presets = inDialog<QComboBox>("SequencePresets");
    const int classic = presets->findText("esptool-classic");
    ASSERT_GE(classic, 0);
    presets->setCurrentIndex(classic);
    emit presets->activated(classic);
    EXPECT_EQ(inDialog<QLineEdit>("SequenceSteps")->text(), "D0|R1|W0.1|D1|R0|W0.05|D0");
    recording_port::reset();
    inDialog<QPushButton>("SequenceRun")->click();
    EXPECT_EQ(inDialog<QPushButton>("SequenceRun")->text(), "Stop");
    ASSERT_TRUE(runUntil([] { return !Form1->SequenceRunning(); }));
    const QStringList lines = results();
    const QStringList steps = QString("D0|R1|W0.1|D1|R0|W0.05|D0").split('|');
    ASSERT_EQ(lines.size(), steps.size() + 1) << lines.join('\n').toStdString();
    for (int i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].toStdString());
        EXPECT_TRUE(lines[i].startsWith(steps[i] + " → ")) << lines[i].toStdString();
    }
    EXPECT_TRUE(lines[2].endsWith(" ms")) << "a wait says its time";
    EXPECT_EQ(lines.last(), "Done; every output switched off.");
    EXPECT_EQ(inDialog<QPushButton>("SequenceRun")->text(), "Run");
    // The steps in order, then the close sequence: RTS, DTR, TXD off.
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"DTR", 0}, {"RTS", 1}, {"DTR", 1}, {"RTS", 0},
        {"DTR", 0}, {"RTS", 0}, {"DTR", 0}, {"TXD", 0}};
    EXPECT_EQ(levelsSwitched(), expected);
    const std::vector<Switch> rts = switchesOf("RTS");
    EXPECT_GE(switchesOf("DTR")[1].monotonicNs - rts[0].monotonicNs, 100'000'000) << "W0.1";
    // The window ticked all along: the inputs were read every millisecond or so.
    EXPECT_GT(recording_port::callsOf({"CTS"}).size(), 60u);
}

struct Refusal {
    const char* steps;
    const char* said;
};
const Refusal kRefusals[] = {
    {"D1|X5|D0",
     "step 2 (character 4) \"X5\": not a step: a step starts with D, R, U, W, B, T or ?"},
    {"D1|W100|D0", "step 2 (character 4) \"W100\": a number without a unit is seconds"},
    {"D1||D0", "step 2 (character 4) \"\": an empty step"},
};

TEST_F(TimedSwitches, AStepThatCannotBeReadIsSaidAndNothingRuns) {
    ASSERT_NE(openSequenceDialog(), nullptr);
    for (const Refusal& row : kRefusals) {
        SCOPED_TRACE(row.steps);
        recording_port::reset();
        runSteps(QString::fromUtf8(row.steps));
        EXPECT_FALSE(Form1->SequenceRunning());
        runEventLoopFor(20);
        EXPECT_TRUE(recording_port::switches().empty());
        EXPECT_TRUE(results().isEmpty());
        const QString note = inDialog<QLabel>("SequenceNote")->text();
        EXPECT_TRUE(note.startsWith(QString::fromUtf8(row.said))) << note.toStdString();
    }
}

// Each way of stopping a long wait: the steps end at once and the close
// sequence leaves every output off.
struct StopWay {
    const char* name;
    void (*stop)();
    bool dialogStays;
};
const StopWay kStops[] = {
    {"Stop", [] { Form1->findChild<QPushButton*>("SequenceRun")->click(); }, true},
    {"closing the dialog", [] { Form1->findChild<QDialog*>("SequenceDialog")->close(); }, false},
    {"Escape",
     [] { QTest::keyClick(Form1->findChild<QDialog*>("SequenceDialog"), Qt::Key_Escape); }, false},
};

TEST_F(TimedSwitches, StoppingMidSequenceLeavesTheOutputsOff) {
    for (const StopWay& way : kStops) {
        SCOPED_TRACE(way.name);
        ASSERT_NE(openSequenceDialog(), nullptr);
        recording_port::reset();
        runSteps("D1|R1|T1|W5s|D0");
        ASSERT_TRUE(runUntil([] { return recording_port::switches().size() == 3; }));
        const auto stopped = std::chrono::steady_clock::now();
        way.stop();
        ASSERT_TRUE(runUntil([] { return !Form1->SequenceRunning(); }));
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 500ms);
        runEventLoopFor(20);
        const std::vector<std::pair<std::string, std::int32_t>> expected = {
            {"DTR", 1}, {"RTS", 1}, {"TXD", 1}, {"RTS", 0}, {"DTR", 0}, {"TXD", 0}};
        EXPECT_EQ(levelsSwitched(), expected) << "D0 never comes; the close sequence does";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(sequenceDialog() != nullptr, way.dialogStays) << "a closed dialog goes";
        if (way.dialogStays) {
            EXPECT_EQ(results().last(), "Stopped; every output switched off.");
            EXPECT_TRUE(results()[results().size() - 2].startsWith("W5s → stopped after "));
            sequenceDialog()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(button("Button1")->isEnabled());
    }
}

// Whatever leaves the port stops the steps first: nothing of them switches
// after the close sequence, nor on the next port.
struct LeaveWay {
    const char* name;
    void (*leave)();
    std::vector<std::pair<std::string, std::int32_t>> after;  // past the close sequence
};
const LeaveWay kLeaves[] = {
    {"closing the window", [] { Form1->close(); }, {}},
    {"Close port", [] { Form1->ClosePort(); }, {}},
    {"another port", [] { Form1->ChooseLoopback(); }, {{"RTS", 0}, {"DTR", 0}, {"TXD", 0}}},
};

TEST_F(TimedSwitches, LeavingThePortStopsTheSequenceBeforeTheCloseSequence) {
    for (const LeaveWay& way : kLeaves) {
        SCOPED_TRACE(way.name);
        Form1->show();
        recording_port::reset();
        runEventLoopFor(20);  // a tick sees the port open again
        ASSERT_NE(openSequenceDialog(), nullptr);
        runSteps("D1|W5s|D0");
        ASSERT_TRUE(runUntil([] { return recording_port::switches().size() == 1; }))
            << inDialog<QLabel>("SequenceNote")->text().toStdString() << " "
            << Form1->Label1->Caption().toStdString();
        way.leave();
        EXPECT_FALSE(Form1->SequenceRunning());
        std::vector<std::pair<std::string, std::int32_t>> expected = {
            {"DTR", 1}, {"RTS", 0}, {"DTR", 0}, {"TXD", 0}};
        expected.insert(expected.end(), way.after.begin(), way.after.end());
        runEventLoopFor(20);
        EXPECT_EQ(levelsSwitched(), expected);
        if (QDialog* dialog = sequenceDialog()) dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Form1->ReopenPort();
        runEventLoopFor(20);
    }
}

TEST_F(TimedSwitches, OnARemotePortTheToolSaysTheTimesAreTheServers) {
    const QByteArray before = qgetenv("PORT_COM1");
    qputenv("PORT_COM1", "rfc2217://bench-pi.lab:2217");
    ASSERT_NE(openSequenceDialog(), nullptr);
    EXPECT_EQ(inDialog<QLabel>("SequenceNote")->text(), linetester::remoteTimesWords());
    EXPECT_TRUE(linetester::remoteTimesWords().contains("server answered"));
    sequenceDialog()->close();
    qputenv("PORT_COM1", before);
}

}  // namespace

int main(int argc, char** argv) {
    // The settings file goes to a folder of the test's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
