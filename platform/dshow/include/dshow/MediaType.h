// Media types: AM_MEDIA_TYPE with its format block in task memory (receivers free it with
// CoTaskMemFree), and CMediaType, which owns one.
#pragma once

#include <dshow/Strmif.h>

// Frees the format block and releases pUnk; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
// FreeMediaType, then CoTaskMemFree of the record (made by CreateMediaType).
void DeleteMediaType(AM_MEDIA_TYPE* type);
// A deep copy in task memory; null when memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// A deep copy into target (whose old content is not freed); E_OUTOFMEMORY leaves it empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* result = nullptr);
    CMediaType(const CMediaType& type, HRESULT* result = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    bool operator==(const CMediaType& type) const;

    // Replaces this type by a copy; E_OUTOFMEMORY leaves it invalid.
    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);
    // A type is valid once its major type is set.
    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG size);
    void SetVariableSize();
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies length bytes of format; FALSE when memory runs out.
    BOOL SetFormat(const BYTE* format, ULONG length);
    // A zeroed block of length bytes in place of the old one; null when memory runs out.
    BYTE* AllocFormatBuffer(ULONG length);
    // Keeps the old bytes that fit.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    // Empties the type: no major type, subtype or format; fixed size 1 sample.
    void InitMediaType();

    // Every field of `partial` that is not GUID_NULL matches this type.
    BOOL MatchesPartial(const CMediaType* partial) const;
    BOOL IsPartiallySpecified() const;
};
