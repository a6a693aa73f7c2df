// SPDX-License-Identifier: MIT
#include "platform/atspibridge.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMetaType>

namespace platform {
namespace {

// One range of AT-SPI's GetBoundedRanges, as the bus carries it: (iisv), the start and end of
// the range, its text and a value no caller reads.
struct BoundedRange {
    int start = 0;
    int end = 0;
    QString text;
    QDBusVariant value;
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

// Qt's own list type for the reply, by the name it registers under. Its value is Qt's, whose
// layout is no part of its interface; but Qt 6.4 answers the call with an empty list always
// (its bridge does not compute the ranges), so the reply is written as that, an empty array of
// ranges, without reading the value.
constexpr char kQtRangeList[] = "QList<QSpiTextRange>";

// What the list's name stands for when the program registers it before Qt does.
struct NoBoundedRanges {};

void writeNoRanges(QDBusArgument &argument, const void *)
{
    argument.beginArray(QMetaType::fromType<BoundedRange>());
    argument.endArray();
}

void readRanges(const QDBusArgument &argument, void *)
{
    argument.beginArray();
    while (!argument.atEnd()) {
        BoundedRange range;
        argument >> range;
    }
    argument.endArray();
}

}  // namespace

void answerEveryTextCall()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<BoundedRange>();
        // Qt gives its list type an id the first time it sends one, or earlier; a type of the
        // same name registered before takes the id of the first.
        QMetaType ranges = QMetaType::fromName(kQtRangeList);
        if (!ranges.isValid()) {
            ranges = QMetaType::fromType<NoBoundedRanges>();
            QMetaType::registerNormalizedTypedef(kQtRangeList, ranges);
        }
        if (QDBusMetaType::typeToSignature(ranges) == nullptr)
            QDBusMetaType::registerMarshallOperators(ranges, writeNoRanges, readRanges);
        return true;
    }();
    Q_UNUSED(registered);
}

}  // namespace platform
