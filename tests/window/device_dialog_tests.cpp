// "Other device…" keeps no typo: the path starts as the dev folder with the
// cursor after it, names in that folder complete it, a relative name is
// refused with the reason and nothing is chosen or remembered, a device that
// is not there is taken only when confirmed, and a choice is remembered only
// once its port has opened.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "device_dialog.h"
#include "open_watch.h"
#include "port_choice.h"
#include "recording_port.h"

namespace {

class DeviceDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        recording_port::reset();
        ASSERT_TRUE(dev_.isValid());
        for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "null"}) touch(name);
        // The folders come first, because opening a QFile for writing creates the file but not the
        // folders above it.
        ASSERT_TRUE(QDir(dev_.path()).mkpath(QStringLiteral("serial/by-id")));
        touch("serial/by-id/usb-FTDI_A50285BI-if00-port0");
        QFile::remove(rememberedPortFile());
        // A name that is not a path, so the dialog starts at the dev folder; with a path in use it
        // would start at that path.
        usePortDevice("loopback");
    }

    void touch(const char* name) {
        QFile file(dev_.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QString dev(const QString& name) const { return dev_.filePath(name); }

    // The callback holds this fixture's address, so a dialog must not outlive its test; the
    // unique_ptr in the test body sees to that. show() returns at once, unlike exec(), and makes
    // isVisible() tell a refused accept() from one that closed the dialog.
    std::unique_ptr<DeviceDialog> makeDialog() {
        auto dialog = std::make_unique<DeviceDialog>(
            nullptr, [this](const QByteArray& device) { chosen_.push_back(device); }, dev_.path());
        dialog->show();
        return dialog;
    }

    QTemporaryDir dev_;
    std::vector<QByteArray> chosen_;
};

// The message under the path shows whole: its label is as tall as its
// wrapped text needs at its width, and lies inside the dialog above the
// buttons.
void expectWholeMessage(const DeviceDialog& dialog) {
    QCoreApplication::processEvents();
    const auto* label = dialog.findChild<QLabel*>("DeviceProblem");
    ASSERT_TRUE(label->isVisible());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
        << "dialog " << dialog.width() << "x" << dialog.height();
    EXPECT_TRUE(dialog.rect().contains(label->geometry()));
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    EXPECT_GE(buttons->geometry().top(), label->geometry().bottom());
    EXPECT_LE(buttons->geometry().bottom(), dialog.height());
}

TEST_F(DeviceDialogTest, StartsAtTheDevFolderWithTheCursorAfterIt) {
    const auto dialog = makeDialog();
    auto* edit = dialog->findChild<QLineEdit*>("DevicePath");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), dev_.path() + "/");
    EXPECT_FALSE(edit->hasSelectedText());
    EXPECT_EQ(edit->cursorPosition(), edit->text().size());
    // Typing adds to the folder rather than replacing it.
    QTest::keyClicks(edit, "ttyUSB9");
    EXPECT_EQ(edit->text(), dev("ttyUSB9"));
}

TEST_F(DeviceDialogTest, StartsAtTheDevicePathInUse) {
    usePortDevice("/dev/serial/by-id/usb-x");
    const auto dialog = makeDialog();
    EXPECT_EQ(dialog->textValue(), "/dev/serial/by-id/usb-x");
    EXPECT_FALSE(dialog->findChild<QLineEdit*>("DevicePath")->hasSelectedText());
}

TEST_F(DeviceDialogTest, NamesInTheDevFolderCompleteThePath) {
    const auto dialog = makeDialog();
    dialog->setTextValue(dev("ttyUSB"));
    // Two of the four device files begin with ttyUSB; ttyACM0 and null must stay out. The
    // completions are whole paths, not bare names.
    EXPECT_EQ(dialog->completions(), (QStringList{dev("ttyUSB0"), dev("ttyUSB1")}));
    dialog->setTextValue(dev("serial/by-id/usb-F"));
    EXPECT_EQ(dialog->completions(), QStringList{dev("serial/by-id/usb-FTDI_A50285BI-if00-port0")});
}

// /dev/tty completes to serial ports, never to the terminals the library
// refuses (the virtual consoles, /dev/tty, the console): the ports by their
// kernel names and their stable names first, then whatever else is there.
TEST_F(DeviceDialogTest, CompletionOffersSerialPortsAndNoVirtualConsoles) {
    for (const char* name :
         {"tty", "tty0", "tty1", "tty63", "console", "ttyS0", "ttyS1", "ttyprintk", "ttyAMA0"})
        touch(name);
    const auto dialog = makeDialog();
    dialog->setTextValue(dev("tty"));
    EXPECT_EQ(dialog->completions(),
              (QStringList{dev("ttyACM0"), dev("ttyAMA0"), dev("ttyS0"), dev("ttyS1"),
                           dev("ttyUSB0"), dev("ttyUSB1"), dev("ttyprintk")}));
    dialog->setTextValue(dev("c"));
    EXPECT_EQ(dialog->completions(), QStringList{});
}

TEST_F(DeviceDialogTest, ListingTheNamesOpensNoDevice) {
    // The watch starts after SetUp has written its files and before the dialog exists, so it sees
    // the dialog's own listing and nothing of the preparation.
    testsupport::OpenWatch watch({dev_.path().toStdString(), dev("serial/by-id").toStdString()});
    const auto dialog = makeDialog();
    dialog->setTextValue(dev("tty"));
    // ttyUSB0, ttyUSB1 and ttyACM0. Without this check an empty list of opened files could just
    // mean that nothing was listed.
    ASSERT_EQ(dialog->completions().size(), 3);
    EXPECT_EQ(watch.takeOpenedFiles(), std::vector<std::string>{});
}

struct Refusal {
    const char* typed;
    const char* sentenceHas;  // the reason, and the whole path it suggests
};

TEST_F(DeviceDialogTest, ARelativeOrEmptyNameIsRefusedWithTheReasonAndNothingIsKept) {
    const Refusal refusals[] = {
        {"ttyUSB9",
         "is not a whole path: it would be looked for in whatever folder the program "
         "is started in. Type the path from /, such as /dev/ttyUSB9."},
        {"dev/ttyUSB9", "such as /dev/ttyUSB9."},
        {"   ", "Type the device's path"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.typed);
        const auto dialog = makeDialog();
        dialog->setTextValue(QString::fromLatin1(refusal.typed));
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->problem().contains(QString::fromLatin1(refusal.sentenceHas)))
            << dialog->problem().toStdString();
        expectWholeMessage(*dialog);
        EXPECT_TRUE(chosen_.empty());
        EXPECT_TRUE(rememberedPortDevice().isEmpty());
    }
}

TEST_F(DeviceDialogTest, AnAbsentDeviceIsTakenOnlyWhenConfirmedAndThenRemembered) {
    const auto dialog = makeDialog();
    QCoreApplication::processEvents();
    const int heightWithoutMessage = dialog->height();
    const QString absent = dev("ttyUSB9");
    dialog->setTextValue(absent);
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->problem().contains("is not there now")) << dialog->problem().toStdString();
    expectWholeMessage(*dialog);
    // Made narrower by the user, the dialog grows taller still.
    dialog->resize(dialog->width() * 2 / 3, dialog->height());
    expectWholeMessage(*dialog);
    EXPECT_TRUE(chosen_.empty());

    // Another path is a new question, and the message's room goes with it.
    dialog->resize(dialog->width() * 3 / 2, dialog->height());
    QTest::keyClick(dialog->findChild<QLineEdit*>("DevicePath"), Qt::Key_8);
    EXPECT_TRUE(dialog->problem().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->height(), heightWithoutMessage);
    dialog->setTextValue(absent);
    dialog->accept();
    ASSERT_TRUE(chosen_.empty());
    dialog->accept();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(chosen_, std::vector<QByteArray>{QFile::encodeName(absent)});
    EXPECT_EQ(rememberedPortDevice(), QFile::encodeName(absent));
}

TEST_F(DeviceDialogTest, APresentDeviceOrALibraryNameIsChosenAtOnce) {
    for (const QString& typed :
         {dev("ttyACM0"), QStringLiteral("loopback"), QStringLiteral("localhost:2000")}) {
        SCOPED_TRACE(typed.toStdString());
        chosen_.clear();
        const auto dialog = makeDialog();
        // The leading blanks must be gone from the device handed to the callback.
        dialog->setTextValue(QStringLiteral("  ") + typed);
        dialog->accept();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(chosen_, std::vector<QByteArray>{QFile::encodeName(typed)});
        // What remembers it is the port's opening, not the dialog.
        EXPECT_TRUE(rememberedPortDevice().isEmpty());
    }
}

struct OpeningCase {
    const char* what;
    std::int32_t state;
    bool remembered;
};

TEST_F(DeviceDialogTest, AChoiceIsRememberedOnlyOnceItsPortHasOpened) {
    const OpeningCase cases[] = {
        {"opened", PORT_OPEN, true},
        {"failed", PORT_FAILED, false},
    };
    for (const OpeningCase& row : cases) {
        SCOPED_TRACE(row.what);
        // The row that opened leaves its device stored, which would spoil the next row's check.
        QFile::remove(rememberedPortFile());
        recording_port::setState(PORT_WAITING);
        usePortDevice("/dev/ttyUSB1");
        rememberOnceOpen("/dev/ttyUSB1");
        // qWait keeps the event loop running, so anything due later gets its chance to store the
        // device too early.
        QTest::qWait(300);
        EXPECT_TRUE(rememberedPortDevice().isEmpty()) << "remembered while waiting";
        recording_port::setState(row.state);
        QTest::qWait(300);
        EXPECT_EQ(rememberedPortDevice(), row.remembered ? "/dev/ttyUSB1" : "");
    }
}

TEST_F(DeviceDialogTest, AChoiceReplacedBeforeItOpenedIsNotRemembered) {
    recording_port::setState(PORT_WAITING);
    usePortDevice("/dev/ttyUSB1");
    rememberOnceOpen("/dev/ttyUSB1");
    // The open state set next belongs to ttyUSB0, so it must not confirm the ttyUSB1 still waiting
    // to be remembered.
    usePortDevice("/dev/ttyUSB0");  // chosen from the command line, say
    recording_port::setState(PORT_OPEN);
    QTest::qWait(300);
    EXPECT_TRUE(rememberedPortDevice().isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    // Set before the application and the tests run, so the remembered port is not looked for in
    // the user's own settings folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
