// SPDX-License-Identifier: MIT
#include "support/testwindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

using platform::TFont;

Q_DECLARE_METATYPE(TFont)

namespace platform {
// How QCOMPARE prints a font that differs.
char *toString(const TFont &f)
{
    QString text = f.name + u' ' + QString::number(f.height);
    for (auto [on, name] : {std::pair {f.bold, u" bold"},
                            {f.italic, u" italic"},
                            {f.underline, u" underline"},
                            {f.strikeOut, u" strike-out"}}) {
        if (on)
            text += QStringView(name);
    }
    text += u' ' + f.color.name() + u" charset "_s + QString::number(f.charset);
    return QTest::toString(text);
}
}  // namespace platform

namespace {

// What the user does in the font dialog, and how it is closed.
using Actions = std::function<void(QDialog *)>;

template <class T> T *control(QDialog *dialog, const char *name)
{
    T *found = dialog->findChild<T *>(QLatin1StringView(name));
    if (!found)
        qFatal("the font dialog has no %s", name);
    return found;
}

void clickItem(QDialog *dialog, const char *list, const QString &text)
{
    auto *view = control<QListWidget>(dialog, list);
    const auto items = view->findItems(text, Qt::MatchFixedString);
    QVERIFY2(!items.isEmpty(), qPrintable(text));
    view->scrollToItem(items.first());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualItemRect(items.first()).center());
    QCOMPARE(view->currentItem()->text(), text);
}

// Picks `text` with the keyboard, as a user steps through a drop-down box.
void chooseInBox(QDialog *dialog, const char *box, const QString &text)
{
    auto *combo = control<QComboBox>(dialog, box);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < combo->count() && combo->currentText() != text; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), text);
}

void typeSize(QDialog *dialog, const QString &points)
{
    QLineEdit *edit = control<QComboBox>(dialog, "SizeBox")->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, points);
}

void click(QDialog *dialog, const char *button)
{
    auto *target = control<QAbstractButton>(dialog, button);
    // A check box takes clicks on its box and caption, which sit at its left end.
    const QPoint where = qobject_cast<QCheckBox *>(target) ? QPoint(6, target->height() / 2)
                                                           : target->rect().center();
    QTest::mouseClick(target, Qt::LeftButton, {}, where);
}

const Actions cancel = [](QDialog *d) { click(d, "CancelButton"); };
const Actions ok = [](QDialog *d) { click(d, "OkButton"); };

// What the dialog shows of a font, control by control.
struct Shown {
    QString face;
    QString style;
    QString size;
    bool strikeOut;
    bool underline;
    QString color;
    QString script;
};

Shown shown(QDialog *d)
{
    return {control<QLineEdit>(d, "FaceEdit")->text(),
            control<QListWidget>(d, "StyleList")->currentItem()->text(),
            control<QComboBox>(d, "SizeBox")->currentText(),
            control<QCheckBox>(d, "StrikeOutBox")->isChecked(),
            control<QCheckBox>(d, "UnderlineBox")->isChecked(),
            control<QComboBox>(d, "ColorBox")->currentText(),
            control<QComboBox>(d, "ScriptBox")->currentText()};
}

void compareShown(QDialog *d, const Shown &expected)
{
    const Shown s = shown(d);
    QCOMPARE(s.face, expected.face);
    QCOMPARE(s.style, expected.style);
    QCOMPARE(s.size, expected.size);
    QCOMPARE(s.strikeOut, expected.strikeOut);
    QCOMPARE(s.underline, expected.underline);
    QCOMPARE(s.color, expected.color);
    QCOMPARE(s.script, expected.script);
}

// Every attribute changed from the first use's font, then OK: DejaVu Serif, bold italic, 12
// points, underlined, struck out, in teal.
void chooseEverything(QDialog *d)
{
    clickItem(d, "FaceList", u"DejaVu Serif"_s);
    clickItem(d, "StyleList", u"Bold Italic"_s);
    typeSize(d, u"12"_s);
    click(d, "UnderlineBox");
    click(d, "StrikeOutBox");
    chooseInBox(d, "ColorBox", u"Teal"_s);
    click(d, "OkButton");
}

}  // namespace

Q_DECLARE_METATYPE(Actions)

// The Chat Font command and its dialog, driven through the dialog's controls.
class ChatFontTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cancelAndEscChangeNothing_data();
    void cancelAndEscChangeNothing();
    void okWithAColourChangesTheLogsTextColour();
    void theDialogOpensOnTheLogsFont();
    void storesTheCharacterSetOnlyWhenTheFaceOrScriptChanged_data();
    void storesTheCharacterSetOnlyWhenTheFaceOrScriptChanged();
    void keepsAColourTheUserDidNotTouch();
    void okAppliesOnlyTheFaceTheBoxShows_data();
    void okAppliesOnlyTheFaceTheBoxShows();
    void theWindowTextColourIsAnEntryThatKeepsFollowingThePalette();
    void theSizeBoxStepsFromTheSizeItShows_data();
    void theSizeBoxStepsFromTheSizeItShows();
    void theLogsTextAttributesFollowTheChatFont();

private:
    // Runs the Chat Font command; `actions` act in the dialog while it is open and close it.
    void chatFont(const Actions &actions);
    TForm1 *form() const { return m_window->get(); }

    std::unique_ptr<TestWindow> m_window;
};

void ChatFontTest::init()
{
    m_window = std::make_unique<TestWindow>();
}

void ChatFontTest::cleanup()
{
    m_window.reset();
}

void ChatFontTest::chatFont(const Actions &actions)
{
    bool ran = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog && dialog->objectName() == u"FontDialog"_s);
        ran = true;
        actions(dialog);
        // Whatever failed above, the dialog must not stay open.
        if (dialog->isVisible())
            dialog->reject();
    });
    form()->ChatFont1->trigger();
    QVERIFY(ran);
}

// Cancel used to give the log the dialog's own font: on first use MS Sans Serif 8 point regular
// in place of Verdana 9 point bold. However it is closed without OK, the log stays as it was.
void ChatFontTest::cancelAndEscChangeNothing_data()
{
    QTest::addColumn<bool>("chosenFirst");  // a font chosen with OK before
    QTest::addColumn<Actions>("close");

    const Actions esc = [](QDialog *d) { QTest::keyClick(d->focusWidget(), Qt::Key_Escape); };
    for (bool chosenFirst : {false, true}) {
        const char *when = chosenFirst ? "after OK" : "on first use";
        QTest::addRow("Cancel %s", when) << chosenFirst << cancel;
        QTest::addRow("Esc %s", when) << chosenFirst << esc;
    }
}

void ChatFontTest::cancelAndEscChangeNothing()
{
    QFETCH(bool, chosenFirst);
    QFETCH(Actions, close);

    if (chosenFirst)
        chatFont(chooseEverything);
    const TFont before = form()->Memo1->chatFont();
    QCOMPARE(before.name, chosenFirst ? u"DejaVu Serif"_s : u"Verdana"_s);
    const QRect logGeometry = form()->Memo1->geometry();
    const QFont inputFont = form()->Memo2->font();

    // What is chosen before Cancel is dropped.
    chatFont([&](QDialog *d) {
        clickItem(d, "FaceList", u"DejaVu Sans Mono"_s);
        clickItem(d, "StyleList", u"Regular"_s);
        typeSize(d, u"20"_s);
        click(d, "UnderlineBox");
        chooseInBox(d, "ColorBox", u"Red"_s);
        chooseInBox(d, "ScriptBox", u"Greek"_s);
        close(d);
        QVERIFY(!d->isVisible());
    });
    QCOMPARE(form()->Memo1->chatFont(), before);
    QCOMPARE(form()->Memo1->geometry(), logGeometry);
    QCOMPARE(form()->Memo2->font(), inputFont);
}

void ChatFontTest::okWithAColourChangesTheLogsTextColour()
{
    chatFont([](QDialog *d) {
        chooseInBox(d, "ColorBox", u"Red"_s);
        click(d, "OkButton");
    });
    QCOMPARE(form()->Memo1->chatFont().color, QColor(255, 0, 0));
    QCOMPARE(form()->Memo1->chatFont().name, u"Verdana"_s);
    QCOMPARE(form()->Memo1->chatFont().charset, int(platform::ANSI_CHARSET));
}

// The dialog opened on its own font (MS Sans Serif 8 point, or the last one confirmed in it),
// not on the log's.
void ChatFontTest::theDialogOpensOnTheLogsFont()
{
    chatFont([](QDialog *d) {
        compareShown(
            d, {u"Verdana"_s, u"Bold"_s, u"9"_s, false, false, u"Window Text"_s, u"Western"_s});
        click(d, "OkButton");
    });
    QCOMPARE(form()->Memo1->chatFont().name, u"Verdana"_s);
    QCOMPARE(form()->Memo1->chatFont().height, -12);

    chatFont(chooseEverything);
    const TFont chosen {u"DejaVu Serif"_s,     -16, true, true, true, true, QColor(0, 128, 128),
                        platform::ANSI_CHARSET};
    QCOMPARE(form()->Memo1->chatFont(), chosen);
    chatFont([](QDialog *d) {
        compareShown(
            d, {u"DejaVu Serif"_s, u"Bold Italic"_s, u"12"_s, true, true, u"Teal"_s, u"Western"_s});
        cancel(d);
    });

    // Whatever set the log's font last, the dialog shows it, script included; OK with nothing
    // changed keeps it exactly.
    const TFont greek {u"DejaVu Sans"_s,       -15, false, true, false, false, QColor(128, 0, 0),
                       platform::GREEK_CHARSET};
    form()->Memo1->setChatFont(greek);
    chatFont([](QDialog *d) {
        compareShown(
            d, {u"DejaVu Sans"_s, u"Italic"_s, u"11"_s, false, false, u"Maroon"_s, u"Greek"_s});
        click(d, "OkButton");
    });
    QCOMPARE(form()->Memo1->chatFont(), greek);
}

void ChatFontTest::storesTheCharacterSetOnlyWhenTheFaceOrScriptChanged_data()
{
    QTest::addColumn<TFont>("start");
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("expected");

    const TFont initial {u"MS Sans Serif"_s, -11};
    const TFont dejaVu {u"DejaVu Sans"_s, -11};
    QTest::newRow("nothing changed") << initial << ""
                                     << ""
                                     << "" << int(platform::DEFAULT_CHARSET);
    QTest::newRow("size only") << initial << ""
                               << ""
                               << "14" << int(platform::DEFAULT_CHARSET);
    QTest::newRow("face") << initial << "DejaVu Sans"
                          << ""
                          << "" << int(platform::ANSI_CHARSET);
    QTest::newRow("face and script") << initial << "DejaVu Sans"
                                     << "Greek"
                                     << "" << int(platform::GREEK_CHARSET);
    QTest::newRow("script only") << dejaVu << ""
                                 << "Cyrillic"
                                 << "" << int(platform::RUSSIAN_CHARSET);
    QTest::newRow("same face, size only") << dejaVu << ""
                                          << ""
                                          << "10" << int(platform::DEFAULT_CHARSET);
}

void ChatFontTest::storesTheCharacterSetOnlyWhenTheFaceOrScriptChanged()
{
    QFETCH(TFont, start);
    QFETCH(QString, face);
    QFETCH(QString, script);
    QFETCH(QString, size);
    QFETCH(int, expected);

    start.charset = platform::DEFAULT_CHARSET;
    form()->Memo1->setChatFont(start);
    chatFont([&](QDialog *d) {
        if (!face.isEmpty())
            clickItem(d, "FaceList", face);
        if (!script.isEmpty())
            chooseInBox(d, "ScriptBox", script);
        if (!size.isEmpty())
            typeSize(d, size);
        click(d, "OkButton");
    });
    QCOMPARE(form()->Memo1->chatFont().charset, expected);
}

void ChatFontTest::keepsAColourTheUserDidNotTouch()
{
    // Not one of the 16 the box offers.
    const QColor unusual(12, 34, 56);
    TFont font = form()->Memo1->chatFont();
    font.color = unusual;
    form()->Memo1->setChatFont(font);
    chatFont([](QDialog *d) {
        clickItem(d, "StyleList", u"Italic"_s);
        click(d, "OkButton");
    });
    QCOMPARE(form()->Memo1->chatFont().color, unusual);
    QVERIFY(form()->Memo1->chatFont().italic);
}

// The face box is the user's own text; the list follows it as far as it can. OK used to apply
// the list's face whatever the box showed: an unknown name typed in the box gave the previous
// face, an emptied box the first face of the list, with its script.
void ChatFontTest::okAppliesOnlyTheFaceTheBoxShows_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("applied");  // empty: OK is refused

    QTest::newRow("an unknown face") << u"Zzz No Such Face"_s << QString();
    QTest::newRow("the box emptied") << QString() << QString();
    QTest::newRow("the beginning of a face") << u"DejaVu Sans M"_s << QString();
    QTest::newRow("a whole face") << u"DejaVu Serif"_s << u"DejaVu Serif"_s;
    QTest::newRow("a whole face in other case") << u"dejavu serif"_s << u"DejaVu Serif"_s;
}

void ChatFontTest::okAppliesOnlyTheFaceTheBoxShows()
{
    QFETCH(QString, typed);
    QFETCH(QString, applied);

    const TFont before = form()->Memo1->chatFont();
    chatFont([&](QDialog *d) {
        auto *edit = control<QLineEdit>(d, "FaceEdit");
        edit->setFocus();
        edit->selectAll();
        if (typed.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), typed);
        QCOMPARE(control<QPushButton>(d, "OkButton")->isEnabled(), !applied.isEmpty());
        click(d, "OkButton");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(d->isVisible(), applied.isEmpty());
        if (applied.isEmpty()) {
            // Choosing a face from the list names it in the box, and OK takes it.
            clickItem(d, "FaceList", u"DejaVu Sans"_s);
            QCOMPARE(edit->text(), u"DejaVu Sans"_s);
            click(d, "OkButton");
            QVERIFY(!d->isVisible());
        }
    });
    const TFont font = form()->Memo1->chatFont();
    QCOMPARE(font.name, applied.isEmpty() ? u"DejaVu Sans"_s : applied);
    QCOMPARE(font.charset, int(platform::ANSI_CHARSET));
    QCOMPARE(font.height, before.height);
}

void ChatFontTest::theWindowTextColourIsAnEntryThatKeepsFollowingThePalette()
{
    // The dialog starts from the window's text colour, a system colour: choosing it again after
    // another keeps it one, not the value it has under today's palette.
    chatFont([](QDialog *d) {
        QCOMPARE(control<QComboBox>(d, "ColorBox")->currentText(), u"Window Text"_s);
        chooseInBox(d, "ColorBox", u"Red"_s);
        chooseInBox(d, "ColorBox", u"Window Text"_s);
        click(d, "OkButton");
    });
    QCOMPARE(form()->Memo1->chatFont().color, platform::clWindowText);
    QVERIFY(form()->Memo1->chatFont().color.isSystem());
}

// The arrows stepped through the list from its first entry whatever the box showed (from 8,
// Down gave 7), and a typed "1" was completed to "10".
void ChatFontTest::theSizeBoxStepsFromTheSizeItShows_data()
{
    QTest::addColumn<QString>("typed");  // empty: the log's 9 points, as the dialog opens
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("shown");  // after each key

    using L = QList<int>;
    QTest::newRow("as opened") << QString() << L {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}
                               << QStringList {u"10"_s, u"11"_s, u"10"_s};
    QTest::newRow("typed, in the list") << u"8"_s << L {Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}
                                        << QStringList {u"7"_s, u"8"_s, u"9"_s};
    QTest::newRow("typed, between two")
        << u"13"_s << L {Qt::Key_Up, Qt::Key_Down} << QStringList {u"12"_s, u"14"_s};
    QTest::newRow("typed, past the last")
        << u"100"_s << L {Qt::Key_Down, Qt::Key_Up} << QStringList {u"100"_s, u"72"_s};
    QTest::newRow("one digit") << u"1"_s << L {} << QStringList {};
}

void ChatFontTest::theSizeBoxStepsFromTheSizeItShows()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, shown);

    chatFont([&](QDialog *d) {
        auto *box = control<QComboBox>(d, "SizeBox");
        if (!typed.isEmpty())
            typeSize(d, typed);
        box->setFocus();
        QCOMPARE(box->currentText(), typed.isEmpty() ? u"9"_s : typed);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            QTest::keyClick(box, Qt::Key(keys[i]));
            QCOMPARE(box->currentText(), shown[i]);
            // The list's current entry is the size shown, where the list has it.
            if (box->findText(shown[i]) >= 0)
                QCOMPARE(box->itemText(box->currentIndex()), shown[i]);
        }
        click(d, "OkButton");
    });
    const QString last = shown.isEmpty() ? typed : shown.last();
    QCOMPARE(form()->Memo1->chatFont().height, -int(std::lround(last.toInt() * 96.0 / 72.0)));
}

namespace {

// The log's text attributes at `offset`, as assistive technology reads them, by name; all but
// when the entry arrived, which tst_logtimes checks.
QMap<QString, QString> logAttributes(QWidget *log, int offset, int *start, int *end)
{
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(log)->textInterface();
    QMap<QString, QString> attributes;
    for (const QString &pair : text->attributes(offset, start, end).split(u';', Qt::SkipEmptyParts))
        attributes.insert(pair.section(u':', 0, 0), pair.section(u':', 1));
    attributes.remove(u"arrived"_s);
    return attributes;
}

}  // namespace

// The log answered no text attributes, so a screen reader could not tell its font.
void ChatFontTest::theLogsTextAttributesFollowTheChatFont()
{
    form()->Memo1->appendLine(QByteArrayView("some text"));
    const int count = int(QStringLiteral("some text\n").size());
    int start = -1;
    int end = -1;
    QMap<QString, QString> attributes = logAttributes(form()->Memo1, 3, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, count);
    const QString base = attributes.value(u"background-color"_s);
    QVERIFY2(base.startsWith(u"rgb("_s), qPrintable(base));
    const QMap<QString, QString> verdana {
        {u"font-family"_s, u"\"Verdana\""_s},  {u"font-size"_s, u"9pt"_s},
        {u"font-weight"_s, u"700"_s},          {u"font-style"_s, u"normal"_s},
        {u"text-underline-type"_s, u"none"_s}, {u"text-line-through-type"_s, u"none"_s},
        {u"color"_s, u"rgb(0,0,0)"_s},         {u"background-color"_s, base}};
    QCOMPARE(attributes, verdana);
    // The end of the text, and the caret (-2), hold the same run.
    QCOMPARE(logAttributes(form()->Memo1, count, &start, &end), verdana);
    QCOMPARE(logAttributes(form()->Memo1, -2, &start, &end), verdana);
    QVERIFY(logAttributes(form()->Memo1, count + 1, &start, &end).isEmpty());
    QCOMPARE(start, -1);

    // Cancel changes nothing, in what is read as in what is drawn.
    chatFont([](QDialog *d) {
        clickItem(d, "StyleList", u"Regular"_s);
        click(d, "CancelButton");
    });
    QCOMPARE(logAttributes(form()->Memo1, 0, &start, &end), verdana);

    chatFont(chooseEverything);
    const QMap<QString, QString> chosen {{u"font-family"_s, u"\"DejaVu Serif\""_s},
                                         {u"font-size"_s, u"12pt"_s},
                                         {u"font-weight"_s, u"700"_s},
                                         {u"font-style"_s, u"italic"_s},
                                         {u"text-underline-style"_s, u"solid"_s},
                                         {u"text-underline-type"_s, u"single"_s},
                                         {u"text-line-through-type"_s, u"single"_s},
                                         {u"color"_s, u"rgb(0,128,128)"_s},
                                         {u"background-color"_s, base}};
    QCOMPARE(logAttributes(form()->Memo1, 0, &start, &end), chosen);
    QCOMPARE(end, count);

    // Nor after OK.
    chatFont([](QDialog *d) {
        chooseInBox(d, "ColorBox", u"Red"_s);
        click(d, "CancelButton");
    });
    QCOMPARE(logAttributes(form()->Memo1, 0, &start, &end), chosen);
}

QTEST_MAIN(ChatFontTest)
#include "tst_chatfont.moc"
