// SPDX-License-Identifier: MIT
#include "support/testwindow.h"

#include "support/peer.h"

#include <QTest>

// Owns the chat window for a test and keeps the global Form1 pointing at it; connecting goes
// through the window's own controls.
TestWindow::TestWindow()
    : m_form(std::make_unique<TForm1>())
{
    Form1 = m_form.get();
    m_form->show();
    m_exposed = QTest::qWaitForWindowExposed(m_form.get());
}

TestWindow::~TestWindow()
{
    m_form.reset();
    // Cleared last, so Form1 is still set while the window is destroyed.
    Form1 = nullptr;
}

void TestWindow::startConnecting(const QString &host, quint16 port)
{
    m_form->Edit1->setText(host);
    m_form->client1->setPort(port);
    m_form->ConnecttoServer1->trigger();
}

bool TestWindow::connectTo(Peer &peer)
{
    startConnecting(peer.host(), peer.port());
    return peer.accept() && pumpUntil([this] { return m_form->client1->active(); });
}
