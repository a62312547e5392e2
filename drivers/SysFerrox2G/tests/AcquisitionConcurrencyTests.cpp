// Frames end to end on a simulated fxb2 board in threaded mode: the board's clock runs
// on while a client takes frames as consumer 1, so the DPC's restarts, the request
// engine's kind B starts and the client's requests meet as they fall. A frame the
// client is too slow for goes to the fallback; every surface it takes holds one whole
// frame, later than the one before.
#include "AcquisitionFixture.h"

#include <kernel/Verifier.h>
#include <simferrox2g/FpgaShortcut.h>
#include <win32/Serial.h>

#include <atomic>
#include <thread>

namespace fxb2::test {
namespace {

constexpr std::int64_t kFramePeriodNs = 400'000;
constexpr std::int64_t kTimeStepNs = 20'000;

// The board's clock runs on in a thread of its own.
class ClockedAcquisition : public AcquisitionTest {
protected:
    void SetUp() override
    {
        kernel::SetMode(kernel::Mode::Threaded);
        // Builds wait for the board's block writes, which complete on its clock.
        time = std::thread([this] {
            while (!stopTime.load()) {
                clock.AdvanceBy(kTimeStepNs);
                std::this_thread::yield();
            }
        });
        AcquisitionTest::SetUp();
    }
    void TearDown() override
    {
        AcquisitionTest::TearDown();
        stopTime = true;
        time.join();
        kernel::SetMode(kernel::Mode::Deterministic);
    }

    std::thread time;
    std::atomic<bool> stopTime { false };
};

class ThreadedAcquisition : public ClockedAcquisition, public ::testing::WithParamInterface<AcquisitionCase> {
protected:
    // The board frame surface `s` holds, newest first among those the channel ran;
    // -1 when it holds none of them whole.
    std::int64_t FrameHeldBy(std::uint32_t s)
    {
        const std::vector<std::uint32_t> frames = board->Channel(c.channel).taken;
        for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
            if (BadLines(s, *frame) == 0)
                return *frame;
        return -1;
    }
};

TEST_P(ThreadedAcquisition, TakenSurfacesHoldTheirFrames)
{
    Prepare(GetParam());
    ASSERT_TRUE(board->SetCamera(c.channel, simfx2g::Camera { shape, kFramePeriodNs }));
    for (int f = 0; f + 1 < c.frames; ++f)
        board->ScriptFrame(c.channel, {});
    board->ScriptFrame(c.channel, { .status = 0x8000 });
    ASSERT_EQ(Setup(arm), ERROR_SUCCESS);

    // A client that falls behind loses signals to the queue's limit of two pending:
    // each wake-up takes every filled surface there is, oldest first.
    bool ended = false;
    std::int64_t lastFrame = -1;
    while (!ended) {
        ASSERT_EQ(WaitForSingleObject(event, 10'000), WAIT_OBJECT_0)
            << "after " << surfacesTaken << " surfaces";
        for (const Signal& signal : PopAll())
            ended = ended || signal[0] == 2;
        for (Taken taken = TakeNext(lastStamp); taken.position >= 0; taken = TakeNext(lastStamp)) {
            const auto s = static_cast<std::uint32_t>(taken.position);
            const std::int64_t frame = FrameHeldBy(s);
            EXPECT_GT(frame, lastFrame) << "surface " << s << " holds a frame of its own, after the last one";
            lastFrame = frame;
            EXPECT_EQ(GiveBack(taken), ERROR_SUCCESS);
            lastStamp = taken.stamp;
            ++surfacesTaken;
        }
    }
    EXPECT_EQ(board->Channel(c.channel).frames, static_cast<std::uint32_t>(c.frames));
    EXPECT_GT(surfacesTaken, 0);
    SetupIn stop;
    stop.operation = 1;
    stop.channel = c.channel;
    EXPECT_EQ(Setup(stop), ERROR_SUCCESS);
    ExpectNoFault();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ThreadedAcquisition,
    ::testing::Values(AcquisitionCase { "KindA", false, 0, 0, 0, 1, 0, 1, 60 },
        AcquisitionCase { "KindB", true, 1, 2, 0, 1, 0, 1, 60 }),
    [](const ::testing::TestParamInfo<AcquisitionCase>& info) { return std::string(info.param.name); });

// Close and unload racing a channel's threaded traffic, round after round: the channel
// armed on a paced camera (two rounds in three of kind B, whose restarts run through
// the request engine and the bridge's descriptor fetch), a read pending at a port for
// the board handle, and the handle closed and the driver unloaded right after a
// completion. Nothing is written or read by the board after it was freed (the memory
// fault recorder; AddressSanitizer for the driver's own memory), every request ends,
// and the unload finds nothing left (the verifier).
class TeardownRace : public ClockedAcquisition {
protected:
    static constexpr int kRounds = 16;

    // The firmware through 0x80E, so that the ports open.
    DWORD LoadFirmware()
    {
        std::uint32_t subsystem = 0;
        board->ReadConfig(0x2C, 4, subsystem);
        const std::vector<std::uint8_t> image
            = simchips::KpxBuilder()
                  .Add(simfx2g::FpgaEntry(0x2B, 0x2B, (subsystem >> 16) | (subsystem & 0xFFFF) << 16))
                  .Build();
        return Sync(Code(kLoadFirmware), image.data(), static_cast<DWORD>(image.size()), nullptr, 0);
    }

    // Port 0 left with time-outs that wait for a byte, then a read of it for the board
    // handle that waits.
    void ReadPendingAtPort(OVERLAPPED& overlapped, std::uint8_t* into)
    {
        HANDLE port = CreateFileA(("\\\\.\\" + Module() + "00").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
            nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        SERIAL_TIMEOUTS timeouts { 50, 0, 0, 0, 0 };
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(
            port, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts, nullptr, 0, &returned, nullptr));
        CloseHandle(port);
        const std::uint32_t index = 0;
        const BOOL done = DeviceIoControl(device, kCodeSerialRead, const_cast<std::uint32_t*>(&index),
            sizeof index, into, 16, &returned, &overlapped);
        ASSERT_FALSE(done);
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }

    void Round(int round)
    {
        const unsigned channel = static_cast<unsigned>(round) % 2;
        kernel::FaultRecorder recorder;
        ASSERT_EQ(LoadFirmware(), ERROR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(Prepare({ "race", round % 3 != 0, channel, 0, 0, 1, 0, 1, 0 }));
        ASSERT_TRUE(board->SetCamera(channel, simfx2g::Camera { shape, kFramePeriodNs }));
        ASSERT_EQ(Setup(arm), ERROR_SUCCESS);
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::uint8_t read[16] = {};
        ASSERT_NO_FATAL_FAILURE(ReadPendingAtPort(overlapped, read));
        // Until a frame completed, and a few frames more on later rounds.
        for (int completions = 0; completions <= round % 4;) {
            ASSERT_EQ(WaitForSingleObject(event, 10'000), WAIT_OBJECT_0) << "round " << round;
            for (const Signal& signal : PopAll())
                completions += signal[0] == 1 ? 1 : 0;
        }

        std::erase(handles, device);
        EXPECT_TRUE(CloseHandle(device));
        device = INVALID_HANDLE_VALUE;
        EXPECT_EQ(host.Unload(kModule), STATUS_SUCCESS) << "round " << round;
        loaded = false;

        EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0) << "the read ended";
        EXPECT_EQ(static_cast<NTSTATUS>(overlapped.Internal), STATUS_CANCELLED);
        CloseHandle(overlapped.hEvent);
        CloseHandle(event);
        event = nullptr;
        // The board's clock runs on: anything still going at it would show now.
        const std::int64_t until = clock.Now() + 4 * kFramePeriodNs;
        while (clock.Now() < until)
            std::this_thread::yield();
        for (const kernel::FaultRecord& fault : recorder.Faults())
            ADD_FAILURE() << "round " << round << ": " << fault.rule << ": " << fault.detail;
        {
            std::lock_guard<std::mutex> guard(faultLock);
            for (const std::string& fault : faults)
                ADD_FAILURE() << "round " << round << ": " << fault;
            faults.clear();
        }
        board->RemoveCamera(channel);
    }
};

TEST_F(TeardownRace, CloseAndUnloadRightAfterACompletionLeaveNothingRunning)
{
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        if (round > 0) {
            Load();
            device = CreateFileA(("\\\\.\\" + Module() + "0").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
            handles.push_back(device);
        }
        ASSERT_NO_FATAL_FAILURE(Round(round));
    }
}

// An unpaced camera's frame starts and ends within one step of the board's clock, so
// both often reach one DPC. Each frame fills the one surface of the list and leaves the
// channel idle; the client frees the surface and selects it again, which must restart
// the channel at once every time.
TEST_F(ClockedAcquisition, ASelectAfterEachFrameRestartsTheChannel)
{
    Prepare({ "select", false, 0, 0, 0, 1, 0, 1, 0 });
    ASSERT_TRUE(board->SetCamera(c.channel, simfx2g::Camera { shape, 0 }));
    arm.count = 1;
    arm.fallback = -1;
    arm.bufferFlags = 0; // a filled surface stays filled until the client frees it
    ASSERT_EQ(Setup(arm), ERROR_SUCCESS);

    constexpr int kFrames = 3000;
    for (int frames = 0; frames < kFrames;) {
        ASSERT_EQ(WaitForSingleObject(event, 10'000), WAIT_OBJECT_0)
            << "stalled after " << frames << " frames";
        for (const Signal& signal : PopAll()) {
            if (signal[0] != 1)
                continue;
            ASSERT_EQ(signal[1], 0u) << "the one surface of the list completed";
            ++frames;
            const lumaproto::SurfaceStatusIn free {
                .command = lumaproto::kSurfaceReset, .surface = Surface(0), .value = lumaproto::kStateFree
            };
            ASSERT_EQ(Sync(Code(kSurfaceStatus), &free, sizeof free, nullptr, 0), ERROR_SUCCESS);
            const lumaproto::ChannelBuffersIn select {
                .operation = lumaproto::kBufferSelect, .channel = c.channel, .position = 0
            };
            ASSERT_EQ(Sync(Code(kChannelBuffers), &select, sizeof select, nullptr, 0), ERROR_SUCCESS);
        }
    }
    SetupIn stop;
    stop.operation = 1;
    stop.channel = c.channel;
    EXPECT_EQ(Setup(stop), ERROR_SUCCESS);
    ExpectNoFault();
}

// Threaded, with the board's clock standing still: a kind B start waits for a fetch
// that never ends until the board is pulled out.
using FrozenBoard = Threaded<AcquisitionTest>;

TEST_F(FrozenBoard, SurpriseRemovalEndsAQueuedStartWithTheBoardGone)
{
    // Kind B builds write no board memory: they need no time to pass.
    Prepare({ "removal", true, 0, 0, 0, 1, 0, 1, 0 });
    const std::size_t waiters = clock.Waiters();
    DWORD result = ERROR_SUCCESS;
    std::thread client([&] { result = Setup(arm); });
    clock.WaitForWaiters(waiters + 1);
    board->SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
    client.join();
    EXPECT_EQ(result, ErrorOf(STATUS_NO_SUCH_DEVICE));
    ExpectNoFault();
}

} // namespace
} // namespace fxb2::test
