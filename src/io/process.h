#pragma once

namespace io {

// Hands memory the allocator keeps after frees back to the system, where it can be asked to.
void releaseFreedMemory();

// Gives the calling thread alone the niceness (0 to 19, higher yields more); false where the
// system has no such thing for one thread, and the caller must ask another way.
bool lowerThreadPriority(int niceness);

} // namespace io
