// SPDX-License-Identifier: MIT
#pragma once

#include "window/client1.h"

#include <QString>

#include <memory>

class Peer;

// The chat window for a test on Qt's offscreen platform: made, shown and exposed as the program
// shows it, and the one window (Form1) while it lives. What would reach the error box goes to
// the test's ErrorRecorder.
class TestWindow {
public:
    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    // False when the window was never exposed.
    bool exposed() const { return m_exposed; }
    TForm1 *get() const { return m_form.get(); }
    TForm1 *operator->() const { return m_form.get(); }
    TForm1 &operator*() const { return *m_form; }

    // The Connect command to `host`:`port` (the address box holds `host`), as a user gives it.
    void startConnecting(const QString &host, quint16 port);
    // The Connect command to `peer`, which accepts; true once the window is connected.
    bool connectTo(Peer &peer);

private:
    std::unique_ptr<TForm1> m_form;
    bool m_exposed = false;
};
