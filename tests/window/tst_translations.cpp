// SPDX-License-Identifier: MIT
#include "platform/application.h"
#include "window/client1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The texts of the menu that `widget` opens on a right click (without their shortcuts), with
// the menu closed again.
QStringList contextMenuTexts(QWidget *widget)
{
    QStringList texts;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                texts.append(action->text().section(u'\t', 0, 0));
        }
        menu->close();
    });
    poll.start(10);
    QWidget *target = widget;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        target = area->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &event);
    // Qt's text boxes pop their menu up and return; the log runs its menu to the end.
    if (!QTest::qWaitFor([&] { return !poll.isActive(); }, 2000))
        qWarning("no menu opened");
    return texts;
}

// Every text the user reads in a dialog: labels, group box titles and buttons.
QStringList dialogTexts(QDialog *dialog)
{
    QStringList texts {dialog->windowTitle()};
    for (auto *label : dialog->findChildren<QLabel *>())
        texts.append(label->text());
    for (auto *box : dialog->findChildren<QGroupBox *>())
        texts.append(box->title());
    for (auto *button : dialog->findChildren<QAbstractButton *>())
        texts.append(button->text());
    return texts;
}

}  // namespace

// A German user's session (LANG=de_DE.UTF-8, set before the application object is made): Qt's
// own texts and the font dialog's labels, which it shares with Qt's font dialog, read in
// German; the program's own texts stay as they are.
class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    void textBoxMenusFollowTheUsersLanguage_data();
    void textBoxMenusFollowTheUsersLanguage();
    void fontDialogReadsInTheUsersLanguage();
    void programsOwnTextsStay();
};

void TranslationsTest::textBoxMenusFollowTheUsersLanguage_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("input box") << u"Memo2"_s
                               << QStringList {u"&Rückgängig"_s, u"Einf&ügen"_s,
                                               u"Alles auswählen"_s};
    QTest::newRow("address box") << u"Edit1"_s
                                 << QStringList {u"&Rückgängig"_s, u"&Kopieren"_s,
                                                 u"Alles auswählen"_s};
    QTest::newRow("chat log") << u"Memo1"_s << QStringList {u"&Kopieren"_s, u"Alles auswählen"_s};
}

void TranslationsTest::textBoxMenusFollowTheUsersLanguage()
{
    QFETCH(QString, control);
    QFETCH(QStringList, expected);
    auto *widget = Form1->findChild<QWidget *>(control);
    QVERIFY(widget);
    const QStringList texts = contextMenuTexts(widget);
    for (const QString &text : expected)
        QVERIFY2(texts.contains(text), qPrintable(texts.join(u" | ")));
}

void TranslationsTest::fontDialogReadsInTheUsersLanguage()
{
    QStringList texts;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        texts = dialogTexts(dialog);
        dialog->reject();
    });
    Form1->ChatFont1->trigger();

    // Qt's German for the texts its own font dialog has, and for the standard buttons.
    for (const QString &text :
         {u"&Schriftart:"_s, u"Schrifts&til:"_s, u"&Größe:"_s, u"&Schriftsystem:"_s, u"Effekte"_s,
          u"Beispiel"_s, u"Durch&gestrichen"_s, u"&Unterstrichen"_s}) {
        QVERIFY2(texts.contains(text), qPrintable(text + u" in: "_s + texts.join(u" | ")));
    }
    QVERIFY2(texts.filter(u"Abbrechen"_s).size() == 1, qPrintable(texts.join(u" | ")));
}

void TranslationsTest::programsOwnTextsStay()
{
    QCOMPARE(Form1->windowTitle(), u"CLIENT"_s);
    QCOMPARE(Form1->Client2->title(), u"C&lient"_s);
    QCOMPARE(Form1->ConnecttoServer1->text(), u"&Connect to Server"_s);
    QCOMPARE(Form1->GroupBox1->title(), u"Server Details"_s);
    QCOMPARE(Form1->StatusBar1->Panels(1).text(), u"Disconnected"_s);
}

int main(int argc, char *argv[])
{
    // The language a German desktop session gives its programs. Qt reads it from the
    // environment, so the system needs no German locale installed for this.
    qputenv("LANG", "de_DE.UTF-8");
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        qunsetenv(name);
    platform::TApplication Application(argc, argv);
    Application.Initialize();
    Application.CreateForm(Form1);
    if (!Form1)
        return 1;
    TranslationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translations.moc"
