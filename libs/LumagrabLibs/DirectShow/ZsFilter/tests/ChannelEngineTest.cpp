// The channel engine on virtual boards: frames from the driver to a pin double and back,
// the signal handlers, the settings it builds from, keeps and writes back, and its stamps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Lumagrab/LumagrabTesting.h>
#include <ZsFilter/BoardList.h>
#include <ZsFilter/ChannelParams.h>
#include <ZsFilter/LuChannel.h>
#include <driverapi/Board.h>
#include <testsupport/RegistryRoot.h>
#include <testsupport/TempFolder.h>
#include <win32/Clock.h>
#include <win32/Registry.h>

namespace {

using namespace zsfilter;

// Generous real-time bound for what the signal thread does; never reached when it works.
constexpr auto kPatience = std::chrono::seconds(20);

// Polls on the real steady clock, not the virtual one, so a wait here never moves the time the
// engine sees. The condition is tried before the deadline is checked, so it runs at least once. A
// timeout only returns false; callers wrap the call in ASSERT_TRUE to stop the test.
bool Eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The zero timeout makes this a poll. On an auto-reset event a true result also consumes the
// signal, so ask once for each signal expected.
bool Signalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

int32_t Read(uint32_t handle, uint32_t id)
{
    // Preset to an unlikely number, so that after a failed call the caller's own comparison fails
    // too instead of matching a stray zero. The failure is not fatal, and the parameter id is
    // printed in hex.
    int32_t value = -12345;
    EXPECT_EQ(LU_OK, LuGetParamInt(handle, id, &value)) << std::hex << id;
    return value;
}

// The platform's clock in 100 ns units, as the graph's system clock reads it.
class TestClock final : public IReferenceClock {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The count is constant because the clock lives on the test's stack; it has to outlive the
    // engine whose pin hands it out.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override
    {
        *time = win32::GetClock().Now() / 100;
        return S_OK;
    }
    // GetTime is the one call that gives an answer; waiting through the clock is refused, so
    // nothing can block on an advise that would never fire.
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

// A pin double: holds what it is given as a pin does (one hold per queued surface, in
// its queue), and gives the surface back to the driver when the last hold goes.
class Pin final : public ISurfaceConsumer {
public:
    // The flag picks which of the surface's two hold counters this pin uses, so a capture pin and
    // a preview pin can hold the same surface without mixing their counts.
    explicit Pin(bool preview = false)
        : preview_(preview)
    {
    }
    bool IsConnected() override { return connected; }
    HRESULT QueueSurface(CLuSurface* surface) override
    {
        // The gate runs before the surface's lock is taken, so a gate that blocks does not keep
        // the test thread out of the surface.
        if (gate)
            gate();
        EnterCriticalSection(&surface->m_lockA);
        // The hold is counted before the push. Once the surface is in the queue the test thread
        // may pop and release it at once, and the count must already be there to take down.
        ++Holds(*surface);
        LeaveCriticalSection(&surface->m_lockA);
        return queue.Push(surface);
    }
    BOOL ReleaseSurface(CLuSurface* surface) override
    {
        EnterCriticalSection(&surface->m_lockA);
        --Holds(*surface);
        // Both counters are checked under the same lock as the decrement, so when two pins let go
        // of one surface just one of them sees both at zero. With one hold each, the first release
        // leaves 0 and 1 and frees nothing; the second leaves 0 and 0 and frees it.
        const bool last = surface->m_captureHolds == 0 && surface->m_previewHolds == 0;
        LeaveCriticalSection(&surface->m_lockA);
        if (last)
            surface->Free();
        return TRUE;
    }
    void WakeEndOfActivity() override { ++wakes; }
    IReferenceClock* Clock() override { return clock; }
    CLuSurfaceQueue* Queue() override { return &queue; }

    std::function<void()> gate; // runs first in QueueSurface, on the signal thread
    // The flag and the wake count are atomic because the test thread touches them while the
    // engine's thread is running.
    std::atomic<bool> connected { true };
    std::atomic<int> wakes { 0 };
    // Null unless a test sets it; the stamp test does so before it builds its engine.
    IReferenceClock* clock = nullptr;
    CLuSurfaceQueue queue { 15, this };

private:
    // Returns a reference into the surface, so the caller must hold m_lockA for as long as it uses
    // it.
    LONG& Holds(CLuSurface& surface) { return preview_ ? surface.m_previewHolds : surface.m_captureHolds; }
    bool preview_;
};

// Gives each test a virtual clock, a private registry root, a fixed locale, a board file and one
// capture pin. A test builds its engine with NewEngine and releases it before the fixture goes,
// since the engine works with pin_ and the driver state that the destructor resets.
class ChannelEngineTest : public ::testing::Test {
protected:
    ChannelEngineTest()
    {
        clock_.SetAutoAdvance(true);
        UseBoards("Tavel\n");
    }
    ~ChannelEngineTest() override
    {
        // Runs in the destructor's body, while the clock, the registry and the board file still
        // exist and the clock still advances by itself.
        Forget();
        clock_.SetAutoAdvance(false);
    }

    // Puts the board list in a file, points LUMAGRAB_BOARDS at it and drops what was loaded from
    // the previous list. The tests call it with no engine alive, because the driver is reset
    // underneath.
    void UseBoards(const char* text)
    {
        const std::string path = folder_.Path() + "/boards.txt";
        std::ofstream(path, std::ios::trunc) << text;
        // If the new guard were built while the old one still lived, the assignment would destroy
        // the old one last, and its restore would overwrite the path just set.
        boards_.reset(); // the variable it restores first
        boards_ = std::make_unique<testsupport::ScopedEnv>("LUMAGRAB_BOARDS", path.c_str());
        Forget();
    }
    // The next engine opens the driver on the boards named now.
    static void Forget()
    {
        // Goes from the filter's own board list through the wrapper's collection to the driver's
        // test state. Engines must be released first, as their handles belong to the state being
        // reset.
        FreeFilterBoardList();
        Corvane::Lumagrab::BoardCollection::GetInstance().DeleteAll();
        LuTestReset();
    }

    CLuChannel* NewEngine(HRESULT expected = S_OK, Pin* pin = nullptr)
    {
        // A value that no test expects, so a constructor that leaves the result unwritten fails
        // the comparison. The engine is returned even when construction reports an error, and the
        // caller still has to release it.
        HRESULT hr = 0x12345;
        auto* engine = new CLuChannel(pin ? pin : &pin_, &hr);
        EXPECT_EQ(expected, hr);
        return engine;
    }

    // Free run would make frames at the clock's pace: frames come one by one as asked.
    static void FramesOnlyWhenAsked(CLuChannel& engine)
    {
        // Called before Start by each test that counts frames; otherwise frames of the free run
        // could slip in ahead of those asked for.
        engine.DriverChannel()->SetParamInt(LU_PARAM_TRIGGER_MODE, LU_TRIGGER_SOFTWARE);
    }
    static uint32_t ChannelHandle(CLuChannel& engine) { return engine.DriverChannel()->GetHandle(); }

    static void WriteDword(const char* name, DWORD value)
    {
        WriteValue(name, REG_DWORD, &value, sizeof value);
    }
    // Stores type and size as given, so a test can write values of the wrong shape. The asserts
    // leave only this helper, not the calling test, though they still mark it as failed.
    static void WriteValue(const char* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, CLuChannel::kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                KEY_WRITE, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(key);
    }
    // False when the key or the value is missing, when the type is not REG_DWORD, or when the data
    // is longer than four bytes, since the query then returns an error. The size goes in as the
    // buffer's capacity.
    static bool ReadDword(const char* name, DWORD& value)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, CLuChannel::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        DWORD type = 0;
        DWORD size = sizeof value;
        const LONG read = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        return read == ERROR_SUCCESS && type == REG_DWORD;
    }

    win32::VirtualClock clock_;
    // Declared after clock_, so it is built once the clock exists and removed before the clock is
    // destroyed.
    win32::ScopedClock scopedClock_ { clock_ };
    testsupport::TemporaryRegistryRoot registry_;
    testsupport::TempFolder folder_;
    // A fixed country makes the default standard 1 with 25 frames per second whatever the host's
    // locale is; the expected duration of 400000 rests on it.
    testsupport::ScopedEnv locale_ { "LC_ALL", "fr_FR.UTF-8" };
    std::unique_ptr<testsupport::ScopedEnv> boards_;
    Pin pin_;
};

TEST_F(ChannelEngineTest, FramesReachTheHoldingPinAndGoBackToTheDriverWhenReleased)
{
    CLuChannel* engine = NewEngine();
    FramesOnlyWhenAsked(*engine);
    ASSERT_EQ(S_OK, engine->Start());
    EXPECT_TRUE(engine->IsRunning());
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 3));
    // Delivery happens on the engine's thread, so the count is polled; the holds and states read
    // below are settled once all three surfaces are queued.
    ASSERT_TRUE(Eventually([&] { return pin_.queue.Count() == 3; }));

    std::vector<CLuSurface*> held;
    for (int i = 0; i < 3; ++i) {
        CLuSurface* surface = pin_.queue.Pop();
        ASSERT_NE(nullptr, surface);
        EXPECT_EQ(LU_SURFACE_HELD, Read(surface->GetHandle(), kParamSurfaceState));
        EXPECT_EQ(1, surface->m_captureHolds);
        // The driver numbers frames from 0, so the three pops must read 0, 1 and 2.
        EXPECT_EQ(i, Read(surface->GetHandle(), LU_PARAM_SURFACE_FRAME)) << "in the order made";
        held.push_back(surface);
    }
    for (CLuSurface* surface : held) {
        // This pin has the only hold, so each release takes the count from 1 to 0 and the surface
        // is free again at once, with no polling.
        pin_.ReleaseSurface(surface);
        EXPECT_EQ(LU_SURFACE_FREE, Read(surface->GetHandle(), kParamSurfaceState));
    }
    ASSERT_EQ(S_OK, engine->Stop());
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_EQ(LU_CHANNEL_IDLE, Read(ChannelHandle(*engine), LU_PARAM_CHANNEL_STATE));
    // Zero shows that the test had the last reference, so neither the thread nor a queued surface
    // kept the engine alive after Stop.
    EXPECT_EQ(0u, engine->Release());
}

TEST_F(ChannelEngineTest, RecordsThatArriveWhileTheThreadIsBusyAreAllTaken)
{
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool entered = false;
    bool open = false;
    // Reports that the thread has arrived, then holds it until the test opens the gate. Since open
    // stays true, the calls for the later frames pass straight through.
    pin_.gate = [&] {
        std::unique_lock<std::mutex> lock(gateLock);
        entered = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return open; });
    };
    CLuChannel* engine = NewEngine();
    FramesOnlyWhenAsked(*engine);
    ASSERT_EQ(S_OK, engine->Start());
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 1));
    {
        std::unique_lock<std::mutex> lock(gateLock);
        // The predicate also covers an arrival before this wait began. Without this step the three
        // further frames might be made before the thread is stuck, and the test would prove
        // nothing.
        ASSERT_TRUE(gateChanged.wait_for(lock, kPatience, [&] { return entered; }));
    }
    // Three records wait while the thread is held in the first frame's queueing.
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 3));
    // The driver finishes making the three records before the gate opens, so they really pile up
    // behind the busy thread.
    ASSERT_EQ(LU_OK, LuTestWaitIdle(20000));
    {
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
    }
    gateChanged.notify_all();
    // One frame held at the gate plus three that waited make 4. A thread that took one record per
    // wake-up could stop short of that.
    ASSERT_TRUE(Eventually([&] { return pin_.queue.Count() == 4; }));
    EXPECT_EQ(0, Read(ChannelHandle(*engine), LU_PARAM_FRAMES_DROPPED));
    engine->Release();
}

TEST_F(ChannelEngineTest, ASurfaceNoPinTakesGoesBackToTheDriver)
{
    pin_.connected = false;
    CLuChannel* engine = NewEngine();
    FramesOnlyWhenAsked(*engine);
    ASSERT_EQ(S_OK, engine->Start());
    // More frames than surfaces, one at a time: each surface comes back, so none is
    // dropped.
    const auto allFree = [&] {
        // Asks the engine for its surfaces by index and the driver for their states; a surface
        // that cannot be fetched counts as not free.
        for (LONG i = 0; i < engine->m_surfaceCount; ++i) {
            CLuSurface* surface = nullptr;
            if (engine->GetSurface(i, &surface) != S_OK
                || Read(surface->GetHandle(), kParamSurfaceState) != LU_SURFACE_FREE)
                return false;
        }
        return true;
    };
    for (int frame = 1; frame <= 12; ++frame) {
        ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 1));
        // The frame count is awaited first, because before the frame is made all surfaces are
        // still free and the next check would pass too early.
        ASSERT_TRUE(Eventually([&] { return Read(ChannelHandle(*engine), LU_PARAM_FRAME_COUNT) == frame; }));
        ASSERT_TRUE(Eventually(allFree)) << frame;
    }
    EXPECT_EQ(0, pin_.queue.Count());
    EXPECT_EQ(0, Read(ChannelHandle(*engine), LU_PARAM_FRAMES_DROPPED));
    engine->Release();
}

TEST_F(ChannelEngineTest, SignalsSevenAndTwelveReachTheFailureEventAndTheWaitingPins)
{
    Pin preview(true);
    CLuChannel* engine = NewEngine();
    // Set before Start, so the second pin is in place when the first frame arrives.
    engine->SetSecondConsumer(&preview);
    FramesOnlyWhenAsked(*engine);
    ASSERT_EQ(S_OK, engine->Start());
    ASSERT_EQ(LU_OK, LuTestFailAcquisitions(ChannelHandle(*engine), 1));
    // One of these two frames uses up the single failure asked for above and the other is
    // delivered, so one event and one surface come out of the pair.
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 2));
    ASSERT_TRUE(Eventually([&] { return Signalled(engine->AcquisitionFailureEvent()); }));
    // The frame after the failure reaches both pins, one hold each.
    ASSERT_TRUE(Eventually([&] { return pin_.queue.Count() == 1 && preview.queue.Count() == 1; }));
    CLuSurface* surface = pin_.queue.Pop();
    // Both queues hold the same surface object rather than a copy, which is why the two counters
    // below each stand at 1.
    EXPECT_EQ(surface, preview.queue.Pop());
    EXPECT_EQ(1, surface->m_captureHolds);
    EXPECT_EQ(1, surface->m_previewHolds);
    // Leaves the counts at 0 and 1, so the driver must still see the surface as held until the
    // preview pin lets go as well.
    pin_.ReleaseSurface(surface);
    EXPECT_EQ(LU_SURFACE_HELD, Read(surface->GetHandle(), kParamSurfaceState));
    preview.ReleaseSurface(surface);
    EXPECT_EQ(LU_SURFACE_FREE, Read(surface->GetHandle(), kParamSurfaceState));

    // The activity ends under the engine: both pins are woken.
    engine->DriverChannel()->SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
    ASSERT_TRUE(Eventually([&] { return pin_.wakes == 1 && preview.wakes == 1; }));
    engine->Release();
}

TEST_F(ChannelEngineTest, ARecordOfASurfaceOutsideTheClusterIsDropped)
{
    CLuChannel* engine = NewEngine();
    FramesOnlyWhenAsked(*engine);
    LUHANDLE foreign = 0;
    // Created directly in the driver, so its handle is valid but belongs to no surface of the
    // engine. The test owns it and deletes it at the end.
    ASSERT_EQ(LU_OK, LuCreate(LU_SURFACE_MODEL, &foreign));
    ASSERT_EQ(S_OK, engine->Start());
    ASSERT_EQ(LU_OK, LuTestFireSignal(ChannelHandle(*engine), LU_SIGNAL_SURFACE_FILLED, foreign));
    // A genuine frame follows the foreign record, so its arrival shows that the thread survived
    // that record and went on reading.
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 1));
    ASSERT_TRUE(Eventually([&] { return pin_.queue.Count() == 1; }));
    ASSERT_EQ(LU_OK, LuTestWaitIdle(20000));
    // Checked again once the driver is idle, in case the foreign surface was queued after the
    // genuine one.
    EXPECT_EQ(1, pin_.queue.Count());
    EXPECT_EQ(LU_SURFACE_FREE, Read(foreign, kParamSurfaceState)) << "not taken as the engine's";
    EXPECT_EQ(LU_OK, LuDelete(foreign));
    engine->Release();
}

TEST_F(ChannelEngineTest, AFailingSignalReadEndsTheThreadInsteadOfSpinning)
{
    CLuChannel* engine = NewEngine();
    FramesOnlyWhenAsked(*engine);
    ASSERT_EQ(S_OK, engine->Start());
    // The failure is permanent, so a thread that simply tried again would loop for ever; the ended
    // event proves that it left.
    ASSERT_EQ(LU_OK,
        LuTestFailCall("LuGetSignalInfo", ChannelHandle(*engine), LU_SIGNAL_SURFACE_FILLED, LU_ERR_INTERNAL,
            LU_TEST_ALWAYS));
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 1));
    ASSERT_TRUE(Eventually([&] { return Signalled(engine->ThreadEndedEvent()); }));
    EXPECT_EQ(0, pin_.queue.Count());
    // Stop has to succeed although the thread has already gone by itself.
    EXPECT_EQ(S_OK, engine->Stop());
    engine->Release();
}

TEST_F(ChannelEngineTest, RecordsLeftFromTheLastRunGiveTheirSurfacesBack)
{
    CLuChannel* engine = NewEngine();
    FramesOnlyWhenAsked(*engine);
    ASSERT_EQ(S_OK, engine->Start());
    ASSERT_EQ(S_OK, engine->Stop());
    // Frames made while no thread reads the records: their surfaces wait in state 4.
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 5));
    ASSERT_EQ(LU_OK, LuTestWaitIdle(20000));
    CLuSurface* first = nullptr;
    ASSERT_EQ(S_OK, engine->GetSurface(0, &first));
    EXPECT_EQ(LU_SURFACE_FILLED, Read(first->GetHandle(), kParamSurfaceState));
    // Start gives the stale surfaces back before it returns, so the loop below reads the states
    // directly without polling. The queue must stay empty too: frames from between the runs are
    // not delivered late.
    ASSERT_EQ(S_OK, engine->Start());
    for (LONG i = 0; i < CLuChannel::kDefaultSurfaceCount; ++i) {
        CLuSurface* surface = nullptr;
        ASSERT_EQ(S_OK, engine->GetSurface(i, &surface));
        EXPECT_EQ(LU_SURFACE_FREE, Read(surface->GetHandle(), kParamSurfaceState)) << i;
    }
    EXPECT_EQ(0, pin_.queue.Count());
    // And the next frame is delivered.
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 1));
    ASSERT_TRUE(Eventually([&] { return pin_.queue.Count() == 1; }));
    engine->Release();
}

TEST_F(ChannelEngineTest, StampsFollowTheStreamStartAndNeverGoBackwards)
{
    TestClock clock;
    pin_.clock = &clock;
    CLuChannel* engine = NewEngine();
    FramesOnlyWhenAsked(*engine);
    // One second is 10000000 units of 100 ns, and 10000000 / 25 gives 400000.
    const REFERENCE_TIME duration = engine->m_frameDuration;
    ASSERT_EQ(400000, duration) << "25 frames per second";

    // Without a stream start: the first 0 .. duration, every later one duration .. duration.
    ASSERT_EQ(S_OK, engine->Start());
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 3));
    ASSERT_TRUE(Eventually([&] { return pin_.queue.Count() == 3; }));
    // Without a start time only the first frame has a length, 0 to 400000. The later ones start
    // and stop at 400000, so the times stand still but do not run backwards.
    const REFERENCE_TIME expected[3][2] = { { 0, duration }, { duration, duration }, { duration, duration } };
    for (const auto& times : expected) {
        CLuSurface* surface = pin_.queue.Pop();
        EXPECT_EQ(times[0], surface->m_start);
        EXPECT_EQ(times[1], surface->m_stop);
        pin_.ReleaseSurface(surface);
    }
    ASSERT_EQ(S_OK, engine->Stop());

    // With one: the time since the start, less the frame's age on the driver's clock.
    const REFERENCE_TIME start = win32::GetClock().Now() / 100 - 5000000;
    ASSERT_EQ(S_OK, engine->StartAt(&start));
    // A smaller start time would make the elapsed time larger. Had the running engine taken it,
    // the stamp below would read 5001000 instead of 5000000.
    const REFERENCE_TIME later = start - 1000;
    EXPECT_EQ(S_OK, engine->StartAt(&later)) << "running: the earlier start stays";
    ASSERT_EQ(LU_OK, LuTestProduceFrames(ChannelHandle(*engine), 1));
    ASSERT_TRUE(Eventually([&] { return pin_.queue.Count() == 1; }));
    CLuSurface* surface = pin_.queue.Pop();
    // Exact equality works because the virtual clock stands still here: Eventually sleeps on the
    // real clock, so no time passes between choosing the start and making the frame.
    EXPECT_EQ(5000000, surface->m_start);
    EXPECT_EQ(5000000 + duration, surface->m_stop);
    pin_.ReleaseSurface(surface);
    engine->Release();
}

TEST_F(ChannelEngineTest, TheDriverClockReadCannotFallBetweenACarry)
{
    // The clock's low half wraps between the reads: 0x10'FFFFFFF0, then 0x11'00000005.
    struct Case {
        // The values each half returns, in the order of the reads. Running past the end of a list
        // makes at() throw, so a read too many fails the test.
        std::vector<uint32_t> highs;
        std::vector<uint32_t> lows;
        uint64_t expected;
    };
    const Case cases[] = {
        // High read before the carry, low after it: the second high differs, read again.
        { { 0x10, 0x11, 0x11, 0x11 }, { 0x00000005, 0x00000006 }, 0x1100000006ull },
        // Both before the carry.
        { { 0x10, 0x10 }, { 0xFFFFFFF0 }, 0x10FFFFFFF0ull },
        // Low before the carry, second high after it: read again.
        { { 0x10, 0x11, 0x11, 0x11 }, { 0xFFFFFFF0, 0x00000007 }, 0x1100000007ull },
    };
    for (const Case& c : cases) {
        size_t high = 0;
        size_t low = 0;
        // A nonzero argument asks for the high half. In the first case the reads are high 0x10,
        // low 5, high 0x11; the highs differ, so that round is dropped. The next gives 0x11, 6,
        // 0x11 and the result 0x1100000006.
        const uint64_t read = CLuChannel::ReadSplitCounter(
            [&](uint32_t half) { return half ? c.highs.at(high++) : c.lows.at(low++); });
        EXPECT_EQ(c.expected, read);
        // Reading too few highs fails here, so the second look at the high half cannot be left
        // out.
        EXPECT_EQ(c.highs.size(), high);
    }
}

TEST_F(ChannelEngineTest, ADriverClockReadMatchesTheDriversClock)
{
    CLuChannel* engine = NewEngine();
    const int32_t high = Read(LU_CONFIGURATION_HANDLE, kParamDriverClockHigh);
    const int32_t low = Read(LU_CONFIGURATION_HANDLE, kParamDriverClockLow);
    // Each half goes through uint32_t first; widened as a signed number, a low half with its top
    // bit set would fill the upper 32 bits with ones. The counter is in microseconds, so times 10
    // gives 100 ns units, and the tolerance of 1e7 is one second.
    const uint64_t microseconds
        = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
    // The virtual clock stands still unless something waits for it.
    EXPECT_NEAR(static_cast<double>(microseconds * 10), static_cast<double>(engine->ReadDriverClock()), 1e7);
    engine->Release();
}

TEST_F(ChannelEngineTest, ARateWithoutAPeriodKeepsTheFrameDuration)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative and non-finite rates have no usable period, and 1e-300 gives one far too long
    // for a 64-bit time. Each returns the second argument, the duration to keep.
    for (double rate : { 0.0, -25.0, nan, inf, -inf, 1e-300 })
        EXPECT_EQ(333333, CLuChannel::FrameDurationOf(rate, 333333)) << rate;
    EXPECT_EQ(400000, CLuChannel::FrameDurationOf(25.0, 0));
    // 10000000 / 29.97 is about 333667.0003, which gives 333667.
    EXPECT_EQ(333667, CLuChannel::FrameDurationOf(29.97, 0));

    // A board that keeps the engine's rate across settings (individual control forced
    // on) keeps a rate a caller wrote without a period.
    UseBoards("Veska3\n");
    CLuChannel* engine = NewEngine();
    const REFERENCE_TIME duration = engine->m_frameDuration;
    for (double rate : { 0.0, nan, inf }) {
        // Written straight into the member, as a caller could do; ApplyChannelSettings must
        // succeed and leave the duration from construction in place.
        engine->m_frameRate = rate;
        EXPECT_EQ(S_OK, engine->ApplyChannelSettings());
        EXPECT_EQ(duration, engine->m_frameDuration) << rate;
    }
    engine->Release();
}

struct LocaleCase {
    const char* locale;
    int32_t standard;
    int32_t width;
    int32_t height;
    REFERENCE_TIME minimumInterval;
};

class EngineLocale : public ChannelEngineTest, public ::testing::WithParamInterface<LocaleCase> { };

TEST_P(EngineLocale, WithoutSettingsTheStandardFollowsTheCountry)
{
    const LocaleCase& c = GetParam();
    // Overrides the fixture's French locale for this test only, and must be set before the engine
    // is built, as the default standard is chosen during construction.
    testsupport::ScopedEnv locale("LC_ALL", c.locale);
    CLuChannel* engine = NewEngine();
    EXPECT_EQ(c.standard, engine->m_videoStandard);
    EXPECT_EQ(c.minimumInterval, engine->m_minimumFrameInterval);
    // In this mode the size follows the standard: 640 by 480 for standard 2 and 768 by 576 for
    // standard 1.
    engine->m_resolutionMode = 1;
    EXPECT_EQ(S_OK, engine->ApplyChannelSettings());
    EXPECT_EQ(c.width, engine->m_width);
    EXPECT_EQ(c.height, engine->m_height);
    engine->Release();
}

// The minimum intervals are one field long: 10000000 / 60 cut to 166666, and 10000000 / 50 =
// 200000. The plain C locale names no country and gets standard 2.
INSTANTIATE_TEST_SUITE_P(Countries, EngineLocale,
    ::testing::Values(LocaleCase { "en_US.UTF-8", 2, 640, 480, 166666 },
        LocaleCase { "fr_FR.UTF-8", 1, 768, 576, 200000 }, LocaleCase { "ja_JP.UTF-8", 2, 640, 480, 166666 },
        LocaleCase { "C", 2, 640, 480, 166666 }));

TEST_F(ChannelEngineTest, SettingsAreWrittenBackAtTeardownAndReadByTheNextEngine)
{
    CLuChannel* engine = NewEngine();
    EXPECT_EQ(1, engine->m_videoStandard) << "from the locale";
    // Only the members change here; nothing is in the registry until the last Release tears the
    // engine down and writes them.
    engine->m_videoStandard = 2;
    engine->m_monochrome = true;
    engine->Release();
    DWORD standard = 0;
    DWORD monochrome = 0;
    ASSERT_TRUE(ReadDword("VIDEO STANDARD", standard));
    ASSERT_TRUE(ReadDword("MONOCHROME", monochrome));
    EXPECT_EQ(2u, standard);
    EXPECT_EQ(1u, monochrome);

    // Drops the driver's state, so the second engine can have these values from the registry
    // alone. They are then checked in the members and in the driver's channel.
    Forget();
    engine = NewEngine();
    EXPECT_EQ(2, engine->m_videoStandard);
    EXPECT_TRUE(engine->m_monochrome);
    EXPECT_EQ(1, Read(ChannelHandle(*engine), kParamMonochrome));
    EXPECT_EQ(2, Read(ChannelHandle(*engine), kParamVideoStandard));
    engine->Release();
}

TEST_F(ChannelEngineTest, StoredSettingsOfTheWrongShapeCountAsUnread)
{
    struct Case {
        const char* name;
        // Each case stores its own values. The pair counts only when both are there as four-byte
        // numbers; one bad or missing value puts both back to standard 1 and no monochrome. A
        // monochrome value of 7 counts as true.
        std::function<void()> store;
        int32_t standard;
        bool monochrome;
    };
    const Case cases[] = {
        { "both as numbers", [] { WriteDword("VIDEO STANDARD", 2), WriteDword("MONOCHROME", 7); }, 2, true },
        // The key is there: the locale is not asked, the defaults stay.
        { "only the standard", [] { WriteDword("VIDEO STANDARD", 2); }, 1, false },
        { "the standard as text",
            [] {
                WriteValue("VIDEO STANDARD", REG_SZ, "2", 2);
                WriteDword("MONOCHROME", 1);
            },
            1, false },
        { "the standard as eight bytes",
            [] {
                // On a little-endian machine the first four bytes would read as a plausible 2, so
                // a reader that ignored type and size would wrongly accept it.
                const uint64_t two = 2;
                WriteValue("VIDEO STANDARD", REG_BINARY, &two, sizeof two);
                WriteDword("MONOCHROME", 1);
            },
            1, false },
        { "the monochrome flag as two bytes",
            [] {
                const uint16_t one = 1;
                WriteDword("VIDEO STANDARD", 2);
                WriteValue("MONOCHROME", REG_BINARY, &one, sizeof one);
            },
            1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, because the previous engine wrote well-formed values at its
        // teardown and those would hide what this case stores.
        testsupport::TemporaryRegistryRoot registry;
        c.store();
        Forget();
        CLuChannel* engine = NewEngine();
        EXPECT_EQ(c.standard, engine->m_videoStandard);
        EXPECT_EQ(c.monochrome, engine->m_monochrome);
        engine->Release();
    }
}

TEST_F(ChannelEngineTest, AStoredStandardTheDriverRefusesFailsTheConstruction)
{
    WriteDword("VIDEO STANDARD", 3);
    WriteDword("MONOCHROME", 0);
    // The object exists in spite of the error. It keeps the stored 3, has no minimum frame
    // interval, and must still be released.
    CLuChannel* engine = NewEngine(E_FAIL);
    EXPECT_EQ(3, engine->m_videoStandard) << "pushed as stored";
    EXPECT_EQ(0, engine->m_minimumFrameInterval);
    engine->Release();
}

TEST_F(ChannelEngineTest, NoDriverOrNoBoardFailsTheConstruction)
{
    ASSERT_EQ(LU_OK, LuTestRefuseOpen(LU_ERR_INTERNAL));
    CLuChannel* engine = NewEngine(E_FAIL);
    EXPECT_EQ(nullptr, engine->DriverChannel());
    EXPECT_EQ(0u, engine->Release());
    // Lifts the refusal, so the second half of the test fails for want of a usable board and not
    // because the driver will not open.
    ASSERT_EQ(LU_OK, LuTestRefuseOpen(LU_OK));
    DWORD standard = 0;
    EXPECT_FALSE(ReadDword("VIDEO STANDARD", standard)) << "an engine without a driver writes nothing";

    UseBoards("Ferrox\n");
    engine = NewEngine(VFW_E_NO_CAPTURE_HARDWARE);
    EXPECT_EQ(E_FAIL, engine->Start());
    engine->Release();
}

TEST_F(ChannelEngineTest, ARebuildReplacesChannelAndSurfacesOnlyWhenTheyChange)
{
    CLuChannel* engine = NewEngine();
    EXPECT_EQ(1, engine->BuildCount());
    // The baseline for driver objects: if it has not moved after the pushes below, neither the
    // channel nor a surface was created again.
    const uint32_t creations = LuTestCallCount("LuCreate");
    // Picture settings and the standard's rate: pushed, nothing rebuilt.
    engine->m_brightness = 10;
    EXPECT_EQ(S_OK, engine->Rebuild());
    EXPECT_EQ(S_OK, engine->ApplyChannelSettings());
    EXPECT_EQ(S_OK, engine->Rebuild());
    EXPECT_EQ(creations, LuTestCallCount("LuCreate"));
    EXPECT_EQ(1, engine->BuildCount());
    EXPECT_EQ(10, Read(ChannelHandle(*engine), kParamBrightness));

    struct Change {
        const char* name;
        // The changes pile up on one engine. The surface count stays 3 after the first case, which
        // is why index 2 is valid after the loop and index 3 is not.
        std::function<void(CLuChannel&)> apply;
    };
    const Change changes[] = {
        { "surface count", [](CLuChannel& e) { e.m_surfaceCount = 3; } },
        { "output format", [](CLuChannel& e) { e.m_outputFormat = 3; } },
        { "connector", [](CLuChannel& e) { e.m_connector = 21; } },
        { "resolution", [](CLuChannel& e) { e.m_resolutionMode = 1, e.ApplyChannelSettings(); } },
    };
    LONG builds = engine->BuildCount();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(*engine);
        EXPECT_EQ(S_OK, engine->Rebuild());
        EXPECT_EQ(++builds, engine->BuildCount());
        EXPECT_EQ(engine->m_surfaceCount, Read(ChannelHandle(*engine), kParamSurfaceCount));
        // With nothing changed since, a second Rebuild must leave the channel alone; the build
        // count shows it.
        EXPECT_EQ(S_OK, engine->Rebuild());
        EXPECT_EQ(builds, engine->BuildCount()) << "and once only";
    }
    CLuSurface* surface = nullptr;
    EXPECT_EQ(S_OK, engine->GetSurface(2, &surface));
    // A refused index also clears the output pointer, so the surface fetched just before does not
    // linger in the caller's variable.
    EXPECT_EQ(E_INVALIDARG, engine->GetSurface(3, &surface));
    EXPECT_EQ(nullptr, surface);
    // The surfaces take the channel's plane geometry.
    ASSERT_EQ(S_OK, engine->GetSurface(2, &surface));
    EXPECT_EQ(1, Read(surface->GetHandle(), kParamSurfacePlanes));
    EXPECT_EQ(Read(ChannelHandle(*engine), kParamLinePitch), Read(surface->GetHandle(), kParamPlanePitch));
    engine->Release();
}

TEST_F(ChannelEngineTest, EncoderSettingsGoFromOneMpeg4FormatToTheOther)
{
    struct Case {
        const char* name;
        int32_t from;
        int32_t to;
        // A control value of 1 sends the last number to the average bit rate, and 2 sends it to
        // the video quality.
        int32_t gop, interval, control, rateOrQuality; // set on the first channel
        int32_t keptGop, keptInterval; // read on the second
        uint32_t keptId; // the bit rate or the quality
        int32_t kept;
    };
    const Case cases[] = {
        { "IP to IP+", LU_OUTPUT_MPEG4_I, LU_OUTPUT_MPEG4_IP, LU_GOP_IP, 10, 2, 55, LU_GOP_IP, 10,
            kParamVideoQuality, 55 },
        { "constant bit rate", LU_OUTPUT_MPEG4_IP, LU_OUTPUT_MPEG4_I, LU_GOP_I, 7, 1, 5000, LU_GOP_I, 7,
            kParamAverageBitRate, 5000 },
        { "B frames into the first", LU_OUTPUT_MPEG4_IP, LU_OUTPUT_MPEG4_I, LU_GOP_IBP, 12, 1, 900,
            LU_GOP_IBP, 12, kParamAverageBitRate, 900 },
        // The second format takes no B frames: none of the settings is carried.
        { "B frames into the second", LU_OUTPUT_MPEG4_I, LU_OUTPUT_MPEG4_IP, LU_GOP_IBP, 12, 2, 55, LU_GOP_IP,
            25, kParamVideoQuality, 75 },
        // From an uncompressed format there is nothing to carry.
        { "from YUY2", 1, LU_OUTPUT_MPEG4_IP, LU_GOP_IBP, 12, 2, 55, LU_GOP_IP, 25, kParamVideoQuality, 75 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        CLuChannel* engine = NewEngine();
        engine->m_outputFormat = c.from;
        ASSERT_EQ(S_OK, engine->Rebuild());
        // Refers to the channel that the next Rebuild replaces, so it must not be used after that.
        // The settings are written to this driver channel and not to the engine, so the engine can
        // carry them over only by reading the old channel.
        Corvane::Lumagrab::Channel& first = *engine->DriverChannel();
        first.SetParamInt(kParamGopStructure, c.gop);
        first.SetParamInt(kParamKeyFrameInterval, c.interval);
        first.SetParamInt(kParamBitRateControl, c.control);
        first.SetParamInt(c.control == 1 ? kParamAverageBitRate : kParamVideoQuality, c.rateOrQuality);

        const LONG builds = engine->BuildCount();
        engine->m_outputFormat = c.to;
        EXPECT_EQ(S_OK, engine->Rebuild());
        EXPECT_EQ(builds + 1, engine->BuildCount()) << "a new channel";
        const uint32_t channel = ChannelHandle(*engine);
        EXPECT_EQ(c.to, Read(channel, kParamOutputFormat));
        // Where nothing is carried, the new channel shows its own values: an interval of 25 and a
        // quality of 75 instead of the 12 and 55 set above. The settings go over together or not
        // at all.
        EXPECT_EQ(c.keptGop, Read(channel, kParamGopStructure));
        EXPECT_EQ(c.keptInterval, Read(channel, kParamKeyFrameInterval));
        EXPECT_EQ(c.kept, Read(channel, c.keptId));
        engine->Release();
    }
}

TEST_F(ChannelEngineTest, AConnectorTheBoardLacksBecomesTheFirst)
{
    struct Case {
        const char* boards;
        int32_t connector;
        int32_t kept;
    };
    const Case cases[] = {
        { "Tavel\n", 22, 22 },
        { "Tavel\n", 23, 20 },
        { "Tavel\n", 5, 20 },
        { "Veska3\n", 36, 36 },
        { "Veska3\n", 21, 20 },
        { "Veska20\n", 35, 35 },
        { "Veska20\n", 126, 126 },
        { "Veska20\n", 36, 20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.boards) + std::to_string(c.connector));
        UseBoards(c.boards);
        CLuChannel* engine = NewEngine();
        engine->m_connector = c.connector;
        EXPECT_EQ(S_OK, engine->Rebuild());
        // The engine's own member is corrected along with the driver's: on a Tavel, 22 stays,
        // while 23 and 5 both turn into 20. Rebuild reports success either way.
        EXPECT_EQ(c.kept, engine->m_connector);
        EXPECT_EQ(c.kept, Read(ChannelHandle(*engine), LU_PARAM_CONNECTOR));
        engine->Release();
    }
}

TEST_F(ChannelEngineTest, TheBufferRequestSizesTheClusterWithinItsBounds)
{
    CLuChannel* engine = NewEngine();
    EXPECT_EQ(E_POINTER, engine->SetBufferRequest(nullptr));
    const int32_t size = Read(ChannelHandle(*engine), kParamBufferSize);
    // One byte less than a frame needs. The request is refused, but its size field is raised to
    // the needed value, so the caller can ask again with the same structure.
    ALLOCATOR_PROPERTIES small { 4, size - 1, 1, 0 };
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, engine->SetBufferRequest(&small));
    EXPECT_EQ(size, small.cbBuffer);

    struct Case {
        LONG asked;
        LONG taken;
    };
    // The count is held between 1 and LU_CLUSTER_SIZE: 0 and -3 become 1, and 1000 becomes the
    // upper bound. The same engine serves all the cases, so the cluster both grows and shrinks.
    for (const Case c : { Case { 4, 4 }, Case { 0, 1 }, Case { -3, 1 }, Case { 1000, LU_CLUSTER_SIZE },
             Case { LU_CLUSTER_SIZE, LU_CLUSTER_SIZE } }) {
        SCOPED_TRACE(c.asked);
        ALLOCATOR_PROPERTIES request { c.asked, size, 1, 0 };
        EXPECT_EQ(S_OK, engine->SetBufferRequest(&request));
        // The count taken goes back into the caller's structure, and the driver already has it
        // when the call returns, so no separate Rebuild is needed.
        EXPECT_EQ(c.taken, request.cBuffers);
        EXPECT_EQ(c.taken, engine->m_surfaceCount);
        EXPECT_EQ(c.taken, Read(ChannelHandle(*engine), kParamSurfaceCount));
        CLuSurface* last = nullptr;
        // The highest valid index is one below the count; fetching it shows that the surfaces
        // exist and were not merely counted.
        EXPECT_EQ(S_OK, engine->GetSurface(c.taken - 1, &last));
        EXPECT_NE(nullptr, last);
    }
    engine->Release();
}

} // namespace
