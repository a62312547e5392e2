// The library's process-wide re-entrant lock.
#pragma once

// The library lock: one process-wide re-entrant lock that region and image
// operations hold from start to return while they read or change shared structure.
// Made on first use and never destroyed, so threads still running during exit can
// take it.
void ZEnterLibraryLock();
void ZLeaveLibraryLock();

// Holds the library lock for one scope, also when an exception passes.
class ZLibraryLockGuard {
public:
    ZLibraryLockGuard() { ZEnterLibraryLock(); }
    ~ZLibraryLockGuard() { ZLeaveLibraryLock(); }
    ZLibraryLockGuard(const ZLibraryLockGuard&) = delete;
    ZLibraryLockGuard& operator=(const ZLibraryLockGuard&) = delete;
};
