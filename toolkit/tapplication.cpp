#include "tapplication.h"

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
    if (!QApplication::instance()) qtApp_ = std::make_unique<QApplication>(argc_, argv_);
}

int TApplication::Run() {
    if (!mainForm_) return 0;
    mainForm_->show();
    return QApplication::exec();
}
