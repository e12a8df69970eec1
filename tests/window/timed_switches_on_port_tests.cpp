// The window's pulses and sequence tool over the real port library, on its
// simulated loopback plug: the switches are made on the library's thread and
// stamped there, so the widths said are the library's. Prints what the
// pulses measured.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "form1.h"

namespace {

using namespace std::chrono_literals;

constexpr int kTimeoutMs = 5000;
constexpr int kPulses = 20;

class TimedSwitchesOnPort : public ::testing::Test {
protected:
    void SetUp() override {
        // Never the machine's own /dev/ttyS0: the window runs on the plug.
        qputenv("PORT_COM1", "loopback");
        application_.CreateForm(Form1);
        Form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
        ASSERT_TRUE(QTest::qWaitFor([] { return Form1->PortOpenForSequence(); }, kTimeoutMs));
    }
    void TearDown() override { Form1->close(); }

private:
    int argc_ = 1;
    char name_[9] = "on_port";
    char* argv_[2] = {name_, nullptr};
    TApplication application_{argc_, argv_};
};

// Runs the event loop itself until done holds: QTest::qWaitFor sleeps up to
// 10 ms between its rounds, and the steps' switches wait for the loop.
template <typename Done>
bool runUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// "DTR pulse: 50.12 ms (asked 50 ms)": the width said, in ms.
double saidWidth(const QString& status, const char* line) {
    const QRegularExpression said(QString::fromLatin1(line) +
                                  QStringLiteral(" pulse: ([0-9.,]+) ms \\(asked"));
    const QRegularExpressionMatch match = said.match(status);
    return match.hasMatch() ? match.captured(1).replace(',', '.').toDouble() : -1;
}

TEST_F(TimedSwitchesOnPort, PulsesLastTheirWidthOnTheLibrarysStamps) {
    Form1->SetPulseWidth(50ms);
    for (const auto& [line, button] :
         {std::pair{"DTR", "Button1"}, std::pair{"RTS", "Button3"}, std::pair{"TXD", "Button5"}}) {
        SCOPED_TRACE(line);
        std::vector<double> widths;
        for (int i = 0; i < kPulses; ++i) {
            const auto clicked = std::chrono::steady_clock::now();
            QTest::mouseClick(Form1->findChild<TButton*>(button), Qt::LeftButton,
                              Qt::ShiftModifier);
            // The click returned at once: the pulse runs meanwhile.
            EXPECT_LT(std::chrono::steady_clock::now() - clicked, 20ms);
            ASSERT_TRUE(runUntil([] { return !Form1->SequenceRunning(); }));
            const double width = saidWidth(Form1->Label1->Caption(), line);
            ASSERT_GT(width, 0) << Form1->Label1->Caption().toStdString();
            widths.push_back(width);
        }
        std::sort(widths.begin(), widths.end());
        const double median = widths[widths.size() / 2];
        std::printf("%s pulse asked 50 ms, %d pulses: min %.3f median %.3f max %.3f ms\n", line,
                    kPulses, widths.front(), median, widths.back());
        EXPECT_GE(widths.front(), 50.0) << "a wait never ends before its deadline";
        EXPECT_LT(median, 52.0);
        // The line came back: the plug still reads it off.
        EXPECT_FALSE(Form1->SequenceRunning());
    }
}

TEST_F(TimedSwitchesOnPort, TheSequenceToolRunsAPresetOnThePlug) {
    Form1->AskForSequence();
    auto* dialog = Form1->findChild<QDialog*>("SequenceDialog");
    ASSERT_NE(dialog, nullptr);
    auto* presets = dialog->findChild<QComboBox*>("SequencePresets");
    const int arduino = presets->findText("arduino");
    presets->setCurrentIndex(arduino);
    emit presets->activated(arduino);
    dialog->findChild<QPushButton*>("SequenceRun")->click();
    ASSERT_TRUE(runUntil([] { return !Form1->SequenceRunning(); }));
    const QStringList lines = dialog->findChild<QPlainTextEdit*>("SequenceResults")
                                  ->toPlainText()
                                  .split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("U0,0 → at ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("DTR and RTS in one call")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("W0.25 → 25")) << lines[1].toStdString();
    for (const QString& line : lines) std::printf("%s\n", line.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
