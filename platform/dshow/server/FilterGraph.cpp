// The minimal filter graph: filters, direct connections, one clock, state changes
// downstream first, deferred reconnections and a queue of events.
#include <cstdio>
#include <deque>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <dshow/Graph.h>
#include <dshow/MediaType.h>
#include <dshow/Uuids.h>
#include <win32/HandleTable.h>
#include <win32/Sync.h>

#include "Server.h"

namespace {

// Holds filters as members of one graph, links their pins, hands them a shared clock and moves
// them together between stopped, paused and running. The filter list, clock and state sit under
// lock_; events have their own queue and eventLock_, so a filter's thread can report while a state
// change is under way. Connection calls need the stopped state and run inside a Call scope, which
// holds back the reconnections pins ask for until the outer call ends. State changes work out the
// filter order from the pin connections each time, so no order is stored.
struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// Only EC_OLE_EVENT is treated as carrying owned strings; the parameters of other codes are left
// alone, so plain numbers are not taken for pointers.
void FreeParams(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    if (code == EC_OLE_EVENT) {
        SysFreeString(reinterpret_cast<BSTR>(param1));
        SysFreeString(reinterpret_cast<BSTR>(param2));
    }
}

class CFilterGraph final : public CUnknown,
                           public IFilterGraph,
                           public IMediaFilter,
                           public IMediaEventSink,
                           public IGraphEventQueue {
public:
    explicit CFilterGraph(LPUNKNOWN outer)
        : CUnknown("Filter graph", outer)
        , eventsWaiting_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
    }

    ~CFilterGraph() override
    {
        // Stopping comes before any filter leaves, because DownstreamFirst finds its order through
        // the connections that RemoveFilter cuts.
        Stop();
        // RemoveFilter erases the entry it finds, so taking the last one each time ends the loop
        // without shifting the others.
        while (!filters_.empty())
            RemoveFilter(filters_.back().filter);
        if (clock_)
            clock_->Release();
        // Events that were not fetched still own their strings.
        for (const Event& event : events_)
            FreeParams(event.code, event.param1, event.param2);
        CloseHandle(eventsWaiting_);
    }

    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IFilterGraph))
            return GetInterface(static_cast<IFilterGraph*>(this), object);
        if (IsEqualIID(riid, IID_IMediaFilter))
            return GetInterface(static_cast<IMediaFilter*>(this), object);
        // IPersist is reached through IMediaFilter, and GetClassID below answers for both.
        if (IsEqualIID(riid, IID_IPersist))
            return GetInterface(static_cast<IPersist*>(this), object);
        if (IsEqualIID(riid, IID_IMediaEventSink))
            return GetInterface(static_cast<IMediaEventSink*>(this), object);
        if (IsEqualIID(riid, IID_IGraphEventQueue))
            return GetInterface(static_cast<IGraphEventQueue*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    // --- IFilterGraph ---

    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override
    {
        if (!filter)
            return E_POINTER;
        CAutoLock lock(&lock_);
        // Membership goes by pointer: the same filter cannot join twice, under whatever name.
        for (const Member& member : filters_)
            if (member.filter == filter)
                return E_INVALIDARG;
        std::u16string unique = name ? name : u"Filter";
        HRESULT result = S_OK;
        // Counts up until the name is free and always builds on the requested name, not on the
        // last attempt: a second "Source" becomes "Source 0001" and a third "Source 0002". Success
        // is then reported as VFW_S_DUPLICATE_NAME, so callers that compare with S_OK see the
        // difference.
        for (int suffix = 1; FindByName(unique); ++suffix) {
            char number[16];
            std::snprintf(number, sizeof number, " %04d", suffix);
            unique = (name ? name : u"Filter")
                + std::u16string(number, number + std::char_traits<char>::length(number));
            result = VFW_S_DUPLICATE_NAME;
        }
        // The filter is asked before the graph records it, so a refusal leaves the list and the
        // reference count as they were.
        const HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
        if (FAILED(hr))
            return hr;
        filter->AddRef();
        filters_.push_back({ filter, unique });
        // A filter that joins after the clock was chosen gets it here; SetSyncSource reaches only
        // the filters present when it is called.
        if (clock_)
            filter->SetSyncSource(clock_);
        return result;
    }

    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override
    {
        CAutoLock lock(&lock_);
        for (auto it = filters_.begin(); it != filters_.end(); ++it) {
            if (it->filter != filter)
                continue;
            // Each end is disconnected separately, since Disconnect on a pin clears that pin's
            // side only. The peer is released after its call because ConnectedTo handed over a
            // reference.
            ForEachPin(filter, [](IPin* pin) {
                IPin* peer = nullptr;
                if (SUCCEEDED(pin->ConnectedTo(&peer))) {
                    peer->Disconnect();
                    peer->Release();
                    pin->Disconnect();
                }
            });
            // The filter lets go of the clock and the graph before the graph's reference is
            // dropped: somebody else may still hold the filter, and it must not go on using a
            // graph it has left.
            filter->SetSyncSource(nullptr);
            filter->JoinFilterGraph(nullptr, nullptr);
            filters_.erase(it);
            filter->Release();
            return S_OK;
        }
        return VFW_E_NOT_FOUND;
    }

    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) override
    {
        if (filters)
            *filters = nullptr;
        std::fprintf(stderr, "dshow: IFilterGraph::EnumFilters is not offered\n");
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override
    {
        if (!name || !filter)
            return E_POINTER;
        // The lock is kept until AddRef below, so RemoveFilter on another thread cannot drop the
        // graph's reference in between.
        CAutoLock lock(&lock_);
        *filter = FindByName(name);
        if (!*filter)
            return VFW_E_NOT_FOUND;
        (*filter)->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override
    {
        if (!out || !in)
            return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // Declared after the lock, so it is destroyed first: the reconnections that its destructor
        // runs still happen under lock_. They run after Connect has produced its result and do not
        // alter it.
        Call call(*this);
        PIN_DIRECTION direction;
        if (FAILED(out->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
            return VFW_E_INVALID_DIRECTION;
        return out->Connect(in, type);
    }

    HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override
    {
        if (!pin)
            return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // lock_ is held for the whole life of a Call, so a depth above zero can be seen only by
        // the thread that is already inside one, typically a pin calling back from Connect.
        if (depth_ > 0) {
            // The asking pin is in the middle of a connection: after the call returns.
            pin->AddRef();
            // S_OK here means queued, not reconnected; a later failure is only logged by
            // RunPendingReconnections.
            pending_.push_back(pin);
            return S_OK;
        }
        Call call(*this);
        return DoReconnect(pin);
    }

    HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override
    {
        if (!pin)
            return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped)
            return VFW_E_NOT_STOPPED;
        Call call(*this);
        return pin->Disconnect();
    }

    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override
    {
        HRESULT hr = S_OK;
        CUnknown* made = CreateSystemClock(nullptr, &hr);
        if (!made)
            return E_OUTOFMEMORY;
        // A new object starts without references. Taking one around the query means that the
        // release below destroys the clock if the query fails, and otherwise leaves it to the
        // reference in clock.
        made->NonDelegatingAddRef();
        IReferenceClock* clock = nullptr;
        hr = made->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
        made->NonDelegatingRelease();
        if (FAILED(hr))
            return hr;
        hr = SetSyncSource(clock);
        // SetSyncSource has taken the graph's own reference, so the one from the query is given
        // back.
        clock->Release();
        return hr;
    }

    // --- IMediaFilter ---

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_FilterGraph;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override
    {
        CAutoLock lock(&lock_);
        return ForEachDownstreamFirst([](IBaseFilter* filter) { return filter->Stop(); }, State_Stopped);
    }

    HRESULT STDMETHODCALLTYPE Pause() override
    {
        CAutoLock lock(&lock_);
        return ForEachDownstreamFirst([](IBaseFilter* filter) { return filter->Pause(); }, State_Paused);
    }

    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override
    {
        CAutoLock lock(&lock_);
        if (state_ == State_Stopped) {
            // Filters go through paused on the way from stopped to running. Pause takes lock_
            // again on the same thread, so lock_ has to allow recursive entry.
            const HRESULT hr = Pause();
            if (FAILED(hr))
                return hr;
        }
        // A start of zero means now: the clock's current time is read once, so that every filter
        // gets the same start. Without a clock the zero is passed on as it is.
        if (start == 0 && clock_)
            clock_->GetTime(&start);
        return ForEachDownstreamFirst(
            [start](IBaseFilter* filter) { return filter->Run(start); }, State_Running);
    }

    // The timeout is ignored: the answer is the graph's recorded state, and the filters are not
    // asked.
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override
    {
        if (!state)
            return E_POINTER;
        CAutoLock lock(&lock_);
        *state = state_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override
    {
        CAutoLock lock(&lock_);
        // The new clock is referenced before the old one is released, so setting the clock already
        // in use cannot destroy it midway. Null is accepted and leaves the graph and its filters
        // without a clock.
        if (clock)
            clock->AddRef();
        if (clock_)
            clock_->Release();
        clock_ = clock;
        for (const Member& member : filters_)
            member.filter->SetSyncSource(clock);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override
    {
        if (!clock)
            return E_POINTER;
        CAutoLock lock(&lock_);
        *clock = clock_;
        // The caller owns the returned reference; with no clock set the call still succeeds and
        // yields null.
        if (clock_)
            clock_->AddRef();
        return S_OK;
    }

    // --- IMediaEventSink and IGraphEventQueue ---

    HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override
    {
        CAutoLock lock(&eventLock_);
        try {
            events_.push_back({ code, param1, param2 });
        } catch (const std::bad_alloc&) {
            // Notify takes over the parameters whether or not it succeeds, so the strings are
            // freed here when the queue cannot grow.
            FreeParams(code, param1, param2);
            return E_OUTOFMEMORY;
        }
        SetEvent(eventsWaiting_);
        return S_OK;
    }

    // Hands out the oldest event, waiting up to the given time; zero only polls. The strings of
    // the event pass to the caller, who returns them through FreeEventParams.
    HRESULT STDMETHODCALLTYPE GetEvent(
        LONG* code, LONG_PTR* param1, LONG_PTR* param2, DWORD milliseconds) override
    {
        if (!code || !param1 || !param2)
            return E_POINTER;
        // Waits without eventLock_, because Notify needs that lock to add the event being waited
        // for.
        if (WaitForSingleObject(eventsWaiting_, milliseconds) != WAIT_OBJECT_0)
            return E_ABORT;
        CAutoLock lock(&eventLock_);
        // Two waiting threads can both wake for a single event; the one that gets the lock second
        // finds the queue empty and gives up, even if its time has not run out.
        if (events_.empty())
            return E_ABORT;
        const Event event = events_.front();
        events_.pop_front();
        // The reset shares the lock with the SetEvent in Notify, so an event added at the same
        // moment cannot be left in the queue with the signal off.
        if (events_.empty())
            ResetEvent(eventsWaiting_);
        *code = event.code;
        *param1 = event.param1;
        *param2 = event.param2;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override
    {
        FreeParams(code, param1, param2);
        return S_OK;
    }

private:
    struct Member {
        IBaseFilter* filter; // one reference
        std::u16string name;
    };

    // A graph call in progress: reconnections asked meanwhile wait for its end.
    class Call {
    public:
        explicit Call(CFilterGraph& graph)
            : graph_(graph)
        {
            ++graph_.depth_;
        }
        // Only the outermost scope drains the queue, when the depth returns to zero.
        ~Call()
        {
            if (--graph_.depth_ == 0)
                graph_.RunPendingReconnections();
        }

    private:
        CFilterGraph& graph_;
    };

    // Works through the queue in the order of asking, with lock_ held by the caller. Requests
    // added during the loop are picked up by the same loop.
    void RunPendingReconnections()
    {
        while (!pending_.empty()) {
            IPin* pin = pending_.front();
            pending_.pop_front();
            // The raised depth makes a Reconnect from within DoReconnect queue up instead of
            // recursing. It is changed by hand because the end of a Call would start this function
            // again.
            ++depth_;
            const HRESULT hr = DoReconnect(pin);
            --depth_;
            if (FAILED(hr))
                std::fprintf(stderr, "dshow: a reconnection asked during a connection failed: 0x%08X\n",
                    static_cast<unsigned>(hr));
            // Gives back the reference that Reconnect took when it queued the pin.
            pin->Release();
        }
    }

    // Breaks the link of a pin and connects the same two pins again. An unconnected pin returns
    // the error of ConnectedTo. If the new Connect fails, both pins stay disconnected.
    HRESULT DoReconnect(IPin* pin)
    {
        IPin* peer = nullptr;
        HRESULT hr = pin->ConnectedTo(&peer);
        if (FAILED(hr))
            return hr;
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        // The pin may be either end, but Connect has to be called on the output, so the two are
        // sorted by direction first.
        IPin* out = direction == PINDIR_OUTPUT ? pin : peer;
        IPin* in = direction == PINDIR_OUTPUT ? peer : pin;
        hr = out->Disconnect();
        if (SUCCEEDED(hr))
            hr = in->Disconnect();
        if (SUCCEEDED(hr))
            hr = out->Connect(in, nullptr); // the pins agree afresh
        peer->Release();
        return hr;
    }

    // Returns the graph's own pointer without adding a reference; the caller needs lock_ and must
    // add one before handing it out.
    IBaseFilter* FindByName(const std::u16string& name) const
    {
        for (const Member& member : filters_)
            if (member.name == name)
                return member.filter;
        return nullptr;
    }

    // Calls the action on each pin and releases the pin afterwards, so an action that wants to
    // keep one must add a reference. A filter that cannot enumerate its pins is treated as having
    // none.
    static void ForEachPin(IBaseFilter* filter, const std::function<void(IPin*)>& action)
    {
        IEnumPins* pins = nullptr;
        if (FAILED(filter->EnumPins(&pins)))
            return;
        IPin* pin = nullptr;
        ULONG fetched = 0;
        while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
            action(pin);
            pin->Release();
        }
        pins->Release();
    }

    // The filters with every filter after those its outputs feed.
    std::vector<IBaseFilter*> DownstreamFirst()
    {
        std::vector<IBaseFilter*> order;
        std::vector<IBaseFilter*> visiting;
        // Depth first: a filter is appended only after everything its output pins lead to. For
        // source, decoder and renderer in a chain the order is renderer, decoder, source,
        // whichever was added first.
        std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
            for (IBaseFilter* seen : order)
                if (seen == filter)
                    return;
            for (IBaseFilter* open : visiting)
                if (open == filter)
                    return; // a cycle: leave it where it was met
            visiting.push_back(filter);
            ForEachPin(filter, [&](IPin* pin) {
                PIN_DIRECTION direction;
                IPin* peer = nullptr;
                if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT
                    || FAILED(pin->ConnectedTo(&peer)))
                    return;
                PIN_INFO info {};
                if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                    visit(info.pFilter);
                    // QueryPinInfo returns the filter with a reference, which is not needed once
                    // the visit is over.
                    info.pFilter->Release();
                }
                peer->Release();
            });
            visiting.pop_back();
            order.push_back(filter);
        };
        for (const Member& member : filters_)
            visit(member.filter);
        return order;
    }

    // Applies one change to the filters, receivers before senders, so that a filter is ready
    // before the one feeding it starts to deliver. The first failure is the one returned.
    HRESULT ForEachDownstreamFirst(const std::function<HRESULT(IBaseFilter*)>& change, FILTER_STATE target)
    {
        HRESULT result = S_OK;
        for (IBaseFilter* filter : DownstreamFirst()) {
            const HRESULT hr = change(filter);
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
            if (FAILED(hr) && target != State_Stopped)
                return hr; // a failed start leaves the rest as they are; stopping goes on
        }
        // Reached after a full pass: a failed start returns above and keeps the old state, while a
        // stop is recorded even if a filter reported an error.
        state_ = target;
        return result;
    }

    CCritSec lock_;
    std::vector<Member> filters_;
    IReferenceClock* clock_ = nullptr;
    FILTER_STATE state_ = State_Stopped;
    int depth_ = 0; // lock_
    std::deque<IPin*> pending_; // lock_; one reference each
    CCritSec eventLock_;
    std::deque<Event> events_;
    HANDLE eventsWaiting_; // manual-reset, set while events_ is not empty
};

} // namespace

// Returns the object without a reference, or null when memory runs out; the HRESULT argument is
// not used.
CUnknown* CreateFilterGraph(LPUNKNOWN outer, HRESULT*)
{
    return new (std::nothrow) CFilterGraph(outer);
}
