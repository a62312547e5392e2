// The object layer's process-wide lock: create, enter, leave.
#pragma once

// The object layer's process-wide lock. It serialises the release functions of
// user-data hooks; the image library creates it early from ZInitialize, otherwise
// the first entry does. It is never destroyed, so code running during exit (static
// destructors, late threads) can still take it.
namespace Corvane::Lumagrab::Internal {

void CreateGlobalLock();
void EnterGlobalLock();
void LeaveGlobalLock();

// Holds the global lock for one scope.
class GlobalLockGuard {
public:
    GlobalLockGuard() { EnterGlobalLock(); }
    ~GlobalLockGuard() { LeaveGlobalLock(); }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
};

} // namespace Corvane::Lumagrab::Internal
