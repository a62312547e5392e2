// The version text and dirty flag of persisted objects.
#include <dshow/PersistStream.h>

#include <cstdio>

#include <dshow/Strmif.h>

namespace {

// Eleven digits and a space.
constexpr int kVersionCharacters = 12;

} // namespace

CPersistStream::CPersistStream(IUnknown*, HRESULT*) { }

CPersistStream::~CPersistStream() = default;

HRESULT CPersistStream::IsDirty()
{
    return mPS_fDirty ? S_OK : S_FALSE;
}

HRESULT CPersistStream::SetDirty(BOOL dirty)
{
    mPS_fDirty = dirty;
    return S_OK;
}

// The number goes out as eleven zero-padded characters and a space, with no closing null: 7
// becomes "00000000007 ", twelve wide characters or 24 bytes. That space is the end mark ReadInt
// stops at.
HRESULT CPersistStream::WriteInt(IStream* stream, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%011d ", value);
    WCHAR wide[32];
    int length = 0;
    // The formatted text is plain ASCII, so widening it one character at a time gives valid
    // UTF-16.
    for (; text[length]; ++length)
        wide[length] = static_cast<WCHAR>(text[length]);
    return stream->Write(wide, static_cast<ULONG>(length * sizeof(WCHAR)), nullptr);
}

// Reads one character per call so that the stream stops just past the end mark, where
// ReadFromStream has to begin. An end mark straight away yields 0, and on any failure value stays
// 0.
HRESULT CPersistStream::ReadInt(IStream* stream, int& value)
{
    value = 0;
    bool negative = false;
    bool first = true;
    long long number = 0;
    for (;;) {
        WCHAR c = 0;
        ULONG read = 0;
        const HRESULT hr = stream->Read(&c, sizeof c, &read);
        if (FAILED(hr))
            return hr;
        if (read != sizeof c)
            return VFW_E_INVALID_FILE_FORMAT; // the text ended before its end mark
        if (c == 0 || c == u'\t' || c == u'\n' || c == u'\r' || c == u' ')
            break;
        if (first && c == u'-') {
            negative = true;
        } else if (c >= u'0' && c <= u'9') {
            // A number beyond int is no version this code wrote.
            number = number * 10 + (c - u'0');
            // Testing after each digit also keeps number far from the limit of long long, however
            // many digits the stream holds.
            if (number > 0x7FFFFFFFLL)
                return VFW_E_INVALID_FILE_FORMAT;
        } else {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        first = false;
    }
    value = static_cast<int>(negative ? -number : number);
    return S_OK;
}

HRESULT CPersistStream::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    int version = 0;
    const HRESULT hr = ReadInt(stream, version);
    if (FAILED(hr))
        return hr;
    // Stored before ReadFromStream runs, so that an override can pick its layout by the version
    // found.
    mPS_dwFileVersion = static_cast<DWORD>(version);
    return ReadFromStream(stream);
}

HRESULT CPersistStream::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    HRESULT hr = WriteInt(stream, static_cast<int>(GetSoftwareVersion()));
    if (FAILED(hr))
        return hr;
    hr = WriteToStream(stream);
    if (FAILED(hr))
        return hr;
    // Reached only after both writes succeeded; a failed save leaves the flag as it was.
    mPS_fDirty = !clearDirty;
    return S_OK;
}

HRESULT CPersistStream::GetSizeMax(ULARGE_INTEGER* size)
{
    if (!size)
        return E_POINTER;
    size->QuadPart = static_cast<ULONGLONG>(SizeMax()) + kVersionCharacters * sizeof(WCHAR);
    return S_OK;
}
