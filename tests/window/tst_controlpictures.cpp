// SPDX-License-Identifier: MIT
// Control characters from the server show in the log as their Control Pictures symbols, and each
// symbol must be drawn, not stood in for by the box a font draws for a missing glyph: with none
// of the fonts on the system carrying U+2400-U+2421, NUL, ESC, BEL and DEL all looked the same.
// The C1 controls (U+0080-U+009F), which have no pictures, and the explicit bidi formatting
// characters (U+202A-U+202E, U+2066-U+2069) show as framed abbreviations the log draws itself:
// the C1 controls were blank boxes, all alike, and the bidi ones were invisible and reordered
// the text after them. Each comes from a real server; the log's pixels are compared under
// several chat fonts.
#include "support/frames.h"
#include "support/peer.h"
#include "support/testwindow.h"

#include <QtTest>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QRegularExpression>

Q_DECLARE_METATYPE(platform::TFont)

#include <map>

using namespace Qt::StringLiterals;

namespace {

// What the server sends and the log shows as a symbol: the C0 controls but TAB, LF and CR, and
// DEL, as their Control Pictures (the decoder's), then the C1 controls and the bidi formatting
// characters as they are (the log draws them).
QList<std::pair<QByteArray, QString>> symbols()
{
    QList<std::pair<QByteArray, QString>> all;
    for (int c = 0; c < 0x20; ++c) {
        if (c != '\t' && c != '\n' && c != '\r')
            all.append({QByteArray(1, char(c)), QString(QChar(0x2400 + c))});
    }
    all.append({QByteArray(1, char(0x7f)), QString(QChar(0x2421))});
    QList<char16_t> drawn;
    for (char16_t c = 0x80; c <= 0x9f; ++c)
        drawn.append(c);
    for (char16_t c = 0x202a; c <= 0x202e; ++c)
        drawn.append(c);
    for (char16_t c = 0x2066; c <= 0x2069; ++c)
        drawn.append(c);
    for (const char16_t c : drawn)
        all.append({QString(QChar(c)).toUtf8(), QString(QChar(c))});
    return all;
}

// The log's first line as drawn: its pixels cropped to where they differ from the background.
// An empty image when nothing is drawn.
QImage ink(TForm1 &form)
{
    const QImage shot
        = form.Memo1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = shot.pixel(shot.width() - 1, shot.height() - 1);
    QRect box;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (shot.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box.isEmpty() ? QImage() : shot.copy(box);
}

// The families of the fonts with Control Pictures that the system has, among Symbola, FreeFont
// and Noto Sans Symbols 2.
QStringList pictureFamilies()
{
    static const QRegularExpression families(
        u"^(Symbola|Free(Sans|Serif|Mono)|Noto Sans Symbols2)$"_s);
    QStringList found = QFontDatabase::families().filter(families);
    found.sort();
    return found;
}

}  // namespace

class tst_ControlPictures : public QObject {
    Q_OBJECT

private slots:
    void eachSymbolIsDrawnDistinctly_data();
    void eachSymbolIsDrawnDistinctly();
};

void tst_ControlPictures::eachSymbolIsDrawnDistinctly_data()
{
    QTest::addColumn<platform::TFont>("font");
    QTest::newRow("the log's own font") << platform::TFont {};
    QTest::newRow("the font dialog's first font")
        << platform::TFont {.name = u"MS Sans Serif"_s, .height = -11};
    QTest::newRow("a serif face") << platform::TFont {.name = u"DejaVu Serif"_s, .height = -12};
    QTest::newRow("a fixed-pitch face, large")
        << platform::TFont {.name = u"DejaVu Sans Mono"_s, .height = -20, .italic = true};
}

void tst_ControlPictures::eachSymbolIsDrawnDistinctly()
{
    QFETCH(platform::TFont, font);
    Peer peer;
    TestWindow form;
    QVERIFY(form.exposed());
    if (!font.name.isEmpty())
        form->Memo1->setChatFont(font);
    // The run is for one of the fonts the package may get its symbols from
    // (CHATCLIENT_SYMBOL_FONT, a pattern of its families), and the system has no other. The
    // package needs any one of them, so a machine may lack this one: its files
    // (CHATCLIENT_SYMBOL_FONT_FILES, a folder and a pattern of names) say whether the run has
    // nothing to check or hides what is there.
    if (const QString expected = qEnvironmentVariable("CHATCLIENT_SYMBOL_FONT");
        !expected.isEmpty()) {
        const QStringList families = pictureFamilies();
        const QFileInfo files(qEnvironmentVariable("CHATCLIENT_SYMBOL_FONT_FILES"));
        if (families.isEmpty() && !files.filePath().isEmpty()
            && QDir(files.path(), files.fileName(), QDir::Name, QDir::Files).isEmpty())
            QSKIP(qPrintable(u"not installed: "_s + files.filePath()));
        QVERIFY2(!families.isEmpty() && families.filter(QRegularExpression(expected)) == families,
                 qPrintable(u"fonts with Control Pictures: \""_s + families.join(u"\", \""_s)
                            + u"\", where only \""_s + expected + u"\" should be"_s));
    }
    form->Memo2->setFocus();  // no caret in the log
    QVERIFY(form.connectTo(peer));
    FrameWatch frames(*form->Memo1);

    const auto receive = [&](const QByteArray &bytes, const QString &shown) {
        form->Memo1->clear();
        if (!peer.send(bytes))
            return QImage();
        if (!QTest::qWaitFor([&] { return form->Memo1->text() == shown + u"\r\n"_s; }))
            return QImage();
        if (!frames.waitDrawn())
            return QImage();
        return ink(*form);
    };

    // The box drawn for a code point no font has.
    const QImage missing = receive("\xf4\x8f\xbf\xbd", QString::fromUcs4(U"\U0010FFFD"));
    QVERIFY(!missing.isNull());
    const QString folder = QDir::currentPath() + u"/controlpictures-"_s
        + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    QDir().mkpath(folder);

    std::map<QString, QImage> drawn;
    int pictureHeight = 0;  // the tallest of the C0 controls' pictures
    for (const auto &[bytes, symbol] : symbols()) {
        const QImage image = receive(bytes, symbol);
        const char16_t code = symbol.at(0).unicode();
        image.save(folder + QStringLiteral("/%1.png").arg(int(code), 4, 16, QLatin1Char('0')));
        const QString what = QStringLiteral("U+%1").arg(int(code), 4, 16, QLatin1Char('0'));
        QVERIFY2(!image.isNull(), qPrintable(what + u" drew nothing"_s));
        QVERIFY2(image != missing, qPrintable(what + u" drew the missing-glyph box"_s));
        // A symbol is the control's short name in a frame: its letters read once the frame is
        // about 16 pixels tall, and at the size of 9-point text (13 pixels) they run together.
        QVERIFY2(image.height() >= 16,
                 qPrintable(what + QStringLiteral(" is %1 px tall").arg(image.height())));
        // The abbreviations the log draws are no smaller than the pictures.
        if (code >= 0x2400)
            pictureHeight = std::max(pictureHeight, image.height());
        else
            QVERIFY2(image.height() >= pictureHeight,
                     qPrintable(what
                                + QStringLiteral(" is %1 px tall, a picture %2")
                                      .arg(image.height())
                                      .arg(pictureHeight)));
        for (const auto &[other, otherImage] : drawn) {
            QVERIFY2(image != otherImage,
                     qPrintable(what + u" looks like U+"_s
                                + QString::number(other.at(0).unicode(), 16)));
        }
        drawn[symbol] = image;

        // Assistive technology reads the character itself.
        QAccessibleInterface *log = QAccessible::queryAccessibleInterface(form->Memo1);
        QVERIFY(log && log->textInterface());
        QCOMPARE(log->textInterface()->text(0, 1), symbol);
    }
}

QTEST_MAIN(tst_ControlPictures)
#include "tst_controlpictures.moc"
