// The bounded string calls of ntstrsafe, for narrow and UTF-16 strings alike.
#include <kernel/ntddk.h>
#include <kernel/ntstrsafe.h>

namespace {

// Characters before the terminator within `max`; false when there is none there.
template <class Char> bool LengthWithin(const Char* text, size_t max, size_t* length)
{
    // Stops at `max`, so an unterminated buffer is never read past its end. With `max` 4, "abc"
    // gives 3, while "abcd" has no terminator in range and leaves `*length` untouched.
    for (size_t n = 0; n < max; ++n) {
        if (text[n] == 0) {
            *length = n;
            return true;
        }
    }
    return false;
}

// Copies `source` at `destination + offset`, cutting to what `capacity` holds.
template <class Char> NTSTATUS CopyAt(Char* destination, size_t capacity, size_t offset, const Char* source)
{
    // The caller guarantees `offset < capacity`; otherwise the terminator below would land outside
    // the buffer.
    size_t n = offset;
    // `n + 1` keeps one slot for the terminator: "abcdef" into capacity 4 copies three characters
    // and ends with a zero at index 3.
    for (; n + 1 < capacity && *source != 0; ++n)
        destination[n] = *source++;
    destination[n] = 0;
    // `source` has moved past what was copied, so it rests on its terminator only if everything
    // fitted; "abc" into capacity 4 is still a success.
    return *source == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

template <class Char> NTSTATUS Copy(Char* destination, size_t cch, const Char* source)
{
    if (destination == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    // The capacity is known to be at least 1 here, so a null source can leave an empty string
    // behind even though the call fails.
    if (source == nullptr) {
        *destination = 0;
        return STATUS_INVALID_PARAMETER;
    }
    return CopyAt(destination, cch, 0, source);
}

template <class Char> NTSTATUS Cat(Char* destination, size_t cch, const Char* source)
{
    size_t used = 0;
    // The scan comes last in the chain, so the destination is read only once its pointer and size
    // have passed. Success also means `used < cch`, which CopyAt relies on. "ab" in 5 characters
    // plus "cdef" becomes "abcd" and reports the overflow.
    if (destination == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH || source == nullptr
        || !LengthWithin(destination, cch, &used))
        return STATUS_INVALID_PARAMETER;
    return CopyAt(destination, cch, used, source);
}

template <class Char> NTSTATUS Length(const Char* text, size_t cchMax, size_t* length)
{
    // Counts into a local because `length` may be null, and so that a failure reports 0. `cchMax`
    // includes the terminator: "abc" needs at least 4.
    size_t n = 0;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (text != nullptr && cchMax != 0 && cchMax <= NTSTRSAFE_MAX_CCH && LengthWithin(text, cchMax, &n))
        status = STATUS_SUCCESS;
    if (length != nullptr)
        *length = NT_SUCCESS(status) ? n : 0;
    return status;
}

} // namespace

extern "C" {

NTSTATUS RtlStringCchCopyA(PSTR Destination, SIZE_T CchDestination, PCSTR Source)
{
    return Copy(Destination, CchDestination, Source);
}
NTSTATUS RtlStringCchCopyW(PWSTR Destination, SIZE_T CchDestination, PCWSTR Source)
{
    return Copy(Destination, CchDestination, Source);
}
NTSTATUS RtlStringCbCopyA(PSTR Destination, SIZE_T CbDestination, PCSTR Source)
{
    return Copy(Destination, CbDestination, Source);
}
NTSTATUS RtlStringCbCopyW(PWSTR Destination, SIZE_T CbDestination, PCWSTR Source)
{
    // Rounds down, so an odd last byte is not used: 7 bytes hold 3 characters, and 1 byte becomes
    // 0, which Copy refuses.
    return Copy(Destination, CbDestination / sizeof(WCHAR), Source);
}
NTSTATUS RtlStringCchCatA(PSTR Destination, SIZE_T CchDestination, PCSTR Source)
{
    return Cat(Destination, CchDestination, Source);
}
NTSTATUS RtlStringCchCatW(PWSTR Destination, SIZE_T CchDestination, PCWSTR Source)
{
    return Cat(Destination, CchDestination, Source);
}
NTSTATUS RtlStringCbCatA(PSTR Destination, SIZE_T CbDestination, PCSTR Source)
{
    return Cat(Destination, CbDestination, Source);
}
NTSTATUS RtlStringCbCatW(PWSTR Destination, SIZE_T CbDestination, PCWSTR Source)
{
    // Cat must get characters here, since it uses the size both to scan the destination and to
    // bound the append.
    return Cat(Destination, CbDestination / sizeof(WCHAR), Source);
}
NTSTATUS RtlStringCchLengthA(PCSTR String, SIZE_T CchMax, SIZE_T* CchLength)
{
    return Length(String, CchMax, CchLength);
}
NTSTATUS RtlStringCchLengthW(PCWSTR String, SIZE_T CchMax, SIZE_T* CchLength)
{
    return Length(String, CchMax, CchLength);
}
NTSTATUS RtlStringCbLengthA(PCSTR String, SIZE_T CbMax, SIZE_T* CbLength)
{
    return Length(String, CbMax, CbLength);
}
NTSTATUS RtlStringCbLengthW(PCWSTR String, SIZE_T CbMax, SIZE_T* CbLength)
{
    // Length zeroes this on failure, so the byte count is then 0 too. "abc" yields 6 bytes,
    // without its terminator.
    size_t characters = 0;
    NTSTATUS status = Length(String, CbMax / sizeof(WCHAR), &characters);
    if (CbLength != nullptr)
        *CbLength = characters * sizeof(WCHAR);
    return status;
}
NTSTATUS RtlStringCchVPrintfA(PSTR Destination, SIZE_T CchDestination, PCSTR Format, va_list Arguments)
{
    // Only the upper limit is checked here; the count then passes on as bytes, a narrow character
    // being one byte.
    if (CchDestination > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    return RtlStringCbVPrintfA(Destination, CchDestination, Format, Arguments);
}
NTSTATUS RtlStringCchPrintfA(PSTR Destination, SIZE_T CchDestination, PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    NTSTATUS status = RtlStringCchVPrintfA(Destination, CchDestination, Format, args);
    va_end(args);
    return status;
}

} // extern "C"
