#include "io/process.h"

#include <windows.h>

namespace io {

void releaseFreedMemory()
{
    // The Windows heap gives back what it can on its own.
}

bool lowerThreadPriority(int niceness)
{
    return ::SetThreadPriority(::GetCurrentThread(),
                               niceness > 0 ? THREAD_PRIORITY_BELOW_NORMAL : THREAD_PRIORITY_NORMAL);
}

} // namespace io
