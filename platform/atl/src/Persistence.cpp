// The version word of a control's saved stream.
#include <atl/Persistence.h>

namespace atl {

HRESULT SaveStreamVersion(IStream* stream)
{
    const DWORD version = kPersistStreamVersion;
    ULONG written = 0;
    const HRESULT hr = stream->Write(&version, sizeof version, &written);
    if (FAILED(hr))
        return hr;
    return written == sizeof version ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT LoadStreamVersion(IStream* stream)
{
    // A stream cut short must not pass for a version word read.
    DWORD version = 0;
    ULONG read = 0;
    const HRESULT hr = stream->Read(&version, sizeof version, &read);
    if (FAILED(hr))
        return hr;
    if (read != sizeof version || version > kPersistStreamVersion)
        return E_FAIL;
    return S_OK;
}

} // namespace atl
