// Counted strings (UNICODE_STRING, ANSI_STRING) and the run-time library's memory calls.
#include <algorithm>
#include <cstring>

#include "Internal.h"

using namespace kernel;

extern "C" {

// ---------------------------------------------------------------- counted strings
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    size_t n = 0;
    if (SourceString != nullptr)
        while (SourceString[n] != 0)
            ++n;
    // Both lengths are 16-bit byte counts, so the text is capped at 0x7FFE characters: Length is
    // then 0xFFFC and MaximumLength, which adds the terminator, 0xFFFE. One character more would
    // make MaximumLength 0x10000, which the cast turns into 0.
    n = std::min<size_t>(n, 0x7FFE);
    // The string borrows the caller's text: nothing is copied, so the source must outlive it. A
    // null source gives a null Buffer with both lengths 0.
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    DestinationString->MaximumLength
        = SourceString != nullptr ? static_cast<USHORT>((n + 1) * sizeof(WCHAR)) : 0;
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString)
{
    // One byte per character here, so the cap is 0xFFFE and MaximumLength reaches 0xFFFF with the
    // terminator.
    size_t n = SourceString != nullptr ? std::min<size_t>(std::strlen(SourceString), 0xFFFE) : 0;
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    DestinationString->Length = static_cast<USHORT>(n);
    DestinationString->MaximumLength = SourceString != nullptr ? static_cast<USHORT>(n + 1) : 0;
}

// Copies what fits and does not report a cut; a caller that must know compares the two Lengths
// afterwards. The destination's Buffer and MaximumLength must be set beforehand and are left
// unchanged.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString)
{
    if (SourceString == nullptr || SourceString->Buffer == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    USHORT n = std::min(SourceString->Length, DestinationString->MaximumLength);
    // An odd byte count would split a character: with 8 source bytes and a MaximumLength of 7, the
    // minimum 7 becomes 6, three whole characters.
    n &= static_cast<USHORT>(~1u);
    std::memmove(DestinationString->Buffer, SourceString->Buffer, n);
    DestinationString->Length = n;
    // The terminator is written only where there is room: 6 bytes copied into 8 get one, 6 bytes
    // into 7 do not. Readers must go by Length.
    if (n + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[n / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    if (Source == nullptr || Source->Length == 0)
        return STATUS_SUCCESS;
    // The sum is computed as int, so two USHORT lengths cannot wrap past this test. It is all or
    // nothing: on failure the destination is unchanged.
    if (Destination->Length + Source->Length > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    // Length counts bytes, hence the char pointer. memmove lets the source overlap the
    // destination, as when a string is appended to itself.
    std::memmove(
        reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = static_cast<USHORT>(Destination->Length + Source->Length);
    if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source)
{
    // A null Source becomes an empty string here, and appending that succeeds with nothing
    // changed.
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, Source);
    return RtlAppendUnicodeStringToString(Destination, &source);
}

// Folds only a to z; other letters, accented ones included, are compared as they stand.
static WCHAR Upcase(WCHAR c)
{
    return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c;
}

// The first differing 16-bit unit decides; if one string is a prefix of the other, the length
// does: "ab" against "abc" gives 2 - 3 = -1.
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
    // Folding maps one character to one, so strings of different Length can be told apart without
    // reading them.
    return String1->Length == String2->Length
        && RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String)
{
    if (Base == 0)
        Base = 10;
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16)
        return STATUS_INVALID_PARAMETER;
    // Base 2 needs the most digits, 32 for a 32-bit ULONG, so 40 is enough.
    char digits[40];
    int n = 0;
    // Digits come out lowest first: 26 in base 16 gives 'A' (26 % 16 = 10), then '1', and the copy
    // below reverses them to "1A". The body runs once even for 0, which gives "0".
    do {
        ULONG d = Value % Base;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        Value /= Base;
    } while (Value != 0);
    if (static_cast<size_t>(n) * sizeof(WCHAR) > String->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i)
        String->Buffer[i] = static_cast<WCHAR>(digits[n - 1 - i]);
    String->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    if (String->Length + sizeof(WCHAR) <= String->MaximumLength)
        String->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

// Reads leading spaces, one sign, an optional prefix, then digits up to the first character that
// is not one. Trailing text is no error, and no digits at all gives 0 with STATUS_SUCCESS.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value)
{
    size_t n = String->Length / sizeof(WCHAR);
    size_t i = 0;
    while (i < n && String->Buffer[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (String->Buffer[i] == u'-' || String->Buffer[i] == u'+'))
        negative = String->Buffer[i++] == u'-';
    if (Base == 0) {
        Base = 10;
        // A prefix counts only when the caller passed Base 0: "0x1F" then selects base 16 and
        // gives 31. The bounds test keeps a lone "0" from being read past its Length.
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
        // 99 is above the bases a prefix can choose, so a character that is neither digit nor
        // letter ends the number below, as does a digit too large for the base, such as '8' in
        // base 8.
        ULONG d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'Z' ? c - u'A' + 10 : 99;
        if (d >= Base)
            break;
        // Unsigned arithmetic: too large a number wraps modulo 2^32 without an error. The minus
        // sign is applied the same way, so "-1" gives 0xFFFFFFFF.
        result = result * Base + d;
    }
    *Value = negative ? static_cast<ULONG>(0u - result) : result;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(
    PUNICODE_STRING DestinationString, PCANSI_STRING SourceString, BOOLEAN Allocate)
{
    std::u16string wide = detail::Widen(std::string_view(SourceString->Buffer, SourceString->Length));
    size_t bytes = wide.size() * sizeof(WCHAR);
    // Room for the terminator is counted even when the caller supplies the buffer, so the longest
    // result accepted is 0xFFFC bytes.
    if (bytes + sizeof(WCHAR) > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    // With Allocate the buffer becomes the caller's, to be released with RtlFreeUnicodeString.
    // Without it, Buffer and MaximumLength must already describe the caller's own buffer, and an
    // exact fit is accepted without a terminator.
    if (Allocate) {
        DestinationString->Buffer
            = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), 0x72747355));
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

NTSTATUS RtlUnicodeStringToAnsiString(
    PANSI_STRING DestinationString, PCUNICODE_STRING SourceString, BOOLEAN Allocate)
{
    // The size checks below use the converted text, not the source's Length.
    std::string narrow = detail::Narrow(SourceString);
    if (narrow.size() + 1 > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    if (Allocate) {
        DestinationString->Buffer
            = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, narrow.size() + 1, 0x72747341));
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

// For buffers that came from pool, such as those made with Allocate. A string set by
// RtlInitUnicodeString borrows its text and must not be passed here. Clearing the fields makes a
// second call do nothing.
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

// The ranges must not overlap, as for memcpy; RtlMoveMemory handles those that do.
VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length)
{
    std::memcpy(Destination, Source, Length);
}
VOID RtlMoveMemory(PVOID Destination, const VOID* Source, SIZE_T Length)
{
    std::memmove(Destination, Source, Length);
}
VOID RtlZeroMemory(PVOID Destination, SIZE_T Length)
{
    std::memset(Destination, 0, Length);
}
VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill)
{
    std::memset(Destination, Fill, Length);
}

// Returns how many leading bytes match, not an ordering as memcmp does: equal blocks give Length,
// and 1 2 3 against 1 2 4 gives 2.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length)
{
    auto* a = static_cast<const UCHAR*>(Source1);
    auto* b = static_cast<const UCHAR*>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i])
        ++i;
    return i;
}

} // extern "C"
