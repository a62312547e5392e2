// Fault reports, the tests' recorder, bug checks and the thread's current driver.
#include <kernel/Verifier.h>
#include <kernel/PhysicalMemory.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Internal.h"

namespace kernel {
namespace {

std::mutex gFaultLock;
bool gRecording = false;
std::vector<FaultRecord>* gFaults = nullptr;

thread_local PDRIVER_OBJECT tCurrentDriver = nullptr;

}  // namespace

void ReportFault(std::string_view ruleName, std::string_view detail)
{
    std::string driver = CurrentDriverName();
    std::string text(detail);
    if (!driver.empty() && text.find("driver=") == std::string::npos)
        text = "driver=" + driver + " " + text;
    {
        std::lock_guard<std::mutex> hold(gFaultLock);
        if (gRecording) {
            gFaults->push_back(FaultRecord{std::string(ruleName), text});
            return;
        }
    }
    std::fprintf(stderr, "KERNEL FAULT %.*s: %s\n", static_cast<int>(ruleName.size()), ruleName.data(), text.c_str());
    std::fflush(stderr);
    std::abort();
}

bool FaultRecorderInstalled()
{
    std::lock_guard<std::mutex> hold(gFaultLock);
    return gRecording;
}

FaultRecorder::FaultRecorder()
{
    std::lock_guard<std::mutex> hold(gFaultLock);
    if (gRecording) {
        std::fprintf(stderr, "KERNEL FAULT bad-argument: a second fault recorder\n");
        std::abort();
    }
    gRecording = true;
    gFaults = new std::vector<FaultRecord>();
    // The memory and DMA areas report through their own entry; route them here too.
    SetMemoryFaultRecorder([](std::string_view ruleName, std::string_view detail) {
        std::lock_guard<std::mutex> inner(gFaultLock);
        if (gFaults != nullptr)
            gFaults->push_back(FaultRecord{std::string(ruleName), std::string(detail)});
    });
}

FaultRecorder::~FaultRecorder()
{
    SetMemoryFaultRecorder({});
    std::lock_guard<std::mutex> hold(gFaultLock);
    gRecording = false;
    delete gFaults;
    gFaults = nullptr;
}

std::vector<FaultRecord> FaultRecorder::Faults() const
{
    std::lock_guard<std::mutex> hold(gFaultLock);
    return *gFaults;
}

size_t FaultRecorder::Count(std::string_view ruleName) const
{
    std::lock_guard<std::mutex> hold(gFaultLock);
    size_t count = 0;
    for (const FaultRecord& fault : *gFaults)
        if (fault.rule == ruleName)
            ++count;
    return count;
}

void FaultRecorder::Clear()
{
    std::lock_guard<std::mutex> hold(gFaultLock);
    gFaults->clear();
}

std::string CurrentDriverName() { return detail::DriverName(tCurrentDriver); }

void ReportGap(std::string_view call)
{
    std::fprintf(stderr, "kernel: %.*s is not implemented\n", static_cast<int>(call.size()), call.data());
}

namespace detail {

PDRIVER_OBJECT CurrentDriver() { return tCurrentDriver; }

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

DriverScope::DriverScope(PDRIVER_OBJECT driver) : previous_(tCurrentDriver) { tCurrentDriver = driver; }
DriverScope::~DriverScope() { tCurrentDriver = previous_; }

std::string Narrow(const WCHAR* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Narrow(const UNICODE_STRING* text)
{
    if (text == nullptr || text->Buffer == nullptr)
        return {};
    return Narrow(text->Buffer, text->Length / sizeof(WCHAR));
}

std::u16string Widen(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        }
        ++i;
        for (size_t k = 0; k < extra && i < text.size(); ++k, ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string TagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

}  // namespace detail
}  // namespace kernel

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

VOID KeBugCheck(ULONG BugCheckCode) { KeBugCheckEx(BugCheckCode, 0, 0, 0, 0); }

}  // extern "C"
