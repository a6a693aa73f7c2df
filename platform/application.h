// SPDX-License-Identifier: MIT
#pragma once

#include "platform/exception.h"

#include <QString>

#include <memory>
#include <new>

class QApplication;
class QWidget;

namespace platform {

// The application's title: the executable's file name without its directory and without
// everything from its first ".", the first character unchanged and the rest lower-cased.
QString applicationTitle(const QString &executablePath);

// The standard error box's text: the message, with "." appended when it is not empty and its
// last character is above "." in byte order.
QString errorBoxText(const QString &message);

// The text of the box shown when the main window cannot be built:
// "Exception %s in module %s at %p." LF message, the message ending in ".".
QString applicationErrorText(const Exception &e);

// Shows `text` modally: centred on the screen, the application's title as caption, no icon,
// one "OK" answering Enter and Esc, the text wrapped at half the screen's width.
void ShowMessage(const QString &text);

// The application object: its title, its message loop and its main window.
class TApplication {
public:
    TApplication(int &argc, char **argv);
    ~TApplication();

    void Initialize();

    // Creates the main window. `global` holds the new window before its construction begins.
    // A failure during construction is shown in the "Application Error" box, and Run() then
    // ends the program with exit code 1.
    template <class Form> void CreateForm(Form *&global)
    {
        void *memory = ::operator new(sizeof(Form));
        global = static_cast<Form *>(memory);
        try {
            new (memory) Form();
        } catch (const Exception &e) {
            global = nullptr;
            ::operator delete(memory);
            showApplicationError(e);
            return;
        }
        m_mainForm.reset(global);
    }

    // Shows the main window and runs the loop until a quit request is taken. Returns the exit
    // code; the main window is destroyed before it returns.
    int Run();

    // Posts a quit request. The caller finishes, and messages already queued still run.
    static void Terminate();

    const QString &title() const { return m_title; }

private:
    void showApplicationError(const Exception &e);

    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<QWidget> m_mainForm;
    QString m_title;
    bool m_failed = false;
};

// The one application object, set while it exists.
extern TApplication *Application;

}  // namespace platform
