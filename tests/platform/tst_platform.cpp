// SPDX-License-Identifier: MIT
// The platform layer's rules for titles, error texts, socket errors and the address setting.
#include "platform/application.h"
#include "platform/net/clientsocket.h"
#include "platform/net/socketerror.h"

#include <QtTest>

#include <cerrno>

using namespace Qt::StringLiterals;

// Feeds fixed inputs to the platform functions and compares the whole resulting text or number,
// then sets addresses on a socket that is never opened. Qt Test runs a slot once per row of the
// table built by the slot of the same name ending in _data. The error slots follow a failure along
// its path: errno to number, number to message, message to the text of the box. The slots share no
// state, so their order does not matter.
class tst_Platform : public QObject {
    Q_OBJECT

private slots:
    void applicationTitle_data();
    void applicationTitle();
    void errorBoxText_data();
    void errorBoxText();
    void applicationErrorTextNamesClassModuleAndMessage();
    void socketErrorNumbers_data();
    void socketErrorNumbers();
    void socketApiErrorMessageDropsTrailingPunctuation();
    void socketErrorMessageNamesTheCallWhenThereIsOne();
    void addressChangeIsRefusedOnlyWhileActive();
};

// The directory has to go before the cut at the first dot: "/a.b/CLIENT" gives "CLIENT" and then
// "Client", while cutting first would leave "/a".
void tst_Platform::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << u"/usr/bin/chatclient"_s << u"chatclient"_s;
    QTest::newRow("first character kept, rest lower-cased")
        << u"/opt/ChatClient"_s << u"Chatclient"_s;
    QTest::newRow("everything from the first dot goes") << u"/x/My.Chat.bin"_s << u"My"_s;
    QTest::newRow("a dot in the directory does not count") << u"/a.b/CLIENT"_s << u"Client"_s;
}

void tst_Platform::applicationTitle()
{
    QFETCH(QString, path);
    QTEST(platform::applicationTitle(path), "title");
}

// The rule compares the last character's code with that of the dot, 0x2E. A digit (from 0x30) or a
// letter lies above it and gets a full stop; a quote mark (0x27), a closing parenthesis (0x29) and
// the dot itself do not. Empty text has no last character and must come back unchanged.
void tst_Platform::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("a letter gets a full stop")
        << u"Asynchronous socket error 10061"_s << u"Asynchronous socket error 10061."_s;
    QTest::newRow("a quote mark is below the dot: none added")
        << u"on API 'send'"_s << u"on API 'send'"_s;
    QTest::newRow("a full stop already there") << u"Done."_s << u"Done."_s;
    QTest::newRow("a digit is above the dot") << u"error 5"_s << u"error 5."_s;
    QTest::newRow("a closing parenthesis is below the dot") << u"(x)"_s << u"(x)"_s;
    QTest::newRow("empty stays empty") << QString() << QString();
}

void tst_Platform::errorBoxText()
{
    QFETCH(QString, message);
    QTEST(platform::errorBoxText(message), "text");
}

void tst_Platform::applicationErrorTextNamesClassModuleAndMessage()
{
    const platform::ESocketError error(platform::socketApiErrorMessage(ENOBUFS, "WSAStartup"));
    const QString text = platform::applicationErrorText(error);
    // A pattern is needed because the address differs between builds and runs; eight is the least
    // number of hexadecimal digits, so longer 64-bit addresses match too. The message ends in a
    // quote mark, where errorBoxText would add nothing, yet a full stop is expected here.
    const QRegularExpression form(
        uR"(^Exception ESocketError in module tst_platform at [0-9A-F]{8,}\.\n)"
        uR"(Windows socket error: No buffer space available \(10055\), on API 'WSAStartup'\.$)"_s);
    QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
}

// The numbers are Winsock's, and no fixed offset from errno yields them: on Linux EACCES is 13 and
// becomes 10013, but ECONNREFUSED is 111 and becomes 10061. Each code therefore needs its own
// mapping.
void tst_Platform::socketErrorNumbers_data()
{
    QTest::addColumn<int>("posix");
    QTest::addColumn<int>("number");
    QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK << 10035;
    QTest::newRow("EINPROGRESS") << EINPROGRESS << 10036;
    QTest::newRow("EADDRNOTAVAIL") << EADDRNOTAVAIL << 10049;
    QTest::newRow("ENETUNREACH") << ENETUNREACH << 10051;
    QTest::newRow("ECONNABORTED") << ECONNABORTED << 10053;
    QTest::newRow("ECONNRESET") << ECONNRESET << 10054;
    QTest::newRow("ENOBUFS") << ENOBUFS << 10055;
    QTest::newRow("ENOTCONN") << ENOTCONN << 10057;
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << 10060;
    QTest::newRow("ECONNREFUSED") << ECONNREFUSED << 10061;
    QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << 10065;
    QTest::newRow("EACCES") << EACCES << 10013;
    QTest::newRow("EMFILE") << EMFILE << 10024;
}

void tst_Platform::socketErrorNumbers()
{
    QFETCH(int, posix);
    QTEST(platform::socketErrorNumber(posix), "number");
}

void tst_Platform::socketApiErrorMessageDropsTrailingPunctuation()
{
    QCOMPARE(platform::socketApiErrorMessage(ECONNREFUSED, "connect"),
             u"Windows socket error: Connection refused (10061), on API 'connect'"_s);
    // The reason is followed by the number in parentheses, so a full stop left on it would land in
    // the middle of the message.
    QVERIFY(!platform::socketErrorText(ECONNRESET).endsWith(u'.'));
}

// The box's two texts for a socket's errno: the failed call named, or an error reported later.
void tst_Platform::socketErrorMessageNamesTheCallWhenThereIsOne()
{
    QCOMPARE(platform::socketErrorMessage(ECONNREFUSED, "connect"),
             u"Windows socket error: Connection refused (10061), on API 'connect'"_s);
    // A null call name selects the asynchronous form, which carries the number but not the
    // system's reason. It ends in a digit, so errorBoxText completes it to "Asynchronous socket
    // error 10061."
    QCOMPARE(platform::socketErrorMessage(ECONNREFUSED, nullptr),
             u"Asynchronous socket error 10061"_s);
}

void tst_Platform::addressChangeIsRefusedOnlyWhileActive()
{
    platform::TClientSocket socket;
    socket.setAddress(u"10.0.0.1"_s);
    socket.setAddress(u"10.0.0.2"_s);  // idle: taken
    QCOMPARE(socket.address(), u"10.0.0.2"_s);
    // Letters are used because digits and dots have no case. The stored spelling shows which
    // assignment took effect: "ABC" must survive the later "abc".
    socket.setAddress(u"ABC"_s);
    socket.setAddress(u"abc"_s);  // equal ignoring ASCII case: nothing
    QCOMPARE(socket.address(), u"ABC"_s);
}

QTEST_GUILESS_MAIN(tst_Platform)
#include "tst_platform.moc"
