// SPDX-License-Identifier: MIT
// What received bytes look like once they are safe to show.
#include "chat/textdecoder.h"

#include <QtTest>

// Checks the bytes that chat::TextDecoder returns for received chunks, given whole or cut in two.
// Qt Test runs each test slot once per row of the table that its _data twin fills, so the column
// names must match those fetched. A decoder can carry bytes from one call to the next, so each
// case starts with a new one.
class tst_TextDecoder : public QObject {
    Q_OBJECT

private slots:
    void decodesWholeChunks_data();
    void decodesWholeChunks();
    void everySplitGivesTheSameText_data();
    void everySplitGivesTheSameText();
    void cleanChunkIsNotCopied_data();
    void cleanChunkIsNotCopied();
};

void tst_TextDecoder::decodesWholeChunks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("plain ASCII, TAB and line breaks")
        << QByteArray("a\tb\r\nc\nd\r") << QByteArray("a\tb\r\nc\nd\r");
    QTest::newRow("valid multi-byte characters")
        << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")
        << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    QTest::newRow("multi-byte characters with a control among them")
        << QByteArray("\xc3\xa9\x01\xc3\xa9") << QByteArray("\xc3\xa9\xe2\x90\x81\xc3\xa9");
    // The explicit length is needed: without it the constructor stops at the zero and the input is
    // empty.
    QTest::newRow("zero byte") << QByteArray("\0", 1) << QByteArray("\xe2\x90\x80");
    // A control below 0x20 becomes U+2400 plus its value: 0x07 gives U+2407, 0x1f gives U+241F.
    QTest::newRow("bell and unit separator")
        << QByteArray("\x07\x1f") << QByteArray("\xe2\x90\x87\xe2\x90\x9f");
    QTest::newRow("DEL") << QByteArray("\x7f") << QByteArray("\xe2\x90\xa1");
    QTest::newRow("lone continuation byte") << QByteArray("\x80") << QByteArray("\xef\xbf\xbd");
    QTest::newRow("overlong form")
        << QByteArray("\xc0\xaf") << QByteArray("\xef\xbf\xbd\xef\xbf\xbd");
    // 0xa0 cannot follow 0xed, so no two bytes belong together and each gets its own U+FFFD, three
    // in all.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80")
                               << QByteArray("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    QTest::newRow("above U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80")
        << QByteArray("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    // The two bytes begin a valid character, so they share one U+FFFD. The literal is split
    // because "a" is a hex digit and would join the escape.
    QTest::newRow("truncated sequence before ASCII") << QByteArray("\xe2\x82"
                                                                   "a")
                                                     << QByteArray("\xef\xbf\xbd"
                                                                   "a");
    QTest::newRow("bidirectional override passes as a character") << QByteArray("\xe2\x80\xae"
                                                                                "abc")
                                                                  << QByteArray("\xe2\x80\xae"
                                                                                "abc");
}

void tst_TextDecoder::decodesWholeChunks()
{
    QFETCH(QByteArray, bytes);
    chat::TextDecoder decoder;
    QTEST(decoder.decode(bytes), "text");
    // Each row must end with its last sequence complete or already known to be invalid, so that no
    // byte waits for more.
    QCOMPARE(decoder.held(), 0);
}

void tst_TextDecoder::everySplitGivesTheSameText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("four-byte character amid text") << QByteArray("x\xf0\x9f\x98\x80y");
    QTest::newRow("invalid bytes and controls") << QByteArray("\xe2\x82\x00\xff\xc3\xa9\x1b");
    // Cut after 0x9f, only the second chunk shows that the first sequence is broken.
    QTest::newRow("truncated sequence followed by a valid one") << QByteArray("\xf0\x9f\xc3\xa9");
}

void tst_TextDecoder::everySplitGivesTheSameText()
{
    QFETCH(QByteArray, bytes);
    const QByteArray whole = chat::TextDecoder().decode(bytes);
    // Both ends count: the first and last cuts pass an empty chunk.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        chat::TextDecoder decoder;
        // A statement of its own, as the operands of + have no fixed order of evaluation.
        const QByteArray first = decoder.decode(bytes.left(cut));
        QCOMPARE(first + decoder.decode(bytes.mid(cut)), whole);
    }
}

void tst_TextDecoder::cleanChunkIsNotCopied_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::newRow("ASCII") << QByteArray(4096, 'x');
    QTest::newRow("UTF-8") << QByteArray("gr\xc3\xbc\xc3\x9f"
                                         "e \xe2\x98\xba\r\n")
                                  .repeated(256);
}

void tst_TextDecoder::cleanChunkIsNotCopied()
{
    QFETCH(QByteArray, chunk);
    chat::TextDecoder decoder;
    QCOMPARE(decoder.decode(chunk).constData(), chunk.constData());
}

QTEST_GUILESS_MAIN(tst_TextDecoder)
#include "tst_textdecoder.moc"
