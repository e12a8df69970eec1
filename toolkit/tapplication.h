#pragma once

#include <QApplication>
#include <memory>
#include <utility>
#include <vector>

#include "tform.h"

// The program's application object: brings up Qt, creates the forms and runs
// the event loop. The first form created is the main form; closing it ends
// the loop.
class TApplication {
public:
    // Qt keeps references to argc and argv for the life of the application.
    TApplication(int& argc, char** argv);
    ~TApplication();

    // Brings up Qt, unless an application object exists already. Call it on
    // the thread that is to run the message loop.
    void Initialize();

    // Builds a form of class Form from args, stores it in reference and then
    // runs its create handler. The application owns the form.
    template <class Form, class... Args>
    void CreateForm(Form*& reference, Args&&... args) {
        auto form = std::make_unique<Form>(std::forward<Args>(args)...);
        reference = form.get();
        if (!mainForm_) mainForm_ = form.get();
        forms_.push_back(std::move(form));
        reference->DoCreate();
    }

    // Shows the main form and handles events until it has closed.
    int Run();

private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> qtApp_;
    std::vector<std::unique_ptr<TForm>> forms_;  // destroyed before qtApp_
    TForm* mainForm_ = nullptr;
};
