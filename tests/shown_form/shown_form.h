#pragma once

// A test fixture that builds the window against the recording stand-in for
// the port library and shows it; the window and its timer go with the
// fixture. The test's main() owns the QApplication.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include "form1.h"
#include "recording_port.h"

// Runs the event loop itself, so the 1 ms timer ticks as often as it can;
// QTest::qWait sleeps between its rounds and would hide how often that is.
inline void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

class ShownFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        recording_port::reset();
        application_.CreateForm(Form1);
        Form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
        // The start sequence settles, as it has long before a user can act:
        // the counters start from 0 then.
        runEventLoopFor(kStartSettlesMs);
    }

    static constexpr int kStartSettlesMs = 150;

    static TButton* button(const char* name) { return Form1->findChild<TButton*>(name); }
    static LineSquare* panel(const char* name) { return Form1->findChild<LineSquare*>(name); }

private:
    int argc_ = 1;
    char name_[11] = "shown_form";
    char* argv_[2] = {name_, nullptr};
    TApplication application_{argc_, argv_};
};
