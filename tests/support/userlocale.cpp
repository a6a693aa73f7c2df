// SPDX-License-Identifier: MIT
#include "support/userlocale.h"

#include "platform/userlocale.h"

namespace {

std::optional<QLocale> &testLocale()
{
    static std::optional<QLocale> locale;
    return locale;
}

}  // namespace

void setTestLocale(std::optional<QLocale> locale)
{
    testLocale() = std::move(locale);
}

// Linked in place of the platform's own, which reads the system's locale only.
QLocale platform::userLocale()
{
    return testLocale().value_or(QLocale::system());
}
