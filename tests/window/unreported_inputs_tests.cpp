// An input the port's driver cannot report (LINEREPORTED 0), on the window
// against the recording stand-in: its square keeps the inactive colour under
// the "not reported" mark and says why, whatever the driver would claim;
// the other inputs show their levels as ever.
#include <gtest/gtest.h>

#include <QApplication>

#include "form1.h"
#include "line_square.h"
#include "recording_port.h"

namespace {

class UnreportedInputs : public ::testing::Test {
protected:
    void SetUp() override { recording_port::reset(); }
    void TearDown() override { recording_port::reset(); }

    LineSquare* panel(const char* name) { return Form1->findChild<LineSquare*>(name); }
    void tick() { Form1->Timer1Timer(Form1->Timer1); }

    void createForm() { application_.CreateForm(Form1); }

private:
    int argc_ = 1;
    char name_[24] = "unreported_inputs_tests";
    char* argv_[2] = {name_, nullptr};
    TApplication application_{argc_, argv_};
};

TEST_F(UnreportedInputs, CtsOfCdcAcmIsMarkedNotReportedAndNeverGreen) {
    recording_port::setDriver("cdc_acm");
    recording_port::setNotReported("CTS");
    recording_port::setInput("CTS", 1);  // what cdc_acm itself would claim
    recording_port::setInput("DCD", 1);
    createForm();
    for (int ticks = 0; ticks < 3; ++ticks) tick();

    LineSquare* cts = panel("Panel4");
    ASSERT_NE(cts, nullptr);
    const QString sentence = "CTS: this adapter (cdc_acm) does not report CTS";
    EXPECT_EQ(cts->CurrentMark(), LineSquare::Mark::NotReported);
    EXPECT_EQ(cts->Color(), clBtnFace);
    EXPECT_EQ(cts->toolTip().toStdString(), sentence.toStdString());
    EXPECT_EQ(cts->accessibleName().toStdString(), sentence.toStdString());
    // DCD is reported: green, unmarked, said as usual.
    LineSquare* dcd = panel("Panel5");
    EXPECT_EQ(dcd->CurrentMark(), LineSquare::Mark::None);
    EXPECT_EQ(dcd->Color(), clLime);
    EXPECT_TRUE(dcd->accessibleName().startsWith("DCD: on")) << dcd->accessibleName().toStdString();
}

TEST_F(UnreportedInputs, TheMarkGoesWhenAPortThatReportsEveryLineOpens) {
    recording_port::setDriver("cdc_acm");
    recording_port::setNotReported("CTS");
    createForm();
    tick();
    ASSERT_EQ(panel("Panel4")->CurrentMark(), LineSquare::Mark::NotReported);

    recording_port::reset();  // a port whose driver reports every input
    recording_port::setDriver("ftdi_sio");
    recording_port::setInput("CTS", 1);
    Form1->ChoosePort("/dev/ttyUSB0");
    tick();
    EXPECT_EQ(panel("Panel4")->CurrentMark(), LineSquare::Mark::None);
    EXPECT_EQ(panel("Panel4")->Color(), clLime);
    EXPECT_TRUE(panel("Panel4")->toolTip().startsWith("CTS: on"));
}

TEST_F(UnreportedInputs, NoMarkWhileNoPortIsOpen) {
    recording_port::setDriver("cdc_acm");
    recording_port::setNotReported("CTS");
    recording_port::setState(PORT_WAITING);
    createForm();
    tick();
    EXPECT_EQ(panel("Panel4")->CurrentMark(), LineSquare::Mark::None);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
