// SPDX-License-Identifier: MIT
// Latency in the real window: from a server's send to the entry in the log, and from Enter in
// the input box to the bytes at the server; the 50th and 99th percentiles.

#include "bench.h"

#include "platform/log/logmemo.h"
#include "support/peer.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int runLatency()
{
    constexpr int kMessages = 500;
    Peer peer(kHost);
    TestWindow window;
    if (!window.connectTo(peer))
        qFatal("the window did not connect to %s", kHost);
    TForm1 &form = *window;
    const int fd = peer.clientFd();

    // Server to log: a numbered line every 10 ms; each is timed when its entry is stored.
    std::vector<Clock::time_point> sentAt(kMessages);
    std::vector<double> toLog;
    form.Memo1->OnAppend.bind([&](QObject *) {
        const platform::LogText &text = form.Memo1->content();
        const qint64 p = text.paragraphCount() - 3;  // "msg N", then the entry's empty line
        if (p < 0)
            return;
        const QByteArray line = text.bytes(text.paragraphStart(p), text.paragraphEnd(p));
        if (!line.startsWith("msg "))
            return;
        const int n = line.mid(4).toInt();
        if (n >= 0 && n < kMessages)
            toLog.push_back(ms(Clock::now() - sentAt[size_t(n)]));
    });
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i) {
            const QByteArray message = "msg " + QByteArray::number(i) + "\r\n";
            sentAt[size_t(i)] = Clock::now();
            sendAll(fd, message.constData(), size_t(message.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QElapsedTimer waited;
    waited.start();
    while (toLog.size() < size_t(kMessages) && waited.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    sender.join();
    form.Memo1->OnAppend.bind(nullptr);

    // Enter to server: "x" typed, then Enter; timed until the bytes arrive.
    std::vector<double> toServer;
    std::atomic<bool> done {false};
    std::atomic<Clock::time_point> pressed {};
    std::thread reader([&] {
        char buffer[64];
        qint64 got = 0;
        while (!done) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got += n;
            if (got % 3 == 0)
                toServer.push_back(ms(Clock::now() - pressed.load()));
        }
    });
    form.Memo2->setFocus();
    for (int i = 0; i < 200; ++i) {
        QTest::keyClicks(form.Memo2, QStringLiteral("x"));
        const size_t before = toServer.size();
        pressed = Clock::now();
        QTest::keyClick(form.Memo2, Qt::Key_Return);
        while (toServer.size() == before)
            QApplication::processEvents();
        QTest::qWait(10);
    }
    done = true;
    ::shutdown(fd, SHUT_RDWR);
    reader.join();

    result("log_p50_ms", percentile(toLog, 0.5));
    result("log_p99_ms", percentile(toLog, 0.99));
    result("send_p50_ms", percentile(toServer, 0.5));
    result("send_p99_ms", percentile(toServer, 0.99));
    return 0;
}
