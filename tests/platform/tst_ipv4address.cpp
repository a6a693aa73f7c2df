// SPDX-License-Identifier: MIT
// The address box's text as an IPv4 address: what parses, and where a connection goes.
#include "platform/net/ipv4address.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class tst_IPv4Address : public QObject {
    Q_OBJECT

private slots:
    void parseIPv4_data();
    void parseIPv4();
};

void tst_IPv4Address::parseIPv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("address");  // -1: not an address
    QTest::newRow("loopback") << u"127.0.0.1"_s << qint64(0x7f000001);
    QTest::newRow("all ones") << u"255.255.255.255"_s << qint64(0xffffffff);
    QTest::newRow("leading zeros are decimal") << u"010.0.0.1"_s << qint64(0x0a000001);
    QTest::newRow("empty") << QString() << qint64(-1);
    QTest::newRow("blanks") << u"   "_s << qint64(-1);
    QTest::newRow("surrounding blank") << u" 127.0.0.1"_s << qint64(-1);
    QTest::newRow("host name") << u"localhost"_s << qint64(-1);
    QTest::newRow("part above 255") << u"999.1.1.1"_s << qint64(-1);
    QTest::newRow("three parts") << u"1.2.3"_s << qint64(-1);
    QTest::newRow("five parts") << u"1.2.3.4.5"_s << qint64(-1);
    QTest::newRow("empty part") << u"1..3.4"_s << qint64(-1);
    QTest::newRow("four digits") << u"1.2.3.0004"_s << qint64(-1);
    QTest::newRow("non-ASCII digits") << u"١٢٧.0.0.1"_s << qint64(-1);
    QTest::newRow("10,000 characters") << QString(10000, u'1') << qint64(-1);
}

// Each text parses to its address or to nothing, and a connection goes to what it parses to,
// or to 255.255.255.255 when it is not an address.
void tst_IPv4Address::parseIPv4()
{
    QFETCH(QString, text);
    QFETCH(qint64, address);
    const std::optional<quint32> parsed = platform::parseIPv4(text);
    QCOMPARE(parsed.has_value(), address >= 0);
    if (parsed)
        QCOMPARE(qint64(*parsed), address);
    QCOMPARE(qint64(platform::connectAddress(text)), address >= 0 ? address : qint64(0xffffffff));
}

QTEST_GUILESS_MAIN(tst_IPv4Address)
#include "tst_ipv4address.moc"
