/*
 * Tells the platform from macros fixed at compile time.
 */
#include "utils/platform.h"

#include <QtGlobal>

// Qt defines Q_OS_LINUX on Android too, hence the exclusion.
bool isDesktop()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS) || (defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID))
    return true;
#else
    return false;
#endif
}

bool isAndroid()
{
#ifdef Q_OS_ANDROID
    return true;
#else
    return false;
#endif
}
