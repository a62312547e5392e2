// ZCamera: one acquisition channel, created from a name in run mode.
#pragma once

#include "Resources.h"
#include "ZCameraEvents.h"
#include "ZLumagrabObject.h"

// The layer that binds image objects to surfaces and carries the event monitor. Only
// its monitor is built yet: Cluster, SetCluster, InputLUT and SetInputLUT answer
// E_NOTIMPL, FreeCluster only stops the monitor, and no Signal is raised.
template <typename T, typename Iface, IID iid, CLSID clsid, IID sourceIid, UINT resourceId>
class CZLumagrabObjectWithCluster : public CZLumagrabObject<T, Iface, iid, clsid, sourceIid, resourceId>,
                                    public IPropertyNotifySinkCP<T>,
                                    public IEventMonitorSink,
                                    public CProxy_IZCameraEvents<T>,
                                    public IConnectionPointContainerImpl<T> {
public:
    HRESULT FinalConstruct()
    {
        return CoCreateInstance(CLSID_EventMonitor, nullptr, CLSCTX_INPROC_SERVER, IID_IEventMonitor,
            reinterpret_cast<void**>(&m_EventMonitor));
    }

    // The monitor's call back into the camera: raises Signal once the monitor runs.
    HRESULT STDMETHODCALLTYPE Event(LONG, LONG, LONG) override
    {
        std::fprintf(stderr, "LumagrabACL: ZCamera::Event is not built yet\n");
        return E_NOTIMPL;
    }

    // Frees the transfer records; the result is that of stopping the monitor.
    HRESULT FreeCluster() { return m_EventMonitor ? m_EventMonitor->Stop() : S_OK; }

protected:
    IEventMonitor* m_EventMonitor = nullptr;
};

class CZCamera : public CZLumagrabObjectWithCluster<CZCamera, IZCamera, IID_IZCamera, CLSID_ZCamera,
                     DIID__IZCameraEvents, IDR_ZCAMERA> {
public:
    BEGIN_COM_MAP(CZCamera)
    COM_INTERFACE_ENTRY(IZCamera)
    COM_INTERFACE_ENTRY2(IDispatch, IZCamera)
    COM_INTERFACE_ENTRIES_WINDOWLESS_CONTROL()
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY(IPersistStreamInit)
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
    COM_INTERFACE_ENTRY(IQuickActivate)
    COM_INTERFACE_ENTRY(IPersistStorage)
    COM_INTERFACE_ENTRY(IPersistPropertyBag)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(ICategorizeProperties)
    COM_INTERFACE_ENTRY(IEventMonitorSink)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CZCamera)
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
    CONNECTION_POINT_ENTRY(DIID__IZCameraEvents)
    END_CONNECTION_POINT_MAP()

    void FinalRelease();

    HRESULT STDMETHODCALLTYPE get_Lpf(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Lpf(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE put_Cluster(VARIANT newVal) override;
    HRESULT STDMETHODCALLTYPE SetCluster(VARIANT Cluster) override;
    HRESULT STDMETHODCALLTYPE put_InputLUT(VARIANT newVal) override;
    HRESULT STDMETHODCALLTYPE SetInputLUT(VARIANT InputLUT) override;

    HRESULT CreateChannel(const std::string& name);
    HRESULT DeleteChannel();

private:
    char m_Name[kLuTextSize] = {};
};
