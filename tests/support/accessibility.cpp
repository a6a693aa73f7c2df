// SPDX-License-Identifier: MIT
#include "support/accessibility.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

// A reference to an accessible object: the bus name of its application and its path.
struct ObjectRef {
    // The order of these two fields is the order on the wire: a D-Bus structure of a string and an
    // object path, as AT-SPI passes references.
    QString service;
    QDBusObjectPath path;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ObjectRef &ref)
{
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order the writer above puts them; qdbus_cast reaches this operator
// through the registered metatype.
const QDBusArgument &operator>>(const QDBusArgument &argument, ObjectRef &ref)
{
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

}  // namespace

// The macro specialises a Qt template, so it has to stand at global scope; that is why the unnamed
// namespace closes before it and opens again after.
Q_DECLARE_METATYPE(ObjectRef)

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
// A bound on the walk, so that a broken tree cannot hang a test.
constexpr int kMaxDepth = 24;

QDBusMessage call(const QDBusConnection &bus, const ObjectRef &ref, const QString &interface,
                  const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(ref.service, ref.path.path(), interface, method);
    message.setArguments(arguments);
    // Blocks for up to 5 seconds. A failure or timeout comes back as an error message, not an
    // exception, so callers check the reply's type before they read its arguments.
    return bus.call(message, QDBus::Block, 5000);
}

// A failed call and an element without children both give an empty list.
QList<ObjectRef> children(const QDBusConnection &bus, const ObjectRef &ref)
{
    const QDBusMessage reply = call(bus, ref, kAccessible, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QList<ObjectRef>>(reply.arguments().first());
}

QString name(const QDBusConnection &bus, const ObjectRef &ref)
{
    // Name is a D-Bus property, so it is read through the Properties interface, and the value
    // arrives wrapped in a variant that has to be unwrapped.
    const QDBusMessage reply = call(bus, ref, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
}

// Copies the subtree under `ref` with blocking calls for role, name and children. An element whose
// role can't be read stays in the tree with an empty role. The application is depth 0, so elements
// at depth 24 are still recorded, but without their children.
AccessibilityBus::Node walk(const QDBusConnection &bus, const ObjectRef &ref, int depth)
{
    AccessibilityBus::Node node;
    const QDBusMessage role = call(bus, ref, kAccessible, QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        node.role = role.arguments().first().toString();
    node.name = name(bus, ref);
    if (depth < kMaxDepth) {
        for (const ObjectRef &child : children(bus, ref))
            node.children.append(walk(bus, child, depth + 1));
    }
    return node;
}

}  // namespace

// Qt keeps connections by name for the whole process, so a random name lets several instances
// coexist. Each early return below leaves m_a11y empty, and running() then reports false.
AccessibilityBus::AccessibilityBus(const XSession &session)
    : m_connectionName(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Both types must be registered before a reply holding them is converted, the list as well as
    // its element.
    qDBusRegisterMetaType<ObjectRef>();
    qDBusRegisterMetaType<QList<ObjectRef>>();
    if (!session.running())
        return;

    m_sessionBus.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
    // One deadline covers both waits: if the daemon takes 3 seconds to print its address, about 7
    // remain for the launcher.
    QDeadlineTimer deadline(10000);
    // Waits for a whole line, so a partly written address is never taken; the daemon's exit ends
    // the wait early.
    while (!m_sessionBus.canReadLine() && !deadline.hasExpired()
           && m_sessionBus.state() != QProcess::NotRunning)
        m_sessionBus.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    const QString sessionAddress = QString::fromUtf8(m_sessionBus.readLine()).trimmed();
    if (sessionAddress.isEmpty())
        return;

    m_environment = session.environment();
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress);
    // Qt's bridge then speaks AT-SPI whatever the desktop's settings say.
    m_environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_launcher.setProcessEnvironment(m_environment);
    // Its buses chatter about activations and limits on every run.
    m_launcher.setStandardOutputFile(QProcess::nullDevice());
    m_launcher.setStandardErrorFile(QProcess::nullDevice());
    m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {});

    const QDBusConnection sessionBus
        = QDBusConnection::connectToBus(sessionAddress, m_connectionName + u"-session"_s);
    QString a11yAddress;
    // The launcher needs time to take its name on the bus, so failed calls are repeated until the
    // deadline.
    while (a11yAddress.isEmpty() && !deadline.hasExpired() && sessionBus.isConnected()) {
        const QDBusMessage reply
            = sessionBus.call(QDBusMessage::createMethodCall(
                                  QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                  QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                              QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            a11yAddress = reply.arguments().first().toString();
        else
            QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus(m_connectionName + u"-session"_s);
    if (a11yAddress.isEmpty())
        return;
    QDBusConnection a11y = QDBusConnection::connectToBus(a11yAddress, m_connectionName);
    if (a11y.isConnected())
        m_a11y = a11y;
}

AccessibilityBus::~AccessibilityBus()
{
    // The stored copy goes first, because Qt closes a connection only when its last reference is
    // gone.
    m_a11y.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
    // Then the launcher ends, which takes its accessibility bus down with it, and the session
    // bus, with which the registry leaves.
}

// The registry's children are the running applications; the first whose name matches is walked.
// The result is a snapshot and doesn't follow later changes in the window.
std::optional<AccessibilityBus::Node> AccessibilityBus::tree(const QString &application) const
{
    if (!m_a11y)
        return std::nullopt;
    const ObjectRef registry {QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(kRoot)};
    for (const ObjectRef &app : children(*m_a11y, registry)) {
        if (name(*m_a11y, app) == application)
            return walk(*m_a11y, app, 0);
    }
    return std::nullopt;
}

// The pointer refers into this tree, so the tree must outlive it.
const AccessibilityBus::Node *AccessibilityBus::Node::find(const QString &wanted) const
{
    if (role == wanted)
        return this;
    for (const Node &child : children) {
        if (const Node *found = child.find(wanted))
            return found;
    }
    return nullptr;
}
