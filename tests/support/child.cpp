// SPDX-License-Identifier: MIT
#include "support/child.h"

#include "support/peer.h"

#include <QRegularExpression>
#include <QStandardPaths>

ChildProcess::ChildProcess(const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment, ProcessChannelMode channels)
{
    setProcessEnvironment(environment);
    setProcessChannelMode(channels);
    start(program, arguments);
    waitForStarted();
}

ChildProcess::~ChildProcess()
{
    if (state() == QProcess::NotRunning)
        return;
    terminate();
    if (!waitForFinished(5000)) {
        kill();
        waitForFinished();
    }
}

bool Relay::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ncat")).isEmpty();
}

Relay::Relay(const char *host)
{
    if (!available()) {
        m_error = "ncat is not installed";
        return;
    }
    // A port we can bind is free, so the relay that then takes it is ours.
    if (const Peer probe(host, 4500); !probe.listening()) {
        m_error = probe.error();
        return;
    }
    // --verbose: ncat says "Connection from <address>:<port>." on its error output as it takes
    // each client, which clients() counts.
    m_process = std::make_unique<ChildProcess>(
        QStringLiteral("ncat"),
        QStringList {QStringLiteral("--verbose"), QStringLiteral("--broker"),
                     QStringLiteral("--listen"), QString::fromLatin1(host), QStringLiteral("4500")},
        QProcessEnvironment::systemEnvironment(), QProcess::ForwardedOutputChannel);
    // It is listening once it says so. (Probing by binding the port ourselves raced with the
    // relay's own bind: a probe that held the port as ncat started made ncat give up.)
    m_listening = pumpUntil(
                      [&] {
                          m_said += m_process->readAllStandardError();
                          return !running() || m_said.contains("Ncat: Listening on ");
                      },
                      10000)
        && running();
    if (!m_listening) {
        m_said += m_process->readAllStandardError();
        m_error = running() ? QByteArray("ncat did not say it listens within 10 s")
                            : "ncat exited with " + QByteArray::number(m_process->exitCode());
        m_error += ": " + m_said.trimmed();
    }
}

int Relay::clients()
{
    if (!m_process)
        return 0;
    m_said += m_process->readAllStandardError();
    static const QRegularExpression taken(QStringLiteral("^Ncat: Connection from [^ ]+:\\d+\\.$"),
                                          QRegularExpression::MultilineOption);
    int count = 0;
    for (auto match = taken.globalMatch(QString::fromLatin1(m_said)); match.hasNext(); match.next())
        ++count;
    return count;
}

bool Relay::waitForClients(int count, int timeoutMs)
{
    return pumpUntil([&] { return clients() >= count; }, timeoutMs);
}
