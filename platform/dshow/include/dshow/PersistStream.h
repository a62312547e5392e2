// IPersistStream over a version text and the object's own fields.
//
// The stream starts with the software version as 11 decimal digits and a space, in UTF-16
// (24 bytes: "00000000010 " for version 10); Load reads it back into mPS_dwFileVersion
// before ReadFromStream.
#pragma once

#include <dshow/Unknown.h>

class CPersistStream : public IPersistStream {
public:
    CPersistStream(IUnknown* owner, HRESULT* result);
    virtual ~CPersistStream();

    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
    // SizeMax and the version text.
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

    virtual DWORD GetSoftwareVersion() { return 0; }
    virtual int SizeMax() { return 0; }
    virtual HRESULT WriteToStream(IStream*) { return S_OK; }
    virtual HRESULT ReadFromStream(IStream*) { return S_OK; }

    HRESULT SetDirty(BOOL dirty);

    // The version text's number: digits after an optional minus, ended by NUL, tab, line
    // feed, carriage return or space; any other character is VFW_E_INVALID_FILE_FORMAT
    // (and *value 0); a failed read is returned as it is.
    static HRESULT ReadInt(IStream* stream, int& value);
    static HRESULT WriteInt(IStream* stream, int value);

protected:
    DWORD mPS_dwFileVersion = 0;
    BOOL mPS_fDirty = FALSE;
};
