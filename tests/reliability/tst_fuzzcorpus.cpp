// SPDX-License-Identifier: MIT
// The fuzz targets' properties over their seed corpus and over every input a fuzzer once found
// failing (fuzz/regressions/), in the ordinary build: what fuzzing found stays fixed without
// clang.

#include "properties.h"

#include <QDir>
#include <QTest>

namespace {

// Makes one row for each file of the target's two directories, so that a failure names its input,
// as in "corpus/" and the file name. A directory that is missing or empty adds no rows.
void addInputs(const char *target)
{
    QTest::addColumn<QString>("path");
    for (const char *set : {"corpus", "regressions"}) {
        // The macro must be a string literal, as it is joined to the pattern at compile time; for
        // "receive" the first pass reads corpus/receive below it.
        const QDir dir(QStringLiteral(CHATCLIENT_FUZZ_DIR "/%1/%2")
                           .arg(QLatin1StringView(set), QLatin1StringView(target)));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1StringView(set), name)))
                << dir.filePath(name);
    }
}

// Opened without text translation, so the bytes stay exact. A file that cannot be opened gives an
// empty array, just as an empty file does.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class tst_FuzzCorpus : public QObject {
    Q_OBJECT

private slots:
    void receivePath_data() { addInputs("receive"); }
    void receivePath()
    {
        QFETCH(QString, path);
        const QByteArray input = contents(path);
        // An empty result means the properties held; otherwise it is the failure text.
        const QString why = properties::checkReceive(
            reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void addressParser_data() { addInputs("address"); }
    void addressParser()
    {
        QFETCH(QString, path);
        const QByteArray input = contents(path);
        const QString why = properties::checkAddress(
            reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(tst_FuzzCorpus)
#include "tst_fuzzcorpus.moc"
