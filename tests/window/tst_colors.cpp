// SPDX-License-Identifier: MIT
// The window's colours under the desktop's palette. Its system colours (the window's text, the
// inactive caption's gradient) were fixed values, black and a light blue, so under a dark palette
// the log's and the address box's text was black on a dark ground. Now they follow the palette;
// fixed colours (the input box's navy, a colour the user chose for the chat font) stay, on a
// background that keeps them readable. Readability is measured on the pixels drawn.
#include "platform/color.h"
#include "support/frames.h"
#include "support/peer.h"
#include "support/testwindow.h"

#include <QtTest>

#include <QApplication>
#include <QMap>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(platform::TColor)

using platform::contrastRatio;

namespace {

QPalette schemePalette(QColor window, QColor windowText, QColor base, QColor text, QColor highlight)
{
    QPalette palette(windowText, window, window.lighter(130), window.darker(130),
                     window.darker(110), text, QColor(255, 255, 255), base, window);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, windowText);
    return palette;
}

QPalette named(const QString &name)
{
    if (name == u"dark")
        return schemePalette({49, 54, 59}, {239, 240, 241}, {35, 38, 41}, {239, 240, 241},
                             {61, 174, 233});
    if (name == u"high contrast")
        return schemePalette({0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {255, 255, 0});
    return schemePalette({239, 240, 241}, {35, 38, 41}, {255, 255, 255}, {35, 38, 41},
                         {61, 174, 233});
}

// The contrast of text drawn in `widget`: its commonest colour is the background, the pixel
// furthest from it the text's own colour.
double drawnContrast(QWidget *widget)
{
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QMap<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            ++counts[shot.pixel(x, y)];
    }
    QRgb background = counts.firstKey();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts[background])
            background = it.key();
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(QColor(it.key()), QColor(background)));
    return best;
}

// Sets the application's palette for one test, as a desktop would, and puts it back after.
struct DesktopPalette {
    explicit DesktopPalette(const QPalette &palette)
        : previous(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~DesktopPalette() { QApplication::setPalette(previous); }
    QPalette previous;
};

}  // namespace

class tst_Colors : public QObject {
    Q_OBJECT

private slots:
    void measuresContrastAsWcagDoes();
    void chosenFontColourStaysAndStaysReadable_data();
    void chosenFontColourStaysAndStaysReadable();
    void followsThePaletteWhileRunning();
};

void tst_Colors::measuresContrastAsWcagDoes()
{
    QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(contrastRatio(Qt::white, Qt::black), 21.0);
    QCOMPARE(contrastRatio(QColor(119, 119, 119), Qt::white) > 4.47, true);
    QCOMPARE(contrastRatio(QColor(119, 119, 119), Qt::white) < 4.49, true);
    QCOMPARE(platform::readableBackground(Qt::black, Qt::white), QColor(Qt::white));
    for (const QColor text : {QColor(0, 0, 128), QColor(128, 128, 128), QColor(255, 255, 0)}) {
        for (const QColor ground : {QColor(0, 0, 0), QColor(128, 128, 128), QColor(0, 0, 128)})
            QVERIFY(contrastRatio(text, platform::readableBackground(text, ground)) >= 4.5);
    }
}

void tst_Colors::chosenFontColourStaysAndStaysReadable_data()
{
    QTest::addColumn<QString>("palette");
    QTest::addColumn<platform::TColor>("color");
    for (const QString &palette : {u"light"_s, u"dark"_s, u"high contrast"_s}) {
        const auto row = [&](const char *name, const platform::TColor &color) {
            QTest::addRow("%s, %s", qPrintable(palette), name) << palette << color;
        };
        row("the window's text colour", platform::clWindowText);
        row("black", QColor(0, 0, 0));
        row("navy", platform::clNavy);
        row("gray", QColor(128, 128, 128));
        row("yellow", QColor(255, 255, 0));
        row("white", QColor(255, 255, 255));
    }
}

void tst_Colors::chosenFontColourStaysAndStaysReadable()
{
    QFETCH(QString, palette);
    QFETCH(platform::TColor, color);
    const DesktopPalette desktop(named(palette));
    Peer peer;
    TestWindow w;
    QVERIFY(w.exposed());
    platform::TFont font = w->Memo1->chatFont();
    font.color = color;
    w->Memo1->setChatFont(font);
    QVERIFY(w.connectTo(peer));
    FrameWatch frames(*w->Memo1);
    QVERIFY(peer.send("MMMM WWWW the server's words"));
    QTRY_VERIFY(w->Memo1->text().contains(u"WWWW"_s));
    w->Memo2->setFocus();
    QVERIFY(frames.waitDrawn());

    const QPalette drawn = w->Memo1->palette();
    QCOMPARE(drawn.color(QPalette::Text), color.resolve(named(palette)));
    QVERIFY2(drawnContrast(w->Memo1->viewport()) >= 4.5,
             qPrintable(QStringLiteral("%1:1").arg(drawnContrast(w->Memo1->viewport()))));

    // The input box's navy, on its own ground.
    QTest::keyClicks(w->Memo2, u"WWWW typed"_s);
    QCOMPARE(w->Memo2->palette().color(QPalette::Text), QColor(0, 0, 128));
    QVERIFY2(drawnContrast(w->Memo2->viewport()) >= 4.5,
             qPrintable(QStringLiteral("%1:1").arg(drawnContrast(w->Memo2->viewport()))));
}

void tst_Colors::followsThePaletteWhileRunning()
{
    TestWindow w;
    QVERIFY(w.exposed());
    const QColor lightGround = w->clientArea()->palette().color(QPalette::Window);
    {
        const DesktopPalette desktop(named(u"dark"_s));
        QTRY_COMPARE(w->Memo1->palette().color(QPalette::Text), QColor(239, 240, 241));
        QCOMPARE(w->Edit1->palette().color(QPalette::Text), QColor(239, 240, 241));
        QTRY_VERIFY(contrastRatio(w->Memo2->palette().color(QPalette::Base), QColor(0, 0, 128))
                    >= 4.5);
        const QColor darkGround = w->clientArea()->palette().color(QPalette::Window);
        QVERIFY(contrastRatio(darkGround, QColor(239, 240, 241)) >= 4.5);
        QVERIFY(darkGround.lightness() < lightGround.lightness());
    }
    QTRY_COMPARE(w->clientArea()->palette().color(QPalette::Window), lightGround);
    QCOMPARE(w->Memo2->palette().color(QPalette::Base),
             QApplication::palette().color(QPalette::Base));
}

QTEST_MAIN(tst_Colors)
#include "tst_colors.moc"
