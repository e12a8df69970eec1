// The status line, the port menu and what choosing a port does, against the
// recording stand-in for the port library: the words the user reads for
// every state of the port, that the tick fetches them only when they change,
// the three ways into the menu, the close and start sequences around a new
// device, the remembered choice, and the close sequence on signals and at
// an exit that passes the window by.

#include <gtest/gtest.h>
#include <signal.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <algorithm>

#include "close_on_signal.h"
#include "device_dialog.h"
#include "port_choice.h"
#include "recording_port.h"
#include "remote_host_entry.h"
#include "remote_port_dialog.h"
#include "shown_form.h"

using recording_port::Call;

namespace {

// The calls that matter when a port is closed or opened. Filtering by them drops polling calls
// such as PORTSERIAL, so the rest can be compared exactly; callsOf keeps the order of the log, not
// of this list.
const std::vector<std::string> kSequenceCalls = {"OPENCOM", "RTS", "DTR", "TXD"};
// The comparison is strict about order: RTS first, then DTR, then TXD.
const std::vector<Call> kOffSequence = {{"RTS", "0"}, {"DTR", "0"}, {"TXD", "0"}};

// The off sequence appears twice, first for the port being left and again after OPENCOM for the
// new one. CLOSECOM is not among kSequenceCalls, so it does not show up here.
std::vector<Call> closeOpenStart() {
    std::vector<Call> calls = kOffSequence;
    calls.push_back({"OPENCOM", "COM1:9600,N,8,1"});
    calls.insert(calls.end(), kOffSequence.begin(), kOffSequence.end());
    return calls;
}

int count(const std::string& operation) { return int(recording_port::callsOf({operation}).size()); }

class StatusLineTest : public ShownFormTest {
protected:
    void SetUp() override {
        // The environment outlives a test, and a test below sets this variable, so it is removed
        // before the base class sets up.
        qunsetenv("PORT_COM1");
        ShownFormTest::SetUp();
        Form1->Timer1->SetEnabled(false);
        // One tick by hand brings the status line up to date; later ticks then find the serial
        // number unchanged.
        tick();
    }

    static StatusLine* statusLine() { return Form1->findChild<StatusLine*>("Label1"); }
    static void tick() { Form1->Timer1Timer(Form1->Timer1); }

    // Gives null when no popup is open or the popup is not a menu, so callers check the result
    // before using it.
    static QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
    static QStringList menuTexts(QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) texts << action->text();
        return texts;
    }
    // Needs the exact text of the entry, with its ellipsis and separating dots, and gives null
    // when none matches.
    static QAction* menuAction(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    }
    static void closeMenu() {
        if (QMenu* menu = openMenu()) menu->close();
        // Lets events queued by the closing run before the test goes on.
        QCoreApplication::processEvents();
    }
};

TEST_F(StatusLineTest, SitsInTheBandUnderTheRowsAndTakesTheFocusAsAControl) {
    StatusLine* line = statusLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->parentWidget(), Form1);
    // As wide as the window, less a margin of 4 on either side.
    EXPECT_EQ(line->geometry(), QRect(4, 326, Form1->width() - 8, 42));
    // Below the "RI" row (which ends at 320) and inside the window's 319 x 396.
    EXPECT_GE(line->geometry().top(), 320);
    EXPECT_TRUE(QRect(0, 0, 319, 396).contains(line->geometry()));
    EXPECT_EQ(line->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(line->text(), recording_port::kOpenText);
}

// Each state the port can be in, as the library words it; a long text is
// shortened on screen, within three lines, and whole in the tool tip and for
// a screen reader.
const char* const kStates[] = {
    "COM1 /dev/ttyUSB0 · FT232R USB UART · 9600 8N1",
    "COM1: cannot open /dev/ttyUSB0: no such device",
    "COM1: cannot open /dev/ttyUSB0: permission denied; the user must be in the group 'dialout' "
    "that owns the device (then log in again)",
    "COM1: cannot open /dev/ttyUSB0: in use by another program",
    "port: cannot open \"COM1:9600,X,8,1\": the parity must be N, E, O, M or S",
    "COM1: no such device /dev/ttyUSB0 — waiting for it to appear",
    "COM1: device lost: /dev/ttyUSB0: input/output error",
    "COM1: device not answering: /dev/ttyUSB0",
    "COM1 /dev/ttyUSB0 · FT232R USB UART · 9600 8N1 · device back",
    "COM1 /dev/pts/3 · 9600 8N1 · DTR not switched: this device has no modem control lines",
};

// Pixels of the line's inside that differ from its background: the text.
int textPixels(StatusLine* line) {
    const QImage image = line->grab().toImage();
    const QRect inside = line->contentsRect();
    const QRgb background = image.pixel(inside.right() - 1, inside.center().y());
    int pixels = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            pixels += image.pixel(x, y) != background;
    return pixels;
}

TEST_F(StatusLineTest, SaysEveryStateOfThePortInWords) {
    StatusLine* line = statusLine();
    for (const char* state : kStates) {
        SCOPED_TRACE(state);
        recording_port::setText(state);
        tick();
        const QString text = QString::fromUtf8(state);
        EXPECT_EQ(line->accessibleName(), text);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(line);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), text);
        EXPECT_EQ(line->toolTip(), text);
        // What shows is the text, or the text shortened with an ellipsis,
        // and it fits in three lines.
        const QString shown = line->text();
        if (shown != text) {
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        }
        const QFontMetrics metrics = line->fontMetrics();
        const QRect needed = metrics.boundingRect(
            QRect(0, 0, line->contentsRect().width() - 2 * line->indent(), 1000), Qt::TextWordWrap,
            shown);
        EXPECT_LE(needed.height(), 3 * metrics.lineSpacing()) << shown.toStdString();
        EXPECT_GT(textPixels(line), 40) << "no text drawn";
    }
}

// The first 50 ticks see the same serial number and must not fetch. After setText the first tick
// fetches and the other 49 do not, which gives exactly one PORTTEXT.
TEST_F(StatusLineTest, FetchesTheTextOnlyWhenThePortChanged) {
    // clearCalls and not reset: reset would move the serial number and cause a fetch.
    recording_port::clearCalls();
    for (int i = 0; i < 50; ++i) tick();
    EXPECT_EQ(count("PORTSERIAL"), 50);
    EXPECT_EQ(count("PORTTEXT"), 0);

    recording_port::setText("COM1: no such device /dev/ttyUSB0 — waiting for it to appear");
    for (int i = 0; i < 50; ++i) tick();
    EXPECT_EQ(count("PORTTEXT"), 1);
    EXPECT_EQ(statusLine()->accessibleName(),
              "COM1: no such device /dev/ttyUSB0 — waiting for it to appear");
}

TEST_F(StatusLineTest, ALongTextIsFetchedWhole) {
    // 36 characters and 400 more make 436 bytes. PORTTEXT returns the full length even when it
    // cuts the text, so a caller with a smaller buffer can notice and ask again.
    const std::string longText = "COM1: cannot open /dev/serial/by-id/" + std::string(400, 'x');
    recording_port::setText(longText);
    tick();
    EXPECT_EQ(statusLine()->accessibleName().toStdString(), longText);
}

// The palette is set on the form, and the line has to take its colours from there. For equal
// channels qGray gives the channel's own value, so a background of 0x30 passes the limit of 0x60
// and text of 0xee passes 0xc0.
TEST_F(StatusLineTest, ReadsInADarkThemeToo) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    Form1->setPalette(dark);
    const QImage image = statusLine()->grab().toImage();
    const QRect inside = statusLine()->contentsRect();
    int brightest = 0;
    // Looks for the brightest pixel because the edges of letters are blended with the background
    // and come out darker than the text colour.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            brightest = std::max(brightest, qGray(image.pixel(x, y)));
    const int background = qGray(image.pixel(inside.right() - 1, inside.center().y()));
    EXPECT_LT(background, 0x60);
    EXPECT_GT(brightest, 0xc0) << "the text does not stand out from the dark background";
    // A default palette sets no colours of its own, so the form follows the application's again.
    Form1->setPalette(QPalette());
}

// The ways into the port menu, each giving the same menu.
struct MenuWay {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything and have to find
    // their widgets through Form1.
    void (*open)();
};
const MenuWay kMenuWays[] = {
    {"click on the status line",
     [] { QTest::mouseClick(Form1->findChild<StatusLine*>("Label1"), Qt::LeftButton); }},
    {"right click on the window",
     [] {
         // Sent straight to the form, so it does not matter which child lies under the point.
         QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(280, 200),
                                 Form1->mapToGlobal(QPoint(280, 200)));
         QCoreApplication::sendEvent(Form1, &event);
     }},
    {"menu key on a button",
     [] {
         // The event goes to the button, not to the form: the menu has to open for a key press on
         // a focused control too.
         TButton* button = Form1->findChild<TButton*>("Button1");
         QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                 button->mapToGlobal(QPoint(5, 5)));
         QCoreApplication::sendEvent(button, &event);
     }},
    {"Ctrl+O", [] { QTest::keyClick(Form1, Qt::Key_O, Qt::ControlModifier); }},
};

TEST_F(StatusLineTest, EachWayIntoTheMenuListsThePortsPresentNow) {
    int listed = 0;
    for (const MenuWay& way : kMenuWays) {
        SCOPED_TRACE(way.name);
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
        // A different set of ports each time: the menu must read them afresh.
        const std::string number = std::to_string(listed++);
        recording_port::setPorts(
            {recording_port::makePort(
                 "/dev/ttyUSB" + number,
                 "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5" + number + "-if00-port0",
                 "FT232R USB UART", "FTDI", "FT232R USB UART", "A5" + number, "0403:6001"),
             recording_port::makePort("/dev/ttyS1", {}, "16550A")});
        way.open();
        QMenu* menu = openMenu();
        ASSERT_NE(menu, nullptr) << "no menu from " << way.name;
        EXPECT_EQ(
            menuTexts(menu).join('|').toStdString(),
            "/dev/ttyUSB" + number + " · FT232R USB UART · FTDI · serial A5" + number +
                " · 0403:6001|/dev/ttyS1 · 16550A|Simulated loopback plug|Other device…|Remote "
                "port…|Close port|Sequence…|Check wiring…|Start change log…|Reset change counters|"
                "Timeline…");
        closeMenu();
    }
    EXPECT_EQ(count("PORTLIST"), int(std::size(kMenuWays)));
}

TEST_F(StatusLineTest, TheMenuSaysWhenNoPortIsPresentAndTicksThePortInUse) {
    recording_port::setPorts(
        {recording_port::makePort("/dev/ttyACM0", "/dev/serial/by-id/usb-x", "CDC ACM")});
    const auto tickedEntries = [] {
        Form1->Label1Click(Form1->Label1);
        QMenu* menu = openMenu();
        QStringList ticked;
        if (menu)
            for (QAction* action : menu->actions())
                if (action->isChecked()) ticked << action->text();
        closeMenu();
        return ticked.join('|').toStdString();
    };
    for (const auto& [device, checked] : std::vector<std::pair<const char*, const char*>>{
             {"/dev/serial/by-id/usb-x", "/dev/ttyACM0 · CDC ACM"},
             {"/dev/ttyACM0", "/dev/ttyACM0 · CDC ACM"},
             {"loopback", "Simulated loopback plug"}}) {
        SCOPED_TRACE(device);
        qputenv("PORT_COM1", device);
        EXPECT_EQ(tickedEntries(), checked);
    }

    // After "Close port" nothing is in use, so nothing is ticked: not the
    // closed port, nor a port without a by-id link, whose by_id is empty.
    recording_port::setPorts(
        {recording_port::makePort("/dev/ttyACM0", "/dev/serial/by-id/usb-x", "CDC ACM"),
         recording_port::makePort("/dev/ttyS0", {}, "16550A")});
    qputenv("PORT_COM1", "/dev/ttyACM0");
    EXPECT_EQ(tickedEntries(), "/dev/ttyACM0 · CDC ACM");
    Form1->ClosePort();
    EXPECT_EQ(tickedEntries(), "");
    recording_port::setState(PORT_OPEN);
    Form1->ReopenPort();
    EXPECT_EQ(tickedEntries(), "/dev/ttyACM0 · CDC ACM");
    recording_port::setPorts({});
    Form1->Label1Click(Form1->Label1);
    ASSERT_NE(openMenu(), nullptr);
    QAction* none = menuAction(openMenu(), "No serial port found");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isEnabled());
    closeMenu();
}

// What is chosen, and what reaches the library and the settings file.
struct ChoiceCase {
    const char* what;
    QString menuEntry;
    // Empty when the entry chooses at once; otherwise the test types this into the dialog. The
    // blanks around the path in the last case must not reach the library.
    QString typed;  // for "Other device…"
    std::string device;
};

// Runs one choice after another on the same window, so from the second round on the port being
// left is the one chosen before.
TEST_F(StatusLineTest, ChoosingClosesTheOldPortOpensTheNewOneAndRemembersIt) {
    recording_port::setPorts({recording_port::makePort(
        "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_A50285BI-if00-port0", "FT232R USB UART")});
    const ChoiceCase cases[] = {
        {"a listed adapter, by its stable name",
         "/dev/ttyUSB0 · FT232R USB UART",
         {},
         "/dev/serial/by-id/usb-FTDI_A50285BI-if00-port0"},
        {"the simulated plug", "Simulated loopback plug", {}, "loopback"},
        {"a path typed in", "Other device…", "  /dev/null ", "/dev/null"},
    };
    for (const ChoiceCase& choice : cases) {
        SCOPED_TRACE(choice.what);
        for (const char* on : {"Button1", "Button3", "Button5"})
            QTest::mouseClick(button(on), Qt::LeftButton);
        // The outputs are switched on first; otherwise the squares would already be grey and the
        // check at the end of the round would prove nothing.
        ASSERT_EQ(panel("Panel1")->Color(), clLime);
        recording_port::clearCalls();
        recording_port::setText("COM1 something new");

        Form1->Label1Click(Form1->Label1);
        ASSERT_NE(openMenu(), nullptr);
        QAction* action = menuAction(openMenu(), choice.menuEntry);
        ASSERT_NE(action, nullptr);
        action->trigger();
        closeMenu();
        if (!choice.typed.isEmpty()) {
            // trigger has already returned while the dialog is still open, so the dialog does not
            // block and the test can fill it in.
            auto* dialog = Form1->findChild<DeviceDialog*>("OtherDeviceDialog");
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(recording_port::callsOf(kSequenceCalls).empty()) << "chose before asking";
            dialog->setTextValue(choice.typed);
            dialog->accept();
        }

        // Checks the whole sequence in order; the comparison of opened devices also shows that
        // there was exactly one OPENCOM.
        EXPECT_EQ(recording_port::callsOf(kSequenceCalls), closeOpenStart());
        EXPECT_EQ(recording_port::openedDevices(), std::vector<std::string>{choice.device});
        for (const char* square : {"Panel1", "Panel2", "Panel3"})
            EXPECT_EQ(panel(square)->Color(), clBtnFace) << square;
        EXPECT_EQ(statusLine()->accessibleName(), "COM1 something new");
        // Remembered once it is open, which the stand-in port is at once.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return rememberedPortDevice().toStdString() == choice.device; }, 2000))
            << rememberedPortDevice().toStdString();
    }
}

// "Remote port…": host and TCP port become the device text, an IPv6
// address in brackets, opened and remembered like any port.
TEST_F(StatusLineTest, RemotePortIsAskedForOpenedAndRemembered) {
    // The first host has blanks around it, which must be dropped. The second contains colons
    // itself, so the brackets are needed to tell where the address ends and the port 7000 begins.
    const struct {
        const char* host;
        int tcpPort;
        std::string device;
    } cases[] = {{" bench-pi.lab ", 2217, "rfc2217://bench-pi.lab:2217"},
                 {"::1", 7000, "rfc2217://[::1]:7000"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.host);
        recording_port::clearCalls();
        Form1->Label1Click(Form1->Label1);
        ASSERT_NE(openMenu(), nullptr);
        QAction* action = menuAction(openMenu(), "Remote port…");
        ASSERT_NE(action, nullptr);
        action->trigger();
        closeMenu();
        auto* dialog = Form1->findChild<QDialog*>("RemotePortDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(recording_port::callsOf(kSequenceCalls).empty()) << "chose before asking";
        dialog->findChild<QLineEdit*>("RemoteHost")->setText(each.host);
        dialog->findChild<QSpinBox*>("RemoteTcpPort")->setValue(each.tcpPort);
        // Presses the real OK button instead of calling accept, so the button's connection is
        // tested as well.
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(recording_port::openedDevices(), std::vector<std::string>{each.device});
        // Remembered once it has opened, as any port is.
        recording_port::setState(PORT_OPEN);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return rememberedPortDevice().toStdString() == each.device; }, 2000))
            << rememberedPortDevice().toStdString();
        // The dialog closed, and is gone before the next one is looked for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(Form1->findChild<QDialog*>("RemotePortDialog"), nullptr);
    }
}

// The dialog opens filled in from the remote port in use, its address read
// back as it was written; a host that cannot stand in an address chooses
// nothing.
TEST_F(StatusLineTest, RemotePortDialogReadsTheAddressInUseAndRefusesNoHost) {
    const struct {
        const char* device;
        const char* host;
        int tcpPort;
    } inUse[] = {{"rfc2217://bench-pi.lab:2217", "bench-pi.lab", 2217},
                 {"rfc2217://[::1]:7000", "::1", 7000},
                 {"rfc2217://192.0.2.7:4001", "192.0.2.7", 4001}};
    for (const auto& each : inUse) {
        SCOPED_TRACE(each.device);
        usePortDevice(each.device);
        Form1->AskForRemotePort();
        auto* dialog = Form1->findChild<QDialog*>("RemotePortDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLineEdit*>("RemoteHost")->text(), each.host);
        EXPECT_EQ(dialog->findChild<QSpinBox*>("RemoteTcpPort")->value(), each.tcpPort);
        dialog->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    for (const char* host : {"", "   ", "two words"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(remotePortDevice(QString::fromUtf8(host).trimmed(), 2217), QByteArray());
    }
}

// What people type or paste into Host: a host with its port, an IPv6
// address with or without brackets, a whole device text; each fault said as
// what it is.
TEST(RemoteHostEntry, SplitsWhatIsTypedAndSaysWhatIsWrong) {
    const struct {
        const char* typed;
        int tcpPort;  // the TCP port field
        const char* device;
        const char* problem;
    } cases[] = {
        {"bench-pi.lab", 2217, "rfc2217://bench-pi.lab:2217", ""},
        {" 127.0.0.1:22170 ", 2217, "rfc2217://127.0.0.1:22170", ""},
        {"bench-pi.lab:4001", 2217, "rfc2217://bench-pi.lab:4001", ""},
        {"::1", 7000, "rfc2217://[::1]:7000", ""},
        {"2001:db8::7", 2217, "rfc2217://[2001:db8::7]:2217", ""},
        {"[::1]", 7000, "rfc2217://[::1]:7000", ""},
        {"[2001:db8::7]:4001", 2217, "rfc2217://[2001:db8::7]:4001", ""},
        {"rfc2217://192.0.2.7:4001", 2217, "rfc2217://192.0.2.7:4001", ""},
        {"", 2217, "",
         "Type the host first: a name or an address, such as bench-pi.lab or 192.0.2.7."},
        {"   ", 2217, "",
         "Type the host first: a name or an address, such as bench-pi.lab or 192.0.2.7."},
        {"127.0.0.1:99999", 2217, "", "The port number must be 1 to 65535, not \"99999\"."},
        {"bench-pi.lab:0", 2217, "", "The port number must be 1 to 65535, not \"0\"."},
        {"[::1]:port", 2217, "", "The port number must be 1 to 65535, not \"port\"."},
        {"two words", 2217, "",
         "\"two words\" is no host name or address: type a name, an IPv4 address or an IPv6 "
         "one."},
        {"[::1", 2217, "",
         "\"[::1\" is no host name or address: type a name, an IPv4 address or an IPv6 one."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.typed);
        const RemoteHostEntry entry = readRemoteHost(QString::fromUtf8(each.typed), each.tcpPort);
        EXPECT_EQ(entry.device.toStdString(), each.device);
        EXPECT_EQ(entry.problem.toStdString(), each.problem);
    }
}

// OK with nothing it can use keeps the dialog open and says why, the whole
// sentence in view; the Host hint shows whole; a host typed with its port
// opens that port.
TEST_F(StatusLineTest, RemotePortDialogSaysWhyOkChoosesNothing) {
    recording_port::clearCalls();
    usePortDevice("/dev/ttyUSB0");
    Form1->AskForRemotePort();
    auto* dialog = Form1->findChild<QDialog*>("RemotePortDialog");
    ASSERT_NE(dialog, nullptr);
    auto* host = dialog->findChild<QLineEdit*>("RemoteHost");
    auto* problem = dialog->findChild<QLabel*>("RemoteProblem");
    ASSERT_NE(problem, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_FALSE(problem->isVisible());

    QStyleOptionFrame frame;
    frame.initFrom(host);
    frame.lineWidth = host->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, host);
    const QRect textRoom = host->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &frame, host)
                               .marginsRemoved(host->textMargins());
    EXPECT_GE(textRoom.width() - 4,  // QLineEdit's own margin on either side
              host->fontMetrics().horizontalAdvance(host->placeholderText()))
        << "the hint \"" << host->placeholderText().toStdString() << "\" is cut";

    for (const char* typed : {"", "127.0.0.1:99999"}) {
        SCOPED_TRACE(typed);
        host->setText(QString::fromUtf8(typed));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible()) << "OK closed the dialog";
        EXPECT_TRUE(recording_port::openedDevices().empty());
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(), readRemoteHost(QString::fromUtf8(typed), 2217).problem);
        EXPECT_GE(problem->height(), problem->heightForWidth(problem->width())) << "cut";
        EXPECT_TRUE(dialog->rect().contains(problem->geometry())) << "outside the dialog";
    }
    QTest::keyClicks(host, "x");
    EXPECT_FALSE(problem->isVisible()) << "typing again hides the old reason";

    host->setText(QStringLiteral("127.0.0.1:22170"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(recording_port::openedDevices(),
              std::vector<std::string>{"rfc2217://127.0.0.1:22170"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(StatusLineTest, CancellingOrAnEmptyPathChoosesNothing) {
    // A remembered device that neither round chooses: if cancelling or a blank path stored
    // anything, the final comparison would show it.
    rememberPortDevice("/dev/ttyUSB9");
    for (const bool cancel : {true, false}) {
        recording_port::clearCalls();
        Form1->AskForDevice();
        auto* dialog = Form1->findChild<DeviceDialog*>("OtherDeviceDialog");
        ASSERT_NE(dialog, nullptr);
        if (cancel) {
            dialog->reject();
        } else {
            // Blanks and not an empty string, so the path is empty only after trimming.
            dialog->setTextValue("   ");
            dialog->accept();
        }
        // Runs whatever is still queued, so a choice made late would be seen by the checks that
        // expect none.
        QCoreApplication::processEvents();
        EXPECT_TRUE(recording_port::callsOf(kSequenceCalls).empty());
        EXPECT_EQ(rememberedPortDevice(), "/dev/ttyUSB9");
    }
}

TEST_F(StatusLineTest, TermIntAndHupCloseTheWindowWithTheCloseSequence) {
    Form1->hide();  // a signal closes every window shown: here only form's
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        // Closing ends the use of a form, so each signal gets a new one.
        TForm1 form;
        form.DoCreate();
        form.Timer1->SetEnabled(false);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Has to come before raise: by default any of these three signals ends the process, and
        // the test with it.
        closeWindowsOnSignals(&form);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        recording_port::clearCalls();

        ASSERT_EQ(::raise(number), 0);
        // Events must run for the window to react, so the test processes them for up to two
        // seconds until it is hidden.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000));
        // Exactly three switches and no OPENCOM: the sequence runs once, although the window is
        // closed by a signal and not by the user.
        EXPECT_EQ(recording_port::callsOf(kSequenceCalls), kOffSequence);
    }
}

TEST_F(StatusLineTest, AnExitPastTheWindowStillSwitchesTheOutputsOffOnce) {
    // The window opened the port; nothing closed it yet.
    recording_port::clearCalls();
    // Called directly, because a real exit would end the test program before anything could be
    // checked.
    LeaveOutputsOffAtExit();
    EXPECT_EQ(recording_port::callsOf(kSequenceCalls), kOffSequence);
    recording_port::clearCalls();
    LeaveOutputsOffAtExit();
    EXPECT_TRUE(recording_port::callsOf(kSequenceCalls).empty()) << "ran twice";

    // After the window's own close there is nothing left to do, until a port
    // is opened again.
    Form1->ChoosePort("loopback");
    // The close runs the off sequence itself; clearing the calls afterwards leaves only what the
    // exit function would add.
    Form1->close();
    recording_port::clearCalls();
    LeaveOutputsOffAtExit();
    EXPECT_TRUE(recording_port::callsOf(kSequenceCalls).empty()) << "ran after the close";
}

// A remembered choice that is there but cannot be used: the window opens
// nothing, says why and invites the user to choose, as in any state that is
// not open; a port chosen then opens, and what was said about the file goes.
class UnusableRememberedChoice : public StatusLineTest {
protected:
    void SetUp() override {
        QFile::remove(rememberedPortFile());
        QDir().mkpath(QFileInfo(rememberedPortFile()).absolutePath());
        QFile file(rememberedPortFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[port]\nCOM1=\n");
        file.close();
        qunsetenv("PORT_COM1");
        choosePortAtStart({});
        StatusLineTest::SetUp();
    }
    void TearDown() override {
        usePortDevice({});
        qunsetenv("PORT_COM1");
        QFile::remove(rememberedPortFile());
    }
};

TEST_F(UnusableRememberedChoice, OpensNothingSaysWhyAndInvitesAChoice) {
    // What the library answers before any OPENCOM.
    recording_port::setState(PORT_CLOSED);
    recording_port::setText("");
    tick();
    EXPECT_TRUE(recording_port::openedDevices().empty());
    EXPECT_EQ(statusLine()->accessibleName(),
              "the remembered port could not be read: it names no port (" + rememberedPortFile() +
                  "); no port is opened until one is chosen · click here or press Ctrl+O to "
                  "choose a port");
    recording_port::setState(PORT_OPEN);
    recording_port::setText("COM1 simulated loopback plug");
    Form1->ChoosePort("loopback");
    tick();
    EXPECT_EQ(recording_port::openedDevices(), std::vector<std::string>{"loopback"});
    EXPECT_EQ(statusLine()->accessibleName(), "COM1 simulated loopback plug");
}

}  // namespace

int main(int argc, char** argv) {
    // The remembered port goes to a folder of the test's own.
    QTemporaryDir config;
    // Set before the application and any window exist, so nothing reads or writes the user's own
    // settings first. The folder is removed when config is destroyed, which happens after the
    // application is gone, as it was declared earlier.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
