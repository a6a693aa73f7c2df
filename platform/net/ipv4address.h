// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace platform {

// The dotted-decimal IPv4 address in `text`, in host byte order, or nothing when `text` is not
// exactly four decimal numbers from 0 to 255 separated by dots. Never looks a name up.
std::optional<quint32> parseIPv4(QStringView text);

// The address, in host byte order, that a connection to the address box's `text` goes to:
// parseIPv4(text), or 255.255.255.255 (INADDR_NONE) for any text that is not four numbers.
// No name is ever looked up.
quint32 connectAddress(QStringView text);

}  // namespace platform
