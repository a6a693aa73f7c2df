// SPDX-License-Identifier: MIT
// A soak: two clients chat through a real chat relay (ncat --broker) for a bounded time, with
// lines of every length, pastes of many lines and characters of every width. At the end each
// client has shown exactly what the other sent, in order.

#include "support/chatrig.h"
#include "support/child.h"
#include "support/errors.h"
#include "support/peer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr char kRelayAddress[] = "127.0.0.71";

int soakSeconds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("CHATCLIENT_SOAK_SECONDS", &ok);
    return ok && n > 0 ? n : 60;
}

// What one user types: a line of random length from a mix of scripts, or now and then a paste
// of many lines at once.
QString typedText(std::mt19937 &random, const QString &who, int number)
{
    static const QString pieces[] = {
        QStringLiteral("hello "),
        QStringLiteral("gr\u00fc\u00df dich "),
        QStringLiteral("\u4f60\u597d "),
        QStringLiteral("\U0001F600 "),
        QStringLiteral("<i>not markup</i> "),
        QStringLiteral("\u05e9\u05dc\u05d5\u05dd "),
        QStringLiteral("\t"),
    };
    const int lines = random() % 50 == 0 ? 1 + int(random() % 200) : 1;
    QString text;
    for (int line = 0; line < lines; ++line) {
        text += QStringLiteral("%1 %2.%3: ").arg(who).arg(number).arg(line);
        const int words = int(random() % 40);
        for (int w = 0; w < words; ++w)
            text += pieces[random() % std::size(pieces)];
        text += QStringLiteral("\r\n");
    }
    return text;
}

// Where `got` first parts from `sent`, with the bytes around it, for the failure message.
QString difference(const QByteArray &got, const QByteArray &sent)
{
    qsizetype i = 0;
    while (i < got.size() && i < sent.size() && got[i] == sent[i])
        ++i;
    const qsizetype from = std::max<qsizetype>(0, i - 80);
    return QStringLiteral("%1 bytes shown, %2 sent, first difference at %3\nshown: %4\nsent:  %5")
        .arg(got.size())
        .arg(sent.size())
        .arg(i)
        .arg(QString::fromUtf8(got.mid(from, 200)), QString::fromUtf8(sent.mid(from, 200)));
}

}  // namespace

class tst_Soak : public QObject {
    Q_OBJECT

private slots:
    void twoClientsThroughRelayLoseNothing();
};

void tst_Soak::twoClientsThroughRelayLoseNothing()
{
    if (!Relay::available())
        QSKIP("ncat is not installed");
    // Another run of this test (a developer's, beside CI's) would have its relay on the same
    // address, and its messages would mix with these: the relay must be this test's own.
    Relay relay(kRelayAddress);
    QVERIFY2(relay.listening(), relay.error());

    ErrorRecorder errors;
    ChatRig a, b;
    ChatRig *both[] = {&a, &b};
    for (ChatRig *rig : both) {
        rig->view.address = QString::fromLatin1(kRelayAddress);
        rig->chat.connectToServer();
        QVERIFY(rig->waitConnected());
    }
    QVERIFY(relay.running());
    QVERIFY(relay.waitForClients(2));

    std::mt19937 random(4500);
    QByteArray sentByA, sentByB;
    int messages = 0;
    QTimer typing;
    typing.setInterval(2);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        ChatRig &from = random() % 2 ? a : b;
        QByteArray &sent = &from == &a ? sentByA : sentByB;
        const QString text = typedText(random, &from == &a ? u"A"_s : u"B"_s, ++messages);
        from.view.input = text;
        from.chat.inputChanged();  // the text ends in CR LF, as after Enter
        sent += text.toUtf8();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    typing.start();
    pumpUntil([&] { return !errors.messages.isEmpty(); }, soakSeconds() * 1000);
    typing.stop();

    QVERIFY(pumpUntil(
        [&] {
            return b.view.received.size() >= sentByA.size()
                && a.view.received.size() >= sentByB.size();
        },
        30000));
    pumpFor(200);
    qInfo("%d messages in %.0f s: A sent %lld bytes, B sent %lld bytes", messages,
          double(elapsed.elapsed()) / 1000, qlonglong(sentByA.size()), qlonglong(sentByB.size()));
    QCOMPARE(errors.messages, QStringList());
    QVERIFY(relay.running());
    QVERIFY(a.client.active() && b.client.active());
    QVERIFY2(b.view.received == sentByA, qPrintable(difference(b.view.received, sentByA)));
    QVERIFY2(a.view.received == sentByB, qPrintable(difference(a.view.received, sentByB)));
}

QTEST_GUILESS_MAIN(tst_Soak)
#include "tst_soak.moc"
