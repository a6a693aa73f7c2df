// SPDX-License-Identifier: MIT
#include "support/child.h"

#include "support/peer.h"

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
    // A port we can bind is free, so the relay that then takes it is ours.
    if (!available() || !Peer(host, 4500).listening())
        return;
    m_process = std::make_unique<ChildProcess>(
        QStringLiteral("ncat"),
        QStringList {QStringLiteral("--broker"), QStringLiteral("--listen"),
                     QString::fromLatin1(host), QStringLiteral("4500")});
    m_listening = pumpUntil([&] { return !running() || !Peer(host, 4500).listening(); }, 10000)
        && running();
}
