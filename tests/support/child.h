// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// A program a test starts. When it goes, the program is asked to end (SIGTERM), killed when it
// has not within five seconds, and waited for, so no test leaves a process behind, whatever
// failed.
class ChildProcess : public QProcess {
public:
    // Not started yet: the caller sets it up and starts it.
    ChildProcess() = default;
    // Started at once, its output passed through to the test's unless `channels` says otherwise.
    ChildProcess(const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                 ProcessChannelMode channels = ForwardedChannels);
    ~ChildProcess() override;
};

// A chat relay (ncat --broker, which passes each client's text to all the others) of the test's
// own on `host`:4500.
class Relay {
public:
    explicit Relay(const char *host);

    // Whether ncat is installed at all: without it a test skips.
    static bool available();
    // True once the relay listens; false when `host`:4500 was taken by another program (whose
    // messages would mix with the test's) or the relay did not start.
    bool listening() const { return m_listening; }
    // Why it does not listen, for a test's message: the system's reason the port could not be
    // taken, or what ncat said.
    const char *error() const { return m_error.constData(); }
    // True while the relay runs.
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    // The clients the relay has taken so far: from each on, it passes on what the others send.
    // Reads what ncat has said since the last call.
    int clients();
    // Waits, with the event loop running, until the relay has taken `count` clients.
    bool waitForClients(int count, int timeoutMs = 5000);

private:
    std::unique_ptr<ChildProcess> m_process;
    bool m_listening = false;
    QByteArray m_error;
    QByteArray m_said;  // ncat's error output: its notes on each client it takes
};
