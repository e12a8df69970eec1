// The window's change counters, change log and wiring check against the
// recording stand-in for the port library, on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "change_counters.h"
#include "form1.h"
#include "port_watch.h"
#include "read_file.h"
#include "recording_port.h"
#include "shown_form.h"
#include "status_line.h"

namespace {

using recording_port::Call;

// Each test gets a temporary folder of its own for change logs, so no log from one test can be
// read by another. The helpers reach the window through the global Form1, which must exist before
// they are called.
class WindowChanges : public ShownFormTest {
protected:
    void SetUp() override {
        ShownFormTest::SetUp();
        // mkdtemp writes the name it chose over the six X's, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/window_changes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // The log is stopped before its folder is removed, so a test that ends while still logging
        // leaves no log running on a deleted path.
        Form1->StopChangeLog();
        std::filesystem::remove_all(directory_);
    }

    static ChangeCounterLabel* counter(const char* name) {
        return Form1->findChild<ChangeCounterLabel*>(name);
    }
    // Runs the timer's handler directly. Tests that switch Timer1 off use this to decide exactly
    // which port events fall between two reads.
    static void tick() { Form1->Timer1Timer(Form1->Timer1); }
    // The rows of the change log after its header, without their time
    // columns: "CTS,1,read".
    static std::vector<std::string> logRows(const std::string& path) {
        std::vector<std::string> rows;
        std::istringstream text(testsupport::readWholeFile(path));
        std::string line;
        // An empty file leaves the line empty, so the header check fails without ending the
        // helper, and the caller gets no rows.
        std::getline(text, line);
        EXPECT_EQ(line, "time,seconds,line,level,how");
        while (std::getline(text, line)) {
            // The inner find gives the first comma, the outer one the second: "T,S,CTS,1,read"
            // becomes "CTS,1,read". With fewer than two commas the result is npos, and npos + 1
            // wraps to 0, so a malformed row comes back whole and shows up in the comparison.
            const auto second = line.find(',', line.find(',') + 1);
            rows.push_back(line.substr(second + 1));
        }
        return rows;
    }

    std::string directory_;
};

// Ties together the object names of a counter and its square and the line name that begins the
// square's accessible name.
struct CounterPlace {
    const char* counter;
    const char* square;
    const char* line;
};
const CounterPlace kPlaces[] = {{"Counter4", "Panel4", "CTS"},
                                {"Counter5", "Panel5", "DCD"},
                                {"Counter6", "Panel6", "DSR"},
                                {"Counter7", "Panel7", "RI"}};

// In the column of the "aus" buttons, on the rows of the input squares,
// where nothing else is.
TEST_F(WindowChanges, CountersSitRightOfTheInputSquares) {
    for (const CounterPlace& place : kPlaces) {
        SCOPED_TRACE(place.counter);
        ChangeCounterLabel* label = counter(place.counter);
        ASSERT_NE(label, nullptr);
        const QRect square = panel(place.square)->geometry();
        // Left edge and width are fixed, while top and height are taken from the square, so a row
        // that moves must take its counter along.
        EXPECT_EQ(label->geometry(), QRect(189, square.top(), 60, square.height()));
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
        // findChildren also returns nested widgets. Those are skipped because their geometry is
        // relative to another parent and cannot be compared with the label's.
        for (QWidget* other : Form1->findChildren<QWidget*>())
            if (other != label && other->parentWidget() == Form1 && other->isVisible()) {
                EXPECT_FALSE(other->geometry().intersects(label->geometry()))
                    << other->objectName().toStdString();
            }
    }
}

TEST_F(WindowChanges, CountsShownBesideTheSquaresAndInTheirNames) {
    // With the timer off, no read of its own can slip in between the port changes below and the
    // tick that is meant to see them.
    Form1->Timer1->SetEnabled(false);
    tick();
    for (const CounterPlace& place : kPlaces) {
        EXPECT_EQ(counter(place.counter)->text(), "0") << place.counter;
        EXPECT_EQ(panel(place.square)->accessibleName().toStdString(),
                  std::string(place.line) + ": off, 0 changes");
    }
    recording_port::setInput("CTS", 1);
    tick();
    EXPECT_EQ(counter("Counter4")->text(), "1");
    EXPECT_EQ(panel("Panel4")->accessibleName(), "CTS: on, 1 change");
    EXPECT_EQ(panel("Panel4")->toolTip(), "CTS: on, 1 change");
    EXPECT_EQ(counter("Counter4")->accessibleName(), "CTS: 1 change");
    // CTS is on from the step before and i % 2 starts with 0, so each of the eleven calls flips
    // it: 1 + 11 = 12 changes, ending off. A single tick follows, and comparing levels there would
    // have found one change, so 12 can come only from the port's own counts.
    for (int i = 0; i < 11; ++i) recording_port::setInput("CTS", i % 2);
    tick();
    EXPECT_EQ(counter("Counter4")->text(), "12");
    EXPECT_EQ(panel("Panel4")->accessibleName(), "CTS: off, 12 changes");
    EXPECT_TRUE(counter("Counter4")->toolTip().contains("counted by the driver"));

    // A device without counts: the tool tip says the reads count.
    recording_port::setCounted(false);
    recording_port::setInput("DSR", 1);
    tick();
    EXPECT_TRUE(counter("Counter6")->toolTip().contains("keeps no counts"))
        << counter("Counter6")->toolTip().toStdString();

    // No port: no counts.
    recording_port::setState(PORT_LOST);
    // A lost port must show an empty counter and not "0", which would claim that nothing had
    // changed. The square's name drops its count as well.
    tick();
    EXPECT_EQ(counter("Counter4")->text(), "");
    EXPECT_EQ(panel("Panel4")->accessibleName(), "CTS: off");
}

// A change the library announces is shown at once, not at the next tick;
// after such a refresh the window waits for the next tick before it lets
// another announcement refresh it, so a flood costs at most one refresh
// more per tick.
TEST_F(WindowChanges, AnAnnouncedChangeIsShownBeforeTheNextTick) {
    Form1->Timer1->SetEnabled(false);
    tick();
    const auto shown = [](const char* count) {
        return QTest::qWaitFor([&] { return counter("Counter4")->text() == count; }, 1000);
    };
    recording_port::setInput("CTS", 1);
    recording_port::announceChanges();
    EXPECT_TRUE(shown("1")) << "the announced change waited for a tick";
    EXPECT_EQ(panel("Panel4")->accessibleName(), "CTS: on, 1 change");

    recording_port::setInput("CTS", 0);
    recording_port::announceChanges();
    QTest::qWait(50);
    EXPECT_EQ(counter("Counter4")->text(), "1") << "woken twice between two ticks";

    Form1->Timer1->OnTimer(Form1->Timer1);  // a tick, as the timer makes it
    EXPECT_EQ(counter("Counter4")->text(), "2");
    recording_port::setInput("CTS", 1);
    recording_port::announceChanges();
    EXPECT_TRUE(shown("3")) << "the tick did not let changes wake the window again";
}

TEST_F(WindowChanges, AMissedPulseLightsItsCounterForAMoment) {
    Form1->Timer1->SetEnabled(false);
    tick();
    // A pulse leaves the level as the last read saw it but adds two changes, on and off. That gap
    // between count and reads is what lights the counter.
    recording_port::pulse("DCD");
    tick();
    EXPECT_EQ(counter("Counter5")->text(), "2");
    EXPECT_TRUE(counter("Counter5")->Highlighted());
    for (const char* other : {"Counter4", "Counter6", "Counter7"})
        EXPECT_FALSE(counter(other)->Highlighted()) << other;
    // Drawn in the palette's highlight colour.
    const QImage shot = counter("Counter5")->grab().toImage();
    // The pixel is compared with the label's own palette, so the check does not depend on a
    // particular theme's colours.
    EXPECT_EQ(shot.pixelColor(2, 2), counter("Counter5")->palette().color(QPalette::Highlight));

    // A change the reads saw lights nothing.
    recording_port::setInput("CTS", 1);
    tick();
    EXPECT_FALSE(counter("Counter4")->Highlighted());

    // Waits 100 ms longer than the highlight lasts. The timer is off, so the tick after it gives
    // the window its chance to put the light out; the count must survive that.
    QTest::qWait(
        std::chrono::duration_cast<std::chrono::milliseconds>(ChangeCounters::kHighlight).count() +
        100);
    tick();
    EXPECT_FALSE(counter("Counter5")->Highlighted());
    EXPECT_EQ(counter("Counter5")->text(), "2");
}

TEST_F(WindowChanges, AClickResetsItsCounterTheMenuResetsAll) {
    Form1->Timer1->SetEnabled(false);
    recording_port::setInput("CTS", 1);
    recording_port::pulse("RI");
    tick();
    ASSERT_EQ(counter("Counter7")->text(), "2");
    recording_port::clearCalls();
    QTest::mouseClick(counter("Counter7"), Qt::LeftButton);
    // RESETCHANGES clears the counts of all lines at the port, so a click on one counter must
    // manage without it. CTS keeping its 1 shows the same from the window's side.
    EXPECT_EQ(recording_port::callsOf({"RESETCHANGES"}).size(), 0u) << "all reset";
    EXPECT_EQ(counter("Counter4")->text(), "1");
    EXPECT_EQ(counter("Counter7")->text(), "0");

    // One more CTS change takes its counter from 1 to 2, while the RI pulse takes the freshly
    // reset one from 0 to 2. Without a lasting reset RI would show 4.
    recording_port::setInput("CTS", 0);
    recording_port::pulse("RI");
    tick();
    ASSERT_EQ(counter("Counter4")->text(), "2");
    ASSERT_EQ(counter("Counter7")->text(), "2");
    // The steps below need this call to return while the menu is open; a menu that blocked here
    // until it was closed would hang the test.
    Form1->PopupPortMenu(Form1->mapToGlobal(QPoint(10, 10)));
    auto* menu = Form1->findChild<QMenu*>("PopupMenu1");
    ASSERT_NE(menu, nullptr);
    QAction* reset = nullptr;
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text();
        if (action->text() == "Reset change counters") reset = action;
    }
    EXPECT_TRUE(texts.contains("Start change log…")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Check wiring…")) << texts.join('|').toStdString();
    ASSERT_NE(reset, nullptr) << texts.join('|').toStdString();
    reset->trigger();
    menu->close();
    // The calls were last cleared before the click on Counter7, so this one call covers both
    // resets and belongs to the menu.
    EXPECT_EQ(recording_port::callsOf({"RESETCHANGES"}).size(), 1u);
    EXPECT_EQ(counter("Counter4")->text(), "0");
    EXPECT_EQ(counter("Counter7")->text(), "0");
}

TEST_F(WindowChanges, TheLogHasEveryChangeInOrder) {
    Form1->Timer1->SetEnabled(false);
    tick();
    const std::string path = directory_ + "/changes.csv";
    ASSERT_TRUE(Form1->StartChangeLogTo(QString::fromStdString(path)));
    EXPECT_TRUE(Form1->ChangeLogRunning());
    QTest::mouseClick(button("Button1"), Qt::LeftButton);  // DTR an
    recording_port::setInput("DSR", 1);
    recording_port::pulse("RI");
    // The port is lost before the tick reads it, so the rows below also show that changes made
    // just before the loss still reach the log.
    recording_port::setState(PORT_LOST);
    tick();
    // It starts with every line's level.
    EXPECT_EQ(logRows(path), (std::vector<std::string>{"DTR,0,level", "RTS,0,level", "TXD,0,level",
                                                       "CTS,0,level", "DCD,0,level", "DSR,0,level",
                                                       "RI,0,level", "DTR,1,switched", "DSR,1,read",
                                                       "RI,1,counted", "RI,0,counted"}));
    recording_port::setState(PORT_OPEN);
    tick();
    // The close sequence is logged too, and the port's closing, its device
    // named.
    Form1->StopChangeLog();
    // Starting again on the same path replaces the old log: the rows expected below hold nothing
    // of the first run. DTR and DSR begin at 1 because both were left on.
    ASSERT_TRUE(Form1->StartChangeLogTo(QString::fromStdString(path)));
    EXPECT_TRUE(Form1->close());
    EXPECT_EQ(logRows(path), (std::vector<std::string>{
                                 "DTR,1,level", "RTS,0,level", "TXD,0,level", "CTS,0,level",
                                 "DCD,0,level", "DSR,1,level", "RI,0,level", "RTS,0,switched",
                                 "DTR,0,switched", "TXD,0,switched", "/dev/ttyS0,0,closed"}));
}

// The close sequence waits for its switches to reach the lines, so that the
// log has them, without stopping the window: its timers run meanwhile, and
// the port's "closed" row still comes last.
TEST_F(WindowChanges, TheCloseSequenceWaitsForItsSwitchesWithoutStoppingTheWindow) {
    Form1->Timer1->SetEnabled(false);
    tick();
    const std::string path = directory_ + "/changes.csv";
    ASSERT_TRUE(Form1->StartChangeLogTo(QString::fromStdString(path)));
    recording_port::setLevel("DTR", 1);  // a switch off that never reaches its line
    int timerShotsMeanwhile = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++timerShotsMeanwhile; });
    other.start(10);
    const auto started = std::chrono::steady_clock::now();
    Form1->ClosePort();
    const auto took = std::chrono::steady_clock::now() - started;
    other.stop();
    EXPECT_GE(took, PortWatch::kCloseLogWait);
    EXPECT_GE(timerShotsMeanwhile, 5);  // about 20 in 200 ms
    ASSERT_FALSE(logRows(path).empty());
    EXPECT_EQ(logRows(path).back(), "/dev/ttyS0,0,closed");
}

TEST_F(WindowChanges, ALogThatCannotBeWrittenIsSaidInTheStatusLine) {
    Form1->Timer1->SetEnabled(false);
    tick();
    auto* status = Form1->findChild<StatusLine*>("Label1");
    ASSERT_NE(status, nullptr);
    const std::string missing = directory_ + "/no/such/folder.csv";
    EXPECT_FALSE(Form1->StartChangeLogTo(QString::fromStdString(missing)));
    EXPECT_TRUE(status->Caption().endsWith(QString::fromStdString(
        " · cannot write the log " + missing + ": no such file or directory")))
        << status->Caption().toStdString();

    // A file that stops taking rows: a limit on the file's size stands in
    // for a full disk.
    const std::string path = directory_ + "/changes.csv";
    ASSERT_TRUE(Form1->StartChangeLogTo(QString::fromStdString(path)));
    EXPECT_EQ(status->Caption().toStdString(),
              std::string(recording_port::kOpenText) + " · logging to changes.csv");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Room for one more row, not two: a row is about 50 bytes.
    small.rlim_cur = std::filesystem::file_size(path) + 80;
    setrlimit(RLIMIT_FSIZE, &small);
    for (int i = 0; i < 4; ++i) recording_port::setInput("CTS", i % 2 ? 0 : 1);
    tick();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    tick();
    EXPECT_FALSE(Form1->ChangeLogRunning());
    EXPECT_TRUE(status->Caption().endsWith(
        QString::fromStdString(" · log stopped: cannot write " + path + ": file too large")))
        << status->Caption().toStdString();
    EXPECT_EQ(logRows(path),
              (std::vector<std::string>{"DTR,0,level", "RTS,0,level", "TXD,0,level", "CTS,0,level",
                                        "DCD,0,level", "DSR,0,level", "RI,0,level", "CTS,1,read"}));
}

// Runs the event loop for up to five seconds until Form1 has a message box of this object name.
// The condition itself stores the box; on a timeout the result is null, so callers assert before
// using it.
QMessageBox* awaitBox(const char* name) {
    QMessageBox* box = nullptr;
    return QTest::qWaitFor([&] { return (box = Form1->findChild<QMessageBox*>(name)) != nullptr; },
                           5000)
               ? box
               : nullptr;
}

TEST_F(WindowChanges, TheWiringCheckAsksThenReportsAndGivesTheOutputsBack) {
    recording_port::setLoopback(true);
    QTest::mouseClick(button("Button1"), Qt::LeftButton);  // DTR an, kept afterwards
    recording_port::clearCalls();

    Form1->AskForWiringCheck();
    QMessageBox* ask = awaitBox("WiringConfirmation");
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->text().contains("switches DTR, RTS and TXD")) << ask->text().toStdString();
    EXPECT_TRUE(recording_port::callsOf({"DTR", "RTS", "TXD"}).empty()) << "switched before OK";
    ask->button(QMessageBox::Ok)->click();
    // While it runs (some 3 s on a real port), the status line says so.
    EXPECT_TRUE(Form1->WiringCheckRunning());
    EXPECT_TRUE(Form1->Label1->Caption().contains("checking the wiring…"))
        << Form1->Label1->Caption().toStdString();
    EXPECT_TRUE(Form1->Label1->ShownText().contains("checking the wiring…"))
        << Form1->Label1->ShownText().toStdString();

    QMessageBox* report = awaitBox("WiringReport");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->text().toStdString(),
              "RTS → CTS; DTR → DSR, DCD; TXD → RI\nfull loopback plug");
    EXPECT_FALSE(Form1->WiringCheckRunning());
    // The buttons wait until the check's last switches have settled.
    EXPECT_TRUE(QTest::qWaitFor([] { return button("Button1")->isEnabled(); }, 1000));
    EXPECT_FALSE(Form1->Label1->Caption().contains("checking the wiring"))
        << Form1->Label1->Caption().toStdString();
    const auto switches = recording_port::callsOf({"DTR", "RTS", "TXD"});
    ASSERT_GE(switches.size(), 3u);
    EXPECT_EQ(std::vector<Call>(switches.end() - 3, switches.end()),
              (std::vector<Call>{{"RTS", "0"}, {"DTR", "1"}, {"TXD", "0"}}));
    report->close();
}

// On a remote port the question says how long the check waits for the
// server's reports; on a local one it says nothing of it.
TEST_F(WindowChanges, TheWiringCheckSaysItWaitsForARemoteServer) {
    const QByteArray before = qgetenv("PORT_COM1");
    recording_port::clearCalls();
    for (const auto& [device, says] :
         {std::pair{"rfc2217://127.0.0.1:2217", true}, std::pair{"loopback", false}}) {
        SCOPED_TRACE(device);
        qputenv("PORT_COM1", device);
        Form1->AskForWiringCheck();
        QMessageBox* ask = awaitBox("WiringConfirmation");
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(ask->text().contains("the check waits up to 2.5 s per output"), says)
            << ask->text().toStdString();
        ask->button(QMessageBox::Cancel)->click();
        // Carries out pending deletions now, so that the next round's awaitBox cannot find this
        // round's box under the same name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    qputenv("PORT_COM1", before);
    EXPECT_TRUE(recording_port::callsOf({"DTR", "RTS", "TXD"}).empty()) << "switched after Cancel";
}

// Another port starts with every output off, and the check gives back what
// the new port was given, not the old port's levels.
TEST_F(WindowChanges, TheWiringCheckAfterChoosingAnotherPortLeavesItsOutputsOff) {
    recording_port::setLoopback(true);
    QTest::mouseClick(button("Button1"), Qt::LeftButton);  // DTR an, on the old port
    Form1->ChoosePort("loopback");
    // Cleared after the port was chosen, so switches made by the change of port are not taken for
    // the check's own.
    recording_port::clearCalls();

    Form1->RunWiringCheck();
    QMessageBox* report = awaitBox("WiringReport");
    ASSERT_NE(report, nullptr);
    const auto switches = recording_port::callsOf({"DTR", "RTS", "TXD"});
    ASSERT_GE(switches.size(), 3u);
    // The same click on DTR gives "1" here when the port stays the same; after the change of port
    // it must be "0".
    EXPECT_EQ(std::vector<Call>(switches.end() - 3, switches.end()),
              (std::vector<Call>{{"RTS", "0"}, {"DTR", "0"}, {"TXD", "0"}}));
    report->close();
}

TEST_F(WindowChanges, TheWiringCheckWithNothingConnected) {
    // Starts the check without the question. No loopback is set, so no input follows an output and
    // each one is reported as reaching nothing.
    Form1->RunWiringCheck();
    QMessageBox* report = awaitBox("WiringReport");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->text().toStdString(),
              "RTS → nothing; DTR → nothing; TXD → nothing\nnothing connected");
    report->close();
}

}  // namespace

int main(int argc, char** argv) {
    // The port the tests choose is remembered: in a folder of their own,
    // never in the user's settings.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
