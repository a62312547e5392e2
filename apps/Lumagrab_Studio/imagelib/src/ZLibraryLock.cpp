// The library's process-wide lock, made on first use and never deleted.
#include "imagelib/ZLibraryLock.h"

#include <win32/Sync.h>

namespace {

// Made once, on first use from any thread (function-local statics are initialised
// thread-safely), and never deleted: threads may still take it while the process
// runs its exit clean-up.
CRITICAL_SECTION& LibraryLock()
{
    static CRITICAL_SECTION* lock = [] {
        auto* section = new CRITICAL_SECTION;
        InitializeCriticalSection(section);
        return section;
    }();
    return *lock;
}

} // namespace

void ZEnterLibraryLock()
{
    EnterCriticalSection(&LibraryLock());
}

void ZLeaveLibraryLock()
{
    LeaveCriticalSection(&LibraryLock());
}
