// Filters: the base filter (state, clock, graph), the source filter with its streams,
// and the worker thread of a source stream.
//
// Filter states: stopped -> Pause -> paused -> Run -> running; Stop from either. Each
// connected pin is activated (Active, Run, Inactive) before the filter's state changes,
// so a pin's Active still sees the filter stopped; the first failure is returned and the
// state stays.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <dshow/Pins.h>
#include <dshow/Unknown.h>

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(
        const char* objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* result = nullptr);
    ~CBaseFilter() override;
    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // IPersist.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    // IMediaFilter.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter.
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    // The graph is not referenced (it holds the filter); its event sink neither.
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) override;
    // IAMovieSetup: no registration of a filter instance on this platform.
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Sends an event to the graph's sink; E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Asks the graph to reconnect pin; VFW_E_NOT_IN_GRAPH outside one.
    HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type);

    BOOL IsStopped() const { return m_State == State_Stopped; }
    BOOL IsActive() const { return m_State != State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    IReferenceClock* Clock() const { return m_pClock; }
    REFERENCE_TIME StartTime() const { return m_tStart; }

protected:
    // Written under the filter's lock; read by streaming threads without it.
    std::atomic<FILTER_STATE> m_State { State_Stopped };
    IReferenceClock* m_pClock = nullptr; // one reference
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::u16string m_pName;
    IFilterGraph* m_pGraph = nullptr;
    IMediaEventSink* m_pSink = nullptr;
};

class CSourceStream;

// A filter whose pins are CSourceStreams it owns (they add themselves on construction).
class CSource : public CBaseFilter {
public:
    CSource(const char* objectName, LPUNKNOWN outer, CLSID clsid, HRESULT* result = nullptr);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT AddPin(CSourceStream* stream);
    HRESULT RemovePin(CSourceStream* stream);
    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    CCritSec m_cStateLock;
    std::vector<CSourceStream*> m_paStreams;
};

// A worker thread that takes commands one at a time and replies to each.
class CAMThread {
public:
    CAMThread();
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // FALSE when a thread already runs or cannot start.
    BOOL Create();
    // Sends a command and waits for the reply.
    DWORD CallWorker(DWORD command);
    // Waits for the thread to end and forgets it.
    void Close();
    BOOL ThreadExists() const { return thread_ != nullptr; }

    // On the worker: wait for the next command and take it, or see whether one waits
    // (without taking it).
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* command);
    void Reply(DWORD result);

protected:
    virtual DWORD ThreadProc() = 0;

private:
    static DWORD WINAPI InitialThreadProc(LPVOID self);

    HANDLE thread_ = nullptr;
    HANDLE request_; // manual-reset: a command waits; GetRequest takes it
    HANDLE reply_; // auto-reset: the worker answered
    CCritSec accessLock_; // one caller at a time
    DWORD command_ = 0;
    DWORD result_ = 0;
};

// An output pin whose worker thread fills and delivers samples. The thread starts at
// Active (commands init, then pause), runs the buffer loop at run and ends at Inactive
// (stop, exit), after the allocator was decommitted so that a wait for a buffer ends.
class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

    CSourceStream(const char* objectName, HRESULT* result, CSource* filter, LPCWSTR pinName);
    ~CSourceStream() override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;

    HRESULT Init() { return CallWorker(CMD_INIT); }
    HRESULT Exit() { return CallWorker(CMD_EXIT); }
    HRESULT Run() { return CallWorker(CMD_RUN); }
    HRESULT Pause() { return CallWorker(CMD_PAUSE); }
    HRESULT Stop() { return CallWorker(CMD_STOP); }
    using CBasePin::Run;

protected:
    // S_OK: deliver; S_FALSE: end of stream; a failure ends the stream with EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    // The media type of a single-type stream.
    virtual HRESULT GetMediaType(CMediaType* type);
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();
    DWORD ThreadProc() override;

    CSource* m_pFilter;
};

// Enumerates a filter's pins as they are at its creation.
class CEnumPins final : public IEnumPins {
public:
    explicit CEnumPins(CBaseFilter* filter, int position = 0);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) override;

private:
    ~CEnumPins();
    CBaseFilter* filter_; // one reference
    int position_;
    volatile LONG references_ = 1;
};
