// SPDX-License-Identifier: MIT
#include "platform/userlocale.h"

namespace platform {

// QLocale::system() follows LC_ALL, LC_TIME and LANG.
QLocale userLocale()
{
    return QLocale::system();
}

}  // namespace platform
