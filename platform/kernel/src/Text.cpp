// Counted strings, debug output and the layer's printf, which also knows the
// platform's %ws, %wZ and %I64 conversions.
#include <kernel/DebugOutput.h>
#include <kernel/Verifier.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Internal.h"

namespace kernel {
namespace {

// Guards gSink alone; captured text has its own lock. No function here holds both at once, so they
// have no locking order to keep.
std::mutex gSinkLock;
// Where debug output goes. It starts empty, and while it is empty Emit writes to stderr.
DebugSink gSink;
std::mutex gCaptureLock;
// One buffer shared by all DebugCapture objects, guarded by gCaptureLock.
std::string gCaptured;

// Appends one conversion as snprintf formats it, however long: nothing is cut here, a
// caller's buffer is filled (and cut) only by the caller.
template <typename Value>
void AppendConversion(std::string& out, const std::string& spec, Value value)
{
    // The first pass only measures: with a null buffer and size 0, snprintf returns the length it
    // would write. A conversion that gives nothing, or fails with a negative result, leaves the
    // output as it was.
    int length = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (length <= 0)
        return;
    size_t at = out.size();
    // The extra byte is room for the terminator snprintf insists on writing; the last resize drops
    // it again. "%5d" with 42 measures 5, grows the string by 6 and leaves 5 more characters.
    out.resize(at + static_cast<size_t>(length) + 1);
    std::snprintf(out.data() + at, static_cast<size_t>(length) + 1, spec.c_str(), value);
    out.resize(at + static_cast<size_t>(length));
}

// Formats like vsnprintf, converting the platform's own conversions first.
std::string Format(const char* format, va_list args)
{
    // Each conversion is parsed into flags, width and precision, which go into spec, and a length,
    // which does not. The standard length and letter are put back at the end, so "%08I64x" reaches
    // snprintf as "%08llx" and "%10wZ" as "%10s". Arguments are taken from args strictly in the
    // order the format names them.
    std::string out;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        // Kept so that a conversion which can't be completed or isn't known can be copied out as
        // it was written.
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            spec += *p++;
        // Reads a width or a precision. A '*' is replaced by its value at once, because that
        // argument comes before the one being converted: "%*d" with 6 and 42 becomes "%6d" with
        // 42.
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
        // Says how wide an integer argument to read. I32 stays at kInt, and I64 and ll both become
        // kLongLong.
        enum { kInt, kLong, kLongLong, kSize } length = kInt;
        bool wide = false;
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
            // h and hh are dropped. A short or char argument is promoted to int when passed, so
            // the same amount is read either way, and "%hs" is the same as "%s".
            while (*p == 'h')
                ++p;
        } else if (p[0] == 'w') {
            wide = true;
            ++p;
        }
        // The format ended inside a conversion, as in "50%" or "%08l": the unfinished piece is
        // printed as it stands, and the loop must stop here because p is already at the
        // terminator.
        char conversion = *p;
        if (conversion == '\0') {
            out.append(start);
            break;
        }
        ++p;
        switch (conversion) {
        // Counted strings are first turned into a narrow std::string, since their buffers need not
        // be terminated, and then go through "%s" so that width and precision still apply. Without
        // the w the argument is an ANSI_STRING, and a null one or one with a null buffer prints as
        // empty.
        case 'Z': {
            auto* text = va_arg(args, const UNICODE_STRING*);
            std::string narrow = wide ? detail::Narrow(text) : std::string();
            if (!wide) {
                auto* ansi = reinterpret_cast<const ANSI_STRING*>(text);
                if (ansi != nullptr && ansi->Buffer != nullptr)
                    narrow.assign(ansi->Buffer, ansi->Length);
            }
            AppendConversion(out, spec + "s", narrow.c_str());
            break;
        }
        // %S is handled as %ws.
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
                    // Counts the code units before the terminator, since Narrow is given a length
                    // here.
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
            // The digits are made first and then printed as a string, so that a width in the
            // format pads the finished number. With 8-byte pointers, 0x1000 gives
            // 0000000000001000.
            std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            AppendConversion(out, spec + "s", static_cast<const char*>(digits));
            break;
        }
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
            // The argument must be read at the width the caller passed, or every later argument
            // would be read from the wrong place. kSize is read as long long, just like kLongLong.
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
        default:
            // An unknown letter is copied out with its '%' and modifiers, and no argument is taken
            // for the letter itself.
            out.append(start, p);
            break;
        }
    }
    return out;
}

// Every debug print in this file ends here. The sink is copied under the lock and called after it
// is released, so a sink may itself print or call SetDebugSink without deadlocking on gSinkLock.
void Emit(const std::string& text)
{
    DebugSink sink;
    {
        std::lock_guard<std::mutex> hold(gSinkLock);
        sink = gSink;
    }
    if (sink)
        sink(text);
    else
        std::fputs(text.c_str(), stderr);
}

}  // namespace

// Swaps in a new sink and hands back the old one, so that a caller can restore it later. An empty
// sink sends output back to stderr.
DebugSink SetDebugSink(DebugSink sink)
{
    std::lock_guard<std::mutex> hold(gSinkLock);
    DebugSink previous = std::move(gSink);
    gSink = std::move(sink);
    return previous;
}

// Redirects debug output into the shared buffer until destruction. Starting a capture clears what
// an earlier one collected, even one still alive. Nested captures must end in reverse order, since
// each puts back the sink it found.
DebugCapture::DebugCapture()
{
    {
        std::lock_guard<std::mutex> hold(gCaptureLock);
        gCaptured.clear();
    }
    // The sink captures nothing and touches only globals. Emit may still be running its copy of it
    // after this object is gone, so it must not refer to the object.
    previous_ = SetDebugSink([](const std::string& text) {
        std::lock_guard<std::mutex> hold(gCaptureLock);
        gCaptured += text;
    });
}

DebugCapture::~DebugCapture() { SetDebugSink(previous_); }

std::string DebugCapture::Text() const
{
    std::lock_guard<std::mutex> hold(gCaptureLock);
    return gCaptured;
}

// Splits a snapshot of the text, so output arriving meanwhile doesn't disturb the loop. Newlines
// are dropped, empty lines are kept, and a final newline adds no extra entry: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> DebugCapture::Lines() const
{
    std::vector<std::string> lines;
    std::string text = Text();
    size_t start = 0;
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
    std::lock_guard<std::mutex> hold(gCaptureLock);
    gCaptured.clear();
}

}  // namespace kernel

using namespace kernel;

extern "C" {

// Component and level are ignored in both Ex variants: everything is printed, with no filtering.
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

// Leaves only a line in the output; execution goes on.
VOID DbgBreakPoint() { Emit("DbgBreakPoint\n"); }

// Message may be null, but FailedAssertion and FileName must be valid strings. "Bad " with "x >
// 0", "a.c" and 12 gives "Bad x > 0 at a.c:12". The text is emitted before the fault is reported,
// and both carry the same wording.
VOID RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message)
{
    std::string text = std::string(Message != nullptr ? Message : "") + static_cast<const char*>(FailedAssertion) +
                       " at " + static_cast<const char*>(FileName) + ":" + std::to_string(LineNumber);
    Emit("*** Assertion failed: " + text + "\n");
    ReportFault(rule::kAssertionFailed, text);
}

NTSTATUS RtlStringCbVPrintfA(PCHAR Destination, SIZE_T Size, PCSTR Format, va_list Arguments)
{
    // With no room even for a terminator, nothing is written.
    if (Destination == nullptr || Size == 0)
        return STATUS_INVALID_PARAMETER;
    std::string text = kernel::Format(Format, Arguments);
    // The one place a formatted text is cut: at the end of the caller's buffer, always
    // terminated, and said in the status.
    size_t n = std::min(text.size(), static_cast<size_t>(Size - 1));
    std::memcpy(Destination, text.data(), n);
    Destination[n] = '\0';
    // STATUS_BUFFER_OVERFLOW still leaves usable text: a 4-byte buffer given "hello" holds "hel"
    // and its terminator.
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

// ---------------------------------------------------------------- counted strings
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    // Nothing is copied: the result points at the caller's text, which must outlive it. A null
    // source gives an empty string with a null buffer.
    size_t n = 0;
    if (SourceString != nullptr)
        while (SourceString[n] != 0)
            ++n;
    // Lengths are byte counts in a USHORT. 0x7FFE units plus the terminator make 0xFFFE bytes,
    // which fits; one unit more would make 0x10000 and wrap to 0. Longer text is cut to this
    // length.
    n = std::min<size_t>(n, 0x7FFE);
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    DestinationString->MaximumLength = SourceString != nullptr ? static_cast<USHORT>((n + 1) * sizeof(WCHAR)) : 0;
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString)
{
    // The limit is one below the USHORT maximum, so that n + 1 for the terminator still fits.
    size_t n = SourceString != nullptr ? std::min<size_t>(std::strlen(SourceString), 0xFFFE) : 0;
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(n);
    DestinationString->MaximumLength = SourceString != nullptr ? static_cast<USHORT>(n + 1) : 0;
}

// Copies as much as fits and reports no error, so a caller who cares must compare the lengths. A
// null source or source buffer empties the destination.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString)
{
    if (SourceString == nullptr || SourceString->Buffer == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    USHORT n = std::min(SourceString->Length, DestinationString->MaximumLength);
    // Keeps the count to whole code units. With a MaximumLength of 5 and 8 source bytes, 5 becomes
    // 4, and no terminator is added because 6 bytes would not fit.
    n &= static_cast<USHORT>(~1u);
    std::memmove(DestinationString->Buffer, SourceString->Buffer, n);
    DestinationString->Length = n;
    if (n + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[n / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    if (Source == nullptr || Source->Length == 0)
        return STATUS_SUCCESS;
    // All or nothing: if the whole source doesn't fit, the destination is left unchanged. The sum
    // is computed as int, so two large USHORT lengths can't wrap past the test. The terminator
    // isn't counted; it is added only if there is room.
    if (Destination->Length + Source->Length > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = static_cast<USHORT>(Destination->Length + Source->Length);
    if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source)
{
    // A temporary view over Source, with nothing to free. A null Source gets length 0, so the
    // append succeeds without changing anything.
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, Source);
    return RtlAppendUnicodeStringToString(Destination, &source);
}

// Folds a to z only; accented and other letters compare as they are.
static WCHAR Upcase(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// Orders by code unit value, not by language rules. The first difference decides, and if there is
// none the shorter string comes first. "a" against "B" gives 31 with case (97 - 66) and -1 without
// (65 - 66); "ab" against "abc" gives -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    size_t n1 = String1->Length / sizeof(WCHAR);
    size_t n2 = String2->Length / sizeof(WCHAR);
    for (size_t i = 0; i < std::min(n1, n2); ++i) {
        WCHAR a = String1->Buffer[i];
        WCHAR b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = Upcase(a);
            b = Upcase(b);
        }
        if (a != b)
            return static_cast<LONG>(a) - static_cast<LONG>(b);
    }
    return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    // Folding never changes a length, so unequal lengths settle the answer without reading the
    // text.
    return String1->Length == String2->Length && RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String)
{
    if (Base == 0)
        Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16)
        return STATUS_INVALID_PARAMETER;
    // Large enough for the longest case, 32 digits in base 2.
    char digits[40];
    int n = 0;
    // Digits come out lowest first and are reversed when stored: 26 in base 16 yields 'A', then
    // '1', and is written as "1A". The loop runs at least once, so 0 gives "0".
    do {
        ULONG d = Value % Base;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        Value /= Base;
    } while (Value != 0);
    // Checked before anything is written, so on failure String is unchanged. Only the digits must
    // fit; the terminator is optional.
    if (static_cast<size_t>(n) * sizeof(WCHAR) > String->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i)
        String->Buffer[i] = static_cast<WCHAR>(digits[n - 1 - i]);
    String->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    if (String->Length + sizeof(WCHAR) <= String->MaximumLength)
        String->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

// Reads leading spaces, one optional sign, then digits up to the first character that isn't one in
// this base: "12ab" in base 10 gives 12. With no digits the value is 0 and the status is still
// success.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value)
{
    size_t n = String->Length / sizeof(WCHAR);
    size_t i = 0;
    while (i < n && String->Buffer[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (String->Buffer[i] == u'-' || String->Buffer[i] == u'+'))
        negative = String->Buffer[i++] == u'-';
    // Only base 0 looks for a prefix (0x, 0o or 0b, in either case); without one the number is
    // decimal. The test on i + 1 keeps a lone "0" from being read past its end.
    if (Base == 0) {
        Base = 10;
        if (i + 1 < n && String->Buffer[i] == u'0') {
            WCHAR p = Upcase(String->Buffer[i + 1]);
            if (p == u'X' || p == u'O' || p == u'B') {
                Base = p == u'X' ? 16 : p == u'O' ? 8 : 2;
                i += 2;
            }
        }
    }
    ULONG result = 0;
    for (; i < n; ++i) {
        WCHAR c = Upcase(String->Buffer[i]);
        // 99 is above every digit value, so other characters end the number.
        ULONG d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'Z' ? c - u'A' + 10 : 99;
        if (d >= Base)
            break;
        // Unsigned arithmetic wraps modulo 2^32 when the number is too large. A minus sign is
        // applied the same way at the end: "-0x1F" with base 0 gives 0xFFFFFFE1.
        result = result * Base + d;
    }
    *Value = negative ? static_cast<ULONG>(0u - result) : result;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString, BOOLEAN Allocate)
{
    std::u16string wide = detail::Widen(std::string_view(SourceString->Buffer, SourceString->Length));
    size_t bytes = wide.size() * sizeof(WCHAR);
    // The byte count and its terminator must fit the USHORT fields, so the longest result is 32766
    // code units.
    if (bytes + sizeof(WCHAR) > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    // An allocated buffer has room for the terminator and belongs to the caller, who releases it
    // with RtlFreeUnicodeString. If allocation fails, Buffer is null and the length fields keep
    // their old values.
    if (Allocate) {
        DestinationString->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), 0x72747355));
        if (DestinationString->Buffer == nullptr)
            return STATUS_NO_MEMORY;
        DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(DestinationString->Buffer, wide.data(), bytes);
    DestinationString->Length = static_cast<USHORT>(bytes);
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[wide.size()] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString, BOOLEAN Allocate)
{
    // Converted first, so all the size checks use the length of the narrow text. The rest follows
    // RtlAnsiStringToUnicodeString, and an allocated result is released with RtlFreeAnsiString.
    std::string narrow = detail::Narrow(SourceString);
    if (narrow.size() + 1 > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    if (Allocate) {
        DestinationString->Buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, narrow.size() + 1, 0x72747341));
        if (DestinationString->Buffer == nullptr)
            return STATUS_NO_MEMORY;
        DestinationString->MaximumLength = static_cast<USHORT>(narrow.size() + 1);
    } else if (narrow.size() > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(DestinationString->Buffer, narrow.data(), narrow.size());
    DestinationString->Length = static_cast<USHORT>(narrow.size());
    if (narrow.size() + 1 <= DestinationString->MaximumLength)
        DestinationString->Buffer[narrow.size()] = '\0';
    return STATUS_SUCCESS;
}

// Only for buffers that came from the pool, such as those allocated by the conversion above. A
// string set up by RtlInitUnicodeString points at the caller's own text and must not be passed
// here. Clearing the fields makes a second call on the same string do nothing.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString)
{
    if (UnicodeString->Buffer != nullptr)
        ExFreePool(UnicodeString->Buffer);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

VOID RtlFreeAnsiString(PANSI_STRING AnsiString)
{
    if (AnsiString->Buffer != nullptr)
        ExFreePool(AnsiString->Buffer);
    AnsiString->Buffer = nullptr;
    AnsiString->Length = AnsiString->MaximumLength = 0;
}

// Source and destination must not overlap here; RtlMoveMemory is the one that allows it.
VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length) { std::memcpy(Destination, Source, Length); }
VOID RtlMoveMemory(PVOID Destination, const VOID* Source, SIZE_T Length) { std::memmove(Destination, Source, Length); }
VOID RtlZeroMemory(PVOID Destination, SIZE_T Length) { std::memset(Destination, 0, Length); }
VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill) { std::memset(Destination, Fill, Length); }

// Returns how many leading bytes match, not an ordering as memcmp does: the blocks are equal when
// the result equals Length. "abcd" against "abxd" gives 2.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length)
{
    auto* a = static_cast<const UCHAR*>(Source1);
    auto* b = static_cast<const UCHAR*>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i])
        ++i;
    return i;
}

}  // extern "C"
