// The camera's event monitor.
//
// A stand-in until the monitor's worker lands: it is registered (script 103) and made by
// the camera, but Start and Stop answer S_OK and start nothing, so no Signal is raised
// yet. Event passes the call on to the sink given to Start.
#pragma once

#include <LumagrabACL/LumagrabACL.h>
#include <atl/AtlBase.h>

#include "Resources.h"

class CEventMonitor : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CEventMonitor, CLSID_EventMonitor>,
                      public IEventMonitor {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_EVENTMONITOR)

    BEGIN_COM_MAP(CEventMonitor)
    COM_INTERFACE_ENTRY(IEventMonitor)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE Start(IEventMonitorSink* Sink, LONG Instance) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Event(LONG Signal, LONG SignalInfo, LONG Reserved) override;

private:
    IEventMonitorSink* sink_ = nullptr; // borrowed: the camera owns the monitor
};
