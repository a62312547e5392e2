// Media types and their format blocks.
#include <dshow/MediaType.h>

#include <algorithm>
#include <cstring>
#include <new>

// Releases what the structure owns but not the structure itself. The fields are cleared, so a
// second call does nothing.
void FreeMediaType(AM_MEDIA_TYPE& type)
{
    if (type.cbFormat != 0 || type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// The structure must itself come from CoTaskMemAlloc, as CreateMediaType's does; one on the stack
// or inside an object needs FreeMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

// Overwrites the target without freeing it, so it must own nothing yet; raw memory is fine. The
// copy gets its own format block and its own reference on pUnk.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source)
{
    if (!target || !source)
        return E_POINTER;
    *target = *source;
    if (source->cbFormat != 0 && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            // The structure copy brought the pointer over without a reference; clearing it keeps a
            // later free from releasing one that was not taken.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->pbFormat = nullptr;
        // A size without a block is normalised to an empty format, so readers can rely on cbFormat
        // alone.
        target->cbFormat = 0;
    }
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source)
{
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type)
        return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

CMediaType::CMediaType()
    : AM_MEDIA_TYPE {}
{
    // Relies on the base being zeroed first, because InitMediaType frees the old contents before
    // setting the defaults.
    InitMediaType();
}

CMediaType::CMediaType(const GUID* majorType)
    : CMediaType()
{
    majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* result)
    : AM_MEDIA_TYPE {}
{
    const HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr))
        InitMediaType();
    // Written only on failure, so the caller must initialise the result to a success code.
    if (result && FAILED(hr))
        *result = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* result)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type), result)
{
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& type)
{
    // Assignment drops the error code; after a failed copy the object holds the defaults. Call Set
    // to learn of it.
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type)
{
    Set(type);
    return *this;
}

// Compares the three GUIDs and the format bytes only. Sample size, the two flags and pUnk do not
// affect equality.
bool CMediaType::operator==(const CMediaType& type) const
{
    return IsEqualGUID(majortype, type.majortype) && IsEqualGUID(subtype, type.subtype)
        && IsEqualGUID(formattype, type.formattype) && cbFormat == type.cbFormat
        && (cbFormat == 0 || std::memcmp(pbFormat, type.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& type)
{
    // The cast selects the other overload; without it this would call itself.
    return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type)
{
    // Without this, assigning an object to itself would free the format block before copying it.
    if (&type == this)
        return S_OK;
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr))
        InitMediaType();
    return hr;
}

BOOL CMediaType::IsValid() const
{
    return !IsEqualGUID(majortype, GUID_NULL);
}

void CMediaType::SetSampleSize(ULONG size)
{
    // Zero stands for samples of varying size; lSampleSize then keeps its old value.
    if (size == 0) {
        SetVariableSize();
        return;
    }
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
}

void CMediaType::SetVariableSize()
{
    bFixedSizeSamples = FALSE;
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length)
{
    // A null buffer is a failure only for a non-zero length. The source must not be this object's
    // own block, which is zeroed or freed here.
    if (!AllocFormatBuffer(length) && length != 0)
        return FALSE;
    if (length)
        std::memcpy(pbFormat, format, length);
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    // A block of the same size is reused, but zeroed, so old contents do not survive on either
    // path.
    if (length == cbFormat && pbFormat) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    // The old block goes before the new one is allocated, so a failed allocation leaves the type
    // without a format.
    ResetFormatBuffer();
    if (length == 0)
        return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    std::memset(block, 0, length);
    pbFormat = block;
    cbFormat = length;
    return block;
}

// Unlike AllocFormatBuffer, keeps the contents, and keeps the old block if allocation fails.
// Growing from 4 to 6 bytes preserves the 4 and zeroes the last 2; shrinking cuts the tail.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    std::memset(block, 0, length);
    if (pbFormat)
        std::memcpy(block, pbFormat, std::min(length, cbFormat));
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer()
{
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType()
{
    // Frees through the current fields, so they must be valid or zero on entry.
    FreeMediaType(*this);
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}

// A GUID_NULL in partial matches anything. The format block is compared only if partial names a
// format type, and must then be identical in size and content.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const
{
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(majortype, partial->majortype))
        return FALSE;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(subtype, partial->subtype))
        return FALSE;
    if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, partial->formattype) || cbFormat != partial->cbFormat)
            return FALSE;
        if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0)
            return FALSE;
    }
    return TRUE;
}

// The subtype is left out: a type with a null subtype but a major and a format type counts as
// fully specified.
BOOL CMediaType::IsPartiallySpecified() const
{
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}
