/*
 * Ties the camera's Lpf property to the life of a driver channel. Writing a name in run mode
 * deletes the current channel and creates a new one; an empty name only deletes. A handle of 0
 * means there is no channel.
 */
#include "ZCamera.h"

namespace {

// The channel state parameter and its idle state.
constexpr uint32_t kChannelState = 0x3C000;
constexpr int32_t kChannelIdle = 1;

HRESULT NotBuilt(const char* member)
{
    std::fprintf(stderr, "LumagrabACL: ZCamera::%s is not built yet\n", member);
    return E_NOTIMPL;
}

} // namespace

// The monitor is released last because DeleteChannel and FreeCluster still call Stop on it.
void CZCamera::FinalRelease()
{
    DeleteChannel();
    FreeCluster();
    if (m_EventMonitor) {
        m_EventMonitor->Release();
        m_EventMonitor = nullptr;
    }
}

HRESULT STDMETHODCALLTYPE CZCamera::get_Lpf(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = com::AllocBstr(m_Name);
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CZCamera::put_Lpf(BSTR newVal)
{
    // Only a container in run mode makes channels: a form being designed does not.
    BOOL userMode = FALSE;
    if (FAILED(GetAmbientUserMode(userMode)) || !userMode)
        return S_OK;
    const std::string name = com::BstrToUtf8(newVal);
    const HRESULT hr = name.empty() ? DeleteChannel() : CreateChannel(name);
    // A failed Stop while clearing the name is reported with this text too.
    if (hr != S_OK)
        return Error("Lpf: Cannot create channel");
    return S_OK;
}

HRESULT CZCamera::DeleteChannel()
{
    if (m_Handle != 0) {
        // The channel is set idle before it is deleted.
        LuSetParamInt(m_Handle, kChannelState, kChannelIdle);
        LuDelete(m_Handle);
        m_Handle = 0;
        m_Name[0] = '\0';
    }
    // Runs without a channel too, so the monitor is stopped either way.
    return FreeCluster();
}

HRESULT CZCamera::CreateChannel(const std::string& name)
{
    // A name that does not fit the buffer is refused before anything changes.
    if (name.size() >= sizeof m_Name)
        return E_FAIL;
    DeleteChannel();
    std::memcpy(m_Name, name.c_str(), name.size() + 1);
    LUHANDLE handle = 0;
    if (LuCreateNm(m_Name, &handle) != 0)
        return E_FAIL;
    // Stored only on success, so after a failure the handle stays 0.
    m_Handle = handle;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CZCamera::put_Cluster(VARIANT)
{
    return NotBuilt("Cluster");
}

HRESULT STDMETHODCALLTYPE CZCamera::SetCluster(VARIANT)
{
    return NotBuilt("SetCluster");
}

HRESULT STDMETHODCALLTYPE CZCamera::put_InputLUT(VARIANT)
{
    return NotBuilt("InputLUT");
}

HRESULT STDMETHODCALLTYPE CZCamera::SetInputLUT(VARIANT)
{
    return NotBuilt("SetInputLUT");
}
