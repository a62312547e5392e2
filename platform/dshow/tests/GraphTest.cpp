// The layer at work: a numbering source streaming into the counting sink through the
// graph of the dshow server, on either allocator.
#include <gtest/gtest.h>

#include <cstring>

#include <dshow/FilterData.h>
#include <dshow/Graph.h>
#include <dshow_testing/CountingSink.h>
#include <testsupport/ModuleEntry.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/Library.h>
#include <win32/Registry.h>

#include "NumberingSource.h"

namespace {

using dshow_testing::CountingSink;
using dshow_testing::ReceivedSample;
using dshowtest::NumberingSource;

// Calls the named export of the server under test and passes its result on.
HRESULT RunServerEntry(const char* entry)
{
    return testsupport::RunModuleEntry(DSHOW_SERVER, entry);
}

class GraphTest : public ::testing::Test {
protected:
    // The order matters: COM first, then the server's registration, because CoCreateInstance finds
    // the graph class through the registry. root_ is a member, so it is in place before this runs
    // and outlasts TearDown.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_EQ(S_OK, RunServerEntry("DllRegisterServer"));
        ASSERT_EQ(S_OK,
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                reinterpret_cast<void**>(&graph_)));
        ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&control_)));
        ASSERT_EQ(S_OK, graph_->SetDefaultSyncSource());
    }
    // Streaming stops before anything is released. The graph goes next, then the fixture's
    // references to the filters, and only then can the server be unloaded and counted. A test that
    // leaks an interface of the server fails here.
    void TearDown() override
    {
        if (control_) {
            control_->Stop();
            control_->Release();
        }
        if (graph_)
            graph_->Release();
        for (IBaseFilter* filter : filters_)
            filter->Release();
        CoFreeUnusedLibraries();
        EXPECT_EQ(0u, com::LoadedServerCount()) << "an object of the dshow server is still alive";
        CoUninitialize();
    }
    // A new filter has a count of zero, so the fixture's reference is taken before the graph sees
    // it. This keeps the pointer returned to the test valid until TearDown, even after the graph
    // has let go. The check is an EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    template <typename T> T* Add(T* filter, const char16_t* name)
    {
        filter->AddRef();
        filters_.push_back(filter);
        EXPECT_EQ(S_OK, graph_->AddFilter(filter, name));
        return filter;
    }

    testsupport::TemporaryRegistryRoot root_;
    IFilterGraph* graph_ = nullptr;
    IMediaFilter* control_ = nullptr;
    std::vector<IBaseFilter*> filters_;
};

// Frames of one stream run: numbered from 0 in order, stamped with rising times.
void ExpectOneRun(const std::vector<ReceivedSample>& samples, size_t from, DWORD frames)
{
    // Guards the indexing below. With from = 20 and frames = 20 there must be at least 40 records.
    // A failure leaves only this helper, not the calling test.
    ASSERT_GE(samples.size(), from + frames);
    for (DWORD i = 0; i < frames; ++i) {
        const ReceivedSample& sample = samples[from + i];
        EXPECT_EQ(i, sample.firstWord);
        EXPECT_TRUE(sample.timed);
        EXPECT_LT(sample.start, sample.stop);
        if (i > 0) {
            EXPECT_LT(samples[from + i - 1].start, sample.start);
        }
    }
}

// The parameter is the source's preference: true makes it offer its own allocator first, false
// leaves the choice to the base class negotiation.
class EitherAllocator : public GraphTest, public ::testing::WithParamInterface<bool> { };

// The sink's records are never cleared, so they add up over the cycles. In the last one, cycle =
// 2, the run starts at record 40, and 60 samples and three ends of stream are expected.
TEST_P(EitherAllocator, PauseRunStopCyclesDeliverEveryFrameInOrder)
{
    constexpr DWORD kFrames = 20;
    const bool own = GetParam();
    auto* source = Add(new NumberingSource(kFrames, own), u"Source");
    auto* sink = Add(new CountingSink, u"Sink");
    ASSERT_EQ(S_OK, graph_->ConnectDirect(source->Leader(), sink->Pin(), nullptr));
    EXPECT_EQ(own, source->Leader()->UsedOwnAllocator());

    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(S_OK, control_->Pause());
        FILTER_STATE state;
        // With a timeout of zero, S_OK means the pause is already complete; a transition still
        // under way would give another success code.
        EXPECT_EQ(S_OK, sink->GetState(0, &state));
        EXPECT_EQ(State_Paused, state);
        ASSERT_EQ(S_OK, control_->Run(0));
        // Stopping earlier could cut the stream before its twentieth frame.
        sink->WaitFor([&](const auto&, int endOfStreams) { return endOfStreams == cycle + 1; });
        ASSERT_EQ(S_OK, control_->Stop());
        const auto samples = sink->Samples();
        EXPECT_EQ((cycle + 1) * kFrames, samples.size());
        // The numbers start from 0 in each cycle because the source resets its frame counter
        // whenever its streaming thread is created.
        ExpectOneRun(samples, static_cast<size_t>(cycle) * kFrames, kFrames);
    }
}

// Uses up all the buffers so that the source's thread is waiting in GetBuffer when Stop comes.
// Stop has to end that wait, and the allocator has to stay half decommitted until the sink lets
// go.
TEST_P(EitherAllocator, ASampleHeldAcrossStopEndsTheDecommitAtItsRelease)
{
    const bool own = GetParam();
    // Far more frames than there are buffers, so the stream cannot end by itself before the wait
    // is reached.
    auto* source = Add(new NumberingSource(1000, own), u"Source");
    auto* sink = Add(new CountingSink, u"Sink");
    sink->HoldSamples(true);
    ASSERT_EQ(S_OK, graph_->ConnectDirect(source->Leader(), sink->Pin(), nullptr));
    // Comes with a reference of its own, released at the end. It lets the test question the
    // allocator after the graph has stopped.
    IMemAllocator* allocator = sink->NotifiedAllocator();
    ASSERT_NE(nullptr, allocator);

    ASSERT_EQ(S_OK, control_->Run(0));
    // Three buffers, all held: the stream waits for a fourth.
    sink->WaitFor([](const auto& samples, int) { return samples.size() == 3; });
    ASSERT_EQ(S_OK, control_->Stop());

    ALLOCATOR_PROPERTIES request { 3, 256, 1, 0 }, actual {};
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, allocator->SetProperties(&request, &actual));
    IMediaSample* sample = nullptr;
    // The flag keeps the test from blocking should the allocator wrongly still be committed.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT));
    sink->ReleaseHeld();
    EXPECT_EQ(S_OK, allocator->SetProperties(&request, &actual));
    allocator->Release();
    // Nothing was delivered after the three held samples, neither during Stop nor at their
    // release.
    EXPECT_EQ(3u, sink->Samples().size());
}

INSTANTIATE_TEST_SUITE_P(Allocators, EitherAllocator, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "SourceAllocator" : "SinkAllocator"; });

// Follows the follower's type through three connections: its own RGB24 while the leader is
// unconnected, then the leader's RGB32, then a reconnection asked for directly.
TEST_F(GraphTest, AReconnectionAskedMidConnectionFollowsIt)
{
    auto* source = Add(new NumberingSource(10, false, true), u"Source");
    auto* first = Add(new CountingSink, u"First");
    auto* second = Add(new CountingSink, u"Second");
    ASSERT_EQ(S_OK, graph_->ConnectDirect(source->Follower(), first->Pin(), nullptr));
    AM_MEDIA_TYPE type {};
    ASSERT_EQ(S_OK, first->Pin()->ConnectionMediaType(&type));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB24, type.subtype));
    // ConnectionMediaType fills in a format block that belongs to the caller. It is freed before
    // type is used again below.
    FreeMediaType(type);

    // Connecting the leader asks, from inside its own connection, to reconnect the
    // follower: the graph does it once ConnectDirect returns, with the leader's type.
    ASSERT_EQ(S_OK, graph_->ConnectDirect(source->Leader(), second->Pin(), nullptr));
    // One for the first connection and one for the reconnection. A count of 3 would mean that the
    // request had been carried out twice.
    EXPECT_EQ(2, first->Connections());
    ASSERT_EQ(S_OK, first->Pin()->ConnectionMediaType(&type));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB32, type.subtype));
    FreeMediaType(type);

    // Asked outside any graph call, a reconnection is done at once.
    ASSERT_EQ(S_OK, graph_->Reconnect(first->Pin()));
    EXPECT_EQ(3, first->Connections());

    // Not while running.
    ASSERT_EQ(S_OK, control_->Run(0));
    EXPECT_EQ(VFW_E_NOT_STOPPED, graph_->Reconnect(first->Pin()));
    EXPECT_EQ(VFW_E_NOT_STOPPED, source->Leader()->Disconnect());
}

// Each refusal must leave the pins usable, which the successful ConnectDirect in the middle shows
// after two failures on the same pair.
TEST_F(GraphTest, ConnectionsAreRefusedOutsideTheirRules)
{
    auto* source = Add(new NumberingSource(10, false), u"Source");
    auto* sink = Add(new CountingSink, u"Sink");
    // The source offers only RGB32, so no common type is left.
    sink->AcceptSubtypes({ MEDIASUBTYPE_YUY2 });
    EXPECT_TRUE(FAILED(graph_->ConnectDirect(source->Leader(), sink->Pin(), nullptr)));
    EXPECT_FALSE(source->Leader()->IsConnected());
    EXPECT_EQ(0, sink->Connections());
    sink->AcceptSubtypes({});
    // The output pin has to come first; here the sink's input pin does.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, graph_->ConnectDirect(sink->Pin(), source->Leader(), nullptr));
    ASSERT_EQ(S_OK, graph_->ConnectDirect(source->Leader(), sink->Pin(), nullptr));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, source->Leader()->Connect(sink->Pin(), nullptr));
    // A filter's names stay unique in its graph.
    auto* twin = new CountingSink;
    // Does by hand what Add does, because Add expects S_OK and a duplicate name gives a different
    // success code. TearDown still releases the filter through filters_.
    twin->AddRef();
    filters_.push_back(twin);
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph_->AddFilter(twin, u"Sink"));
}

TEST_F(GraphTest, EventsAreKeptInOrderAndOleStringsFreed)
{
    auto* sink = Add(new CountingSink, u"Sink");
    IGraphEventQueue* queue = nullptr;
    ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IGraphEventQueue, reinterpret_cast<void**>(&queue)));
    LONG code = 0;
    LONG_PTR first = 0, second = 0;
    // The queue is empty and the timeout is zero, so the call gives up at once.
    EXPECT_EQ(E_ABORT, queue->GetEvent(&code, &first, &second, 0));
    // Both parameters of EC_OLE_EVENT are BSTRs. They pass to the graph with the event, so the
    // test keeps no pointer to them.
    EXPECT_EQ(S_OK,
        sink->NotifyEvent(EC_OLE_EVENT, reinterpret_cast<LONG_PTR>(SysAllocString(u"Text")),
            reinterpret_cast<LONG_PTR>(SysAllocString(u"message"))));
    EXPECT_EQ(S_OK, sink->NotifyEvent(EC_USER, 1, 2));
    // Left unread: the graph frees its strings (the leak check sees it otherwise).
    EXPECT_EQ(S_OK,
        sink->NotifyEvent(EC_OLE_EVENT, reinterpret_cast<LONG_PTR>(SysAllocString(u"Text")),
            reinterpret_cast<LONG_PTR>(SysAllocString(u"unread"))));
    ASSERT_EQ(S_OK, queue->GetEvent(&code, &first, &second, 0));
    EXPECT_EQ(EC_OLE_EVENT, code);
    EXPECT_EQ(u"message", std::u16string(reinterpret_cast<BSTR>(second)));
    // Frees the two strings, so it has to come after second has been compared. EC_USER below
    // carries plain numbers and needs no such call.
    queue->FreeEventParams(code, first, second);
    ASSERT_EQ(S_OK, queue->GetEvent(&code, &first, &second, 0));
    EXPECT_EQ(EC_USER, code);
    EXPECT_EQ(1, first);
    queue->Release();
}

// The platform clock counts nanoseconds and the reference clock units of 100. Three seconds are 3
// * UNITS, and an advance of 1000000 nanoseconds adds 10000 units.
TEST_F(GraphTest, TheSystemClockReadsThePlatformClock)
{
    win32::VirtualClock clock(3 * 1000000000LL);
    // Declared after clock, so it is destroyed first and the platform never refers to a dead
    // clock.
    win32::ScopedClock scoped(clock);
    IReferenceClock* reference = nullptr;
    ASSERT_EQ(S_OK,
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
            reinterpret_cast<void**>(&reference)));
    REFERENCE_TIME now = 0;
    ASSERT_EQ(S_OK, reference->GetTime(&now));
    EXPECT_EQ(3 * UNITS, now);
    clock.AdvanceBy(1000000);
    ASSERT_EQ(S_OK, reference->GetTime(&now));
    EXPECT_EQ(3 * UNITS + 10000, now);
    // Set to 1 so that the check shows the refused call writing a zero.
    DWORD_PTR cookie = 1;
    EXPECT_EQ(E_NOTIMPL, reference->AdviseTime(0, 0, nullptr, &cookie));
    EXPECT_EQ(0u, cookie);
    reference->Release();
}

TEST_F(GraphTest, TheMapperKeepsFilterDataAndFactoriesRefuseAggregation)
{
    IFilterMapper2* mapper = nullptr;
    ASSERT_EQ(S_OK,
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
            reinterpret_cast<void**>(&mapper)));
    const REGPINTYPES types[] = { { &MEDIATYPE_Video, &GUID_NULL } };
    WCHAR empty[] = u"";
    const REGFILTERPINS pins[] = { { empty, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, types } };
    REGFILTER2 data {};
    data.dwVersion = 1;
    data.dwMerit = MERIT_NORMAL;
    data.cPins = 1;
    data.rgPins = pins;
    // The null instance name makes the mapper use the filter's class id as the last part of the
    // key, which is how the path below is built.
    ASSERT_EQ(S_OK,
        mapper->RegisterFilter(dshowtest::CLSID_NumberingSource, u"Numbering", nullptr,
            &CLSID_VideoInputDeviceCategory, nullptr, &data));
    const std::string key = "CLSID\\" + com::GuidText(CLSID_VideoInputDeviceCategory) + "\\Instance\\"
        + com::GuidText(dshowtest::CLSID_NumberingSource);
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened));
    BYTE bytes[512];
    // Goes in as the capacity of bytes and comes back as the stored length. The decoder needs that
    // exact length, since it refuses a record with bytes to spare.
    DWORD size = sizeof bytes;
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(opened, "FilterData", nullptr, &type, bytes, &size));
    RegCloseKey(opened);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    dshow::FilterData read;
    ASSERT_TRUE(dshow::DecodeFilterData(bytes, size, read));
    EXPECT_EQ(static_cast<DWORD>(MERIT_NORMAL), read.merit);

    ASSERT_EQ(S_OK,
        mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, dshowtest::CLSID_NumberingSource));
    // The first call removed the entry, so the second reports that it is missing instead of
    // succeeding quietly.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
        mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, dshowtest::CLSID_NumberingSource));
    data.dwVersion = 2;
    EXPECT_EQ(E_NOTIMPL,
        mapper->RegisterFilter(
            dshowtest::CLSID_NumberingSource, u"Numbering", nullptr, nullptr, nullptr, &data));
    mapper->Release();

    struct Outer final : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } outer;
    // Aggregation is offered, for IUnknown only: the run time refuses the rest before
    // it loads anything, and so does the server's own class factory.
    void* object = nullptr;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
        CoCreateInstance(CLSID_FilterGraph, &outer, CLSCTX_INPROC_SERVER, IID_IFilterGraph, &object));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK,
        CoGetClassObject(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
            reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IFilterGraph, &object));
    EXPECT_EQ(nullptr, object);
    IUnknown* inner = nullptr;
    // Asking for IUnknown is the one form allowed with an outer object; it returns the unknown
    // that controls the inner object's life.
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    // The inner unknown answers for the object itself; its interfaces delegate to the outer.
    IFilterGraph* aggregated = nullptr;
    // The reference taken here is counted by outer, which keeps no count, so aggregated has no
    // release of its own. It must not be used once inner is gone.
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&aggregated)));
    EXPECT_EQ(2u, aggregated->AddRef()); // the outer's count
    inner->Release(); // the one reference the inner object holds: it goes
    // A factory still held would keep the server loaded and fail the count in TearDown.
    factory->Release();
}

} // namespace
