// SPDX-License-Identifier: MIT
#include "platform/log/logmemo.h"
#include "support/errors.h"
#include "support/logrule.h"
#include "support/process.h"
#include "support/shownlog.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <sys/mman.h>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

using platform::LogText;
using platform::TLogMemo;

class LogMemoTest : public QObject {
    Q_OBJECT

private slots:
    void appendsByTheRule_data();
    void appendsByTheRule();
    void clearEmptiesTheLog();
    void indexesLongParagraphsInSegments();
    void keepsGraphemeClustersInOneSegment_data();
    void keepsGraphemeClustersInOneSegment();
    void remembersTheUsersOwnText_data();
    void remembersTheUsersOwnText();
    void storesAnEntryInPartsAsItWouldWhole();
    void movesAndScrollsOverALongCluster();
    void mapsUtf16OffsetsAcrossBlocks();
    void keepsItsCountWhenMemoryRunsOut();
    void scrollsToEachNewEntry();
    void tellsOfEachFrameItDraws();
    void selectsAndCopiesWithTheKeyboard();
    void selectsAllByKeyAndMenu();
    void copyWithoutMemoryIsToldOnceAndTheLogGoesOn();
    void copiesTheRangeUpToTheBound();
    void wrapsWordsAndKeepsAllText();
    void showsHugeAndBidiLines();
    void drawsInTheChatFontAndColour();
    void readsTextThroughAccessibility();
    void answersEachCharacterWhereItIsDrawn_data();
    void answersEachCharacterWhereItIsDrawn();
    void readsLinesAsTheyAreShown_data();
    void readsLinesAsTheyAreShown();

private:
    static QImage shot(TLogMemo &memo)
    {
        QApplication::processEvents();
        return memo.viewport()->grab().toImage();
    }
};

void LogMemoTest::appendsByTheRule_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::newRow("one entry") << QList<QByteArray> {"hi"};
    QTest::newRow("empty entry") << QList<QByteArray> {""};
    QTest::newRow("two empty entries") << QList<QByteArray> {"", ""};
    QTest::newRow("ends in CR LF: an empty line") << QList<QByteArray> {">>  hi\r\n"};
    QTest::newRow("CR LF inside") << QList<QByteArray> {"a\r\nb"};
    QTest::newRow("lone LF") << QList<QByteArray> {"a\nb\n"};
    QTest::newRow("lone CR") << QList<QByteArray> {"a\rb\r"};
    QTest::newRow("CR CR LF LF") << QList<QByteArray> {"\r\r\n\n"};
    QTest::newRow("CR at the end, LF starting the next") << QList<QByteArray> {"a\r", "\nb"};
    QTest::newRow("several entries") << QList<QByteArray> {"one", "two\r\n", "", "three"};
    QTest::newRow("multi-byte and tab")
        << QList<QByteArray> {"caf\xc3\xa9\t\xe2\x82\xac \xf0\x9f\x98\x80"};
    QTest::newRow("markup is text") << QList<QByteArray> {"<b>x</b> &amp;"};
    QTest::newRow("a byte order mark starts each entry")
        << QList<QByteArray> {"\xef\xbb\xbfone", "\xef\xbb\xbf", "\xef\xbb\xbftwo\r\n"};
    QTest::newRow("longer than a segment")
        << QList<QByteArray> {QByteArray(LogText::kSegmentBytes * 3 + 7, 'w'), "after"};
}

void LogMemoTest::appendsByTheRule()
{
    QFETCH(QList<QByteArray>, entries);
    TLogMemo bytes;
    TLogMemo strings;
    for (const QByteArray &entry : entries) {
        bytes.appendLine(QByteArrayView(entry));
        // A decoder that keeps a leading U+FEFF, as QString::fromUtf8 does not.
        QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        const QString text = toUtf16.decode(entry);
        strings.appendLine(QStringView(text));
    }
    QCOMPARE(bytes.text().toUtf8(), expectedLog(entries));
    QCOMPARE(strings.text().toUtf8(), expectedLog(entries));
}

void LogMemoTest::clearEmptiesTheLog()
{
    TLogMemo memo;
    memo.appendLine(QByteArrayView("a\r\nb"));
    memo.clear();
    QCOMPARE(memo.text(), QString());
    QCOMPARE(memo.content().paragraphCount(), 1);
    memo.appendLine(QByteArrayView("c"));
    QCOMPARE(memo.text(), QStringLiteral("c\r\n"));
}

// Segments must tile every paragraph with no gap or overlap, end after a blank near their end
// where there is one, and be found again from any offset inside them.
void LogMemoTest::indexesLongParagraphsInSegments()
{
    LogText text;
    QByteArray words;
    while (words.size() < 50'000)
        words += "word" + QByteArray::number(words.size() % 97) + ' ';
    QByteArray multibyte;
    while (multibyte.size() < 20'000)
        multibyte += "\xe2\x82\xac\xf0\x9f\x98\x80";  // no blanks: cut between characters
    const QList<QByteArray> entries = {"short", words, multibyte, "", "tail"};
    for (const QByteArray &e : entries)
        text.appendEntry(e);

    qint64 expectedStart = 0;
    qint64 paragraph = 0;
    for (qint64 i = 0; i < text.segmentCount(); ++i) {
        const LogText::Segment s = text.segment(i);
        if (s.paragraph != paragraph) {
            QCOMPARE(s.paragraph, paragraph + 1);
            QCOMPARE(s.start, text.paragraphEnd(paragraph) + 1);
            paragraph = s.paragraph;
        } else {
            QCOMPARE(s.start, expectedStart);
        }
        QVERIFY(s.end - s.start <= LogText::kSegmentBytes + LogText::kBreakWindow);
        QVERIFY(s.end > s.start
                || text.paragraphStart(s.paragraph) == text.paragraphEnd(s.paragraph));
        if (s.end < text.paragraphEnd(s.paragraph)) {
            const char before = text.at(s.end - 1);
            const auto next = static_cast<unsigned char>(text.at(s.end));
            QVERIFY(before == ' ' || paragraph == 2);
            QVERIFY((next & 0xc0) != 0x80);  // never inside a character
        }
        QCOMPARE(text.segmentAt(s.start), i);
        QCOMPARE(text.segmentAt(s.start + (s.end - s.start) / 2), i);
        expectedStart = s.end;
    }
    QCOMPARE(paragraph, text.paragraphCount() - 1);
    QCOMPARE(text.segment(text.segmentCount() - 1).end, text.size());
}

void LogMemoTest::keepsGraphemeClustersInOneSegment_data()
{
    QTest::addColumn<QByteArray>("paragraph");
    QTest::addColumn<bool>("tooLong");  // longer than LogText::kLongestCluster: cut
    QByteArray marks;
    for (int i = 0; i < 10'000; ++i)
        marks += "\xcc\x81";  // U+0301 COMBINING ACUTE ACCENT
    QByteArray accented;  // e and a mark, with no blank: a cluster boundary every three bytes
    while (accented.size() < 20'000)
        accented += "e\xcc\x81";
    QByteArray family;  // an emoji ZWJ sequence, again and again
    while (family.size() < 20'000)
        family += "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
    QByteArray hangul;  // conjoining jamo: each syllable one cluster of three
    while (hangul.size() < 20'000)
        hangul += "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8";
    QByteArray blanks;  // blanks that carry a mark: no segment ends after them
    while (blanks.size() < 20'000)
        blanks += "ab \xcc\x81";
    QTest::newRow("a letter with 10,000 marks, then a word") << "Z" + marks + " after" << false;
    QTest::newRow("the cluster at the paragraph's end") << "words before " + ("Z" + marks) << false;
    QTest::newRow("two long clusters apart")
        << "Z" + marks + QByteArray(6000, 'x') + "Y" + marks << false;
    QTest::newRow("accented letters") << accented << false;
    QTest::newRow("emoji sequences") << family << false;
    QTest::newRow("conjoining jamo") << hangul << false;
    QTest::newRow("marks on blanks") << blanks << false;
    QTest::newRow("longer than the longest cluster") << "Z" + marks.repeated(4) + " after" << true;
}

// A segment is laid out on its own, so a cluster cut between two would show its marks apart
// from their letter, on lines of their own.
void LogMemoTest::keepsGraphemeClustersInOneSegment()
{
    QFETCH(QByteArray, paragraph);
    QFETCH(bool, tooLong);
    LogText text;
    text.appendEntry("before");
    text.appendEntry(paragraph);
    text.appendEntry("after");
    const qint64 start = text.paragraphStart(1);
    const QString utf16 = QString::fromUtf8(paragraph);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, utf16);

    const qint64 first = text.segmentAt(start);
    const qint64 last = text.segmentAt(text.paragraphStart(2)) - 1;
    QCOMPARE(text.segment(first).start, start);
    QCOMPARE(text.segment(last).end, text.paragraphEnd(1));
    qint64 expectedStart = start;
    for (qint64 i = first; i <= last; ++i) {
        const LogText::Segment s = text.segment(i);
        QCOMPARE(s.paragraph, 1);
        QCOMPARE(s.start, expectedStart);
        QVERIFY(s.end >= s.start);
        if (s.end > s.start) {
            QCOMPARE(text.segmentAt(s.start), i);
            QCOMPARE(text.segmentAt(s.end - 1), i);
        }
        if (i > first && s.start < text.paragraphEnd(1) && !tooLong) {
            clusters.setPosition(QString::fromUtf8(paragraph.left(s.start - start)).size());
            QVERIFY2(clusters.isAtBoundary(),
                     qPrintable(QStringLiteral("segment %1 starts inside a cluster").arg(i)));
        }
        // However long a cluster, a segment is bounded.
        QVERIFY(s.end - s.start
                <= LogText::kLongestCluster + 2 * LogText::kSegmentBytes + LogText::kBreakWindow);
        expectedStart = s.end;
    }
}

// Which text is the user's own is kept apart from the text: the log's bytes are what they would
// be, and each echo's run is exactly its text and the line break the log put after it. An echo
// stored in parts (a large paste's, as the socket takes it), here a byte a part so that its
// CR LF is cut, ended by endEntry() or by the next entry, is stored as the whole would be.
void LogMemoTest::remembersTheUsersOwnText_data()
{
    QTest::addColumn<bool>("inParts");
    QTest::newRow("whole") << false;
    QTest::newRow("echoes in parts") << true;
}

void LogMemoTest::remembersTheUsersOwnText()
{
    QFETCH(bool, inParts);
    using Origin = LogText::Origin;
    const QList<std::pair<Origin, QByteArray>> entries = {
        {Origin::Received, ">>  welcome\r\n"},
        {Origin::Echo, ">>  hi\r\n"},
        {Origin::Echo, ">>  again"},
        {Origin::Received, "partial"},
        {Origin::Echo, ">>  a\r\nb"},
        {Origin::Echo, ">>  c"},
        {Origin::Received, "\r\n"},
        {Origin::Echo, ">>  "},
    };
    LogText text;
    QByteArray expected;
    QByteArray own;  // '1' where the text is the user's
    LogRule rule("\n");
    for (qsizetype n = 0; n < entries.size(); ++n) {
        const auto &[origin, entry] = entries[n];
        if (!inParts || origin != Origin::Echo) {
            text.appendEntry(entry, origin);
        } else {
            for (const char c : entry)
                text.appendPart(QByteArrayView(&c, 1), origin);
            if (entry.isEmpty())
                text.appendPart(QByteArrayView(), origin);
            // An entry that arrives ends it; so does endEntry().
            if (n + 1 == entries.size() || entries[n + 1].first == Origin::Echo)
                text.endEntry();
        }
        bool first = true;
        const bool lineStart = expected.isEmpty() || expected.back() == '\n';
        rule.add(entry, [&](QByteArrayView piece) {
            expected += piece;
            const bool mine = origin == Origin::Echo && !(first && !lineStart);
            own += QByteArray(piece.size(), mine ? '1' : '0');
            first = false;
        });
    }
    QCOMPARE(text.bytes(0, text.size()), expected);
    for (qint64 i = 0; i < text.size(); ++i) {
        const bool mine = own.at(i) == '1';
        QVERIFY2(text.isEcho(i) == mine, qPrintable(QStringLiteral("at %1").arg(i)));
        qint64 from = i;
        qint64 to = i;
        while (from > 0 && own.at(from - 1) == own.at(i))
            --from;
        while (to < own.size() && own.at(to) == own.at(i))
            ++to;
        QCOMPARE(text.originRun(i), std::make_pair(from, to));
    }
    text.clear();
    text.appendEntry("received");
    QVERIFY(!text.isEcho(0));
}

// An echo stored in parts as the socket takes it is indexed as the whole entry would be: its
// lines, its UTF-16 counts at every chunk, its time's start and its run, here with parts that
// cut characters, a CR LF and the chunks' and a block's edges, after an entry and before one,
// and an echo whole before the echo in parts, whose run goes on.
void LogMemoTest::storesAnEntryInPartsAsItWouldWhole()
{
    using Origin = LogText::Origin;
    QByteArray mixed;  // one- to four-byte characters and each kind of line break
    for (int i = 0; mixed.size() < LogText::kBlockBytes + 3 * LogText::kChunkBytes; ++i)
        mixed += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + QByteArray(i % 7, 'w')
            + (i % 3 == 0       ? "\r\n"
                   : i % 3 == 1 ? "\r"
                                : "\n");
    const QList<std::pair<Origin, QByteArray>> entries = {
        {Origin::Received, QByteArray(LogText::kChunkBytes - 5, 'r')},
        {Origin::Echo, mixed},
        {Origin::Received, "after\r\n"},
        {Origin::Echo, "whole"},
        {Origin::Echo, mixed.left(3 * LogText::kChunkBytes) + '\r'},
        {Origin::Received, "\nlast"},
    };
    LogText whole;
    LogText parts;
    QByteArray expected;
    LogRule rule("\n");
    int crLfsCut = 0;
    for (qsizetype n = 0; n < entries.size(); ++n) {
        const auto &[origin, entry] = entries[n];
        whole.appendEntry(entry, origin);
        rule.add(entry, [&](QByteArrayView piece) { expected += piece; });
        if (origin != Origin::Echo || entry == "whole") {
            parts.appendEntry(entry, origin);
            continue;
        }
        // Parts of 1 to 4,099 bytes: most cut a character, some end in the CR of a CR LF.
        for (qsizetype at = 0, k = 0; at < entry.size(); ++k) {
            const qsizetype size = k % 5 == 0 ? 1 : 4099 - 13 * (k % 11);
            parts.appendPart(QByteArrayView(entry).sliced(at, std::min(size, entry.size() - at)),
                             origin);
            at += size;
            crLfsCut += at < entry.size() && entry.mid(at - 1, 2) == "\r\n";
        }
        if (n == 1)
            parts.endEntry();  // else the next entry ends it
    }
    QVERIFY(crLfsCut > 0);
    QCOMPARE(parts.size(), whole.size());
    QVERIFY(parts.bytes(0, parts.size()) == expected);
    QVERIFY(whole.bytes(0, whole.size()) == expected);
    QCOMPARE(parts.paragraphCount(), whole.paragraphCount());
    for (qint64 p = 0; p < whole.paragraphCount(); ++p)
        QCOMPARE(parts.paragraphStart(p), whole.paragraphStart(p));
    QCOMPARE(parts.utf16Size(), whole.utf16Size());
    for (qint64 offset = 0; offset <= whole.size(); offset += LogText::kChunkBytes)
        QCOMPARE(parts.utf16Offset(offset), whole.utf16Offset(offset));
    QCOMPARE(parts.times().size(), qint64(entries.size()));
    QCOMPARE(whole.times().size(), qint64(entries.size()));
    for (qint64 i = 0; i < whole.times().size(); ++i)
        QCOMPARE(parts.times()[i].start, whole.times()[i].start);
    for (qint64 offset = 0; offset < whole.size(); offset = whole.originRun(offset).second) {
        QCOMPARE(parts.originRun(offset), whole.originRun(offset));
        QCOMPARE(parts.isEcho(offset), whole.isEcho(offset));
    }
    // The echo whole and the one in parts after it are one run, up to the last entry.
    QCOMPARE(whole.originRun(whole.times()[3].start),
             std::make_pair(whole.times()[3].start, whole.times()[5].start));
}

// The segments a long cluster leaves empty have no line: the caret, the lines a screen reader
// reads and the scroll bar all go over them as over nothing.
void LogMemoTest::movesAndScrollsOverALongCluster()
{
    ShownLog memo(300, 200);
    QByteArray cluster = "Z";
    for (int i = 0; i < 10'000; ++i)
        cluster += "\xcc\x81";
    memo.appendLine(QByteArrayView("above"));
    memo.appendLine(QByteArrayView(cluster + " after"));
    memo.appendLine(QByteArrayView("below"));
    const LogText &text = memo.content();
    const qint64 z = text.paragraphStart(1);
    const qint64 below = text.paragraphStart(2);
    QVERIFY(text.segmentAt(below) - text.segmentAt(z) > 1);  // empty segments between

    // Line by line from the top: "above", the cluster with "after", "below", the empty line at
    // the end, and no line more.
    QCOMPARE(memo.visualLine(0, 1), std::make_optional(std::make_pair(z, below - 1)));
    QCOMPARE(memo.visualLine(0, 2), std::make_optional(std::make_pair(below, below + 5)));
    QCOMPARE(memo.visualLine(below, -1), std::make_optional(std::make_pair(z, below - 1)));
    QCOMPARE(memo.visualLine(below, 1),
             std::make_optional(std::make_pair(text.size(), text.size())));
    QCOMPARE(memo.visualLine(below, 2), std::nullopt);
    QCOMPARE(memo.visualLine(z + 5001, 0), std::make_optional(std::make_pair(z, below - 1)));

    // Every place of the scroll bar shows a line of text at the top.
    memo.setFocus();
    QScrollBar *bar = memo.verticalScrollBar();
    for (int value = bar->minimum(); value <= bar->maximum(); ++value) {
        bar->setValue(value);
        QApplication::processEvents();
        const qint64 top = memo.positionAt(QPoint(0, 6));
        QVERIFY2(top == 0 || top == z || top >= below - 1,
                 qPrintable(QStringLiteral("at %1 the top shows %2").arg(value).arg(top)));
    }
    // The caret crosses the cluster in one step each way.
    memo.setSelection(z, z);
    QTest::keyClick(&memo, Qt::Key_Right);
    QCOMPARE(memo.cursorPosition(), z + cluster.size());
    QTest::keyClick(&memo, Qt::Key_Left);
    QCOMPARE(memo.cursorPosition(), z);
    memo.setSelection(below, below);
    QTest::keyClick(&memo, Qt::Key_Up);
    QVERIFY(memo.cursorPosition() >= z && memo.cursorPosition() < below);
    QTest::keyClick(&memo, Qt::Key_Up);
    QVERIFY(memo.cursorPosition() < z);
}

void LogMemoTest::mapsUtf16OffsetsAcrossBlocks()
{
    // Three blocks of one-, two-, three- and four-byte characters, so some straddle a block edge.
    LogText text;
    QByteArray mixed;
    while (mixed.size() < LogText::kBlockBytes * 3)
        mixed += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n";
    text.appendEntry(mixed);
    // Entries after it, so the size is counted as the text grows and the offsets near its end
    // are counted back from there.
    for (int i = 0; i < 1000; ++i)
        text.appendEntry(QByteArrayView("\xf0\x9f\x98\x80 entry \xc3\xa9"));
    const QByteArray stored = text.bytes(0, text.size());
    QCOMPARE(text.utf16Size(), QString::fromUtf8(stored).size());
    const qint64 lastBlock = (text.size() - 1) / LogText::kBlockBytes * LogText::kBlockBytes;
    for (qint64 offset : {qint64(0), qint64(1), LogText::kBlockBytes - 5, LogText::kBlockBytes,
                          LogText::kBlockBytes * 2 + 3, lastBlock, lastBlock + 1,
                          text.size() - 7000, text.size() - 2, text.size() - 1, text.size()}) {
        // The start of the character holding the offset.
        while (offset < text.size() && (static_cast<unsigned char>(stored[offset]) & 0xc0) == 0x80)
            --offset;
        const qint64 units = QString::fromUtf8(stored.first(offset)).size();
        QCOMPARE(text.utf16Offset(offset), units);
        QCOMPARE(text.byteOffset(units), offset);
    }
    // Every offset of the first chunks and around a block's edge, where characters straddle
    // the edges the count is kept at: each character's first byte maps to its first unit, and
    // each of its units back to that byte.
    const QString all = QString::fromUtf8(stored);
    const auto everyOffset = [&](qint64 from, qint64 to) {
        qint64 units = QString::fromUtf8(stored.first(from)).size();
        for (qint64 offset = from; offset < to; ++offset) {
            const auto lead = static_cast<unsigned char>(stored[offset]);
            if ((lead & 0xc0) == 0x80)
                continue;
            QCOMPARE(text.utf16Offset(offset), units);
            const int width = lead >= 0xf0 ? 2 : 1;
            for (int k = 0; k < width; ++k)
                QCOMPARE(text.byteOffset(units + k), offset);
            units += width;
        }
    };
    everyOffset(0, 3 * LogText::kChunkBytes + 16);
    everyOffset(LogText::kBlockBytes - 2 * LogText::kChunkBytes - 16,
                LogText::kBlockBytes + 2 * LogText::kChunkBytes + 16);
    everyOffset(text.size() - 2 * LogText::kChunkBytes, text.size());
    QCOMPARE(text.byteOffset(all.size()), text.size());
    QCOMPARE(text.byteOffset(all.size() + 5), text.size());
    text.clear();
    text.appendEntry(QByteArrayView("\xc3\xa9"));
    QCOMPARE(text.utf16Size(), 2);
}

// The count of UTF-16 units the log keeps a chunk at a time grows as the text does. Where there
// is no memory for it, an entry is refused as one there is no room for (ENOMEM, nothing stored),
// never stored without its count, and the log goes on once there is memory again.
namespace {

// Holds every address an address-space limit still leaves, so that the next allocation that needs
// new addresses fails, whatever the process has given back since the limit was set (the store's
// threads allocate and free as they work: 512 KiB came back under the limit in one run, and the
// counts grew into it).
class AddressesHeld {
public:
    AddressesHeld()
    {
        m_held.reserve(1024);
        for (size_t size = size_t(1) << 30; size >= 4096 && m_held.size() < m_held.capacity();
             size /= 2) {
            while (m_held.size() < m_held.capacity()) {
                void *at = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (at == MAP_FAILED)
                    break;
                m_held.emplace_back(at, size);
            }
        }
    }
    ~AddressesHeld()
    {
        for (const auto &[at, size] : m_held)
            munmap(at, size);
    }
    AddressesHeld(const AddressesHeld &) = delete;
    AddressesHeld &operator=(const AddressesHeld &) = delete;

private:
    std::vector<std::pair<void *, size_t>> m_held;
};

}  // namespace

void LogMemoTest::keepsItsCountWhenMemoryRunsOut()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("AddressSanitizer ends the process when an allocation fails");
#endif
    LogText text;
    // 128 MiB of text, whose counts take 128 KiB: they next grow by an allocation of their own,
    // in new addresses, which the limit below refuses.
    const QByteArray entry = QByteArray("\xc3\xa9").repeated(LogText::kBlockBytes / 2 - 1);
    while (text.size() < (qint64(128) << 20))
        text.appendEntry(entry);
    const qint64 before = text.size();
    int refused = 0;
    {
        // No more address space than the process has now, and what it gives back meanwhile
        // held at each entry: the log's own stores were reserved when it was made. The counts
        // at most double: the entries stop before the text does.
        ResourceLimit limit(RLIMIT_AS, rlim_t(statusKiB("VmSize:")) << 10);
        QVERIFY(limit.set());
        while (refused < 2 && text.size() < 2 * before + 2 * LogText::kBlockBytes) {
            const qint64 size = text.size();
            const AddressesHeld held;
            try {
                text.appendEntry(entry);
            } catch (const std::system_error &e) {
                QCOMPARE(e.code().value(), ENOMEM);
                QCOMPARE(text.size(), size);
                ++refused;
            }
        }
    }
    QCOMPARE(refused, 2);
    for (int i = 0; i < 4; ++i)
        text.appendEntry(QByteArrayView("\xf0\x9f\x98\x80 after"));
    // Each entry is 2 bytes and a unit a character, and its line break; each of the last four,
    // 11 bytes and 9 units.
    const qint64 entries = (text.size() - 4 * 11) / (entry.size() + 1);
    QCOMPARE(text.utf16Size(), entries * (entry.size() / 2 + 1) + 4 * 9);
    const qint64 line = entry.size() + 1;
    for (qint64 offset :
         {before - 1, before, before + 5, text.size() - 11, text.size() - 5, text.size() - 1}) {
        // The start of the character there, and its units by a plain count.
        if (offset < entries * line)
            offset -= offset % line % 2;
        const qint64 units = offset < entries * line
            ? offset / line * (entry.size() / 2 + 1) + offset % line / 2
            : entries * (entry.size() / 2 + 1)
                + QString::fromUtf8(text.bytes(entries * line, offset)).size();
        QCOMPARE(text.utf16Offset(offset), units);
        QCOMPARE(text.byteOffset(units), offset);
    }
}

void LogMemoTest::scrollsToEachNewEntry()
{
    ShownLog memo(300, 120);
    for (int i = 0; i < 200; ++i)
        memo.appendLine(QByteArrayView("entry " + QByteArray::number(i)));
    QScrollBar *bar = memo.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 100);
    QTRY_COMPARE(bar->value(), bar->maximum());
    const qint64 last = memo.content().paragraphStart(199);
    QTRY_VERIFY(!memo.characterRect(last).isEmpty());

    // The user scrolls to the top; the next entry brings the end back.
    bar->setValue(0);
    QVERIFY(memo.characterRect(last).isEmpty());
    memo.appendLine(QByteArrayView("newest"));
    const qint64 newest = memo.content().paragraphStart(200);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(!memo.characterRect(newest).isEmpty());
}

// Entries that come between two frames are drawn in one, and the log tells of that frame once
// it is drawn; a paint of its own is no frame.
void LogMemoTest::tellsOfEachFrameItDraws()
{
    ShownLog memo(300, 120);
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    int frames = 0;
    qint64 drawn = -1;
    memo.OnFrame.bind([&](QObject *) {
        ++frames;
        drawn = memo.content().size();
    });
    for (int i = 0; i < 200; ++i)
        memo.appendLine(QByteArrayView("entry " + QByteArray::number(i)));
    QTRY_COMPARE(frames, 1);
    QCOMPARE(drawn, memo.content().size());
    QVERIFY(!memo.characterRect(memo.content().paragraphStart(199)).isEmpty());
    memo.viewport()->repaint();
    QCOMPARE(frames, 1);
}

void LogMemoTest::selectsAndCopiesWithTheKeyboard()
{
    ShownLog memo(400, 200);
    memo.appendLine(QByteArrayView("hello world"));
    memo.appendLine(QByteArrayView("second line"));
    memo.setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));

    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo.cursorPosition(), 0);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(memo.selectedText(), QStringLiteral("hello"));
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));

    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(memo.selectedText(), QStringLiteral("hello world"));
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);  // over the line break
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(memo.selectedText(), QStringLiteral("hello world\nsecond line"));
    QTest::keyClick(&memo, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(memo.selectedText(), QStringLiteral("hello worl"));

    // Moving without Shift drops the selection; Shift+Ctrl+End selects to the end.
    QTest::keyClick(&memo, Qt::Key_Down);
    QVERIFY(!memo.hasSelection());
    QTest::keyClick(&memo, Qt::Key_Home);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(memo.selectedText(), QStringLiteral("second line\n"));
}

// The clipboard holds the selected range, and a program that asks is given the log's bytes as
// they are (a byte order mark at the start included), up to TLogMemo::kMaxCopyBytes. A larger
// selection is not copied: the box says so and points to saving the log, and the clipboard keeps
// what it had. A range the log no longer holds gives no text; a log that goes leaves the text.
void LogMemoTest::copiesTheRangeUpToTheBound()
{
    constexpr qint64 most = TLogMemo::kMaxCopyBytes;
    ErrorRecorder errors;
    ShownLog memo(400, 200);
    // 64 entries of a MiB with their line breaks, a byte order mark first.
    QByteArray first;
    for (int i = 0; i < 64; ++i) {
        QByteArray entry(LogText::kBlockBytes - 1, char('a' + i % 26));
        if (i == 0)
            entry.replace(0, 3, "\xef\xbb\xbf");
        memo.appendLine(entry);
        first += entry + '\n';
    }
    first.chop(1);
    memo.appendLine(QByteArrayView("more"));
    QCOMPARE(memo.content().size(), most + 5);
    memo.setFocus();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    memo.setSelection(0, most + 1);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(errors.messages.size(), 1);
    QVERIFY2(
        errors.messages[0].startsWith(
            u"Not copied: the selection holds 67,108,865 bytes, and the clipboard takes at most 64 MiB"_s)
            && errors.messages[0].endsWith(u"save the log with Save Log As\u2026 (Ctrl+S)"_s),
        qPrintable(errors.messages[0]));
    QCOMPARE(clipboard->text(), QStringLiteral("before"));

    memo.setSelection(0, most);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *data = clipboard->mimeData();
    QVERIFY(data);
    // What the X clipboard gives a program that asks for UTF-8.
    QVERIFY(data->data(u"text/plain"_s) == first + '\n');
    QVERIFY(data->data(u"text/plain;charset=utf-8"_s) == first + '\n');
    QVERIFY(clipboard->text() == platform::textFromUtf8(first + '\n'));
    QCOMPARE(errors.messages.size(), 1);

    memo.clear();
    memo.appendLine(QByteArrayView("after"));
    QCOMPARE(clipboard->mimeData()->formats(), QStringList());
    QCOMPARE(clipboard->text(), QString());

    // A log that goes leaves its text on the clipboard.
    {
        ShownLog gone(400, 200);
        gone.appendLine(QByteArrayView("kept after the log goes"));
        gone.setSelection(0, gone.content().size());
        gone.copy();
    }
    QCOMPARE(clipboard->text(), u"kept after the log goes\n"_s);
}

void LogMemoTest::selectsAllByKeyAndMenu()
{
    ShownLog memo(400, 200);
    memo.appendLine(QByteArrayView("a\r\nb"));
    memo.appendLine(QByteArrayView("\xc3\xa9"));
    memo.setFocus();
    const QString all = QStringLiteral("a\nb\n\u00e9\n");

    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(memo.selectedText(), all);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), all);

    // The context menu: Copy is off without a selection; Select All selects everything.
    memo.setSelection(0, 0);
    bool copyEnabled = true;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &memo, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("&Copy"))
                copyEnabled = action->isEnabled();
            if (action->text() == QStringLiteral("Select All"))
                action->trigger();
        }
        menu->close();
    });
    poll.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            memo.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(memo.viewport(), &event);
    QVERIFY(!copyEnabled);
    QCOMPARE(memo.selectedText(), all);
}

// A copy the memory limit does not leave room for (its text is made when a program asks for it)
// is told once, through the error box, the program that asked getting nothing and the log as it
// was; with the memory back, the same copy gives the text.
void LogMemoTest::copyWithoutMemoryIsToldOnceAndTheLogGoesOn()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("AddressSanitizer ends the process when an allocation fails");
#endif
    ShownLog memo(400, 200);
    const QByteArray line(1023, 'x');
    for (int i = 0; i < 32 << 10; ++i)
        memo.appendLine(QByteArrayView(line));
    const qint64 size = memo.content().size();
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(u"before"_s);
    ErrorRecorder errors;
    {
        // Room for what a key press takes, not for the 32 MiB a program that asks is given.
        // Copy itself makes no text: the asking fails, and gets nothing.
        ResourceLimit limit(RLIMIT_AS, rlim_t(statusKiB("VmSize:") + (16 << 10)) << 10);
        QVERIFY(limit.set());
        QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }
    QTRY_COMPARE(errors.messages.size(), 1);
    QCOMPARE(errors.raised.first().errorNumber, ENOMEM);
    QCOMPARE(memo.content().size(), size);
    QVERIFY(memo.hasSelection());

    QCOMPARE(QGuiApplication::clipboard()->text().size(), size);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text().size(), size);
    QCOMPARE(errors.messages.size(), 1);
}

void LogMemoTest::wrapsWordsAndKeepsAllText()
{
    ShownLog memo(200, 300);
    QByteArray words;
    for (int i = 0; i < 60; ++i)
        words += "word" + QByteArray::number(i) + ' ';
    memo.appendLine(QByteArrayView(words));
    QCOMPARE(memo.text().toUtf8(), expectedLog({words}));
    QTRY_VERIFY(!memo.characterRect(0).isEmpty());

    // Every word starts on a line of its own width: none is cut, and the lines stack down.
    const QRect first = memo.characterRect(0);
    const QRect later = memo.characterRect(words.indexOf("word40"));
    QVERIFY(later.top() > first.top());
    QVERIFY(later.right() < memo.viewport()->width());
    QCOMPARE(memo.positionAt(later.center()), words.indexOf("word40"));
}

// A 10 MB line with no break and runs of bidirectional overrides show without laying out the
// whole line, and leave the lines around them as they are.
void LogMemoTest::showsHugeAndBidiLines()
{
    ShownLog memo(300, 200);
    memo.appendLine(QByteArrayView("before"));
    const QString bidiLine = QStringLiteral("\u202Eoverride with no end \u202D\u202E\u2067");
    memo.appendLine(QStringView(bidiLine));
    const QByteArray huge(10'000'000, 'x');
    memo.appendLine(QByteArrayView(huge));
    memo.appendLine(QByteArrayView("after"));
    QTRY_VERIFY(memo.verticalScrollBar()->maximum() > 2000);
    QCOMPARE(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());

    const qint64 after = memo.content().paragraphStart(3);
    const QRect afterRect = memo.characterRect(after);
    QVERIFY(!afterRect.isEmpty());
    QVERIFY(afterRect.left() < 10);  // the override did not reach this line

    memo.verticalScrollBar()->setValue(0);
    const QRect bidi = memo.characterRect(memo.content().paragraphStart(1) + 3);
    QVERIFY(!bidi.isEmpty());
    QVERIFY(!memo.characterRect(0).isEmpty());
    QVERIFY(memo.text().toUtf8() == expectedLog({"before", bidiLine.toUtf8(), huge, "after"}));
}

void LogMemoTest::drawsInTheChatFontAndColour()
{
    ShownLog memo(300, 120);
    memo.appendLine(QByteArrayView("MMMM MMMM"));
    const platform::TFont font {u"DejaVu Sans"_s, -24, true, false, false, false,
                                QColor(220, 0, 0)};
    memo.setChatFont(font);
    QCOMPARE(memo.chatFont(), font);
    QCOMPARE(memo.font().pixelSize(), 24);
    QVERIFY(memo.font().bold());
    QTRY_VERIFY(memo.characterRect(0).height() >= 24);

    const QImage image = shot(memo);
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 60 && c.blue() < 60;
        }
    }
    QVERIFY2(red > 100, qPrintable(QString::number(red)));
}

void LogMemoTest::readsTextThroughAccessibility()
{
    ShownLog memo(300, 200);
    memo.appendLine(QByteArrayView("first line"));
    memo.appendLine(QByteArrayView("caf\xc3\xa9 \xf0\x9f\x98\x80 end"));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().readOnly);
    QVERIFY(iface->state().multiLine);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);

    const QString all = QStringLiteral("first line\ncaf\u00e9 \U0001F600 end\n");
    QCOMPARE(text->characterCount(), all.size());
    QCOMPARE(text->text(0, text->characterCount()), all);
    QCOMPARE(text->text(11, 15), QStringLiteral("caf\u00e9"));

    int start = 0;
    int end = 0;
    QCOMPARE(text->textAtOffset(13, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("caf\u00e9 \U0001F600 end\n"));
    QCOMPARE(start, 11);
    QCOMPARE(end, all.size());
    QCOMPARE(text->textBeforeOffset(13, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("first line\n"));
    QCOMPARE(text->textAtOffset(19, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("end"));
    QCOMPARE(start, 19);

    text->setSelection(0, 0, 5);
    QCOMPARE(memo.selectedText(), QStringLiteral("first"));
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 5);
    QTRY_VERIFY(!text->characterRect(11).isEmpty());
    QCOMPARE(text->offsetAtPoint(text->characterRect(12).center()), 12);
}

void LogMemoTest::answersEachCharacterWhereItIsDrawn_data()
{
    QTest::addColumn<qint64>("before");
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("shown");  // 1: it has a box; 0: it has none; -1: as the font draws it
    // The characters asked about are in the last entries; before them the log holds nothing, or
    // more than a block of one- to four-byte characters, so that chunk and block edges fall
    // inside characters.
    const struct {
        const char *name;
        QString at;
        int from;  // the UTF-16 offset of the character in the entry that starts with `at`
        int shown;
    } cases[] = {
        {"first character", u"first"_s, 0, 1},
        {"in a wrapped line", u"wrapped"_s, 150, 1},
        {"a control picture", u"bell"_s, 5, 1},
        {"a framed symbol", u"next"_s, 5, 1},
        {"a combining cluster", u"cluster"_s, 8, 1},
        {"a mark inside the cluster", u"cluster"_s, 10, -1},
        {"a right-to-left line", u"\u05e9"_s, 2, 1},
        {"after a surrogate pair", u"pair"_s, 7, 1},
        {"the last, the line break", QString(), -2, 1},
        {"one past the end, the caret's place", QString(), -1, 1},
        {"the log's first, far above", QString(), 0, 0},
    };
    for (const qint64 before : {qint64(0), LogText::kBlockBytes + 3 * LogText::kChunkBytes}) {
        for (const auto &c : cases) {
            if (before == 0 && c.at.isNull() && c.from == 0)
                continue;  // the log's first is the entry's
            QTest::addRow("%s, %s", c.name, before ? "after a block" : "alone")
                << before << c.at << c.from << c.shown;
        }
    }
}

// What assistive technology is told of a character, asked by its UTF-16 offset, is what the log
// draws for the character at the byte offset a plain count of the text gives: its box (empty
// when it is not on screen), the character there, the offset at the box's leading edge. The
// same offsets after more than a block of text cross chunk and block edges of the log's count.
void LogMemoTest::answersEachCharacterWhereItIsDrawn()
{
    QFETCH(qint64, before);
    QFETCH(QString, at);
    QFETCH(int, from);
    QFETCH(int, shown);
    ShownLog memo(400, 260);
    const QByteArray mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 bulk";
    while (memo.content().size() < before)
        memo.appendLine(QByteArrayView(mixed.repeated(37)));
    QByteArray words = "wrapped";
    for (int i = 0; i < 40; ++i)
        words += " w" + QByteArray::number(i);
    const QByteArrayList entries = {
        "first entry",
        words,
        "bell \xe2\x90\x87 rang",
        "next \xc2\x85 line",
        "cluster Z\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81 after",
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
        "pair \xf0\x9f\x98\x80 end",
    };
    const qint64 firstEntry = memo.content().size();
    for (const QByteArray &entry : entries)
        memo.appendLine(QByteArrayView(entry));
    QApplication::processEvents();
    const LogText &content = memo.content();

    // The byte offset of the case's character, and its UTF-16 offset by a plain count.
    qint64 position = 0;
    if (!at.isNull()) {
        const QByteArray tail = content.bytes(firstEntry, content.size());
        const qsizetype entry = tail.indexOf(at.toUtf8());
        QVERIFY(entry >= 0);
        const QString text = platform::textFromUtf8(tail.mid(entry));
        position = firstEntry + entry + text.first(from).toUtf8().size();
    } else if (from < 0) {
        position = content.size() + 1 + from;
        QCOMPARE(content.at(content.size() - 1), '\n');
    }
    const QString whole = platform::textFromUtf8(content.bytes(0, content.size()));
    const int offset = int(platform::textFromUtf8(content.bytes(0, position)).size());

    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(a11y && a11y->textInterface());
    QAccessibleTextInterface &text = *a11y->textInterface();
    QCOMPARE(text.characterCount(), int(whole.size()));
    QTRY_VERIFY(!memo.characterRect(firstEntry).isEmpty());
    const QRect drawn = memo.characterRect(position);
    const QRect rect = text.characterRect(offset);
    if (shown >= 0)
        QCOMPARE(drawn.isEmpty(), shown == 0);
    QCOMPARE(rect.isEmpty(), drawn.isEmpty());
    if (!drawn.isEmpty())
        QCOMPARE(rect, QRect(memo.viewport()->mapToGlobal(drawn.topLeft()), drawn.size()));

    int start = -1;
    int end = -1;
    const QString character = text.textAtOffset(offset, QAccessible::CharBoundary, &start, &end);
    if (offset < whole.size()) {
        QVERIFY(start <= offset && offset < end);
        QCOMPARE(character, whole.mid(start, end - start));
    }
    // The offset at the box's leading edge is the character's, or its cluster's start.
    if (shown == 1 && offset < whole.size() && !at.startsWith(QChar(0x05e9))) {
        const QPoint leading(rect.left() + 1, rect.center().y());
        QCOMPARE(text.offsetAtPoint(leading), start);
    }
}

void LogMemoTest::readsLinesAsTheyAreShown_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("pixels");
    QTest::newRow("narrow, small font") << 260 << 12;
    QTest::newRow("narrow, large font") << 260 << 22;
    QTest::newRow("wide, small font") << 520 << 12;
    QTest::newRow("wide, large font") << 520 << 22;
}

namespace {

struct Line {
    int start;
    int end;
    QString text;
    bool operator==(const Line &) const = default;
};

QByteArray describe(const Line &line)
{
    return QByteArray::number(line.start) + '-' + QByteArray::number(line.end) + " \""
        + line.text.toUtf8().replace('\n', "\\n") + '"';
}

// The line query's answer, or an empty line at -1 when there is none.
Line lineQuery(QAccessibleTextInterface *text, int offset, int which)
{
    int start = -2;
    int end = -2;
    const QString got = which < 0
        ? text->textBeforeOffset(offset, QAccessible::LineBoundary, &start, &end)
        : which > 0 ? text->textAfterOffset(offset, QAccessible::LineBoundary, &start, &end)
                    : text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
    return {start, end, got};
}

// The lines of the paragraph that starts at `from`, each read as the line after the one before.
QList<Line> paragraphLines(QAccessibleTextInterface *text, int from)
{
    QList<Line> lines {lineQuery(text, from, 0)};
    while (!lines.last().text.endsWith(u'\n') && lines.size() < 1000)
        lines.append(lineQuery(text, lines.last().start, 1));
    return lines;
}

}  // namespace

// A screen reader reads the line the caret is on as the caret moves down: each answer is the
// visual line the log shows, at its width and in its font, so arrow-down reads the next line
// and not the whole paragraph again.
void LogMemoTest::readsLinesAsTheyAreShown()
{
    QFETCH(int, width);
    QFETCH(int, pixels);
    ShownLog memo(width, 200);
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(pixels);
    memo.setFont(font);
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&memo)->textInterface();

    // The empty log is one empty line.
    QCOMPARE(lineQuery(text, 0, 0), (Line {0, 0, {}}));
    QCOMPARE(lineQuery(text, -2, 0), (Line {0, 0, {}}));
    QCOMPARE(lineQuery(text, 0, -1), (Line {-1, -1, {}}));
    QCOMPARE(lineQuery(text, 0, 1), (Line {-1, -1, {}}));

    // Two long paragraphs, the second ending in CR LF, apart by enough short ones that the first
    // is off screen while the log shows its end.
    const char *words[] = {"a",      "screen",  "reader", "reads", "the", "log", "by",
                           "lines,", "several", "of",     "them",  "in",  "one", "paragraph."};
    QByteArray paragraph;
    for (int i = 0; i < 90; ++i)
        paragraph += QByteArray(words[i % std::size(words)]) + (i % 11 == 10 ? "  " : " ");
    paragraph += "end";
    memo.appendLine(QByteArrayView(paragraph));
    for (int i = 0; i < 40; ++i)
        memo.appendLine(QByteArrayView("short " + QByteArray::number(i)));
    memo.appendLine(QByteArrayView("second " + paragraph + "\r\ntail"));
    QTRY_VERIFY(!memo.characterRect(memo.content().size() - 2).isEmpty());
    const int count = text->characterCount();
    const QString all = text->text(0, count);
    QVERIFY(memo.characterRect(0).isEmpty());

    // The first paragraph, not laid out yet, in lines; reading it does not move the view.
    const int scrolled = memo.verticalScrollBar()->value();
    const QList<Line> offScreen = paragraphLines(text, 0);
    QVERIFY2(offScreen.size() >= 3, describe(offScreen.first()));
    QCOMPARE(memo.verticalScrollBar()->value(), scrolled);

    // Down from a few characters into the first line, to the end of the log.
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&memo, Qt::Key_Right);
    QList<Line> walked;
    qint64 caret = -1;
    int previousCaret = -1;
    while (memo.cursorPosition() != caret) {
        caret = memo.cursorPosition();
        const int at = text->cursorPosition();
        const Line line = lineQuery(text, -2, 0);
        const QByteArray what = describe(line) + " at the caret " + QByteArray::number(at);
        QCOMPARE(lineQuery(text, at, 0), line);
        QVERIFY2(line.text == all.mid(line.start, line.end - line.start), what);
        QVERIFY2(line.start <= at && (at < line.end || at == count), what);
        QVERIFY2(!line.text.chopped(line.text.endsWith(u'\n') ? 1 : 0).contains(u'\n'), what);
        QVERIFY2(!line.text.contains(u'\r'), what);
        // Each line starts where the one before ended: arrow-down skipped none and read none
        // twice.
        QVERIFY2(line.start == (walked.isEmpty() ? 0 : walked.last().end), what);
        if (!walked.isEmpty()) {
            QCOMPARE(lineQuery(text, at, -1), walked.last());
            QCOMPARE(lineQuery(text, previousCaret, 1), line);
        }
        // It is one line on screen: its characters stand at one height, and a point on its first
        // character finds that character.
        const int visible = int(line.text.trimmed().size());
        if (visible > 0) {
            const QRect first = text->characterRect(line.start);
            QVERIFY2(!first.isEmpty(), what);
            for (int i = 1; i < visible; ++i)
                QVERIFY2(text->characterRect(line.start + i).top() == first.top(),
                         what + " at " + QByteArray::number(line.start + i));
            QCOMPARE(
                text->offsetAtPoint(QPoint(first.left() + first.width() / 4, first.center().y())),
                line.start);
        }
        walked.append(line);
        previousCaret = at;
        QTest::keyClick(&memo, Qt::Key_Down);
    }

    // The first paragraph read off screen is what the caret met there.
    QCOMPARE(walked.mid(0, offScreen.size()), offScreen);
    QVERIFY(walked.size() >= 2 * offScreen.size() + 40);
    // The CR LF paragraph end is one line feed; the last line is the empty one at the end.
    const Line tail = walked.at(walked.size() - 2);
    QCOMPARE(tail.text, u"tail\n"_s);
    QVERIFY(walked.at(walked.size() - 3).text.endsWith(u"end\n"_s));
    QCOMPARE(walked.last(), (Line {count, count, {}}));
    QCOMPARE(lineQuery(text, count, 1), (Line {-1, -1, {}}));
    QCOMPARE(lineQuery(text, count, -1), tail);
    QCOMPARE(lineQuery(text, 0, -1), (Line {-1, -1, {}}));

    // Narrower, the same paragraph takes more lines, read again at the new width.
    memo.resize(width * 2 / 3, 200);
    QVERIFY(paragraphLines(text, 0).size() > offScreen.size());
}

QTEST_MAIN(LogMemoTest)
#include "tst_logmemo.moc"
