// SPDX-License-Identifier: MIT
// The paste's spool: what it holds is the text as the chat sends it, however the paste was cut
// into pieces as it arrived.
#include "platform/exception.h"
#include "platform/pastespool.h"

#include <QtTest>

#include <sys/mount.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

// The oracle: the whole paste converted at once as QString::fromUtf8, Qt's clipboard text, has
// it (each ill-formed sequence as U+FFFD), but a leading byte order mark kept; every line break
// as CR LF.
QByteArray asSent(const QByteArray &paste, platform::PasteSpool::Encoding encoding)
{
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::Stateless
                            | QStringConverter::Flag::ConvertInitialBom);
    QString text = encoding == platform::PasteSpool::Encoding::Latin1 ? QString::fromLatin1(paste)
                                                                      : QString(utf8(paste));
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text.toUtf8().replace("\n", "\r\n");
}

QByteArray spooled(platform::PasteSpool &spool)
{
    QByteArray all;
    for (qint64 at = 0; at < spool.size(); at += 7)
        all += spool.read(at, 7);
    return all;
}

}  // namespace

class tst_PasteSpool : public QObject {
    Q_OBJECT

private slots:
    void holdsWhatIsSentWhereverThePiecesAreCut_data();
    void holdsWhatIsSentWhereverThePiecesAreCut();
    void holdsALargePasteOnDisk();
    void refusesWhatItCannotKeep_data();
    void refusesWhatItCannotKeep();
};

void tst_PasteSpool::holdsWhatIsSentWhereverThePiecesAreCut_data()
{
    QTest::addColumn<QByteArray>("paste");
    QTest::addColumn<bool>("latin1");
    QTest::newRow("every kind of line break") << QByteArray("a\nb\r\nc\rd\n\r\n\r\re\r") << false;
    QTest::newRow("characters of 2, 3 and 4 bytes, and separators that stay")
        << QByteArray("caf\xc3\xa9 \xe2\x80\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80 \xc2\xa0\n") << false;
    QTest::newRow("ill-formed: stray continuation, overlong, surrogate, cut at the end")
        << QByteArray("x\x80y\xc0\xafz\xed\xa0\x80w\xe2\x82") << false;
    QTest::newRow("a byte order mark, controls, DEL and a tab")
        << QByteArray("\xef\xbb\xbf\x01\x1b[0m\x7f\t\x00!\n", 13) << false;
    QTest::newRow("Latin-1 (STRING)") << QByteArray("caf\xe9 \xa0\xff\r\n\x85") << true;
}

// Every cut of the paste into two pieces gives the same bytes, length and final line break as
// the paste converted whole.
void tst_PasteSpool::holdsWhatIsSentWhereverThePiecesAreCut()
{
    QFETCH(QByteArray, paste);
    QFETCH(bool, latin1);
    const auto encoding
        = latin1 ? platform::PasteSpool::Encoding::Latin1 : platform::PasteSpool::Encoding::Utf8;
    const QByteArray expected = asSent(paste, encoding);
    QString inBox = QStringDecoder(QStringConverter::Utf8,
                                   QStringConverter::Flag::ConvertInitialBom)(expected);
    inBox.replace(u"\r\n"_s, u"\n"_s);
    qint64 controls = 0;
    for (const QChar c : inBox)
        controls += (c < u' ' && c != u'\t' && c != u'\n') || c == u'\x7f';
    for (qsizetype cut = 0; cut <= paste.size(); ++cut) {
        platform::PasteSpool spool(encoding);
        spool.append(paste.first(cut));
        spool.append(paste.sliced(cut));
        spool.finish();
        QCOMPARE(spooled(spool), expected);
        QCOMPARE(spool.size(), expected.size());
        QCOMPARE(spool.characters(), inBox.size());
        QCOMPARE(spool.text(), inBox);
        QCOMPARE(spool.endsInLineBreak(), inBox.endsWith(u'\n'));
        QCOMPARE(spool.controls(), controls);
    }
}

// A paste many times the spool's pieces and write-out steps is held whole on the disk, read
// back byte for byte.
void tst_PasteSpool::holdsALargePasteOnDisk()
{
    QByteArray block;
    for (int i = 0; block.size() < (1 << 20) + 13; ++i)
        block += "line " + QByteArray::number(i) + " caf\xc3\xa9\r\n";
    platform::PasteSpool spool;
    const int blocks = 40;
    for (int i = 0; i < blocks; ++i)
        spool.append(block);
    spool.finish();
    QVERIFY(!spool.inMemory());
    QCOMPARE(spool.size(), qint64(blocks) * block.size());
    for (qint64 at = 0; at < spool.size(); at += block.size())
        QCOMPARE(spool.read(at, block.size()), block);
}

// Where the spool cannot keep a paste, it says why, with the system's reason, for the input
// box's one box: a full disk where its file is; no folder on a disk for a file at all (TMPDIR and
// /var/tmp read-only), where it keeps in memory a paste the box could hold, and no more. Run by
// savefs.sh, which mounts a nearly full file system and a read-only folder in a mount namespace
// of the test's own (over /var/tmp too, which the namespace alone sees).
void tst_PasteSpool::refusesWhatItCannotKeep_data()
{
    QTest::addColumn<QString>("place");
    // The most it takes (-1: nothing to speak of), far more than the input box holds: a paste
    // larger fails, one half as large is kept.
    QTest::addColumn<qint64>("kept");
    QTest::addColumn<int>("error");
    QTest::newRow("a full disk") << u"CHATCLIENT_FULL_FS"_s << qint64(-1) << ENOSPC;
    QTest::newRow("no folder on a disk")
        << u"CHATCLIENT_READ_ONLY"_s << platform::PasteSpool::kInMemoryMost << ENOSPC;
}

void tst_PasteSpool::refusesWhatItCannotKeep()
{
    QFETCH(QString, place);
    QFETCH(qint64, kept);
    QFETCH(int, error);
    const QByteArray folder = qgetenv(qPrintable(place));
    if (folder.isEmpty())
        QSKIP("run through savefs.sh, which mounts the folders that refuse a file");
    qputenv("TMPDIR", folder);
    if (place == u"CHATCLIENT_READ_ONLY"_s) {
        QVERIFY(::mount(folder.constData(), "/var/tmp", nullptr, MS_BIND, nullptr) == 0);
        QVERIFY(::mount(nullptr, "/var/tmp", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr)
                == 0);
    }
    const QByteArray line(1023, 'x');
    const auto fill = [&](platform::PasteSpool &spool, qint64 bytes) {
        for (qint64 n = 0; n < bytes; n += line.size() + 1)
            spool.append(line + '\n');
        spool.finish();
    };
    if (kept > 0) {
        platform::PasteSpool spool;
        QVERIFY(spool.inMemory());
        fill(spool, kept / 2);
        QCOMPARE(spool.read(0, line.size() + 2), line + "\r\n");
    }
    int raised = 0;
    try {
        platform::PasteSpool spool;
        fill(spool, kept > 0 ? kept + 1 : qint64(64) << 20);
    } catch (const platform::Exception &e) {
        raised = e.errorNumber();
        QVERIFY2(e.message().startsWith(u"Not pasted: "_s), qPrintable(e.message()));
    }
    QCOMPARE(raised, error);
    if (place == u"CHATCLIENT_READ_ONLY"_s)
        ::umount("/var/tmp");
    qunsetenv("TMPDIR");
}

QTEST_GUILESS_MAIN(tst_PasteSpool)
#include "tst_pastespool.moc"
