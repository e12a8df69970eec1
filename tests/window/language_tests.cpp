// The window in the user's language: run once with LANG=de_DE.UTF-8 and once
// with LANG=C (the argument says which), over the real port library on Qt's
// offscreen platform. The status line's words (the library's, through
// gettext) and the program's own (Qt's translation system) follow the
// language; the captions and the window's title never do. Qt's own words
// (the "Strg" of a shortcut, a dialog's "Abbrechen") come from Qt's
// catalogue, which the install step and the package's Depends bring, so the
// German run fails when it is missing rather than passing on a machine that
// happened to have it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <string>

#include "device_dialog.h"
#include "form1.h"
#include "german_locale.h"
#include "port_menu.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"
#include "timeline_window.h"
#include "user_language.h"
#include "window_caption.h"

namespace {

using testsupport::TempDir;

// What the window says in one language.
struct Words {
    const char* absent;             // the status line for an absent device, %1 its path
    const char* invitation;         // what the status line adds while the port is not open
    const char* compactInvitation;  // the same, briefly, when the whole text does not fit
    const char* waitingSummary;     // DTR on and RTS off waiting for the port, briefly
    const char* switchOn;
    const char* switchOff;
    const char* pulseDtr;       // how to pulse DTR, below the button's own line
    const char* squareOff;      // a square's name while its line is off
    const char* cancel;         // Qt's own word on a dialog's button
    const char* noSuchFile;     // the system's words for ENOENT inside a sentence
    const char* plugOpen;       // the status line on the simulated plug
    const char* timelineEntry;  // the port menu's entry, and the timeline's window
    const char* timelineTitle;
    const char* pause;
    const char* cursorsUnset;
};

const Words kEnglish{"COM1: no such device %1 — waiting for it to appear",
                     "click here or press Ctrl+O to choose a port",
                     "Ctrl+O: choose a port",
                     "when COM1 opens: DTR on, RTS off",
                     "\"an\": switch DTR on (F7 switches DTR on and off)",
                     "\"aus\": switch RTS off (F8 switches RTS on and off)",
                     "Shift+click: a pulse of DTR for the pulse width, on and back off, or off "
                     "and back on while DTR is on; right-click to change the width",
                     "CTS: off",
                     "Cancel",
                     ": no such file or directory",
                     "COM1 simulated loopback plug · 9600 8N1",
                     "Timeline…",
                     "Timeline",
                     "Pause",
                     "Left and right click set the two cursors"};
const Words kGerman{"COM1: kein solches Gerät %1 — es wird gewartet, bis es erscheint",
                    "hier klicken oder Strg+O drücken, um eine Schnittstelle zu wählen",
                    "Strg+O: Schnittstelle wählen",
                    "sobald COM1 geöffnet ist: DTR ein, RTS aus",
                    "„an“: DTR einschalten (F7 schaltet DTR ein und aus)",
                    "„aus“: RTS ausschalten (F8 schaltet RTS ein und aus)",
                    "Umschalt+Klick: ein Puls auf DTR für die Pulsdauer, ein und wieder aus, "
                    "oder aus und wieder ein, solange DTR ein ist; Rechtsklick ändert die Dauer",
                    "CTS: aus",
                    "Abbrechen",
                    ": Datei oder Verzeichnis nicht gefunden",
                    "COM1 simulierter Loopback-Stecker · 9600 8N1",
                    "Zeitverlauf…",
                    "Zeitverlauf",
                    "Anhalten",
                    "Links- und Rechtsklick setzen die beiden Messmarken"};

const Words* expected = nullptr;

class Language : public ::testing::Test {
protected:
    void SetUp() override {
        missing_ = scratch_.file("ttyUSB9");
        qputenv("PORT_COM1", QByteArray::fromStdString(missing_));
        application_.CreateForm(Form1);
    }

    TempDir scratch_;
    std::string missing_;

private:
    int argc_ = 1;
    char name_[10] = "language";
    char* argv_[2] = {name_, nullptr};
    TApplication application_{argc_, argv_};
};

TEST_F(Language, TheStatusLineSpeaksTheUsersLanguage) {
    const QString wanted =
        QString::fromUtf8(expected->absent).arg(QString::fromStdString(missing_)) +
        QStringLiteral(" · ") + QString::fromUtf8(expected->invitation);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form1->Label1->accessibleName() == wanted; }, 3000))
        << Form1->Label1->accessibleName().toStdString() << "\nnot\n"
        << wanted.toStdString();
}

// The library's own name for the plug is said in the user's language too.
TEST_F(Language, TheSimulatedPlugIsNamedInTheUsersLanguage) {
    Form1->ChooseLoopback();
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            return Form1->Label1->accessibleName().startsWith(
                QString::fromUtf8(expected->plugOpen));
        },
        3000))
        << Form1->Label1->accessibleName().toStdString();
}

// Two switches waiting for an absent device: the longest status line a user
// meets in the first minute. However long the words of the language, it
// fits the line's three lines and ends with the whole invitation, briefly.
TEST_F(Language, TheStatusLineFitsTwoWaitingSwitchesAndTheInvitation) {
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Label1->Caption().contains(" · "); }, 3000));
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    Form1->Timer1Timer(Form1->Timer1);
    const StatusLine* line = Form1->Label1;
    const QString shown = line->ShownText();
    EXPECT_TRUE(line->Caption().contains("DTR") && line->Caption().contains("RTS"))
        << line->Caption().toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(expected->compactInvitation)))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("DTR") && shown.contains("RTS")) << shown.toStdString();
    const QFontMetrics metrics = line->fontMetrics();
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, line->contentsRect().width() - 2 * line->indent(), 1000),
                             Qt::TextWordWrap, shown);
    EXPECT_LE(needed.height(), 3 * metrics.lineSpacing()) << shown.toStdString();
    // Said briefly, in the user's language.
    EXPECT_TRUE(shown.contains(QString::fromUtf8(expected->waitingSummary))) << shown.toStdString();
}

TEST_F(Language, ToolTipsAndNamesAreTranslatedButCaptionsAndTitleAreNot) {
    // Below the button's own line, how to pulse its output.
    EXPECT_EQ(Form1->Button1->toolTip(),
              QString::fromUtf8(expected->switchOn) + '\n' + QString::fromUtf8(expected->pulseDtr));
    EXPECT_EQ(Form1->Button4->toolTip().section('\n', 0, 0),
              QString::fromUtf8(expected->switchOff));
    Form1->Timer1Timer(Form1->Timer1);
    EXPECT_EQ(Form1->Panel4->accessibleName(), QString::fromUtf8(expected->squareOff));

    EXPECT_EQ(Form1->windowTitle(), QString::fromUtf8(linetester::kWindowCaption));
    const std::pair<TButton*, const char*> captions[] = {
        {Form1->Button1, "DTR an"},  {Form1->Button2, "DTR aus"}, {Form1->Button3, "RTS an"},
        {Form1->Button4, "RTS aus"}, {Form1->Button5, "TXD an"},  {Form1->Button6, "TXD aus"},
        {Form1->Button7, "CTS"},     {Form1->Button8, "DCD"},     {Form1->Button9, "DSR"},
        {Form1->Button10, "RI"}};
    for (const auto& [button, caption] : captions) EXPECT_EQ(button->text(), caption);
}

// "Other device…" with Qt's own buttons: their words are Qt's catalogue's.
TEST_F(Language, QtsOwnWordsFollowTheUsersLanguageToo) {
    if (expected == &kGerman) {
        const QString catalogue =
            QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
        ASSERT_TRUE(QFile::exists(catalogue))
            << catalogue.toStdString()
            << " is missing: Qt's German words come from qt6-translations-l10n, which "
               "'bash scripts/install-deps.sh' installs and the package depends on";
    }
    DeviceDialog dialog(Form1, [](const QByteArray&) {});
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(),
              QString::fromUtf8(expected->cancel));
}

TEST_F(Language, TheTimelineSpeaksTheUsersLanguage) {
    QString entry;
    for (const MenuEntry& row : Form1->MenuEntries())
        if (row.text == QString::fromUtf8(expected->timelineEntry)) entry = row.text;
    EXPECT_EQ(entry.toStdString(), expected->timelineEntry);
    Form1->ShowTimeline();
    const TimelineWindow* timeline = Form1->Timeline();
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->windowTitle().toStdString(), expected->timelineTitle);
    EXPECT_EQ(timeline->findChild<QPushButton*>("Pause")->text().toStdString(), expected->pause);
    EXPECT_EQ(timeline->findChild<QLabel*>("Cursors")->text().toStdString(),
              expected->cursorsUnset);
}

// English starts the system's error words small inside a sentence; German
// keeps the capital strerror gives them.
TEST_F(Language, ALogThatCannotBeWrittenSaysWhyInTheLanguagesCase) {
    const QString path = QString::fromStdString(scratch_.file("no/such/folder/log.csv"));
    EXPECT_FALSE(Form1->StartChangeLogTo(path));
    EXPECT_TRUE(Form1->Label1->accessibleName().contains(QString::fromUtf8(expected->noSuchFile)))
        << Form1->Label1->accessibleName().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string language = argc > 1 ? argv[1] : "";
    if (language != "de" && language != "en") {
        std::fprintf(stderr, "usage: language_tests de|en (with LANG set to match)\n");
        return 2;
    }
    expected = language == "de" ? &kGerman : &kEnglish;
    QTemporaryDir locales;
    if (language == "de" && !testsupport::makeGermanLocale(locales.path().toStdString())) {
        std::fprintf(stderr,
                     "localedef cannot make de_DE.UTF-8: bash scripts/install-deps.sh test\n");
        return 1;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    testsupport::registerScratchLockDir();
    QApplication application(argc, argv);
    useUserLanguage();
    return RUN_ALL_TESTS();
}
