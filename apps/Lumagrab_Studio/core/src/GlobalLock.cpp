// The object layer's process-wide lock, made on first use and never destroyed.
#include "core/GlobalLock.h"

#include <mutex>

namespace Corvane::Lumagrab::Internal {

namespace {

// Made once, on first use from any thread (function-local statics are initialised
// thread-safely), and deliberately leaked so that it outlives every static object.
std::recursive_mutex& Lock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

} // namespace

void CreateGlobalLock()
{
    Lock();
}

void EnterGlobalLock()
{
    Lock().lock();
}

void LeaveGlobalLock()
{
    Lock().unlock();
}

} // namespace Corvane::Lumagrab::Internal
