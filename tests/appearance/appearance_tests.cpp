// The window's font and colours as its settings give them: "MS Sans Serif"
// at 11 pixels, or the system's sans-serif where that face is missing; every
// caption inside its button; the status line's text readable on the face;
// the button face, and so the inactive squares,
// taken from the desktop's palette, dark themes included.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "shown_form.h"

namespace {

// Colours are checked on pixels of the rendered window, not on what a widget's palette claims, so
// a control that paints with the wrong role is caught.
class AppearanceTest : public ShownFormTest {
protected:
    // The palette belongs to the application, not to the window, so a theme set by one test would
    // stay for the next. Restoring it here also covers a test that an ASSERT ended early.
    void TearDown() override { QApplication::setPalette(QApplication::style()->standardPalette()); }

    // The colour in the middle of a control, as the screen would show it.
    static QColor shownAt(QWidget* control) {
        const QImage image = Form1->grab().toImage();
        // Geometry is in logical pixels but the image is in device pixels: at a ratio of 2, a
        // centre of (50, 20) is read at (100, 40). The geometry is relative to the parent, so the
        // control must be a direct child of Form1.
        const qreal scale = image.devicePixelRatio();
        const QPoint centre = control->geometry().center();
        return image.pixelColor(int(centre.x() * scale), int(centre.y() * scale));
    }

    // Stands for the bare face of the window, so no control may cover its top left corner.
    static QColor background() { return Form1->grab().toImage().pixelColor(4, 4); }
};

TEST_F(AppearanceTest, TheCaptionsUseMsSansSerifOrTheSystemsSansSerifAtElevenPixels) {
    QFont systemSans(QStringLiteral("sans-serif"));
    systemSans.setStyleHint(QFont::SansSerif);
    // Worked out on the machine that runs the test, so the test holds with or without the face
    // installed. QFontInfo resolves the generic name to the family that the font matching really
    // picks.
    const QString expectedFamily = QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif"))
                                       ? QStringLiteral("MS Sans Serif")
                                       : QFontInfo(systemSans).family();
    for (QWidget* control : Form1->findChildren<TButton*>()) {
        SCOPED_TRACE(control->objectName().toStdString());
        // QFontInfo tells the font in use, whereas QFont would only repeat what was asked for and
        // hide a substitution.
        const QFontInfo chosen(control->font());
        EXPECT_EQ(chosen.family().toStdString(), expectedFamily.toStdString());
        EXPECT_EQ(chosen.pixelSize(), 11);
        EXPECT_FALSE(chosen.fixedPitch());
        EXPECT_FALSE(chosen.bold());
        EXPECT_FALSE(chosen.italic());
    }
}

TEST_F(AppearanceTest, EveryCaptionFitsInsideItsButtonsFrame) {
    for (TButton* control : Form1->findChildren<TButton*>()) {
        SCOPED_TRACE(control->text().toStdString());
        QStyleOptionButton option;
        // Takes the button's rectangle, state and font metrics, but not its caption, which is set
        // separately. The style then tells which area its frame leaves for the contents.
        option.initFrom(control);
        option.text = control->text();
        const QRect inside =
            control->style()->subElementRect(QStyle::SE_PushButtonContents, &option, control);
        const QFontMetrics metrics = control->fontMetrics();
        // The advance is how far the pen moves, which slanted or overhanging glyphs can exceed;
        // the ink check below covers those.
        EXPECT_LE(metrics.horizontalAdvance(control->text()), inside.width());
        EXPECT_LE(metrics.height(), inside.height());
        // What the glyphs really cover, overhangs included.
        const QRect ink = metrics.boundingRect(inside, Qt::AlignCenter, control->text());
        EXPECT_TRUE(inside.contains(ink)) << ink.width() << "x" << ink.height() << " in "
                                          << inside.width() << "x" << inside.height();
    }
}

// Window and Button differ on purpose (0x2b against 0x35): a form that painted its background with
// the Window role would fail the comparison with the face.
QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, Qt::white);
    return dark;
}

TEST_F(AppearanceTest, TheButtonFaceFollowsTheDesktopsPaletteAndGreenStaysVisible) {
    struct Theme {
        const char* name;
        QPalette palette;
    };
    // Only the button colour departs from the standard palette, and it is tinted, so neither a
    // fixed grey nor a mere light or dark choice could match it.
    QPalette yellowish = QApplication::style()->standardPalette();
    yellowish.setColor(QPalette::Button, QColor(0xe8, 0xe0, 0xb0));
    const Theme themes[] = {{"dark", darkPalette()}, {"light and yellowish", yellowish}};
    const QColor lime(0, 255, 0);
    for (const Theme& theme : themes) {
        SCOPED_TRACE(theme.name);
        // The desktop switches its theme while the program runs.
        QApplication::setPalette(theme.palette);
        // Lets the widgets handle the palette change before the window is grabbed.
        QApplication::processEvents();
        const QColor face = theme.palette.color(QPalette::Button);
        EXPECT_EQ(background(), face);
        // One output square and one input square, both inactive here. The second theme relies on
        // the first round having switched both lines off again at its end.
        EXPECT_EQ(shownAt(panel("Panel1")), face);
        EXPECT_EQ(shownAt(panel("Panel4")), face);

        // The status line's text stands out from the face as the captions do.
        StatusLine* line = Form1->findChild<StatusLine*>("Label1");
        ASSERT_NE(line, nullptr);
        // The text may arrive only after the window is shown, and an empty line would have no
        // contrast to measure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !line->text().isEmpty(); }, 1000));
        const QImage image = line->grab().toImage();
        // The largest grey difference of any pixel from the face, since most pixels are the face
        // itself. White text on the dark face gives up to 255 - 53 = 202, well above the 128 asked
        // for; text in nearly the face's colour stays close to 0.
        int contrast = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                contrast =
                    std::max(contrast, std::abs(qGray(image.pixel(x, y)) - qGray(face.rgb())));
        EXPECT_GT(contrast, 128) << "the status line's text hardly shows";

        QTest::mouseClick(button("Button1"), Qt::LeftButton);
        recording_port::setInput("CTS", 1);
        // An input's square turns only once the program has read the line, hence the wait of up to
        // a second instead of an immediate check.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownAt(panel("Panel4")) == lime; }, 1000));
        EXPECT_EQ(shownAt(panel("Panel1")), lime);
        EXPECT_EQ(background(), face);

        QTest::mouseClick(button("Button2"), Qt::LeftButton);
        recording_port::setInput("CTS", 0);
        // Off must bring back this theme's face, not a colour remembered from before the switch.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownAt(panel("Panel4")) == face; }, 1000));
        EXPECT_EQ(shownAt(panel("Panel1")), face);
    }
}

}  // namespace

// Fonts, palettes and widgets need the application object, so it is built before the first test
// and outlives the last.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
