// What a newcomer meets in the first minute, against the recording stand-in
// for the port library on Qt's offscreen platform: the status line that says
// what to do while the port is not open and looks like the menu it opens,
// its whole text on screen, the one menu from every way in, Reopen and
// "Close port", a switch that waits for the port, counters that count the
// user's changes only, and a change log that says it runs and is complete.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolTip>
#include <algorithm>
#include <sstream>

#include "change_counters.h"
#include "port_choice.h"
#include "read_file.h"
#include "recording_port.h"
#include "shown_form.h"

using recording_port::Call;

namespace {

const QString kInvitation = QStringLiteral(" · click here or press Ctrl+O to choose a port");

class FirstMinute : public ShownFormTest {
protected:
    void SetUp() override {
        qputenv("PORT_COM1", "/dev/ttyUSB0");
        ShownFormTest::SetUp();
        Form1->Timer1->SetEnabled(false);
        tick();
    }
    void TearDown() override {
        closeMenu();
        Form1->StopChangeLog();
    }

    static StatusLine* statusLine() { return Form1->Label1; }
    static void tick() { Form1->Timer1Timer(Form1->Timer1); }
    static void ticksFor(int milliseconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) {
            tick();
            QTest::qWait(5);
        }
    }
    static ChangeCounterLabel* counter(const char* name) {
        return Form1->findChild<ChangeCounterLabel*>(name);
    }

    static QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
    static void closeMenu() {
        while (QMenu* menu = openMenu()) menu->close();
        QCoreApplication::processEvents();
    }
    // The menu as a user reads it: each entry's text, "(off)" when disabled,
    // "[x]" when checked, "--" for a separator.
    static std::string describe(QMenu* menu) {
        std::string text;
        for (QAction* action : menu->actions()) {
            if (!text.empty()) text += "|";
            if (action->isSeparator()) {
                text += "--";
                continue;
            }
            text += action->text().toStdString();
            if (action->isChecked()) text += "[x]";
            if (!action->isEnabled()) text += "(off)";
        }
        return text;
    }
    static QAction* entry(const QString& text) {
        QMenu* menu = openMenu();
        if (!menu) return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    }
    // Opens the menu from the status line and triggers an entry.
    static bool choose(const QString& text) {
        Form1->Label1Click(Form1->Label1);
        QAction* action = entry(text);
        if (!action || !action->isEnabled()) return false;
        action->trigger();
        closeMenu();
        return true;
    }
    static void setPortState(std::int32_t state, const std::string& text) {
        recording_port::setState(state);
        recording_port::setText(text);
        tick();
    }
};

// The four ways into the menu.
struct MenuWay {
    const char* name;
    void (*open)();
};
const MenuWay kMenuWays[] = {
    {"click on the status line",
     [] { QTest::mouseClick(Form1->Label1, Qt::LeftButton, {}, QPoint(20, 10)); }},
    {"right click on the window",
     [] {
         QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(280, 200),
                                 Form1->mapToGlobal(QPoint(280, 200)));
         QCoreApplication::sendEvent(Form1, &event);
     }},
    {"Ctrl+O", [] { QTest::keyClick(Form1, Qt::Key_O, Qt::ControlModifier); }},
    {"the menu key",
     [] {
         TButton* button = Form1->findChild<TButton*>("Button1");
         QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                 button->mapToGlobal(QPoint(5, 5)));
         QCoreApplication::sendEvent(button, &event);
     }},
};

// The menu for each state of the port, the same from every way in.
struct MenuCase {
    const char* what;
    std::int32_t state;
    std::string expected;
};

TEST_F(FirstMinute, EveryWayIntoTheMenuGivesTheSameEntries) {
    recording_port::setPorts({recording_port::makePort("/dev/ttyUSB0", {}, "FT232R USB UART"),
                              recording_port::makePort("/dev/ttyS1", {}, "16550A")});
    const std::string ports =
        "/dev/ttyUSB0 · FT232R USB UART[x]|/dev/ttyS1 · 16550A|--|"
        "Simulated loopback plug|Other device…|Remote port…|--|";
    const std::string tools = "|--|Start change log…|Reset change counters|Timeline…";
    const MenuCase cases[] = {
        {"open", PORT_OPEN, ports + "Close port|Sequence…|Check wiring…" + tools},
        {"waiting", PORT_WAITING, ports + "Close port|Sequence…|Check wiring…(off)" + tools},
        {"failed", PORT_FAILED, ports + "Reopen|Close port|Sequence…|Check wiring…(off)" + tools},
        {"lost", PORT_LOST, ports + "Reopen|Close port|Sequence…|Check wiring…(off)" + tools},
    };
    for (const MenuCase& row : cases) {
        setPortState(row.state, "COM1: something");
        for (const MenuWay& way : kMenuWays) {
            SCOPED_TRACE(std::string(row.what) + ", " + way.name);
            Form1->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
            way.open();
            QMenu* menu = openMenu();
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(describe(menu), row.expected);
            closeMenu();
        }
    }
}

TEST_F(FirstMinute, ClosePortRunsTheCloseSequenceThenGivesTheDeviceBack) {
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    recording_port::clearCalls();
    ASSERT_TRUE(choose("Close port"));
    EXPECT_EQ(recording_port::callsOf({"RTS", "DTR", "TXD", "CLOSECOM", "OPENCOM"}),
              (std::vector<Call>{{"RTS", "0"}, {"DTR", "0"}, {"TXD", "0"}, {"CLOSECOM", ""}}));
    tick();
    EXPECT_EQ(statusLine()->Caption(), "COM1: /dev/pts/7 closed" + kInvitation);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(Form1->Panel1->Color(), clBtnFace);

    // Closed: nothing is checked, Reopen opens the same device again.
    Form1->Label1Click(Form1->Label1);
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_EQ(describe(openMenu()).find("[x]"), std::string::npos) << describe(openMenu());
    closeMenu();
    recording_port::clearCalls();
    recording_port::setState(PORT_OPEN);
    ASSERT_TRUE(choose("Reopen"));
    EXPECT_EQ(recording_port::callsOf({"RTS", "DTR", "TXD", "OPENCOM"}),
              (std::vector<Call>{{"RTS", "0"},
                                 {"DTR", "0"},
                                 {"TXD", "0"},
                                 {"OPENCOM", "COM1:9600,N,8,1"},
                                 {"RTS", "0"},
                                 {"DTR", "0"},
                                 {"TXD", "0"}}));
    EXPECT_EQ(recording_port::openedDevices(), std::vector<std::string>{"/dev/ttyUSB0"});
}

// Every state in which the port is not open ends with what to do; an open
// port does not.
TEST_F(FirstMinute, WhileThePortIsNotOpenTheStatusLineSaysWhatToDo) {
    const std::pair<std::int32_t, const char*> states[] = {
        {PORT_WAITING, "COM1: waiting for /dev/ttyS0"},
        {PORT_FAILED, "COM1: cannot open /dev/ttyUSB0: in use by another program"},
        {PORT_LOST, "COM1: device lost: /dev/ttyUSB0: input/output error"},
        {PORT_CLOSED, "COM1: /dev/ttyUSB0 closed"},
        {PORT_OPEN, "COM1 /dev/ttyUSB0 · 9600 8N1"},
    };
    for (const auto& [state, text] : states) {
        SCOPED_TRACE(text);
        setPortState(state, text);
        const QString expected =
            QString::fromUtf8(text) + (state == PORT_OPEN ? QString() : kInvitation);
        EXPECT_EQ(statusLine()->accessibleName(), expected);
        EXPECT_EQ(statusLine()->toolTip(), expected);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(statusLine());
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), expected);
        EXPECT_EQ(accessible->text(QAccessible::Description),
                  "Opens the port menu: click here or press Ctrl+O");
    }
}

// It looks like a control that opens a menu: a pointing hand, the keyboard
// focus with a frame, and an arrow at its right end.
TEST_F(FirstMinute, TheStatusLineLooksLikeTheMenuItOpens) {
    StatusLine* line = statusLine();
    EXPECT_EQ(line->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_NE(line->focusPolicy() & Qt::TabFocus, 0);
    setPortState(PORT_WAITING, "COM1: waiting for /dev/ttyS0");
    const QImage unfocused = line->grab().toImage();
    // The arrow: ink in the right end, where no text reaches.
    const QRect arrowPlace(line->width() - 14, 2, 12, line->height() - 4);
    int ink = 0;
    const QRgb background = unfocused.pixel(line->width() / 2, line->height() - 3);
    for (int y = arrowPlace.top(); y <= arrowPlace.bottom(); ++y)
        for (int x = arrowPlace.left(); x <= arrowPlace.right(); ++x)
            ink += unfocused.pixel(x, y) != background;
    EXPECT_GT(ink, 6) << "no arrow";

    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    line->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->hasFocus(); }, 1000));
    EXPECT_NE(line->grab().toImage(), unfocused) << "no focus frame";
    QTest::keyClick(line, Qt::Key_Space);
    ASSERT_NE(openMenu(), nullptr) << "Space on the status line opens no menu";
}

// The whole text shows: wrapped onto up to three lines, a long device path
// loses its middle rather than the reason losing its end, and the line is as
// wide as the window.
TEST_F(FirstMinute, TheStatusLineShowsItsWholeText) {
    StatusLine* line = statusLine();
    const QString path = QStringLiteral(
        "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_"
        "D_ABCDEF0123456789-if00-port0");
    const QString text = QStringLiteral("COM1: cannot open ") + path +
                         QStringLiteral(
                             ": permission denied; the user must be in the group "
                             "'dialout' that owns the device (then log in again)");
    setPortState(PORT_FAILED, text.toStdString());
    const QString shown = line->ShownText();
    // Too long for three lines even with the path shortened: what to do is
    // said briefly, the reason stays whole.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("(then log in again) · Ctrl+O: choose a port")))
        << shown.toStdString();
    // The path keeps its start and its end, its middle gone.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("COM1: cannot open /de"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("…[^ ]*t0: permission denied"))))
        << "the path is whole: " << shown.toStdString();
    EXPECT_EQ(line->toolTip(), text + kInvitation);
    const QFontMetrics metrics = line->fontMetrics();
    const QRect needed = metrics.boundingRect(QRect(0, 0, line->contentsRect().width() - 2, 1000),
                                              Qt::TextWordWrap, shown);
    EXPECT_LE(needed.height(), 3 * metrics.lineSpacing());
    EXPECT_GE(line->contentsRect().height(), 3 * metrics.lineSpacing()) << "not three lines high";
    EXPECT_GT(line->geometry().top(), 320) << "not below the RI row";

    // Wider window, wider line; the other controls stay where they are.
    const QRect button = Form1->Button1->geometry();
    const int before = line->width();
    Form1->resize(Form1->width() + 400, Form1->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(line->width(), before + 400);
    EXPECT_EQ(Form1->Button1->geometry(), button);
    EXPECT_EQ(line->ShownText(), text + kInvitation) << "still cut though there is room now";

    // A shorter text with a long path: only the path's middle goes.
    Form1->resize(Form1->width() - 400, Form1->height());
    QCoreApplication::processEvents();
    setPortState(PORT_WAITING, ("COM1: waiting for " + path).toStdString());
    EXPECT_TRUE(line->ShownText().endsWith(kInvitation)) << line->ShownText().toStdString();
    EXPECT_TRUE(line->ShownText().contains(QChar(0x2026))) << line->ShownText().toStdString();
}

// A switch while the port is not open is shown as waiting, on its square
// and in the status line, and goes green only once the line took it.
TEST_F(FirstMinute, ASwitchWhileThePortIsNotOpenShowsAsWaitingForIt) {
    setPortState(PORT_WAITING, "COM1: waiting for /dev/ttyUSB0");
    recording_port::setLevel("DTR", -1);
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    tick();
    EXPECT_EQ(Form1->Panel1->CurrentMark(), LineSquare::Mark::Pending);
    EXPECT_EQ(Form1->Panel1->Color(), clBtnFace);
    EXPECT_EQ(Form1->Panel1->accessibleName(), "DTR will be switched on when COM1 opens");
    EXPECT_EQ(Form1->Panel1->toolTip(), "DTR will be switched on when COM1 opens");
    EXPECT_EQ(
        statusLine()->Caption(),
        "COM1: waiting for /dev/ttyUSB0 · DTR will be switched on when COM1 opens" + kInvitation);
    EXPECT_EQ(Form1->Panel2->CurrentMark(), LineSquare::Mark::None);

    // Open, but the switch has not reached the line yet.
    setPortState(PORT_OPEN, "COM1 /dev/ttyUSB0 · 9600 8N1");
    EXPECT_EQ(Form1->Panel1->CurrentMark(), LineSquare::Mark::Pending);
    EXPECT_EQ(Form1->Panel1->Color(), clBtnFace);
    recording_port::setLevel("DTR", 1);
    tick();
    tick();
    EXPECT_EQ(Form1->Panel1->CurrentMark(), LineSquare::Mark::None);
    EXPECT_EQ(Form1->Panel1->Color(), clLime);
    EXPECT_EQ(statusLine()->Caption(), "COM1 /dev/ttyUSB0 · 9600 8N1");
}

// The counters count what the user changed: from 0 once the start sequence
// has settled, without the wiring check's edges; a click resets one.
TEST_F(FirstMinute, TheCountersCountTheUsersChangesOnly) {
    recording_port::setLoopback(true);
    // An opening as the loopback plug has it: the open raises DTR and RTS,
    // the start sequence drops them.
    setPortState(PORT_WAITING, "COM1: waiting for loopback");
    recording_port::setInput("CTS", 1);
    recording_port::setInput("DSR", 1);
    recording_port::setInput("DCD", 1);
    setPortState(PORT_OPEN, "COM1 loopback · 9600 8N1");
    recording_port::setInput("CTS", 0);
    recording_port::setInput("DSR", 0);
    recording_port::setInput("DCD", 0);
    ticksFor(200);
    for (const char* name : {"Counter4", "Counter5", "Counter6", "Counter7"})
        EXPECT_EQ(counter(name)->text(), "0") << name;

    QTest::mouseClick(Form1->Button3, Qt::LeftButton);  // RTS an: CTS follows
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);  // DTR an: DSR, DCD follow
    tick();
    EXPECT_EQ(counter("Counter4")->text(), "1");
    EXPECT_EQ(counter("Counter6")->text(), "1");

    Form1->RunWiringCheck();
    ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->WiringCheckRunning(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Button1->isEnabled(); }, 2000));
    tick();
    EXPECT_EQ(counter("Counter4")->text(), "1") << "the check's edges were counted";
    EXPECT_EQ(counter("Counter5")->text(), "1");
    EXPECT_EQ(counter("Counter6")->text(), "1");
    EXPECT_EQ(counter("Counter7")->text(), "0");
    closeMenu();  // the report

    QTest::mouseClick(counter("Counter4"), Qt::LeftButton);
    EXPECT_EQ(counter("Counter4")->text(), "0");
    EXPECT_EQ(counter("Counter6")->text(), "1") << "a click reset another counter too";
    EXPECT_TRUE(counter("Counter4")->toolTip().contains("Click to reset the CTS count alone"))
        << counter("Counter4")->toolTip().toStdString();
    // Shown, the tip wraps into lines of a readable width, not one line
    // wider than the screen.
    QToolTip::showText(counter("Counter4")->mapToGlobal(QPoint(5, 5)),
                       counter("Counter4")->toolTip(), counter("Counter4"));
    QWidget* tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
        return tip != nullptr;
    }));
    EXPECT_LE(tip->width(), 480) << tip->width() << "x" << tip->height();
    EXPECT_GE(tip->height(), 2 * tip->fontMetrics().lineSpacing()) << "one line";
    QToolTip::hideText();
    ASSERT_TRUE(choose("Reset change counters"));
    EXPECT_EQ(counter("Counter6")->text(), "0");
}

// The rows of the log without their time columns: "DTR,1,switched".
std::vector<std::string> logRows(const std::string& path) {
    std::vector<std::string> rows;
    std::istringstream text(testsupport::readWholeFile(path));
    std::string line;
    std::getline(text, line);
    EXPECT_EQ(line, "time,seconds,line,level,how");
    while (std::getline(text, line)) {
        const auto second = line.find(',', line.find(',') + 1);
        rows.push_back(line.substr(second + 1));
    }
    return rows;
}

TEST_F(FirstMinute, TheChangeLogShowsAndIsComplete) {
    QTemporaryDir folder;
    const QString path = folder.filePath("lines.csv");
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);  // RTS an
    recording_port::setInput("CTS", 1);
    ticksFor(150);
    ASSERT_TRUE(Form1->StartChangeLogTo(path));
    EXPECT_EQ(statusLine()->Caption(),
              QString(recording_port::kOpenText) + " · logging to lines.csv");
    Form1->Label1Click(Form1->Label1);
    EXPECT_NE(entry("Stop change log (lines.csv)"), nullptr) << describe(openMenu());
    closeMenu();

    // Another port: the old one's close sequence and "closed", the new one's
    // "opened" and its opening.
    recording_port::setPorts({recording_port::makePort("/dev/ttyUSB1", {}, "CP2102")});
    ASSERT_TRUE(choose("/dev/ttyUSB1 · CP2102"));
    ticksFor(150);
    EXPECT_EQ(logRows(path.toStdString()),
              (std::vector<std::string>{"DTR,0,level", "RTS,1,level", "TXD,0,level", "CTS,1,level",
                                        "DCD,0,level", "DSR,0,level", "RI,0,level",
                                        "RTS,0,switched", "DTR,0,switched", "TXD,0,switched",
                                        "/dev/ttyUSB0,0,closed", "/dev/ttyUSB1,1,opened",
                                        "RTS,0,opening", "DTR,0,opening", "TXD,0,opening"}));
}

}  // namespace

int main(int argc, char** argv) {
    // The remembered port goes to a folder of the test's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
