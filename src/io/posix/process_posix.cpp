#include "io/process.h"

#if QUILVAR_HAVE_MALLOC_TRIM
#include <malloc.h>
#endif
#if QUILVAR_HAVE_GETTID
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace io {

void releaseFreedMemory()
{
#if QUILVAR_HAVE_MALLOC_TRIM
    malloc_trim(0);
#endif
}

bool lowerThreadPriority(int niceness)
{
#if QUILVAR_HAVE_GETTID
    // On Linux a thread has a niceness of its own, named by its thread id.
    return ::setpriority(PRIO_PROCESS, id_t(::gettid()), niceness) == 0;
#else
    (void)niceness;
    return false;
#endif
}

} // namespace io
