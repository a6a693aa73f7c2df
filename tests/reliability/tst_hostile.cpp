// SPDX-License-Identifier: MIT
// Hostile text from the server, through the real window: each shows literally in the chat log,
// nothing in it is interpreted, and nothing acts on the display.

#include "support/errors.h"
#include "support/peer.h"
#include "support/shownlog.h"
#include "support/testwindow.h"

#include <QScopeGuard>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr char kServer[] = "127.0.0.80";

QString everyByteShown()
{
    QString shown;
    for (int b = 0; b < 0x80; ++b) {
        if (b == '\n' || b == '\r')
            shown += u"\r\n"_s;
        else if (b == '\t' || (b >= 0x20 && b < 0x7f))
            shown += QChar(b);
        else
            shown += QChar(b == 0x7f ? 0x2421 : 0x2400 + b);
    }
    // No byte from 0x80 up starts a sequence that the next byte continues.
    shown += QString(128, QChar(0xfffd));
    return shown;
}

}  // namespace

class tst_Hostile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void shownLiterally_data();
    void shownLiterally();
    void tenMegabytesWithoutLineBreak();
    void byteOrderMarkAtStartOfParagraphKept();

private:
    TForm1 &form() { return **m_window; }

    std::unique_ptr<ErrorRecorder> m_errors;
    std::unique_ptr<Peer> m_server;
    std::unique_ptr<TestWindow> m_window;
};

void tst_Hostile::initTestCase()
{
    m_errors = std::make_unique<ErrorRecorder>();
    m_server = std::make_unique<Peer>(kServer, 4500);
    QVERIFY2(m_server->listening(), m_server->error());
    m_window = std::make_unique<TestWindow>();
    QVERIFY(m_window->connectTo(*m_server));
}

void tst_Hostile::cleanupTestCase()
{
    QCOMPARE(m_errors->messages, QStringList());
    m_window.reset();
}

void tst_Hostile::shownLiterally_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("shown");

    QTest::newRow("markup") << QByteArray("<b>bold</b> <i>x</i> <script>alert(1)</script> "
                                          "&amp; &lt; <img src=x onerror=alert(2)> <a href=x>y</a>")
                            << u"<b>bold</b> <i>x</i> <script>alert(1)</script> &amp; &lt; "
                               "<img src=x onerror=alert(2)> <a href=x>y</a>"_s;
    QTest::newRow("rich-text detection bait")
        << QByteArray("<!DOCTYPE html><html><body><h1>H</h1></body></html>")
        << u"<!DOCTYPE html><html><body><h1>H</h1></body></html>"_s;
    QTest::newRow("bidi overrides")
        << QByteArray("abc \xe2\x80\xae"
                      "fdp.exe\xe2\x80\xac \xe2\x81\xa6iso\xe2\x81\xa9 \xe2\x80\x8f"
                      "rlm \xe2\x80\xad"
                      "lro")
        << u"abc \u202efdp.exe\u202c \u2066iso\u2069 \u200frlm \u202dlro"_s;
    QTest::newRow("override left open, then a new entry") << QByteArray("\xe2\x80\xae"
                                                                        "open")
                                                          << u"\u202eopen"_s;
    QTest::newRow("terminal escapes") << QByteArray("\x1b[2J\x1b]0;title\x07\x1b[31mred")
                                      << u"\u241b[2J\u241b]0;title\u2407\u241b[31mred"_s;
    QTest::newRow("zero-width and invisible") << QByteArray("a\xe2\x80\x8b"
                                                            "b\xef\xbb\xbf"
                                                            "c\xc2\xad"
                                                            "d")
                                              << u"a\u200bb\ufeffc\u00add"_s;
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        everyByte[b] = char(b);
    QTest::newRow("every byte 0..255") << everyByte << everyByteShown();
}

void tst_Hostile::shownLiterally()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, shown);

    const QString before = form().Memo1->text();
    QVERIFY(m_server->send(sent));
    const QString expected = before + shown + u"\r\n"_s;
    QVERIFY(pumpUntil([&] { return form().Memo1->text().size() >= expected.size(); }));
    pumpFor(20);
    QCOMPARE(form().Memo1->text(), expected);
    QVERIFY(form().client1->active());
}

void tst_Hostile::tenMegabytesWithoutLineBreak()
{
    // It comes in several reads, each an entry of its own, so the log breaks it where the reads
    // ended; apart from those breaks it is all there, in order.
    QByteArray line(10 << 20, 'x');
    for (qsizetype i = 0; i < line.size(); i += 997)
        line[i] = char('a' + i % 26);
    const QString before = form().Memo1->text();
    // More than the socket buffers hold: send from a thread while this one runs the loop.
    std::thread sender(
        [&] { sendAll(m_server->clientFd(), line.constData(), size_t(line.size())); });
    const auto joinSender = qScopeGuard([&] { sender.join(); });
    // Reading the whole log costs time of its own: look now and then.
    QVERIFY(pumpUntil(
        [&] {
            pumpFor(200);
            return form().Memo1->text().size() - before.size() >= line.size();
        },
        120000));
    pumpFor(100);
    QString added = form().Memo1->text().mid(before.size());
    added.remove(u"\r\n"_s);
    QCOMPARE(added.size(), line.size());
    QVERIFY(added == QString::fromLatin1(line));
    QVERIFY(form().client1->active());
}

// A U+FEFF that starts a paragraph was dropped when the log turned its UTF-8 into a QString
// (QString::fromUtf8 skips a leading byte order mark): the log's text lost the character, and
// in that paragraph every character's place was taken for the next one's.
void tst_Hostile::byteOrderMarkAtStartOfParagraphKept()
{
    ShownLog withMark(400, 200), without(400, 200);
    withMark.appendLine(QByteArrayView("\xef\xbb\xbfhi"));
    without.appendLine(QByteArrayView("hi"));
    QVERIFY(QTest::qWaitForWindowExposed(&withMark));
    QVERIFY(QTest::qWaitForWindowExposed(&without));
    QCOMPARE(withMark.text(), u"\ufeffhi\r\n"_s);
    withMark.selectAll();
    QCOMPARE(withMark.selectedText(), u"\ufeffhi\n"_s);
    // The mark has no width: "i" (byte 4 after it, byte 1 without it) is drawn at one place.
    QCOMPARE(withMark.characterRect(4).left(), without.characterRect(1).left());
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
