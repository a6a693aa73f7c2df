// SPDX-License-Identifier: MIT
#include "platform/net/ipv4address.h"

#include <netinet/in.h>

namespace platform {

std::optional<quint32> parseIPv4(QStringView text)
{
    quint32 address = 0;
    int parts = 0;
    qsizetype i = 0;
    while (parts < 4) {
        if (parts > 0) {
            if (i >= text.size() || text[i] != u'.')
                return std::nullopt;
            ++i;
        }
        quint32 value = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 4) {
            value = value * 10 + (text[i].unicode() - u'0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        address = (address << 8) | value;
        ++parts;
    }
    if (i != text.size())
        return std::nullopt;
    return address;
}

quint32 connectAddress(QStringView text)
{
    // Text that is not an address (a host name, blanks, other digits, anything) still makes a
    // connection attempt, to 255.255.255.255: the system refuses it at once as an unreachable
    // network, so the user gets the same "Server Not Available" box as for a server that is not
    // there, and the program never waits on a name lookup. 255.255.255.255 typed as an address
    // goes to the same place.
    return parseIPv4(text).value_or(INADDR_NONE);
}

}  // namespace platform
