// Test scripting of the entry points: scripted failures, call counts and the write log.
#include "Scripting.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumagrab {
namespace {

// Indexed by the numeric value of Entry, so the order here must follow the enum: ReportCall picks
// a name by index and FindEntry turns an index back into an Entry.
const char* const kNames[] = {
    "LuOpenDriver",
    "LuCloseDriver",
    "LuCreate",
    "LuCreateNm",
    "LuDelete",
    "LuStartAcq",
    "LuStopAcq",
    "LuSetParamInt",
    "LuSetParamNmInt",
    "LuSetParamStr",
    "LuSetParamNmStr",
    "LuSetParamFloat",
    "LuSetParamNmFloat",
    "LuSetParamInst",
    "LuSetParamNmInst",
    "LuSetParamPtr",
    "LuSetParamNmPtr",
    "LuGetParamInt",
    "LuGetParamNmInt",
    "LuGetParamStr",
    "LuGetParamNmStr",
    "LuGetParamFloat",
    "LuGetParamNmFloat",
    "LuGetParamInst",
    "LuGetParamNmInst",
    "LuGetParamPtr",
    "LuGetParamNmPtr",
    "LuGetParamInfo",
    "LuEnumerateParameters",
    "LuRegisterCallback",
    "LuRegisterCallbackEx",
    "LuWaitSignal",
    "LuGetSignalInfo",
};
// Stops the build when an entry is added on one side only; it compares counts, not order.
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Entry::Count));

// One rule: it applies to a call when the entry is equal and handle and id are each equal or kAny.
struct Failure {
    Entry entry;
    LUHANDLE handle;
    uint32_t id;
    LUSTATUS status;
    int32_t remaining; // LU_TEST_ALWAYS (-1): never wears off
};

// The mutex guards the plain members. The two flags are stored with it held, so they agree with
// the list and the hook, but are read without it.
struct Script {
    std::mutex mutex;
    std::vector<Failure> failures;
    std::atomic<bool> armed { false }; // any failure scripted: spares the lock on every call
    std::array<std::atomic<uint32_t>, static_cast<size_t>(Entry::Count)> counts {};
    std::vector<WriteRecord> writes;
    size_t writeCount = 0;
    std::atomic<bool> hooked { false }; // a call hook is set: spares the lock on every call
    LuTestCallHook hook = nullptr;
    void* hookContext = nullptr;
};

// Built on first use, which the language makes thread-safe, and shared by all the functions below.
Script& TheScript()
{
    static Script script;
    return script;
}

} // namespace

void CountCall(Entry entry)
{
    // Relaxed is enough: the number orders no other data.
    TheScript().counts[static_cast<size_t>(entry)].fetch_add(1, std::memory_order_relaxed);
}

void ReportCall(Entry entry, LUHANDLE handle, uint32_t id, LUSTATUS status)
{
    Script& script = TheScript();
    if (!script.hooked.load(std::memory_order_acquire))
        return;
    // Hook and context are copied together under the lock, so they match. A call that holds the
    // copy may still run the old hook after SetCallHook has replaced it, so the old context must
    // outlive such calls.
    LuTestCallHook hook = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(script.mutex);
        hook = script.hook;
        context = script.hookContext;
    }
    // Outside the lock: the hook may call the library again.
    if (hook != nullptr)
        hook(kNames[static_cast<size_t>(entry)], handle, id, status, context);
}

void SetCallHook(LuTestCallHook hook, void* context)
{
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.hook = hook;
    script.hookContext = context;
    script.hooked.store(hook != nullptr, std::memory_order_release);
}

// Rules are tried in the order they were added and the first match decides, so an early rule with
// kAny hides a later, narrower one until it wears off.
LUSTATUS ScriptedStatus(Entry entry, LUHANDLE handle, uint32_t id)
{
    Script& script = TheScript();
    if (!script.armed.load(std::memory_order_acquire))
        return LU_OK;
    std::lock_guard<std::mutex> lock(script.mutex);
    for (auto f = script.failures.begin(); f != script.failures.end(); ++f) {
        if (f->entry != entry || (f->handle != kAny && f->handle != handle) || (f->id != kAny && f->id != id))
            continue;
        const LUSTATUS status = f->status;
        // With 2 remaining, the first match leaves 1, the second leaves 0 and erases the rule, and
        // a third call gets LU_OK. A rule at -1 fails the first test and is never counted down.
        if (f->remaining > 0 && --f->remaining == 0) {
            script.failures.erase(f);
            script.armed.store(!script.failures.empty(), std::memory_order_release);
        }
        return status;
    }
    return LU_OK;
}

// An exact, case-sensitive match; *entry is left untouched when false is returned.
bool FindEntry(const char* name, Entry* entry)
{
    if (name == nullptr)
        return false;
    for (size_t i = 0; i < static_cast<size_t>(Entry::Count); ++i) {
        if (std::strcmp(kNames[i], name) == 0) {
            *entry = static_cast<Entry>(i);
            return true;
        }
    }
    return false;
}

LUSTATUS AddFailure(Entry entry, LUHANDLE handle, uint32_t id, LUSTATUS status, int32_t times)
{
    // LU_OK is refused because ScriptedStatus returns it to mean that no rule matched.
    if (status == LU_OK || times == 0 || times < -1)
        return LU_ERR_OUT_OF_RANGE;
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.failures.push_back(Failure { entry, handle, id, status, times });
    script.armed.store(true, std::memory_order_release);
    return LU_OK;
}

// Replaces every rule for OpenDriver, including those added through AddFailure, so repeated calls
// don't pile up; LU_OK just clears them.
LUSTATUS SetOpenRefusal(LUSTATUS status)
{
    Script& script = TheScript();
    {
        // The lock ends with this block because AddFailure takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(script.mutex);
        std::erase_if(script.failures, [](const Failure& f) { return f.entry == Entry::OpenDriver; });
        script.armed.store(!script.failures.empty(), std::memory_order_release);
    }
    if (status == LU_OK)
        return LU_OK;
    return AddFailure(Entry::OpenDriver, kAny, kAny, status, -1);
}

uint32_t CallCount(Entry entry)
{
    return TheScript().counts[static_cast<size_t>(entry)].load(std::memory_order_relaxed);
}

void RecordWrite(WriteRecord record)
{
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    // Counted even when the log is full and the record itself is dropped.
    ++script.writeCount;
    if (script.writes.size() < kMaxWriteRecords)
        script.writes.push_back(std::move(record));
}

// Returns the kept records from index first on; *total also counts dropped ones, so it can exceed
// what the log can return.
std::vector<WriteRecord> WriteLog(size_t first, size_t* total)
{
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    *total = script.writeCount;
    // Also keeps the iterator below from passing the end.
    if (first >= script.writes.size())
        return {};
    return std::vector<WriteRecord>(
        script.writes.begin() + static_cast<std::ptrdiff_t>(first), script.writes.end());
}

void ResetScripting()
{
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.failures.clear();
    script.writes.clear();
    script.writeCount = 0;
    script.armed.store(false, std::memory_order_release);
    script.hook = nullptr;
    script.hookContext = nullptr;
    script.hooked.store(false, std::memory_order_release);
    for (auto& count : script.counts)
        count.store(0, std::memory_order_relaxed);
}

} // namespace lumagrab
