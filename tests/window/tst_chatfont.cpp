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

#include <functional>
#include <memory>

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
    text += u' ' + f.color.name() + u" charset "_qs + QString::number(f.charset);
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

// Every attribute changed from the first use's font, then OK: DejaVu Serif, bold italic, 12
// points, underlined, struck out, in teal.
void chooseEverything(QDialog *d)
{
    clickItem(d, "FaceList", u"DejaVu Serif"_qs);
    clickItem(d, "StyleList", u"Bold Italic"_qs);
    typeSize(d, u"12"_qs);
    click(d, "UnderlineBox");
    click(d, "StrikeOutBox");
    chooseInBox(d, "ColorBox", u"Teal"_qs);
    click(d, "OkButton");
}

}  // namespace

// The Chat Font command and its dialog, driven through the dialog's controls.
class ChatFontTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cancelOnFirstUseGivesTheLogTheDialogsInitialFont();
    void okWithAColourChangesTheLogsTextColour();
    void cancelAfterOkChangesNothing();
    void storesTheCharacterSetOnlyWhenTheFaceOrScriptChanged_data();
    void storesTheCharacterSetOnlyWhenTheFaceOrScriptChanged();
    void keepsAColourTheUserDidNotTouch();
    void okAppliesOnlyTheFaceTheBoxShows_data();
    void okAppliesOnlyTheFaceTheBoxShows();
    void theWindowTextColourIsAnEntryThatKeepsFollowingThePalette();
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
        QVERIFY(dialog && dialog->objectName() == u"FontDialog"_qs);
        ran = true;
        actions(dialog);
        // Whatever failed above, the dialog must not stay open.
        if (dialog->isVisible())
            dialog->reject();
    });
    form()->ChatFont1->trigger();
    QVERIFY(ran);
}

void ChatFontTest::cancelOnFirstUseGivesTheLogTheDialogsInitialFont()
{
    const QRect logGeometry = form()->Memo1->geometry();
    const QFont inputFont = form()->Memo2->font();
    QCOMPARE(form()->Memo1->chatFont().name, u"Verdana"_qs);

    chatFont(cancel);

    const TFont expected {
        u"MS Sans Serif"_qs,      -11, false, false, false, false, platform::clWindowText,
        platform::DEFAULT_CHARSET};
    QCOMPARE(form()->Memo1->chatFont(), expected);
    QCOMPARE(form()->Memo1->geometry(), logGeometry);
    QCOMPARE(form()->Memo2->font(), inputFont);
}

void ChatFontTest::okWithAColourChangesTheLogsTextColour()
{
    chatFont([](QDialog *d) {
        chooseInBox(d, "ColorBox", u"Red"_qs);
        click(d, "OkButton");
    });
    QCOMPARE(form()->Memo1->chatFont().color, QColor(255, 0, 0));
    QCOMPARE(form()->Memo1->chatFont().name, u"MS Sans Serif"_qs);
    QCOMPARE(form()->Memo1->chatFont().charset, int(platform::DEFAULT_CHARSET));
}

void ChatFontTest::cancelAfterOkChangesNothing()
{
    chatFont(chooseEverything);
    const TFont chosen {u"DejaVu Serif"_qs,    -16, true, true, true, true, QColor(0, 128, 128),
                        platform::ANSI_CHARSET};
    QCOMPARE(form()->Memo1->chatFont(), chosen);

    // The dialog starts from its own font, not from the log's.
    form()->Memo1->setChatFont(TFont {u"Verdana"_qs, -12, true});
    chatFont([](QDialog *d) {
        QCOMPARE(control<QLineEdit>(d, "FaceEdit")->text(), u"DejaVu Serif"_qs);
        QCOMPARE(control<QListWidget>(d, "StyleList")->currentItem()->text(), u"Bold Italic"_qs);
        QCOMPARE(control<QComboBox>(d, "SizeBox")->currentText(), u"12"_qs);
        QVERIFY(control<QCheckBox>(d, "UnderlineBox")->isChecked());
        QCOMPARE(control<QComboBox>(d, "ColorBox")->currentText(), u"Teal"_qs);
        // What is chosen before Cancel is dropped.
        clickItem(d, "FaceList", u"DejaVu Sans Mono"_qs);
        chooseInBox(d, "ColorBox", u"Red"_qs);
        click(d, "UnderlineBox");
        click(d, "CancelButton");
    });
    QCOMPARE(form()->Memo1->chatFont(), chosen);
}

void ChatFontTest::storesTheCharacterSetOnlyWhenTheFaceOrScriptChanged_data()
{
    QTest::addColumn<TFont>("start");
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("expected");

    const TFont initial {u"MS Sans Serif"_qs, -11};
    const TFont dejaVu {u"DejaVu Sans"_qs, -11};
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
    form()->FontDialog1->Font = start;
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
    QCOMPARE(form()->FontDialog1->Font.charset, expected);
}

void ChatFontTest::keepsAColourTheUserDidNotTouch()
{
    // Not one of the 16 the box offers.
    const QColor unusual(12, 34, 56);
    form()->FontDialog1->Font.color = unusual;
    chatFont([](QDialog *d) {
        clickItem(d, "StyleList", u"Italic"_qs);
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

    QTest::newRow("an unknown face") << u"Zzz No Such Face"_qs << QString();
    QTest::newRow("the box emptied") << QString() << QString();
    QTest::newRow("the beginning of a face") << u"DejaVu Sans M"_qs << QString();
    QTest::newRow("a whole face") << u"DejaVu Serif"_qs << u"DejaVu Serif"_qs;
    QTest::newRow("a whole face in other case") << u"dejavu serif"_qs << u"DejaVu Serif"_qs;
}

void ChatFontTest::okAppliesOnlyTheFaceTheBoxShows()
{
    QFETCH(QString, typed);
    QFETCH(QString, applied);

    const TFont before = form()->FontDialog1->Font;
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
            clickItem(d, "FaceList", u"DejaVu Sans"_qs);
            QCOMPARE(edit->text(), u"DejaVu Sans"_qs);
            click(d, "OkButton");
            QVERIFY(!d->isVisible());
        }
    });
    const TFont font = form()->Memo1->chatFont();
    QCOMPARE(font.name, applied.isEmpty() ? u"DejaVu Sans"_qs : applied);
    QCOMPARE(font.charset, int(platform::ANSI_CHARSET));
    QCOMPARE(font.height, before.height);
}

void ChatFontTest::theWindowTextColourIsAnEntryThatKeepsFollowingThePalette()
{
    // The dialog starts from the window's text colour, a system colour: choosing it again after
    // another keeps it one, not the value it has under today's palette.
    chatFont([](QDialog *d) {
        QCOMPARE(control<QComboBox>(d, "ColorBox")->currentText(), u"Window Text"_qs);
        chooseInBox(d, "ColorBox", u"Red"_qs);
        chooseInBox(d, "ColorBox", u"Window Text"_qs);
        click(d, "OkButton");
    });
    QCOMPARE(form()->Memo1->chatFont().color, platform::clWindowText);
    QVERIFY(form()->Memo1->chatFont().color.isSystem());
}

namespace {

// The log's text attributes at `offset`, as assistive technology reads them, by name.
QMap<QString, QString> logAttributes(QWidget *log, int offset, int *start, int *end)
{
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(log)->textInterface();
    QMap<QString, QString> attributes;
    for (const QString &pair : text->attributes(offset, start, end).split(u';', Qt::SkipEmptyParts))
        attributes.insert(pair.section(u':', 0, 0), pair.section(u':', 1));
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
    const QString base = attributes.value(u"background-color"_qs);
    QVERIFY2(base.startsWith(u"rgb("_qs), qPrintable(base));
    const QMap<QString, QString> verdana {
        {u"font-family"_qs, u"\"Verdana\""_qs},  {u"font-size"_qs, u"9pt"_qs},
        {u"font-weight"_qs, u"700"_qs},          {u"font-style"_qs, u"normal"_qs},
        {u"text-underline-type"_qs, u"none"_qs}, {u"text-line-through-type"_qs, u"none"_qs},
        {u"color"_qs, u"rgb(0,0,0)"_qs},         {u"background-color"_qs, base}};
    QCOMPARE(attributes, verdana);
    // The end of the text, and the caret (-2), hold the same run.
    QCOMPARE(logAttributes(form()->Memo1, count, &start, &end), verdana);
    QCOMPARE(logAttributes(form()->Memo1, -2, &start, &end), verdana);
    QVERIFY(logAttributes(form()->Memo1, count + 1, &start, &end).isEmpty());
    QCOMPARE(start, -1);

    // Cancel on first use gives the log the dialog's font, 8 point regular.
    chatFont(cancel);
    attributes = logAttributes(form()->Memo1, 0, &start, &end);
    QCOMPARE(attributes.value(u"font-family"_qs), u"\"MS Sans Serif\""_qs);
    QCOMPARE(attributes.value(u"font-size"_qs), u"8pt"_qs);
    QCOMPARE(attributes.value(u"font-weight"_qs), u"400"_qs);

    chatFont(chooseEverything);
    const QMap<QString, QString> chosen {{u"font-family"_qs, u"\"DejaVu Serif\""_qs},
                                         {u"font-size"_qs, u"12pt"_qs},
                                         {u"font-weight"_qs, u"700"_qs},
                                         {u"font-style"_qs, u"italic"_qs},
                                         {u"text-underline-style"_qs, u"solid"_qs},
                                         {u"text-underline-type"_qs, u"single"_qs},
                                         {u"text-line-through-type"_qs, u"single"_qs},
                                         {u"color"_qs, u"rgb(0,128,128)"_qs},
                                         {u"background-color"_qs, base}};
    QCOMPARE(logAttributes(form()->Memo1, 0, &start, &end), chosen);
    QCOMPARE(end, count);

    // A Cancel after OK changes nothing, in what is read as in what is drawn.
    chatFont([](QDialog *d) {
        chooseInBox(d, "ColorBox", u"Red"_qs);
        click(d, "CancelButton");
    });
    QCOMPARE(logAttributes(form()->Memo1, 0, &start, &end), chosen);
}

QTEST_MAIN(ChatFontTest)
#include "tst_chatfont.moc"
