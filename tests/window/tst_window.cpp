// SPDX-License-Identifier: MIT
// The main window as the user meets it: its layout, its start-up state and its commands.
#include "platform/dialogs.h"
#include "support/errors.h"
#include "support/modal.h"
#include "support/peer.h"
#include "support/testwindow.h"

#include <QtTest>

#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QTextBlock>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The window with the standard error box in place, as the program runs it. Each test checks
// that it was exposed: a check in the constructor would only leave the constructor, and the
// test would go on with a window never shown.
struct Window : TestWindow {
    ErrorRecorder errors {platform::showErrorBox};
};

}  // namespace

class tst_Window : public QObject {
    Q_OBJECT

private slots:
    void startsEmptyAndDisconnected();
    void clockPanelIsBlankUntilTheFirstTick();
    void controlsAreMadeFromTheDescription_data();
    void controlsAreMadeFromTheDescription();
    void controlsLieInsideTheWindowAndApart();
    void onlyTheStatusBarFollowsAResize();
    void fontsAndCaptions();
    void typingIntoTheLogChangesNothing();
    void tabOrder();
    void menu();
    void enterAtTheEndSendsAndEchoes();
    void enterInTheMiddleOnlyBreaksTheLine();
    void pastingALineBreakAtTheEndSends();
    void pastesOfAnySize_data();
    void pastesOfAnySize();
    void aFullBoxKeepsItsTextExactThroughEdits_data();
    void aFullBoxKeepsItsTextExactThroughEdits();
    void aLongLineKeepsItsBlocksThroughEachChange_data();
    void aLongLineKeepsItsBlocksThroughEachChange();
    void noChangeLeavesABlockTooLong_data();
    void noChangeLeavesABlockTooLong();
    void withNoConnectionTheBoxKeepsItsText_data();
    void withNoConnectionTheBoxKeepsItsText();
    void enteredCharactersGoOutAsTheirOwnBytes_data();
    void enteredCharactersGoOutAsTheirOwnBytes();
    void changeEventFiresOncePerUserEdit();
    void tabInTheInputBoxMovesTheFocus();
    void socketEventsGoOnWhileADialogIsOpen();
    void emptyAddressShowsServerNotAvailable();
    void changedAddressWhileConnectedShowsTheErrorBox();
    void receivedMarkupShowsLiterally();
};

void tst_Window::startsEmptyAndDisconnected()
{
    Window w;
    QVERIFY(w.exposed());
    QCOMPARE(w->windowTitle(), u"CLIENT"_s);
    // The designed place, moved in where the screen would not hold the window there (Qt's
    // offscreen screen is 800 pixels wide, and gives the window a frame).
    const QRect screen = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    QCOMPARE(frame.topLeft(),
             QPoint(std::min(209, screen.right() + 1 - frame.width()),
                    std::min(204, screen.bottom() + 1 - frame.height())));
    QVERIFY(screen.contains(frame));
    QCOMPARE(w->Memo1->text(), QString());
    QCOMPARE(w->Memo2->text(), QString());
    QCOMPARE(w->Edit1->text(), u"127.0.0.1"_s);
    // The status bar shows two panels, the clock's and the connection's, and nothing else.
    QCOMPARE(w->StatusBar1->findChildren<QLabel *>(Qt::FindDirectChildrenOnly).size(), 2);
    QCOMPARE(w->StatusBar1->Panels(0).width(), 80);
    QCOMPARE(w->StatusBar1->Panels(1).text(), u"Disconnected"_s);
    QVERIFY(!w->client1->active());
    QCOMPARE(w->client1->port(), 4500);
}

void tst_Window::clockPanelIsBlankUntilTheFirstTick()
{
    Window w;
    QVERIFY(w.exposed());
    QCOMPARE(w->StatusBar1->Panels(0).text(), QString());
    // The tick comes a second after the window is made; the bound is only for a tick that
    // never comes, however busy the machine.
    QTRY_VERIFY_WITH_TIMEOUT(!w->StatusBar1->Panels(0).text().isEmpty(), 30000);
}

namespace {

template <auto Member> QWidget *memberOf(const TForm1 &form)
{
    return form.*Member;
}

// The controls the window must have: each kept in its member, under its parent (none: the
// client area), at its bounds in pixels at 96 ppi, and whether Tab reaches it. Written out here
// rather than read from TForm1::controlRows(), which the window is made from, so that a wrong
// number there shows.
const struct ExpectedControl {
    const char *name;
    QWidget *(*member)(const TForm1 &);
    const char *parent;
    QRect bounds;
    bool tab;
} kExpectedControls[] = {
    {"Memo1", memberOf<&TForm1::Memo1>, nullptr, {96, 80, 449, 209}, true},
    {"StatusBar1", memberOf<&TForm1::StatusBar1>, nullptr, {0, 343, 643, 19}, false},
    {"Panel1", memberOf<&TForm1::Panel1>, nullptr, {96, 288, 449, 9}, false},
    {"Memo2", memberOf<&TForm1::Memo2>, nullptr, {96, 296, 417, 25}, true},
    {"GroupBox1", memberOf<&TForm1::GroupBox1>, nullptr, {96, 16, 449, 49}, false},
    {"Label1", memberOf<&TForm1::Label1>, "GroupBox1", {24, 20, 128, 14}, false},
    {"Button1", memberOf<&TForm1::Button1>, nullptr, {513, 296, 34, 27}, true},
    {"Edit1", memberOf<&TForm1::Edit1>, nullptr, {272, 32, 121, 21}, true},
    {"Label2", memberOf<&TForm1::Label2>, nullptr, {96, 325, 449, 16}, false},
};

}  // namespace

void tst_Window::controlsAreMadeFromTheDescription_data()
{
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < std::size(kExpectedControls); ++i)
        QTest::newRow(kExpectedControls[i].name) << int(i);
}

// Each control the window must have is made once, and the description makes no other.
void tst_Window::controlsAreMadeFromTheDescription()
{
    QFETCH(int, row);
    const ExpectedControl &expected = kExpectedControls[size_t(row)];
    QCOMPARE(TForm1::controlRows().size(), std::size(kExpectedControls));
    Window w;
    QVERIFY(w.exposed());
    QWidget *parent = expected.parent ? w->findChild<QWidget *>(QLatin1StringView(expected.parent))
                                      : w->clientArea();
    QVERIFY(parent);
    const QList<QWidget *> named = parent->findChildren<QWidget *>(QLatin1StringView(expected.name),
                                                                   Qt::FindDirectChildrenOnly);
    QCOMPARE(named.size(), 1);
    QWidget *control = named.first();
    QCOMPARE(expected.member(*w), control);
    QCOMPARE(control->geometry(), expected.bounds);
    QVERIFY(control->isVisibleTo(w.get()));
    QCOMPARE(bool(control->focusPolicy() & Qt::TabFocus), expected.tab);
}

// Whatever the numbers, the window is one the user can read: every control lies inside the
// client area, and two overlap only where one lies inside the other (the address box and its
// label in the group box) or where their frames share a line.
void tst_Window::controlsLieInsideTheWindowAndApart()
{
    Window w;
    QVERIFY(w.exposed());
    QCOMPARE(w->clientArea()->size(), QSize(643, 362));
    QList<std::pair<QString, QRect>> placed;
    for (const TForm1::ControlRow &row : TForm1::controlRows()) {
        const QWidget *control = w->control(row.name);
        placed.append({control->objectName(),
                       QRect(control->mapTo(w->clientArea(), QPoint(0, 0)), control->size())});
    }
    for (const auto &[name, rect] : placed) {
        QVERIFY2(w->clientArea()->rect().contains(rect), qPrintable(name));
        for (const auto &[other, otherRect] : placed) {
            const QRect common = rect.intersected(otherRect);
            const bool apart = common.isEmpty() || common.width() <= 1 || common.height() <= 1;
            QVERIFY2(name == other || apart || rect.contains(otherRect) || otherRect.contains(rect),
                     qPrintable(name + u" overlaps "_s + other));
        }
    }
}

void tst_Window::onlyTheStatusBarFollowsAResize()
{
    Window w;
    QVERIFY(w.exposed());
    const QRect memo = w->Memo1->geometry();
    w->resize(w->width() + 100, w->height() + 50);
    QTRY_COMPARE(w->clientArea()->size(), QSize(743, 412));
    QCOMPARE(w->Memo1->geometry(), memo);
    QCOMPARE(w->StatusBar1->geometry(), QRect(0, 393, 743, 19));
    // The last panel reaches the right end.
    auto *last = w->StatusBar1->findChild<QWidget *>(u"Panel1"_s);
    QCOMPARE(last->geometry().left(), 80);
    QCOMPARE(last->geometry().right(), 742);
}

void tst_Window::fontsAndCaptions()
{
    Window w;
    QVERIFY(w.exposed());
    QCOMPARE(w->GroupBox1->title(), u"Server Details"_s);
    QCOMPARE(w->Label1->text(), u"Sever IP Address : "_s);
    QCOMPARE(w->Button1->text(), u"-->"_s);
    QCOMPARE(w->Memo1->chatFont().name, u"Verdana"_s);
    QCOMPARE(w->Memo1->chatFont().height, -12);
    QVERIFY(w->Memo1->chatFont().bold);
    QCOMPARE(w->Memo2->font().pixelSize(), 12);
    QVERIFY(w->Memo2->font().bold());
    QCOMPARE(w->Memo2->palette().color(QPalette::Text), QColor(0, 0, 128));
    QCOMPARE(w->font().pixelSize(), 11);
}

// The log takes the focus, but nothing a user types, pastes, cuts or deletes there changes it,
// with or without a selection.
void tst_Window::typingIntoTheLogChangesNothing()
{
    Window w;
    QVERIFY(w.exposed());
    w->Memo1->appendLine(QByteArrayView("received"));
    const QString before = w->Memo1->text();
    w->activateWindow();
    w->Memo1->setFocus();
    QTRY_VERIFY(w->Memo1->hasFocus());
    QApplication::clipboard()->setText(u"pasted"_s);
    for (const bool selected : {false, true}) {
        if (selected)
            QTest::keyClick(w->Memo1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w->Memo1, u"typed"_s);
        for (const auto &[key, modifiers] : {std::pair {Qt::Key_Return, Qt::NoModifier},
                                             {Qt::Key_Enter, Qt::NoModifier},
                                             {Qt::Key_Backspace, Qt::NoModifier},
                                             {Qt::Key_Delete, Qt::NoModifier},
                                             {Qt::Key_V, Qt::ControlModifier},
                                             {Qt::Key_Insert, Qt::ShiftModifier},
                                             {Qt::Key_X, Qt::ControlModifier},
                                             {Qt::Key_Delete, Qt::ShiftModifier}})
            QTest::keyClick(w->Memo1, key, modifiers);
        QCOMPARE(w->Memo1->text(), before);
    }
    QCOMPARE(w->Memo2->text(), QString());
}

void tst_Window::tabOrder()
{
    Window w;
    QVERIFY(w.exposed());
    QStringList order;
    QWidget *start = w->Memo1;
    QWidget *next = start;
    do {
        if (next->focusPolicy() & Qt::TabFocus && next->isVisibleTo(w.get()))
            order << next->objectName();
        next = next->nextInFocusChain();
    } while (next != start);
    QCOMPARE(order, (QStringList {u"Memo1"_s, u"Memo2"_s, u"Button1"_s, u"Edit1"_s}));
}

void tst_Window::menu()
{
    Window w;
    QVERIFY(w.exposed());
    QStringList seen;
    for (QAction *menu : w->MainMenu1->actions()) {
        seen << menu->text();
        for (QAction *item : menu->menu()->actions()) {
            seen << u"  "_s + item->text();
            QVERIFY(item->shortcut().isEmpty());
        }
    }
    QCOMPARE(seen,
             (QStringList {u"&File"_s, u"  E&xit"_s, u"C&lient"_s, u"  &Connect to Server"_s,
                           u"  &Disconnect from Server"_s, u"&Settings"_s, u"  C&hat Font"_s}));
}

void tst_Window::enterAtTheEndSendsAndEchoes()
{
    Peer peer;
    Window w;
    QVERIFY(w.exposed());
    QVERIFY(w.connectTo(peer));
    w->Memo2->setFocus();
    QTest::keyClicks(w->Memo2, u"hi"_s);
    QTest::keyClick(w->Memo2, Qt::Key_Return);
    QCOMPARE(peer.read(4), QByteArray("hi\r\n"));
    QCOMPARE(w->Memo1->text(), u">>  hi\r\n\r\n"_s);
    QCOMPARE(w->Memo2->text(), QString());
}

void tst_Window::enterInTheMiddleOnlyBreaksTheLine()
{
    Peer peer;
    Window w;
    QVERIFY(w.exposed());
    QVERIFY(w.connectTo(peer));
    QTest::keyClicks(w->Memo2, u"ab"_s);
    QTest::keyClick(w->Memo2, Qt::Key_Left);
    QTest::keyClick(w->Memo2, Qt::Key_Enter);
    QCOMPARE(w->Memo2->text(), u"a\r\nb"_s);
    QCOMPARE(w->Memo1->text(), QString());
    QTest::keyClick(w->Memo2, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(w->Memo2, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(peer.read(6), QByteArray("a\r\nb\r\n"));
    QCOMPARE(w->Memo1->text(), u">>  a\r\nb\r\n\r\n"_s);
}

void tst_Window::pastingALineBreakAtTheEndSends()
{
    Peer peer;
    Window w;
    QVERIFY(w.exposed());
    QVERIFY(w.connectTo(peer));
    QApplication::clipboard()->setText(u"one\r\ntwo\r\n"_s);
    w->Memo2->paste();
    QCOMPARE(peer.read(10), QByteArray("one\r\ntwo\r\n"));
    QCOMPARE(w->Memo1->text(), u">>  one\r\ntwo\r\n\r\n"_s);
    QCOMPARE(w->Memo2->text(), QString());
}

// A paste that ends in a line break at the end of the box sends the box at once, whatever its
// size, each break as CR LF; one that stays in the box is taken while the box then holds at most
// TMemo::kMaxCharacters, and refused beyond with the box (the input box as it was, nothing sent).
void tst_Window::pastesOfAnySize_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("pasted");  // after "say " typed
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("left");
    QTest::addColumn<bool>("refused");

    const qsizetype most = platform::TMemo::kMaxCharacters;
    const QString a(most / 2, u'a');
    const QString b(most, u'\u00e9');
    const QString lines = a + u"\r"_s + b + u"\n"_s + a + u"\u2029\r\n"_s;
    const QByteArray wire = "say " + (a + u"\r\n"_s + b + u"\r\n"_s + a + u"\u2029\r\n"_s).toUtf8();
    QTest::newRow("more than the box holds, sent at once")
        << true << lines << wire << QString() << false;
    QTest::newRow("more than the box holds, no connection")
        << false << lines << QByteArray() << u"say "_s << true;
    QTest::newRow("the box full to its last character")
        << true << QString(most - 4, u'x') << QByteArray() << u"say "_s + QString(most - 4, u'x')
        << false;
    QTest::newRow("a character more")
        << true << QString(most - 3, u'x') << QByteArray() << u"say "_s << true;
}

void tst_Window::pastesOfAnySize()
{
    QFETCH(bool, connected);
    QFETCH(QString, pasted);
    QFETCH(QByteArray, sent);
    QFETCH(QString, left);
    QFETCH(bool, refused);
    Peer peer;
    Window w;
    QVERIFY(w.exposed());
    if (connected)
        QVERIFY(w.connectTo(peer));
    ModalWatcher modals;
    w->Memo2->setFocus();
    QTest::keyClicks(w->Memo2, u"say "_s);
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(w->Memo2, Qt::Key_V, Qt::ControlModifier);
    if (refused) {
        QVERIFY(modals.waitFor(1));
        QVERIFY2(
            modals.seen().first().text.startsWith(u"Not pasted: the input box holds at most"_s),
            qPrintable(modals.seen().first().text));
    }
    QCOMPARE(w->Memo2->text().size(), left.size());
    QVERIFY(w->Memo2->text() == left);
    if (!sent.isEmpty()) {
        const QByteArray came = peer.read(sent.size(), 20000);
        QCOMPARE(came.size(), sent.size());
        QVERIFY(came == sent);
        QCOMPARE(w->Memo1->content().size(), qint64(4 + sent.size() - 3 + 1));  // ">>  ", LF breaks
    }
    if (connected)
        QCOMPARE(peer.readFor(50), QByteArray());
    QCOMPARE(w.errors.messages.size(), refused ? 1 : 0);
}

// A box full of one kind of text keeps what the user entered, character for character, through
// the edits a user makes, while the document never holds a block longer than the layout lays out
// at a key (TMemo::kLongestBlock): a long line is held in several blocks, and the separators
// between them are no characters of the text. The caret is walked to the first place where a
// block starts, where Backspace, Delete, the arrows and Enter meet such a separator; what it
// passes is read back through Copy. Then the box is filled to its last character again, and a
// character more is refused.
void tst_Window::aFullBoxKeepsItsTextExactThroughEdits_data()
{
    QTest::addColumn<QString>("unit");  // repeated to fill the box
    QTest::newRow("letters, no space") << u"x"_s;
    QTest::newRow("words") << u"lorem ipsum dolor sit amet, "_s;
    QTest::newRow("ideographs") << u"\u4e2d\u6587\u5b57"_s;
    QTest::newRow("letters with marks") << u"a\u0301e\u0308\u0323"_s;
    QTest::newRow("surrogate pairs") << u"\U0001F600"_s;
    QTest::newRow("short lines") << u"a short line of chat\n"_s;
    QTest::newRow("paragraph separators among letters") << QString(700, u'y') + u"\u2029"_s;
}

void tst_Window::aFullBoxKeepsItsTextExactThroughEdits()
{
    QFETCH(QString, unit);
    const qsizetype most = platform::TMemo::kMaxCharacters;
    Window w;
    QVERIFY(w.exposed());
    ModalWatcher modals;
    platform::TMemo *box = w->Memo2;
    box->setFocus();
    const auto longestBlock = [box] {
        int longest = 0;
        for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next())
            longest = std::max(longest, b.length() - 1);
        return longest;
    };
    // What the box should hold, line breaks as LF.
    QString model = u"say "_s;
    QTest::keyClicks(box, model);
    QString pasted;
    while (pasted.size() + unit.size() <= most - model.size())
        pasted += unit;
    // Not ending in a line break, which would send the box (or, with no connection, be dropped).
    if (pasted.endsWith(u'\n'))
        pasted.back() = u'x';
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    model += pasted;
    const auto check = [&](const char *step) {
        QString text = box->text();
        text.replace(u"\r\n"_s, u"\n"_s);
        if (text != model) {
            qsizetype at = 0;
            while (at < std::min(text.size(), model.size()) && text[at] == model[at])
                ++at;
            qWarning("after %s: %lld characters, %lld expected; they differ from %lld", step,
                     qlonglong(text.size()), qlonglong(model.size()), qlonglong(at));
            return false;
        }
        if (longestBlock() > platform::TMemo::kLongestBlock) {
            qWarning("after %s: a block of %d characters", step, longestBlock());
            return false;
        }
        return true;
    };
    QVERIFY(check("the paste"));

    // To the end of the first block; the characters before it are read through Copy. Right and
    // Left then bring the caret to the start of the next block where the line goes on there.
    QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 2 * platform::TMemo::kLongestBlock && !box->textCursor().atBlockEnd(); ++i)
        QTest::keyClick(box, Qt::Key_Right);
    QVERIFY(box->textCursor().atBlockEnd() && box->textCursor().block().next().isValid());
    QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Right);  // to the selection's end, where the walk stopped
    qsizetype at = QApplication::clipboard()->text().size();
    QVERIFY(at > 0 && model.startsWith(QApplication::clipboard()->text()));
    QTest::keyClick(box, Qt::Key_Right);
    QTest::keyClick(box, Qt::Key_Left);

    // Backspace takes one code point, Delete what shows as one character.
    const auto backspace = [&] {
        QTest::keyClick(box, Qt::Key_Backspace);
        const qsizetype n = at > 1 && model[at - 1].isLowSurrogate() ? 2 : 1;
        at -= n;
        model.remove(at, n);
    };
    backspace();
    QVERIFY(check("Backspace"));
    QTest::keyClicks(box, u"Q"_s);
    model.insert(at++, u'Q');
    QVERIFY(check("a typed character"));
    // Back and on again: the caret passes one character at each key.
    QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key_Right);
    QTest::keyClick(box, Qt::Key_Right);
    QTest::keyClick(box, Qt::Key_Delete);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, model);
    graphemes.setPosition(at);
    model.remove(at, graphemes.toNextBoundary() - at);
    QVERIFY(check("Delete"));
    QTest::keyClick(box, Qt::Key_Return);
    model.insert(at++, u'\n');
    QVERIFY(check("Enter in the middle"));
    backspace();
    QVERIFY(check("Backspace over the line break"));
    // Typing grows the block past what one holds.
    const QString typed(platform::TMemo::kLongestBlock + 100, u'z');
    QTest::keyClicks(box, typed);
    model.insert(at, typed);
    at += typed.size();
    QVERIFY(check("typing"));
    // Undo takes the typing back in a few steps: the characters typed up to a block's bound,
    // the one that passes it with the split it makes, and so on.
    model.remove(at - typed.size(), typed.size());
    const qsizetype lineBreaks = model.count(u'\n');
    for (int i = 0; i < 8 && box->text().size() != model.size() + lineBreaks; ++i)
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(check("Undo"));

    // At the end: a character and Backspace; three characters cut; a resize.
    QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(box, u"a"_s);
    model += u'a';
    QVERIFY(check("a character at the end"));
    QTest::keyClick(box, Qt::Key_Backspace);
    model.chop(1);
    QVERIFY(check("Backspace at the end"));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
    const QString cut = QApplication::clipboard()->text();
    QVERIFY(model.endsWith(cut) && !cut.isEmpty());
    model.chop(cut.size());
    QVERIFY(check("Cut"));
    w->resize(w->width() + 97, w->height());
    QVERIFY(check("a resize"));
    // Where a click puts the caret far from what was shown: the start of a block in the middle,
    // never laid out. Characters typed there and taken back; then Backspace and a character.
    {
        QTextCursor cursor = box->textCursor();
        cursor.setPosition(
            box->document()->findBlock(box->document()->characterCount() / 2).position());
        box->setTextCursor(cursor);
    }
    QTest::keyClicks(box, u"aaaaaaaaa"_s);
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(box, Qt::Key_Backspace);
    QVERIFY(check("characters typed in the middle and taken back"));
    QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Right);
    at = QApplication::clipboard()->text().size();
    QVERIFY(model.startsWith(QApplication::clipboard()->text()));
    backspace();
    QVERIFY(check("Backspace in the middle"));
    QTest::keyClicks(box, u"M"_s);
    model.insert(at++, u'M');
    QVERIFY(check("a character in the middle"));

    // Filled to the last character again at the end, and a character more refused.
    QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    QApplication::clipboard()->setText(QString(most - model.size(), u'w'));
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    model += QString(most - model.size(), u'w');
    QVERIFY(check("the paste that fills the box"));
    QCOMPARE(modals.seen().size(), 0);
    QApplication::clipboard()->setText(u"w"_s);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(modals.waitFor(1));
    QVERIFY(check("the paste refused"));
}

// A line held in several blocks, one of them taken out or replaced whole, or grown past the
// bound by typing: no block is left empty inside the line (the window would show a line break
// the text has not), and each Undo and Redo changes the text, as many presses as the changes
// made, Undo back to the text before and Redo to the text after.
void tst_Window::aLongLineKeepsItsBlocksThroughEachChange_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("changes");
    QTest::newRow("a block moved as a drop moves it") << u"drop"_s << 1;
    QTest::newRow("a block cut with Ctrl+X") << u"ctrl+x"_s << 1;
    QTest::newRow("a block cut from a menu") << u"cut"_s << 1;
    QTest::newRow("a block deleted") << u"delete"_s << 1;
    QTest::newRow("a block typed over") << u"type"_s << 1;
    QTest::newRow("a block pasted over") << u"paste"_s << 1;
    QTest::newRow("a block replaced by an input method") << u"commit"_s << 1;
    // Typing merges into one change up to the character that passes the bound, which is one
    // change with the split it makes; the rest is a third.
    QTest::newRow("typing past the bound") << u"typing"_s << 3;
}

void tst_Window::aLongLineKeepsItsBlocksThroughEachChange()
{
    QFETCH(QString, edit);
    QFETCH(int, changes);
    Window w;
    QVERIFY(w.exposed());
    platform::TMemo *box = w->Memo2;
    box->setFocus();
    const QString line(5 * platform::TMemo::kLongestBlock / 2, u'x');
    QApplication::clipboard()->setText(line + u"\nend"_s);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    const QString before = box->text();
    QCOMPARE(before, line + u"\r\nend"_s);
    // The second block, which continues the line, selected whole.
    const QTextBlock second = box->document()->begin().next();
    QVERIFY(second.next().position() < line.size());
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(second.position());
    cursor.setPosition(second.position() + second.length() - 1, QTextCursor::KeepAnchor);
    box->setTextCursor(cursor);
    const int taken = second.length() - 1;
    const int at = second.position() - 1;  // in the text, where no separator counts
    // Every empty block is an empty line of the text.
    const auto sound = [box] {
        int emptyBlocks = 0;
        for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next())
            emptyBlocks += b.length() == 1 ? 1 : 0;
        const QStringList lines = box->text().split(u"\r\n"_s);
        return emptyBlocks == std::ranges::count_if(lines, &QString::isEmpty);
    };
    QString after = before;
    if (edit == u"drop") {
        // The drop takes the text out and puts it where it lands, as one change.
        cursor.beginEditBlock();
        const QString moved = cursor.selectedText();
        cursor.removeSelectedText();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(moved);
        cursor.endEditBlock();
        after.remove(at, taken).append(line.first(taken));
    } else if (edit == u"ctrl+x" || edit == u"cut" || edit == u"delete") {
        if (edit == u"ctrl+x")
            QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
        else if (edit == u"cut")
            box->cut();
        else
            QTest::keyClick(box, Qt::Key_Delete);
        after.remove(at, taken);
    } else if (edit == u"type" || edit == u"paste" || edit == u"commit") {
        if (edit == u"type") {
            QTest::keyClicks(box, u"Q"_s);
        } else if (edit == u"paste") {
            QApplication::clipboard()->setText(u"Q"_s);
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(u"Q"_s);
            QApplication::sendEvent(box, &commit);
        }
        after.replace(at, taken, u"Q"_s);
    } else {
        cursor.setPosition(at + 1 + taken);
        box->setTextCursor(cursor);
        const QString typed(platform::TMemo::kLongestBlock, u'z');
        QTest::keyClicks(box, typed);
        after.insert(at + taken, typed);
    }
    QCOMPARE(box->text(), after);
    QVERIFY(sound());
    for (const bool undo : {true, false}) {
        int presses = 0;
        for (QString shown = box->text(); presses < changes + 2 && shown != (undo ? before : after);
             ++presses) {
            QTest::keyClick(box, Qt::Key_Z,
                            undo ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
            QVERIFY2(box->text() != shown,
                     undo ? "an Undo changed nothing" : "a Redo changed nothing");
            shown = box->text();
            QVERIFY(sound());
        }
        QCOMPARE(presses, changes);
        QCOMPARE(box->text(), undo ? before : after);
    }
}

// Whatever makes a change, wherever it falls, no block is left longer than the bound
// (TMemo::kLongestBlock): a removal that joins two long blocks, or a line break taken out
// between two long lines, a drop, a change through a QTextCursor far from the caret. The text is
// what the change makes of it, the caret and the selection stay between the same characters,
// and Undo and Redo each take the change and what the box did after it as one step.
void tst_Window::noChangeLeavesABlockTooLong_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("a selection over a split, deleted") << u"delete"_s;
    QTest::newRow("a selection over a split, cut with Ctrl+X") << u"ctrl+x"_s;
    QTest::newRow("a selection over a split, cut from a menu") << u"cut"_s;
    QTest::newRow("a selection over a split, pasted over") << u"paste"_s;
    QTest::newRow("a selection over a split, moved by a drop") << u"drop"_s;
    QTest::newRow("a range over a split, taken out by a cursor elsewhere") << u"remove"_s;
    QTest::newRow("text inserted by a cursor elsewhere") << u"insert"_s;
    QTest::newRow("Backspace joining two lines") << u"backspace"_s;
    QTest::newRow("Delete joining two lines") << u"del"_s;
    QTest::newRow("Backspace emptying a block of a long line") << u"backspace empties"_s;
    QTest::newRow("Delete emptying a block of a long line") << u"del empties"_s;
    QTest::newRow("typing past the bound") << u"typing"_s;
}

void tst_Window::noChangeLeavesABlockTooLong()
{
    QFETCH(QString, edit);
    constexpr int kLongest = platform::TMemo::kLongestBlock;
    Window w;
    QVERIFY(w.exposed());
    platform::TMemo *box = w->Memo2;
    box->setFocus();
    QTextDocument *document = box->document();
    // A line of four blocks and a line of one, each grown close to the bound by a change of the
    // program's: a pattern, so that a character out of place shows.
    QString pattern;
    for (int i = 0; i < 5 * kLongest; ++i)
        pattern += QChar(u'a' + i % 23);
    QApplication::clipboard()->setText(pattern.first(4 * kLongest / 2) + u'\n'
                                       + pattern.first(kLongest / 2));
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(document->blockCount(), 5);
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        QTextCursor grow(b);
        grow.insertText(pattern.sliced(7, kLongest - 30 - (b.length() - 1)));
    }
    const bool empties = edit.endsWith(u" empties"_s);
    if (empties) {
        // The second block of the line cut down to one character.
        const QTextBlock second = document->begin().next();
        QTextCursor cut(second);
        cut.setPosition(second.position() + second.length() - 2, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        QCOMPARE(document->begin().next().length(), 2);
    }
    document->clearUndoRedoStacks();
    // The text with LF line breaks, where offsets are those of accessibleOffset().
    const auto text = [box] { return box->text().replace(u"\r\n"_s, u"\n"_s); };
    const QString before = text();
    QCOMPARE(before.size(), 5 * (kLongest - 30) + 1 - (empties ? kLongest - 31 : 0));
    const auto blocksSound = [&] {
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            if (b.length() - 1 > kLongest || b.length() == 1) {
                qWarning("a block of %d characters", b.length() - 1);
                return false;
            }
        }
        return true;
    };
    // The caret and the anchor as offsets in the text.
    const auto caret = [box] {
        const QTextCursor c = box->textCursor();
        return std::pair(box->accessibleOffset(c.anchor()), box->accessibleOffset(c.position()));
    };
    const auto select = [box](int anchor, int position) {
        QTextCursor c = box->textCursor();
        c.setPosition(box->documentPosition(anchor));
        c.setPosition(box->documentPosition(position), QTextCursor::KeepAnchor);
        box->setTextCursor(c);
    };
    // 40 characters over the first split, in the text and the document.
    const int from = kLongest - 50;
    const int to = from + 40;
    const int lineBreak = 4 * (kLongest - 30);  // where the first line ends
    QString after = before;
    std::pair<int, int> caretAfter;
    if (edit == u"delete" || edit == u"ctrl+x" || edit == u"cut" || edit == u"paste") {
        select(from, to);
        if (edit == u"delete")
            QTest::keyClick(box, Qt::Key_Delete);
        else if (edit == u"ctrl+x")
            QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
        else if (edit == u"cut")
            box->cut();
        if (edit == u"ctrl+x" || edit == u"cut")
            QCOMPARE(QApplication::clipboard()->text(), before.sliced(from, to - from));
        if (edit == u"paste") {
            QApplication::clipboard()->setText(u"Q"_s);
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            after.replace(from, to - from, u"Q"_s);
            caretAfter = {from + 1, from + 1};
        } else {
            after.remove(from, to - from);
            caretAfter = {from, from};
        }
    } else if (edit == u"drop") {
        // As the text control drops a selection it moves: taken out, and put where it lands,
        // in one edit block.
        select(from, to);
        QTextCursor drop = box->textCursor();
        drop.beginEditBlock();
        const QString moved = before.sliced(from, to - from);
        drop.removeSelectedText();
        drop.setPosition(box->documentPosition(lineBreak - 100));
        drop.insertText(moved);
        drop.endEditBlock();
        after.remove(from, to - from).insert(lineBreak - 100, moved);
        caretAfter = {from, from};
    } else if (edit == u"remove" || edit == u"insert") {
        // The user's selection lies after the change, on the second line.
        select(lineBreak + 10, lineBreak + 20);
        QTextCursor elsewhere(document);
        elsewhere.beginEditBlock();
        if (edit == u"remove") {
            elsewhere.setPosition(box->documentPosition(from));
            elsewhere.setPosition(box->documentPosition(to), QTextCursor::KeepAnchor);
            elsewhere.removeSelectedText();
            after.remove(from, to - from);
            caretAfter = {lineBreak + 10 - 40, lineBreak + 20 - 40};
        } else {
            elsewhere.setPosition(box->documentPosition(100));
            elsewhere.insertText(pattern.first(200));
            after.insert(100, pattern.first(200));
            caretAfter = {lineBreak + 10 + 200, lineBreak + 20 + 200};
        }
        elsewhere.endEditBlock();
    } else if (edit == u"backspace") {
        select(lineBreak + 1, lineBreak + 1);
        QTest::keyClick(box, Qt::Key_Backspace);
        after.remove(lineBreak, 1);
        caretAfter = {lineBreak, lineBreak};
    } else if (empties) {
        // The one character of the second block, at kLongest - 30 in the text.
        const int one = kLongest - 30;
        if (edit == u"backspace empties") {
            select(one + 1, one + 1);
            QTest::keyClick(box, Qt::Key_Backspace);
        } else {
            select(one, one);
            QTest::keyClick(box, Qt::Key_Delete);
        }
        after.remove(one, 1);
        caretAfter = {one, one};
    } else if (edit == u"del") {
        select(lineBreak, lineBreak);
        QTest::keyClick(box, Qt::Key_Delete);
        after.remove(lineBreak, 1);
        caretAfter = {lineBreak, lineBreak};
    } else {
        select(from, from);
        const QString typed(60, u'z');
        QTest::keyClicks(box, typed);
        after.insert(from, typed);
        caretAfter = {from + 60, from + 60};
    }
    QCOMPARE(text(), after);
    QVERIFY(blocksSound());
    QCOMPARE(caret(), caretAfter);
    // Typing merges into one change up to the character that passes the bound, which is one
    // change with the split it makes; the rest is a third.
    const int changes = edit == u"typing" ? 3 : 1;
    for (const bool undo : {true, false}) {
        int presses = 0;
        for (QString shown = text(); presses < changes + 2 && shown != (undo ? before : after);
             ++presses) {
            QTest::keyClick(box, Qt::Key_Z,
                            undo ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
            QVERIFY2(text() != shown, undo ? "an Undo changed nothing" : "a Redo changed nothing");
            shown = text();
            QVERIFY(blocksSound());
        }
        QCOMPARE(presses, changes);
        QCOMPARE(text(), undo ? before : after);
    }
}

// With no connection, the change that ended the box in a line break sends nothing: the box is
// left as it was before it (the break taken out, the rest of a paste kept), and the notice under
// it says why. Undo then gives back no lone line break that would send.
void tst_Window::withNoConnectionTheBoxKeepsItsText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("breakInTheMiddle");  // Left, Enter, then Ctrl+End
    QTest::addColumn<QString>("pasted");  // in place of Enter at the end
    QTest::addColumn<QString>("left");

    QTest::newRow("Enter at the end") << u"hi"_s << false << QString() << u"hi"_s;
    QTest::newRow("Enter after a line broken in the middle")
        << u"ab"_s << true << QString() << u"a\r\nb"_s;
    QTest::newRow("Enter in an empty box") << QString() << false << QString() << QString();
    QTest::newRow("a paste ending in a line break")
        << u"say "_s << false << u"one\r\ntwo\r\n"_s << u"say one\r\ntwo"_s;
}

void tst_Window::withNoConnectionTheBoxKeepsItsText()
{
    QFETCH(QString, typed);
    QFETCH(bool, breakInTheMiddle);
    QFETCH(QString, pasted);
    QFETCH(QString, left);
    Window w;
    QVERIFY(w.exposed());
    w->Memo2->setFocus();
    QTest::keyClicks(w->Memo2, typed);
    if (breakInTheMiddle) {
        QTest::keyClick(w->Memo2, Qt::Key_Left);
        QTest::keyClick(w->Memo2, Qt::Key_Return);
        QTest::keyClick(w->Memo2, Qt::Key_End, Qt::ControlModifier);
    }
    if (pasted.isEmpty()) {
        QTest::keyClick(w->Memo2, Qt::Key_Return);
    } else {
        QApplication::clipboard()->setText(pasted);
        w->Memo2->paste();
    }
    QCOMPARE(w->Memo2->text(), left);
    QCOMPARE(w->Memo1->text(), QString());
    QCOMPARE(w->Label2->text(), u"Not sent: not connected"_s);
    QCOMPARE(w.errors.messages, QStringList());

    w->Memo2->undo();
    QVERIFY(!w->Memo2->text().endsWith(u"\r\n"_s));
    QCOMPARE(w->Memo1->text(), QString());
}

// The input box is a text document whose own structure uses U+2029 (paragraphs) and U+FDD0 and
// U+FDD1 (frames): entered as text, each became a line break on the wire, and one at the end of
// a paste sent the box at once.
void tst_Window::enteredCharactersGoOutAsTheirOwnBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed");

    const struct {
        const char *name;
        char16_t c;
    } characters[] = {
        {"U+2028", u'\u2028'},
        {"U+2029", u'\u2029'},
        {"U+FDD0", u'\uFDD0'},
        {"U+FDD1", u'\uFDD1'},
        {"U+00A0", u'\u00A0'},
        {"U+FEFF", u'\uFEFF'},
        // What the box shows in place of the structural ones, entered as itself.
        {"U+FDD2", u'\uFDD2'},
    };
    for (bool typed : {false, true}) {
        const char *how = typed ? "typed" : "pasted";
        for (const auto &c : characters) {
            const QString x(QChar {c.c});
            QTest::addRow("%s %s at the start", how, c.name) << x + u"ab"_s << typed;
            QTest::addRow("%s %s in the middle", how, c.name) << u"a"_s + x + u"b"_s << typed;
            QTest::addRow("%s %s at the end", how, c.name) << u"ab"_s + x << typed;
        }
        QTest::addRow("%s mixed", how) << u"a\u2029b\uFDD0c\uFDD1d\u2029"_s << typed;
    }
}

void tst_Window::enteredCharactersGoOutAsTheirOwnBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, typed);

    Peer peer;
    Window w;
    QVERIFY(w.exposed());
    QVERIFY(w.connectTo(peer));
    int changes = 0;
    w->Memo2->OnChange.bind([&](QObject *o) {
        ++changes;
        w->Memo2Change(o);
    });
    w->Memo2->setFocus();
    if (typed) {
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, w->Memo2, Qt::Key_unknown, QString(c), {});
    } else {
        QApplication::clipboard()->setText(text);
        w->Memo2->paste();
    }
    QCOMPARE(changes, typed ? text.size() : 1);
    QCOMPARE(w->Memo1->text(), QString());  // no line break at the end: nothing sent yet
    QCOMPARE(w->Memo2->text(), text);
    w->Memo2->selectAll();
    w->Memo2->copy();
    QCOMPARE(QApplication::clipboard()->text(), text);

    QTest::mouseClick(w->Button1, Qt::LeftButton);
    const QByteArray bytes = text.toUtf8();
    QCOMPARE(peer.read(bytes.size()).toHex(' '), bytes.toHex(' '));
    QCOMPARE(peer.readFor(50), QByteArray());
    QCOMPARE(w.errors.messages, QStringList());
}

void tst_Window::changeEventFiresOncePerUserEdit()
{
    Window w;
    QVERIFY(w.exposed());
    int changes = 0;
    w->Memo2->OnChange.bind([&](QObject *) { ++changes; });
    QTest::keyClicks(w->Memo2, u"abc"_s);
    QCOMPARE(changes, 3);
    QTest::keyClick(w->Memo2, Qt::Key_Backspace);
    QCOMPARE(changes, 4);
    w->Memo2->undo();
    QCOMPARE(changes, 5);
    w->Memo2->clear();  // the program's change: no event
    QCOMPARE(changes, 5);
}

void tst_Window::tabInTheInputBoxMovesTheFocus()
{
    Window w;
    QVERIFY(w.exposed());
    w->activateWindow();
    w->Memo2->setFocus();
    QTRY_VERIFY(w->Memo2->hasFocus());
    QTest::keyClicks(w->Memo2, u"a"_s);
    QTest::keyClick(w->Memo2, Qt::Key_Tab);
    QCOMPARE(w->Memo2->text(), u"a"_s);
    QTRY_VERIFY(w->Button1->hasFocus());
}

void tst_Window::socketEventsGoOnWhileADialogIsOpen()
{
    Peer peer;
    Window w;
    QVERIFY(w.exposed());
    ModalWatcher modals;
    modals.closeWhen(
        [&] { return w->StatusBar1->Panels(1).text() == u"Connected to 127.0.0.1"_s; });
    w->client1->setPort(peer.port());
    w->ConnecttoServer1->trigger();
    QTimer::singleShot(0, [&] { QVERIFY(peer.accept()); });
    w->HandleSocketError();  // modal: the connect completes while it is up
    QCOMPARE(modals.seen().size(), 1);
    QVERIFY(w->client1->active());
}

void tst_Window::emptyAddressShowsServerNotAvailable()
{
    Window w;
    QVERIFY(w.exposed());
    ModalWatcher modals;
    w->Edit1->clear();
    w->ConnecttoServer1->trigger();
    QVERIFY(modals.waitFor(1));
    const ModalWatcher::Seen &dialog = modals.seen().first();
    QCOMPARE(dialog.objectName, u"MessageDialog"_s);
    QCOMPARE(dialog.text, u"Server Not Available"_s);
    QCOMPARE(dialog.caption, u"tst_window"_s);
    QCOMPARE(dialog.buttons, QStringList {u"OK"_s});
    QVERIFY(!w->client1->active());
}

void tst_Window::changedAddressWhileConnectedShowsTheErrorBox()
{
    Peer peer;
    Window w;
    QVERIFY(w.exposed());
    ModalWatcher modals;
    w->client1->setPort(peer.port());
    w->ConnecttoServer1->trigger();
    QVERIFY(peer.accept());
    QTRY_COMPARE(w->StatusBar1->Panels(1).text(), u"Connected to 127.0.0.1"_s);
    w->Edit1->setText(u"127.0.0.2"_s);
    w->ConnecttoServer1->trigger();
    QVERIFY(modals.waitFor(1));
    const ModalWatcher::Seen &box = modals.seen().first();
    QCOMPARE(box.text, u"Can't change value while socket is active."_s);
    QCOMPARE(box.caption, u"tst_window"_s);
    QVERIFY(box.stopIcon);
    QCOMPARE(box.buttons, QStringList {u"OK"_s});
    QVERIFY(w->client1->active());
}

void tst_Window::receivedMarkupShowsLiterally()
{
    Peer peer;
    Window w;
    QVERIFY(w.exposed());
    w->client1->setPort(peer.port());
    w->ConnecttoServer1->trigger();
    QVERIFY(peer.accept());
    QTRY_VERIFY(w->client1->active());
    QVERIFY(peer.send("<b>x</b> &amp; <img src=x>"));
    QTRY_COMPARE(w->Memo1->text(), u"<b>x</b> &amp; <img src=x>\r\n"_s);
}

QTEST_MAIN(tst_Window)
#include "tst_window.moc"
