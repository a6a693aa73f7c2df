// SPDX-License-Identifier: MIT
#include "platform/atspibridge.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace platform {
namespace {

Q_LOGGING_CATEGORY(lcBridge, "chatclient.accessibility.bridge", QtWarningMsg)

// Where Qt's bridge puts the program's accessible objects on the accessibility bus: each under
// the prefix by its QAccessible::uniqueId, the application as "root".
constexpr QLatin1StringView kAccessiblePath("/org/a11y/atspi/accessible");
constexpr QLatin1StringView kRootPath("/org/a11y/atspi/accessible/root");
constexpr QLatin1StringView kNullPath("/org/a11y/atspi/null");
// The name Qt's bridge gives its connection to the accessibility bus.
constexpr QLatin1StringView kBusName("a11y");

constexpr QLatin1StringView kComponent("org.a11y.atspi.Component");
constexpr QLatin1StringView kText("org.a11y.atspi.Text");

// AT-SPI's coordinate types and clip types.
enum CoordType : uint { Screen = 0, Window = 1, Parent = 2 };
enum ClipType : uint { ClipNone = 0, ClipMin = 1, ClipMax = 2, ClipBoth = 3 };

// The most characters taken for those shown on screen: more than a screen shows.
constexpr int kMostShownCharacters = 1 << 16;
// How many characters at each end of a long range GetRangeExtents takes the boxes of.
constexpr int kRangeEnds = 64;

// An accessible object as the bus names it: (so), the connection's name and the object's path.
struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ObjectReference &reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ObjectReference &reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

// One range of GetBoundedRanges: (iisv), its start and end, its text and a value no caller
// reads.
struct BoundedRange {
    int start = 0;
    int end = 0;
    QString text;
    QDBusVariant value {QVariant(QString())};
};

QDBusArgument &operator<<(QDBusArgument &argument, const BoundedRange &range)
{
    argument.beginStructure();
    argument << range.start << range.end << range.text << range.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, BoundedRange &range)
{
    argument.beginStructure();
    argument >> range.start >> range.end >> range.text >> range.value;
    argument.endStructure();
    return argument;
}

using Attributes = QMap<QString, QString>;

// What the running Qt's bridge answers wrongly, found by asking it (see findFaults()).
struct Faults {
    // Places in Qt's logical pixels, which a scale factor makes other than the screen's.
    bool places = false;
    // GetBoundedRanges with no range, or no answer at all.
    bool boundedRanges = false;
    // A text attribute of a key Qt does not know left out.
    bool attributes = false;
    // GetRangeExtents reading the box of every character in the range.
    bool rangeCost = false;

    bool any() const { return places || boundedRanges || attributes || rangeCost; }
};

// Turns Qt's logical pixels on one screen into the screen's own. Qt keeps a screen's top left
// corner where it is and scales everything on the screen about it.
class ScreenScale {
public:
    explicit ScreenScale(const QScreen *screen)
        : m_origin(screen ? screen->geometry().topLeft() : QPoint())
        , m_ratio(screen ? screen->devicePixelRatio() : 1.0)
    {}

    QRect toScreen(const QRect &rect) const
    {
        if (rect.isNull())
            return rect;
        const QPoint topLeft = toScreen(rect.topLeft());
        const QPoint end = toScreen(rect.topLeft() + QPoint(rect.width(), rect.height()));
        return QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
    }

    QPoint fromScreen(QPoint point) const
    {
        const QPoint d = point - m_origin;
        return m_origin
            + QPoint(int(std::floor(d.x() / m_ratio)), int(std::floor(d.y() / m_ratio)));
    }

private:
    QPoint toScreen(QPoint point) const
    {
        const QPoint d = point - m_origin;
        return m_origin
            + QPoint(int(std::lround(d.x() * m_ratio)), int(std::lround(d.y() * m_ratio)));
    }

    QPoint m_origin;
    qreal m_ratio;
};

// The scale of the screen `object` is shown on.
ScreenScale scaleOf(QAccessibleInterface *object)
{
    const QScreen *screen = nullptr;
    if (QWindow *window = object->window())
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::screenAt(object->rect().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return ScreenScale(screen);
}

// The object's rectangle in screen pixels.
QRect screenRect(QAccessibleInterface *object)
{
    return scaleOf(object).toScreen(object->rect());
}

// The window an object's window coordinates are taken from, as Qt's bridge takes it: the
// nearest dialog or window the object is in, or the object itself.
QAccessibleInterface *windowOf(QAccessibleInterface *object)
{
    for (QAccessibleInterface *a = object; a; a = a->parent()) {
        if (a->role() == QAccessible::Dialog || a->role() == QAccessible::Window)
            return a;
    }
    return nullptr;
}

// The top left corner, in screen pixels, of what coordinates of `type` are taken from for
// `object`; nothing for a type AT-SPI does not have.
std::optional<QPoint> originOf(QAccessibleInterface *object, uint type)
{
    QAccessibleInterface *reference = nullptr;
    switch (type) {
    case Screen:
        return QPoint();
    case Window:
        reference = windowOf(object);
        break;
    case Parent:
        reference = object->parent();
        break;
    default:
        return std::nullopt;
    }
    return reference ? screenRect(reference).topLeft() : QPoint();
}

// One call to the program's accessible objects, answered here.
class Call {
public:
    Call(const QDBusMessage &message, const QDBusConnection &connection,
         QAccessibleInterface *object, const Faults &faults)
        : m_message(message)
        , m_connection(connection)
        , m_object(object)
        , m_faults(faults)
        , m_scale(scaleOf(object))
    {}

    // Answers the call if it is one the running Qt's bridge answers wrongly; false if it is
    // not.
    bool answer()
    {
        const QString interface = m_message.interface();
        const QString member = m_message.member();
        if (interface == kComponent && m_faults.places)
            return component(member);
        if (interface == kText && m_object->textInterface())
            return text(member);
        return false;
    }

private:
    bool component(const QString &member)
    {
        if (member == u"GetExtents") {
            if (!takes("u"))
                return true;
            if (const auto rect = extents(screenRect(m_object), argument(0)))
                reply({QVariant::fromValue(*rect)});
            return true;
        }
        if (member == u"GetPosition") {
            if (!takes("u"))
                return true;
            if (const auto rect = extents(screenRect(m_object), argument(0)))
                reply({rect->x(), rect->y()});
            return true;
        }
        if (member == u"GetSize") {
            if (!takes(""))
                return true;
            const QRect rect = screenRect(m_object);
            reply({rect.width(), rect.height()});
            return true;
        }
        if (member == u"Contains") {
            if (!takes("iiu"))
                return true;
            if (const auto rect = extents(screenRect(m_object), argument(2)))
                reply({rect->contains(argument(0), argument(1))});
            return true;
        }
        if (member == u"GetAccessibleAtPoint") {
            if (!takes("iiu"))
                return true;
            const auto at = point(2);
            if (!at)
                return true;
            QAccessibleInterface *found = nullptr;
            for (QAccessibleInterface *child = m_object->childAt(at->x(), at->y()); child;
                 child = child->childAt(at->x(), at->y()))
                found = child;
            reply({QVariant::fromValue(
                ObjectReference {m_connection.baseService(), QDBusObjectPath(pathOf(found))})});
            return true;
        }
        return false;
    }

    bool text(const QString &member)
    {
        QAccessibleTextInterface *text = m_object->textInterface();
        if (member == u"GetCharacterExtents" && m_faults.places) {
            if (!takes("iu"))
                return true;
            const QRect box = m_scale.toScreen(text->characterRect(argument(0)));
            if (const auto rect = extents(box, argument(1)))
                reply({rect->x(), rect->y(), rect->width(), rect->height()});
            return true;
        }
        if (member == u"GetRangeExtents" && (m_faults.places || m_faults.rangeCost)) {
            if (!takes("iiu"))
                return true;
            const int start = std::max(0, argument(0));
            const int count = text->characterCount();
            const int end = argument(1) < 0 ? count : std::min(argument(1), count);
            if (end <= start) {
                if (originOf(m_object, argument(2)))
                    reply({-1, -1, 0, 0});
                else
                    invalid();
                return true;
            }
            if (const auto rect = extents(m_scale.toScreen(rangeBox(start, end)), argument(2)))
                reply({rect->x(), rect->y(), rect->width(), rect->height()});
            return true;
        }
        if (member == u"GetOffsetAtPoint" && m_faults.places) {
            if (!takes("iiu"))
                return true;
            if (const auto at = point(2))
                reply({text->offsetAtPoint(*at)});
            return true;
        }
        if (member == u"GetBoundedRanges" && m_faults.boundedRanges) {
            if (!takes("iiiiuuu"))
                return true;
            const QRect box(argument(0), argument(1), argument(2), argument(3));
            if (!originOf(m_object, argument(4))) {
                invalid();
                return true;
            }
            reply({QVariant::fromValue(boundedRanges(box, argument(4), argument(5), argument(6)))});
            return true;
        }
        if ((member == u"GetAttributes" || member == u"GetAttributeRun") && m_faults.attributes) {
            if (!takes(member == u"GetAttributes" ? "i" : "ib"))
                return true;
            int start = -1;
            int end = -1;
            const Attributes set = attributes(text->attributes(argument(0), &start, &end));
            reply({QVariant::fromValue(set), start, end});
            return true;
        }
        if (member == u"GetAttributeValue" && m_faults.attributes) {
            if (!takes("is"))
                return true;
            int start = -1;
            int end = -1;
            const Attributes set = attributes(text->attributes(argument(0), &start, &end));
            reply({set.value(m_message.arguments().at(1).toString())});
            return true;
        }
        return false;
    }

    // The ranges of text within `box` (in coordinates of `type`), as the text shows it: each a
    // run of characters on one line whose boxes are inside it, by the clip types. A clip type
    // names the edges that cut off a character they cross (a character partly inside is inside
    // by the others).
    QList<BoundedRange> boundedRanges(const QRect &box, uint type, uint xClip, uint yClip) const
    {
        QList<BoundedRange> ranges;
        QAccessibleTextInterface *text = m_object->textInterface();
        const QRect shown = extents(screenRect(m_object), type).value_or(QRect()) & box;
        if (shown.isEmpty())
            return ranges;
        const auto [first, last] = charactersIn(
            QRect(*logical(shown.topLeft(), type), *logical(shown.bottomRight(), type)));
        auto inside = [&](const QRect &r) {
            if (r.isNull())
                return false;
            return across(r.x(), r.width(), box.x(), box.width(), xClip)
                && across(r.y(), r.height(), box.y(), box.height(), yClip);
        };
        QRect previous;
        bool open = false;
        for (int i = first; i >= 0 && i < last; ++i) {
            const QRect r = extents(m_scale.toScreen(text->characterRect(i)), type).value();
            const bool in = inside(r);
            const bool sameLine = open && r.y() < previous.y() + previous.height()
                && previous.y() < r.y() + r.height();
            if (in && sameLine) {
                ranges.back().end = i + 1;
            } else if (in) {
                BoundedRange range;
                range.start = i;
                range.end = i + 1;
                ranges.append(range);
            }
            open = in;
            previous = r;
        }
        for (BoundedRange &range : ranges)
            range.text = text->text(range.start, range.end);
        return ranges;
    }

    // The characters shown in `area` (in Qt's logical pixels) and maybe a few more: from the
    // start of the line of the first one found from its corners inward to the end of the last
    // one's line, at most kMostShownCharacters; [-1, -1) where none is.
    std::pair<int, int> charactersIn(const QRect &area) const
    {
        QAccessibleTextInterface *text = m_object->textInterface();
        const QPoint corners[]
            = {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()};
        int first = -1;
        int last = -1;
        for (int i = 0; i < 4; ++i) {
            const QPoint from = corners[i];
            const QPoint to = corners[3 - i];
            for (int step = 0; step <= 32; ++step) {
                const int offset = text->offsetAtPoint(from + (to - from) * step / 32);
                if (offset >= 0) {
                    first = first < 0 ? offset : std::min(first, offset);
                    last = std::max(last, offset);
                    break;
                }
            }
        }
        if (first < 0)
            return {-1, -1};
        int start = -1;
        int end = -1;
        text->textAtOffset(first, QAccessible::LineBoundary, &start, &end);
        if (start >= 0)
            first = std::min(first, start);
        text->textAtOffset(last, QAccessible::LineBoundary, &start, &end);
        last = std::max(last + 1, end);
        return {first, std::min({last, text->characterCount(), first + kMostShownCharacters})};
    }

    // The box around the characters from `start` to `end`, in Qt's logical pixels. The box of
    // each character of a short range; of a long one, which a screen reader may ask for the
    // whole log with, the boxes of its first and last kRangeEnds characters and of those of it
    // on screen, so that the call costs what a screen shows, not what the log holds.
    QRect rangeBox(int start, int end) const
    {
        QAccessibleTextInterface *text = m_object->textInterface();
        QRect box;
        auto add = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                box |= text->characterRect(i);
        };
        if (end - start <= 2 * kRangeEnds) {
            add(start, end);
            return box;
        }
        add(start, start + kRangeEnds);
        add(end - kRangeEnds, end);
        const auto [first, last] = charactersIn(m_object->rect());
        if (first >= 0)
            add(std::max(start + kRangeEnds, first), std::min(end - kRangeEnds, last));
        return box;
    }

    // Whether a character's extent [at, at + size) is inside the box's [from, from + length)
    // on one axis, by the clip type.
    static bool across(int at, int size, int from, int length, uint clip)
    {
        const int end = at + std::max(size, 0);
        const int boxEnd = from + length;
        if (size <= 0 ? (at < from || at >= boxEnd) : (end <= from || at >= boxEnd))
            return false;
        const bool cutAtMin = clip == ClipMin || clip == ClipBoth;
        const bool cutAtMax = clip == ClipMax || clip == ClipBoth;
        return (!cutAtMin || at >= from) && (!cutAtMax || end <= boxEnd);
    }

    // An object's path, as Qt's bridge makes it.
    static QString pathOf(QAccessibleInterface *object)
    {
        if (!object || !object->isValid())
            return kNullPath;
        if (object->role() == QAccessible::Application)
            return kRootPath;
        return QString(kAccessiblePath) + u'/' + QString::number(QAccessible::uniqueId(object));
    }

    // The rectangle `screen` (in screen pixels) in coordinates of `type`, or nothing, and an
    // error sent, for a type AT-SPI does not have.
    std::optional<QRect> extents(const QRect &screen, uint type) const
    {
        const auto origin = originOf(m_object, type);
        if (!origin) {
            invalid();
            return std::nullopt;
        }
        return screen.isNull() ? screen : screen.translated(-*origin);
    }

    // The point the call's arguments 0 and 1 name in coordinates of the type at `typeAt`, in
    // Qt's logical pixels.
    std::optional<QPoint> point(int typeAt) const
    {
        const auto p = logical(QPoint(argument(0), argument(1)), argument(typeAt));
        if (!p)
            invalid();
        return p;
    }

    std::optional<QPoint> logical(QPoint point, uint type) const
    {
        const auto origin = originOf(m_object, type);
        if (!origin)
            return std::nullopt;
        return m_scale.fromScreen(point + *origin);
    }

    // The text attributes, in AT-SPI's keys, from the ones Qt's text interfaces give
    // (IAccessible2's). Every key without an AT-SPI form of its own is passed on as it is.
    static Attributes attributes(const QString &joined)
    {
        Attributes set;
        for (const QString &pair : joined.split(u';', Qt::SkipEmptyParts)) {
            const qsizetype colon = pair.indexOf(u':');
            if (colon <= 0)
                continue;
            QString name = pair.left(colon).trimmed();
            QString value = pair.mid(colon + 1);
            auto colour = [](const QString &rgb) {
                return rgb.startsWith(u"rgb(") && rgb.endsWith(u')') ? rgb.mid(4, rgb.size() - 5)
                                                                     : rgb;
            };
            auto oneOf = [&](std::initializer_list<const char16_t *> values) {
                for (const char16_t *v : values) {
                    if (value == QStringView(v))
                        return;
                }
                value.clear();
            };
            if (name == u"background-color") {
                name = u"bg-color"_s;
                value = colour(value);
            } else if (name == u"color") {
                name = u"fg-color"_s;
                value = colour(value);
            } else if (name == u"font-family") {
                name = u"family-name"_s;
            } else if (name == u"font-size") {
                name = u"size"_s;
                if (value.endsWith(u"pt"))
                    value.chop(2);
            } else if (name == u"font-style") {
                name = u"style"_s;
                oneOf({u"normal", u"italic", u"oblique"});
            } else if (name == u"font-weight") {
                name = u"weight"_s;
                // Orca fails on "normal", the default; it is left out.
                if (value == u"normal")
                    value.clear();
            } else if (name == u"text-underline-type") {
                name = u"underline"_s;
                oneOf({u"none", u"single", u"double"});
            } else if (name == u"text-underline-style") {
                // Told by "underline".
                value.clear();
            } else if (name == u"text-line-through-type") {
                name = u"strikethrough"_s;
                value = value == u"none" ? u"false"_s : u"true"_s;
            } else if (name == u"text-align") {
                name = u"justification"_s;
                if (value == u"justify")
                    value = u"fill"_s;
                oneOf({u"left", u"right", u"center", u"fill"});
            } else if (name == u"text-position") {
                name = u"vertical-align"_s;
                oneOf({u"baseline", u"super", u"sub"});
            } else if (name == u"writing-mode") {
                name = u"direction"_s;
                value = value == u"lr"                 ? u"ltr"_s
                    : value == u"rl" || value == u"tb" ? u"rtl"_s
                                                       : QString();
            }
            if (!value.isEmpty())
                set.insert(name, value);
        }
        return set;
    }

    int argument(int index) const { return m_message.arguments().at(index).toInt(); }

    // Whether the call's arguments are of `signature`; if not, an error is its answer.
    bool takes(const char *signature) const
    {
        if (m_message.signature() == QLatin1StringView(signature))
            return true;
        m_connection.send(m_message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("%1 takes (%2), not (%3)")
                .arg(m_message.member(), QLatin1StringView(signature), m_message.signature())));
        return false;
    }

    void invalid() const
    {
        m_connection.send(m_message.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("unknown coordinate type")));
    }

    void reply(const QList<QVariant> &values) const
    {
        m_connection.send(m_message.createReply(values));
    }

    const QDBusMessage &m_message;
    const QDBusConnection &m_connection;
    QAccessibleInterface *m_object;
    const Faults &m_faults;
    ScreenScale m_scale;
};

// A text of the program's own that only findFaults() asks about, with answers known: a row of
// kCharacters boxes of kBox on the primary screen, one run of attributes with a key Qt does not
// know, and a count of the boxes asked for.
class ProbeText final : public QAccessibleInterface, public QAccessibleTextInterface {
public:
    static constexpr int kCharacters = 16 * kRangeEnds;
    static constexpr QSize kBox {8, 16};
    static constexpr QPoint kAt {16, 16};
    static constexpr QLatin1StringView kKey {"echo"};

    mutable int boxesAsked = 0;

    bool isValid() const override { return true; }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text) const override { return QString(); }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        return QRect(kAt, QSize(kBox.width() * kCharacters, kBox.height()));
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override { return {}; }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface *>(this)
                                                  : nullptr;
    }

    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
        return QString(std::max(0, std::min(end, kCharacters) - std::max(start, 0)), u'x');
    }
    int characterCount() const override { return kCharacters; }
    QRect characterRect(int offset) const override
    {
        ++boxesAsked;
        if (offset < 0 || offset >= kCharacters)
            return QRect();
        return QRect(kAt + QPoint(offset * kBox.width(), 0), kBox);
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint d = point - kAt;
        if (d.y() < 0 || d.y() >= kBox.height() || d.x() < 0)
            return -1;
        const int offset = d.x() / kBox.width();
        return offset < kCharacters ? offset : -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = kCharacters;
        return u"font-family:Probe;"_s + kKey + u":true;"_s;
    }
};

// What the bridge at `qt` answers wrongly, asked in calls of the program to itself, which Qt's
// D-Bus hands to the object at the path without the bus, about a ProbeText. Places it can tell
// only at a scale other than 1: at 1 they are taken as wrong, as every Qt up to 6.8 has them
// (its bridge sends QAccessibleInterface::rect() as it is), and the front's answer is right in
// either case.
Faults findFaults(const QDBusConnection &bus)
{
    auto *probe = new ProbeText;
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(probe);
    const QString path = QString(kAccessiblePath) + u'/' + QString::number(id);
    auto ask = [&](QLatin1StringView interface, const char *member, const QList<QVariant> &args) {
        QDBusMessage call = QDBusMessage::createMethodCall(bus.baseService(), path, interface,
                                                           QLatin1StringView(member));
        call.setArguments(args);
        return bus.call(call);
    };
    Faults faults;

    const QRect shown = probe->rect();
    const QRect onScreen = ScreenScale(QGuiApplication::primaryScreen()).toScreen(shown);
    const QDBusMessage extents = ask(kComponent, "GetExtents", {uint(Screen)});
    faults.places = onScreen == shown || extents.type() != QDBusMessage::ReplyMessage
        || extents.arguments().isEmpty()
        || qdbus_cast<QRect>(extents.arguments().at(0)) != onScreen;

    // Qt's bridge answers with a list type it may not have registered with Qt's D-Bus, which
    // then warns that it cannot send it: that is the answer asked for, not a warning to show.
    const QtMessageHandler handler
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QDBusMessage ranges
        = ask(kText, "GetBoundedRanges",
              {onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height(), uint(Screen),
               uint(ClipNone), uint(ClipNone)});
    qInstallMessageHandler(handler);
    faults.boundedRanges = ranges.type() != QDBusMessage::ReplyMessage
        || ranges.arguments().isEmpty()
        || qdbus_cast<QList<BoundedRange>>(ranges.arguments().at(0)).isEmpty();

    const QDBusMessage attributes = ask(kText, "GetAttributes", {0});
    faults.attributes = attributes.type() != QDBusMessage::ReplyMessage
        || attributes.arguments().isEmpty()
        || !qdbus_cast<Attributes>(attributes.arguments().at(0)).contains(ProbeText::kKey);

    probe->boxesAsked = 0;
    ask(kText, "GetRangeExtents", {0, -1, uint(Screen)});
    faults.rangeCost = probe->boxesAsked > 4 * kRangeEnds;

    QAccessible::deleteAccessibleInterface(id);
    return faults;
}

// The object on the accessibility bus for every accessible object of the program: it answers
// what Call answers and hands every other call to Qt's bridge. It takes the place of Qt's
// bridge's object on the bus each time accessibility is switched on.
class BridgeFront final : public QDBusVirtualObject, public QAccessible::ActivationObserver {
public:
    explicit BridgeFront(QObject *parent)
        : QDBusVirtualObject(parent)
    {
        QAccessible::installActivationObserver(this);
        if (QAccessible::isActive())
            takePlaceLater();
    }

    ~BridgeFront() override { QAccessible::removeActivationObserver(this); }

    void accessibilityActiveChanged(bool active) override
    {
        if (active)
            takePlaceLater();
    }

    QString introspect(const QString &path) const override
    {
        return m_qt ? m_qt->introspect(path) : QString();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (QAccessibleInterface *object = objectAt(message.path());
            object && object->isValid() && Call(message, connection, object, m_faults).answer())
            return true;
        if (m_qt)
            return m_qt->handleMessage(message, connection);
        connection.send(message.createErrorReply(QDBusError::UnknownObject, message.path()));
        return true;
    }

private:
    // Qt's bridge switches accessibility on, then puts its object on the bus: this comes after.
    void takePlaceLater()
    {
        QMetaObject::invokeMethod(this, &BridgeFront::takePlace, Qt::QueuedConnection);
    }

    void takePlace()
    {
        QDBusConnection bus {QString(kBusName)};
        if (!bus.isConnected())
            return;
        QObject *there = bus.objectRegisteredAt(kAccessiblePath);
        if (there == this)
            return;
        auto *qt = qobject_cast<QDBusVirtualObject *>(there);
        if (!qt)
            return;
        // Asked of Qt's bridge each time, as it is there.
        m_faults = findFaults(bus);
        qCInfo(lcBridge) << "Qt's bridge answers wrongly: places" << m_faults.places
                         << "bounded ranges" << m_faults.boundedRanges << "attributes"
                         << m_faults.attributes << "range extents' cost" << m_faults.rangeCost;
        if (!m_faults.any())
            return;
        bus.unregisterObject(kAccessiblePath);
        if (bus.registerVirtualObject(kAccessiblePath, this, QDBusConnection::SubPath))
            m_qt = qt;
        else
            bus.registerVirtualObject(kAccessiblePath, qt, QDBusConnection::SubPath);
    }

    static QAccessibleInterface *objectAt(const QString &path)
    {
        if (path == kRootPath)
            return QAccessible::queryAccessibleInterface(qApp);
        if (!path.startsWith(QString(kAccessiblePath) + u'/'))
            return nullptr;
        bool ok = false;
        const QAccessible::Id id = path.mid(kAccessiblePath.size() + 1).toUInt(&ok);
        return ok ? QAccessible::accessibleInterface(id) : nullptr;
    }

    QPointer<QDBusVirtualObject> m_qt;
    Faults m_faults;
};

}  // namespace

void answerAccessibilityCalls()
{
    static const bool installed = [] {
        qDBusRegisterMetaType<ObjectReference>();
        qDBusRegisterMetaType<BoundedRange>();
        qDBusRegisterMetaType<QList<BoundedRange>>();
        qDBusRegisterMetaType<Attributes>();
        new BridgeFront(qApp);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace platform
