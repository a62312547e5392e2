// Debug output and the layer's printf, which also knows the platform's %ws, %wZ and
// %I64 conversions.
#include <kernel/DebugOutput.h>
#include <kernel/Verifier.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Internal.h"

namespace kernel {
namespace {

// Held only while g_sink is swapped or copied, not while the sink runs, so a sink that prints or
// calls SetDebugSink does not block on it.
std::mutex g_sinkLock;
DebugSink g_sink;
// Guards g_captured, the one text that all DebugCapture objects share.
std::mutex g_captureLock;
std::string g_captured;

// Appends one conversion as snprintf formats it, however long: nothing is cut here, a
// caller's buffer is filled (and cut) only by the caller.
template <typename Value> void AppendConversion(std::string& out, const std::string& spec, Value value)
{
    // The first pass only measures. A conversion that yields no characters, such as an empty
    // string, or that fails, adds nothing.
    int length = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (length <= 0)
        return;
    // snprintf also writes a terminator, so the string grows by one byte more and is then trimmed:
    // "%5d" with 42 measures 5, grows by 6 and keeps 5.
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(length) + 1);
    std::snprintf(out.data() + at, static_cast<size_t>(length) + 1, spec.c_str(), value);
    out.resize(at + static_cast<size_t>(length));
}

// Formats like vsnprintf, converting the platform's own conversions first.
std::string Format(const char* format, va_list args)
{
    // Each conversion is rebuilt in spec and given to snprintf with a single value. Values must be
    // taken from args in the order and with the type the caller passed them, or every later one is
    // misread.
    std::string out;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        // Remembered so that an incomplete or unknown conversion can be copied out as written.
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            spec += *p++;
        // Reads a width or a precision. A '*' takes its int from the arguments at once, before the
        // value itself, and goes into spec as digits: "%*d" with 6 becomes "%6d".
        auto number = [&]() {
            if (*p == '*') {
                spec += std::to_string(va_arg(args, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    spec += *p++;
            }
        };
        number();
        if (*p == '.') {
            spec += *p++;
            number();
        }
        enum { kInt, kLong, kLongLong, kSize } length = kInt;
        bool wide = false;
        // Longer prefixes are tested before shorter ones. Were a bare 'I' tried first, the '6' of
        // "%I64d" would be taken for the conversion.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            length = kLongLong;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'I') {
            length = kSize;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = kLongLong;
            p += 2;
        } else if (p[0] == 'l') {
            length = kLong;
            ++p;
        } else if (p[0] == 'z') {
            length = kSize;
            ++p;
        } else if (p[0] == 'h') {
            while (*p == 'h')
                ++p;
        } else if (p[0] == 'w') {
            wide = true;
            ++p;
        }
        char conversion = *p;
        // The format ended inside a conversion: the text from its '%' on is kept, so "50%" prints
        // unchanged.
        if (conversion == '\0') {
            out.append(start);
            break;
        }
        ++p;
        switch (conversion) {
        case 'Z': {
            // Either form passes one pointer; the w prefix alone decides whether it is read as a
            // UNICODE_STRING or an ANSI_STRING.
            auto* text = va_arg(args, const UNICODE_STRING*);
            std::string narrow = wide ? detail::Narrow(text) : std::string();
            if (!wide) {
                auto* ansi = reinterpret_cast<const ANSI_STRING*>(text);
                // A counted buffer need not be terminated, so Length bounds the copy. A null
                // string or buffer prints as empty text.
                if (ansi != nullptr && ansi->Buffer != nullptr)
                    narrow.assign(ansi->Buffer, ansi->Length);
            }
            // Passing the converted text through an ordinary %s keeps the width and precision of
            // the format working.
            AppendConversion(out, spec + "s", narrow.c_str());
            break;
        }
        case 'S':
            wide = true;
            [[fallthrough]];
        case 's': {
            if (wide) {
                auto* text = va_arg(args, const WCHAR*);
                std::string narrow;
                if (text == nullptr) {
                    narrow = "(null)";
                } else {
                    size_t n = 0;
                    while (text[n] != 0)
                        ++n;
                    narrow = detail::Narrow(text, n);
                }
                AppendConversion(out, spec + "s", narrow.c_str());
            } else {
                const char* text = va_arg(args, const char*);
                AppendConversion(out, spec + "s", text == nullptr ? "(null)" : text);
            }
            break;
        }
        case 'c':
            AppendConversion(out, spec + "c", va_arg(args, int));
            break;
        case 'p': {
            // The platform's %p: the pointer's full width in upper-case hex digits, no "0x".
            char digits[2 * sizeof(void*) + 1];
            std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            AppendConversion(out, spec + "s", static_cast<const char*>(digits));
            break;
        }
        // A float passed through "..." arrives as a double, so one type serves all of these.
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            AppendConversion(out, spec + conversion, va_arg(args, double));
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (length == kLongLong || length == kSize || length == kLong) {
                // LONG is 32-bit on this platform: %ld takes a 32-bit value.
                if (length == kLong)
                    AppendConversion(out, spec + conversion, va_arg(args, int));
                else
                    AppendConversion(out, spec + "ll" + conversion, va_arg(args, long long));
            } else {
                AppendConversion(out, spec + conversion, va_arg(args, int));
            }
            break;
        // An unknown conversion is printed as written and its value is not consumed, so the next
        // conversion reads that value instead.
        default:
            out.append(start, p);
            break;
        }
    }
    return out;
}

// Calls a copy of the sink after releasing the lock. A sink that is replaced meanwhile can
// therefore still receive this one text, and sinks may be called from several threads at once.
void Emit(const std::string& text)
{
    DebugSink sink;
    {
        std::lock_guard<std::mutex> hold(g_sinkLock);
        sink = g_sink;
    }
    if (sink)
        sink(text);
    else
        std::fputs(text.c_str(), stderr);
}

} // namespace

// The caller gets the previous sink and restores it by passing it back in. An empty sink sends
// output to stderr.
DebugSink SetDebugSink(DebugSink sink)
{
    std::lock_guard<std::mutex> hold(g_sinkLock);
    DebugSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

DebugCapture::DebugCapture()
{
    {
        // Cleared before the sink goes in, so that nothing this capture receives is wiped.
        std::lock_guard<std::mutex> hold(g_captureLock);
        g_captured.clear();
    }
    // Each capture's destructor puts back the sink found here, so nested captures must end in
    // reverse order. Since they share g_captured, starting an inner one also erases what the outer
    // has gathered.
    previous_ = SetDebugSink([](const std::string& text) {
        std::lock_guard<std::mutex> hold(g_captureLock);
        g_captured += text;
    });
}

DebugCapture::~DebugCapture()
{
    SetDebugSink(previous_);
}

std::string DebugCapture::Text() const
{
    std::lock_guard<std::mutex> hold(g_captureLock);
    return g_captured;
}

std::vector<std::string> DebugCapture::Lines() const
{
    std::vector<std::string> lines;
    std::string text = Text();
    size_t start = 0;
    // A final newline adds no empty line, but an empty line in the middle is kept: "a\nb\n" gives
    // "a" and "b", "a\n\nb" gives three entries.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void DebugCapture::Clear()
{
    std::lock_guard<std::mutex> hold(g_captureLock);
    g_captured.clear();
}

} // namespace kernel

using namespace kernel;

extern "C" {

// The two leading ULONGs are ignored, so no output is filtered out. The kernel:: qualifier is
// needed because the parameter named Format hides the function.
ULONG vDbgPrintEx(ULONG, ULONG, PCSTR Format, va_list Arguments)
{
    Emit(kernel::Format(Format, Arguments));
    return STATUS_SUCCESS;
}

ULONG DbgPrint(PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    Emit(kernel::Format(Format, args));
    va_end(args);
    return STATUS_SUCCESS;
}

ULONG DbgPrintEx(ULONG, ULONG, PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    Emit(kernel::Format(Format, args));
    va_end(args);
    return STATUS_SUCCESS;
}

// Only leaves a line in the debug output; execution continues.
VOID DbgBreakPoint()
{
    Emit("DbgBreakPoint\n");
}

VOID RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message)
{
    std::string text = std::string(Message != nullptr ? Message : "")
        + static_cast<const char*>(FailedAssertion) + " at " + static_cast<const char*>(FileName) + ":"
        + std::to_string(LineNumber);
    // Printed before the fault is reported, since ReportFault aborts unless a FaultRecorder is
    // installed. With one installed, the driver carries on past its failed assertion.
    Emit("*** Assertion failed: " + text + "\n");
    ReportFault(rule::kAssertionFailed, text);
}

NTSTATUS RtlStringCbVPrintfA(PCHAR Destination, SIZE_T Size, PCSTR Format, va_list Arguments)
{
    if (Destination == nullptr || Size == 0)
        return STATUS_INVALID_PARAMETER;
    // The whole text is built before Destination is written, so an argument may point into
    // Destination itself.
    std::string text = kernel::Format(Format, Arguments);
    // The one place a formatted text is cut: at the end of the caller's buffer, always
    // terminated, and said in the status.
    size_t n = std::min(text.size(), static_cast<size_t>(Size - 1));
    std::memcpy(Destination, text.data(), n);
    Destination[n] = '\0';
    // Size counts the terminator: with Size 5, "abcdef" is cut to "abcd" and returns
    // STATUS_BUFFER_OVERFLOW, while "abcd" fits exactly and succeeds.
    return n < text.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlStringCbPrintfA(PCHAR Destination, SIZE_T Size, PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    NTSTATUS status = RtlStringCbVPrintfA(Destination, Size, Format, args);
    va_end(args);
    return status;
}

} // extern "C"
