/*
 * Keeps the sink given to Start and passes Event calls on to it; with no sink, Event just answers
 * S_OK.
 */
#include "EventMonitor.h"

HRESULT STDMETHODCALLTYPE CEventMonitor::Start(IEventMonitorSink* Sink, LONG)
{
    sink_ = Sink;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEventMonitor::Stop()
{
    sink_ = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CEventMonitor::Event(LONG Signal, LONG SignalInfo, LONG Reserved)
{
    return sink_ ? sink_->Event(Signal, SignalInfo, Reserved) : S_OK;
}
