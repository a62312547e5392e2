// The base filter, the source filter, the worker thread and the pin enumerator.
#include <dshow/Filters.h>

#include <cstdio>
#include <cstring>
#include <new>

#include <dshow/Uuids.h>
#include <win32/Clock.h>
#include <win32/HandleTable.h>
#include <win32/Threads.h>

// --- CBaseFilter ---

CBaseFilter::CBaseFilter(
    const char* objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* result)
    : CUnknown(objectName, outer, result)
    , m_clsid(clsid)
    , m_pLock(lock)
{
    // The lock is borrowed and nearly every method below takes it, so a filter without one is
    // reported as failed.
    if (!lock && result)
        *result = E_POINTER;
}

CBaseFilter::~CBaseFilter()
{
    // The clock is the one interface held with a reference here; the graph and the sink are plain
    // pointers.
    if (m_pClock)
        m_pClock->Release();
}

// Each cast picks the base whose method table matches the requested interface. IUnknown and
// unknown identifiers go on to CUnknown.
HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IBaseFilter))
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    if (IsEqualIID(riid, IID_IMediaFilter))
        return GetInterface(static_cast<IMediaFilter*>(this), object);
    if (IsEqualIID(riid, IID_IPersist))
        return GetInterface(static_cast<IPersist*>(this), object);
    if (IsEqualIID(riid, IID_IAMovieSetup))
        return GetInterface(static_cast<IAMovieSetup*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// Goes on after a pin fails, so that the remaining pins are still shut down. The first failure is
// returned, but the filter counts as stopped either way.
HRESULT CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

// Activates the connected pins only when leaving the stopped state; from running, just the state
// changes.
HRESULT CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    // Set only after the pins are active: CSourceStream::Active returns early with S_FALSE once
    // the filter reports itself active.
    m_State = State_Paused;
    return S_OK;
}

// A stopped filter passes through Pause first, so the pins are active before they are told to run.
// Pause takes the same lock again, so the lock has to be recursive. Calling Run while running only
// stores the new start time.
HRESULT CBaseFilter::Run(REFERENCE_TIME start)
{
    CAutoLock lock(m_pLock);
    m_tStart = start;
    if (m_State == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(start);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Ignores the timeout, because the state is changed within Stop, Pause and Run and there is no
// pending transition to wait for.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock)
{
    CAutoLock lock(m_pLock);
    // The new clock gains its reference before the old one loses its own. In the other order,
    // setting the same clock again could destroy it in between.
    if (clock)
        clock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    // The caller owns this reference and must release it. With no clock set the call still
    // succeeds and yields null.
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins)
{
    if (!pins)
        return E_POINTER;
    *pins = new (std::nothrow) CEnumPins(this);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

// Matches the id against the pin's name, so two pins with one name would both resolve to the
// first. The found pin carries a reference for the caller.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin)
{
    if (!id || !pin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && candidate->Name() == id) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info)
        return E_POINTER;
    // Leaves room for the terminator; a longer name is cut, not refused.
    const size_t length = std::min<size_t>(m_pName.size(), MAX_FILTER_NAME - 1);
    std::memcpy(info->achName, m_pName.data(), length * sizeof(WCHAR));
    info->achName[length] = 0;
    info->pGraph = m_pGraph;
    // The caller must release the graph it receives in the structure.
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

// A null graph means leaving: both the graph and the sink pointers are cleared. Neither pointer
// holds a reference, so the graph has to make this call before it goes away.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
            m_pSink = sink;
            sink->Release(); // the graph outlives its membership; a reference would be a cycle
        }
    }
    m_pName = name ? name : u"";
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*)
{
    return E_NOTIMPL;
}

HRESULT CBaseFilter::Register()
{
    return S_FALSE;
}

HRESULT CBaseFilter::Unregister()
{
    return S_FALSE;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    // The sink is borrowed from the graph, and a filter outside a graph, or in one without a sink,
    // has nobody to tell.
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    if (code == EC_COMPLETE || code == EC_ERRORABORT)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)); // as the platform does
    return sink->Notify(code, param1, param2);
}

// The proposed media type is ignored; the graph only learns which pin to reconnect.
HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE*)
{
    if (!m_pGraph)
        return VFW_E_NOT_IN_GRAPH;
    return m_pGraph->Reconnect(pin);
}

// --- CSource ---

CSource::CSource(const char* objectName, LPUNKNOWN outer, CLSID clsid, HRESULT* result)
    : CBaseFilter(objectName, outer, &m_cStateLock, clsid, result)
{
}

// The loop ends because each stream's destructor calls RemovePin, which shortens the list. Streams
// must therefore be allocated with new and not be deleted twice.
CSource::~CSource()
{
    // Streams remove themselves from the list as they go.
    while (!m_paStreams.empty())
        delete m_paStreams.back();
}

int CSource::GetPinCount()
{
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

// Returns a borrowed pointer; FindPin and CEnumPins::Next add the reference when they hand a pin
// out. An index out of range gives null, which callers check for.
CBasePin* CSource::GetPin(int n)
{
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size()))
        return nullptr;
    return m_paStreams[static_cast<size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* stream)
{
    CAutoLock lock(&m_cStateLock);
    // Keeps the allocation failure from leaving as an exception; the stream's constructor turns
    // the code into its result.
    try {
        m_paStreams.push_back(stream);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* stream)
{
    CAutoLock lock(&m_cStateLock);
    for (auto it = m_paStreams.begin(); it != m_paStreams.end(); ++it) {
        if (*it == stream) {
            m_paStreams.erase(it);
            return S_OK;
        }
    }
    // Not being listed is no error, so a stream whose AddPin failed can still be destroyed
    // normally.
    return S_FALSE;
}

// --- CAMThread ---

CAMThread::CAMThread()
    : request_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    , reply_(CreateEventA(nullptr, FALSE, FALSE, nullptr))
{
}

// Close waits for the worker without asking it to end, so the worker must have been told to exit
// beforehand or this blocks forever.
CAMThread::~CAMThread()
{
    Close();
    CloseHandle(request_);
    CloseHandle(reply_);
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID self)
{
    return static_cast<CAMThread*>(self)->ThreadProc();
}

BOOL CAMThread::Create()
{
    CAutoLock lock(&accessLock_);
    // The handle stays set until Close, so even a worker that has already returned blocks a new
    // one until then.
    if (thread_)
        return FALSE;
    thread_ = CreateThread(nullptr, 0, InitialThreadProc, this, 0, nullptr);
    return thread_ != nullptr;
}

// Sends one command and blocks until the worker calls Reply. The lock is held throughout, so
// callers take turns and command_ and result_ serve one exchange at a time. The worker must not
// call this itself: it would wait for its own answer.
DWORD CAMThread::CallWorker(DWORD command)
{
    CAutoLock lock(&accessLock_);
    if (!thread_)
        return static_cast<DWORD>(E_FAIL);
    // Stored before the event is set, so the worker finds the command in place when it wakes.
    command_ = command;
    SetEvent(request_);
    WaitForSingleObject(reply_, INFINITE);
    return result_;
}

void CAMThread::Close()
{
    HANDLE thread = nullptr;
    {
        // The handle is taken out under the lock but waited for outside it. A CallWorker arriving
        // meanwhile finds no thread and fails instead of waiting for a reply.
        CAutoLock lock(&accessLock_);
        thread = thread_;
        thread_ = nullptr;
    }
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// Takes the pending command, blocking until there is one. Each command taken needs exactly one
// Reply, or CallWorker stays blocked.
DWORD CAMThread::GetRequest()
{
    WaitForSingleObject(request_, INFINITE);
    ResetEvent(request_); // the caller waits for the reply before it sends another
    return command_;
}

BOOL CAMThread::CheckRequest(DWORD* command)
{
    // Only a peek: the event is manual-reset, so a successful wait leaves it set and a later
    // GetRequest returns the same command.
    if (WaitForSingleObject(request_, 0) != WAIT_OBJECT_0)
        return FALSE;
    if (command)
        *command = command_;
    return TRUE;
}

void CAMThread::Reply(DWORD result)
{
    // The result goes in before the event, since the caller reads it as soon as it wakes.
    result_ = result;
    SetEvent(reply_);
}

// --- CSourceStream ---

CSourceStream::CSourceStream(const char* objectName, HRESULT* result, CSource* filter, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), result, pinName)
    , m_pFilter(filter)
{
    // The pin joins the filter's list on construction, which is how GetPinCount and GetPin come to
    // see it.
    const HRESULT hr = filter->AddPin(this);
    if (FAILED(hr) && result)
        *result = hr;
}

CSourceStream::~CSourceStream()
{
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::QueryId(LPWSTR* id)
{
    return CBasePin::QueryId(id);
}

// Called from the filter's Pause while its state is still stopped. The state lock is held while
// the worker answers, so OnThreadCreate must not take that lock on the worker.
HRESULT CSourceStream::Active()
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive())
        return S_FALSE;
    if (!IsConnected())
        return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    if (!Create())
        return E_FAIL;
    // Returns only after OnThreadCreate has finished on the worker, and carries its failure code
    // back.
    hr = static_cast<HRESULT>(Init());
    if (FAILED(hr))
        return hr;
    // Pause already starts the processing loop, so samples flow before the filter is run.
    return static_cast<HRESULT>(Pause());
}

// Holds the state lock while it waits for the worker. FillBuffer and OnThreadDestroy must
// therefore not take it on the worker thread, or both sides wait forever.
HRESULT CSourceStream::Inactive()
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected())
        return S_OK;
    // The decommit first: a worker waiting for a buffer then gets VFW_E_NOT_COMMITTED.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (FAILED(hr))
        return hr;
    if (ThreadExists()) {
        // Stop has to precede Exit: the processing loop refuses CMD_EXIT and leaves only on
        // CMD_STOP. If the loop has already ended, ThreadProc answers the stop itself.
        hr = static_cast<HRESULT>(Stop());
        if (FAILED(hr))
            return hr;
        hr = static_cast<HRESULT>(Exit());
        if (FAILED(hr))
            return hr;
        // Exit is answered before OnThreadDestroy runs, so this wait is what guarantees that the
        // worker is finished.
        Close();
    }
    return S_OK;
}

// Accepts just the single type the stream offers. A stream that offers a list must override this,
// because the one-argument GetMediaType then fails and every type is refused.
HRESULT CSourceStream::CheckMediaType(const CMediaType* type)
{
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mine;
    if (FAILED(GetMediaType(&mine)))
        return E_FAIL;
    return mine == *type ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    // A success code, so callers must compare against S_OK to learn whether a type was filled in.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(type);
}

HRESULT CSourceStream::GetMediaType(CMediaType*)
{
    return E_UNEXPECTED; // a stream offers either one type through this or a list through the other
}

DWORD CSourceStream::ThreadProc()
{
    // Wait for the init command; anything else is refused until then.
    for (;;) {
        const DWORD command = GetRequest();
        if (command == CMD_INIT)
            break;
        // Even a refused command is answered, since its sender is blocked in CallWorker. CMD_EXIT
        // is refused too, but still ends the thread.
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        if (command == CMD_EXIT)
            return 1;
    }
    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        // Runs even though creation failed, so OnThreadDestroy must cope with a half-finished
        // OnThreadCreate.
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);
    for (;;) {
        const DWORD command = GetRequest();
        switch (command) {
        case CMD_EXIT:
            Reply(S_OK);
            OnThreadDestroy();
            return 0;
        case CMD_RUN:
        case CMD_PAUSE:
            // Answered before the loop starts; otherwise the sender would be blocked for as long
            // as the stream plays.
            Reply(S_OK);
            DoBufferProcessingLoop();
            break;
        case CMD_STOP:
            Reply(S_OK);
            break;
        default:
            Reply(static_cast<DWORD>(E_NOTIMPL));
            break;
        }
    }
}

// Fills and delivers samples until a stop arrives, the stream ends or something fails. S_FALSE
// means stopped by command. After the other returns, ThreadProc waits for the next command, and a
// run or pause then starts the loop again.
HRESULT CSourceStream::DoBufferProcessingLoop()
{
    OnThreadStartPlay();
    DWORD command = 0;
    do {
        // Commands are looked for only between samples, so a slow FillBuffer delays the answer to
        // a stop by its whole duration.
        while (!CheckRequest(&command)) {
            IMediaSample* sample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                Sleep(1); // decommitted: a command is on its way
                continue;
            }
            hr = FillBuffer(sample);
            // S_OK delivers the sample and S_FALSE ends the stream. Every other result, success
            // codes included, counts as an error.
            if (hr == S_OK) {
                hr = Deliver(sample);
                sample->Release();
                if (hr != S_OK)
                    return S_OK; // downstream stopped taking samples
            } else if (hr == S_FALSE) {
                sample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                sample->Release();
                DeliverEndOfStream();
                // The zero is a placeholder: NotifyEvent replaces the second parameter with the
                // filter for this event.
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // A stop is left for ThreadProc to take and answer; the others are taken here.
        if (command == CMD_RUN || command == CMD_PAUSE) {
            // CheckRequest left the request pending, so it is taken here before the reply. The
            // loop then carries on without restarting.
            GetRequest();
            Reply(S_OK);
        } else if (command != CMD_STOP) {
            GetRequest();
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        }
    } while (command != CMD_STOP);
    return S_FALSE;
}

// --- CEnumPins ---

CEnumPins::CEnumPins(CBaseFilter* filter, int position)
    : filter_(filter)
    , position_(position)
{
    // Keeps the filter, and with it the pin list, alive for as long as the enumerator exists.
    filter_->AddRef();
}

CEnumPins::~CEnumPins()
{
    filter_->Release();
}

HRESULT CEnumPins::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumPins))
        return GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumPins::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG CEnumPins::Release()
{
    // The count is kept in a local because the object may be gone by the return.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

// Without fetched the caller could not tell how many pins it got, so null is allowed only for a
// count of at most one. Each pin returned carries a reference. S_FALSE means fewer were found than
// asked for.
HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched)
{
    if (!pins || (!fetched && count > 1))
        return E_POINTER;
    ULONG done = 0;
    // The count is read afresh each time, so pins added or removed during the enumeration are
    // taken into account.
    while (done < count && position_ < filter_->GetPinCount()) {
        CBasePin* pin = filter_->GetPin(position_++);
        if (!pin)
            continue;
        pins[done++] = pin;
        pin->AddRef();
    }
    if (fetched)
        *fetched = done;
    return done == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count)
{
    // May be negative if pins were removed, hence the clamp to zero. With three pins and position
    // 1, Skip(2) reaches the end with S_OK, while Skip(3) also ends at 3 but returns S_FALSE.
    const int left = filter_->GetPinCount() - position_;
    if (static_cast<ULONG>(std::max(left, 0)) < count) {
        position_ = filter_->GetPinCount();
        return S_FALSE;
    }
    position_ += static_cast<int>(count);
    return S_OK;
}

HRESULT CEnumPins::Reset()
{
    position_ = 0;
    return S_OK;
}

// The copy starts at the current position and moves independently from then on.
HRESULT CEnumPins::Clone(IEnumPins** clone)
{
    if (!clone)
        return E_POINTER;
    *clone = new (std::nothrow) CEnumPins(filter_, position_);
    return *clone ? S_OK : E_OUTOFMEMORY;
}
