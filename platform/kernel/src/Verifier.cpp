// Fault reports, the tests' recorder, bug checks and the thread's current driver.
#include <kernel/PhysicalMemory.h>
#include <kernel/Verifier.h>
#include <win32/Text.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Internal.h"

namespace kernel {
namespace {

// Turns a broken kernel rule into either a recorded entry or a message and an abort, depending on
// whether a test has a FaultRecorder alive. This lock guards the recording flag and the fault list
// together. Reports name the driver held in a thread-local pointer, which DriverScope sets and
// restores around driver code. A bug check bypasses the recorder and ends the process.
std::mutex g_faultLock;
bool g_recording = false;
// Non-null exactly while g_recording is true, as seen under the lock; the installed FaultRecorder
// creates and deletes it.
std::vector<FaultRecord>* g_faults = nullptr;

thread_local PDRIVER_OBJECT t_currentDriver = nullptr;

} // namespace

void ReportFault(std::string_view ruleName, std::string_view detail)
{
    std::string driver = CurrentDriverName();
    std::string text(detail);
    // A detail that already names a driver keeps that name, even if another driver is current on
    // this thread.
    if (!driver.empty() && text.find("driver=") == std::string::npos)
        text = "driver=" + driver + " " + text;
    {
        std::lock_guard<std::mutex> hold(g_faultLock);
        // While recording, the report returns to its caller, so the code that broke the rule runs
        // on.
        if (g_recording) {
            g_faults->push_back(FaultRecord { std::string(ruleName), text });
            return;
        }
    }
    std::fprintf(
        stderr, "KERNEL FAULT %.*s: %s\n", static_cast<int>(ruleName.size()), ruleName.data(), text.c_str());
    std::fflush(stderr);
    std::abort();
}

bool FaultRecorderInstalled()
{
    std::lock_guard<std::mutex> hold(g_faultLock);
    return g_recording;
}

FaultRecorder::FaultRecorder()
{
    std::lock_guard<std::mutex> hold(g_faultLock);
    // The list and flag are global, so a second recorder would replace the first one's list.
    if (g_recording) {
        std::fprintf(stderr, "KERNEL FAULT bad-argument: a second fault recorder\n");
        std::abort();
    }
    g_recording = true;
    g_faults = new std::vector<FaultRecord>();
    // The memory and DMA areas report through their own entry; route them here too.
    SetMemoryFaultRecorder([](std::string_view ruleName, std::string_view detail) {
        std::lock_guard<std::mutex> inner(g_faultLock);
        // A report arriving once the list is deleted is dropped.
        if (g_faults != nullptr)
            g_faults->push_back(FaultRecord { std::string(ruleName), std::string(detail) });
    });
}

FaultRecorder::~FaultRecorder()
{
    // The callback is detached before the list it appends to is deleted.
    SetMemoryFaultRecorder({});
    std::lock_guard<std::mutex> hold(g_faultLock);
    g_recording = false;
    delete g_faults;
    g_faults = nullptr;
}

// Returns a copy made under the lock, so later reports or Clear do not change what the caller
// holds.
std::vector<FaultRecord> FaultRecorder::Faults() const
{
    std::lock_guard<std::mutex> hold(g_faultLock);
    return *g_faults;
}

size_t FaultRecorder::Count(std::string_view ruleName) const
{
    std::lock_guard<std::mutex> hold(g_faultLock);
    size_t count = 0;
    for (const FaultRecord& fault : *g_faults)
        if (fault.rule == ruleName)
            ++count;
    return count;
}

void FaultRecorder::Clear()
{
    std::lock_guard<std::mutex> hold(g_faultLock);
    g_faults->clear();
}

std::string CurrentDriverName()
{
    return detail::DriverName(t_currentDriver);
}

void ReportGap(std::string_view call)
{
    std::fprintf(stderr, "kernel: %.*s is not implemented\n", static_cast<int>(call.size()), call.data());
}

namespace detail {

PDRIVER_OBJECT CurrentDriver()
{
    return t_currentDriver;
}

// Drops the object directory: "\Driver\kcdrv" gives "kcdrv". A null driver gives an empty name,
// which the reports take as no driver.
std::string DriverName(PDRIVER_OBJECT driver)
{
    if (driver == nullptr)
        return {};
    std::string name = Narrow(&driver->DriverName);
    static constexpr std::string_view kPrefix = "\\Driver\\";
    if (name.compare(0, kPrefix.size(), kPrefix) == 0)
        name.erase(0, kPrefix.size());
    return name;
}

// Scopes nest: each remembers the driver it replaced, so they must end in reverse order on the
// thread that made them.
DriverScope::DriverScope(PDRIVER_OBJECT driver)
    : previous_(t_currentDriver)
{
    t_currentDriver = driver;
}
DriverScope::~DriverScope()
{
    t_currentDriver = previous_;
}

std::string Narrow(const WCHAR* text, size_t length)
{
    return win32::Utf16ToUtf8(std::u16string_view(text, length));
}

std::string Narrow(const UNICODE_STRING* text)
{
    if (text == nullptr || text->Buffer == nullptr)
        return {};
    // Length counts bytes, not characters: 12 bytes are 6 UTF-16 units.
    return Narrow(text->Buffer, text->Length / sizeof(WCHAR));
}

std::u16string Widen(std::string_view text)
{
    return win32::Utf8ToUtf16(text);
}

// Reads the tag from its lowest byte up, so 0x64636241 gives "Abcd"; a byte outside printable
// ASCII becomes '?'.
std::string TagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

} // namespace detail
} // namespace kernel

extern "C" {

VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4)
{
    std::string driver = kernel::CurrentDriverName();
    std::fprintf(stderr, "KERNEL BUG CHECK 0x%08X (0x%llx, 0x%llx, 0x%llx, 0x%llx)%s%s\n", BugCheckCode,
        static_cast<unsigned long long>(P1), static_cast<unsigned long long>(P2),
        static_cast<unsigned long long>(P3), static_cast<unsigned long long>(P4),
        driver.empty() ? "" : " driver=", driver.c_str());
    std::fflush(stderr);
    std::abort();
}

VOID KeBugCheck(ULONG BugCheckCode)
{
    KeBugCheckEx(BugCheckCode, 0, 0, 0, 0);
}

} // extern "C"
