// What a channel holds while a frame is being written: a program's slot released
// (0xC02), the building handle closed, the channel stopped and armed again, the board
// pulled out, each in the middle of a paced camera's frame. The frame's writes land
// only in pages still locked, nothing is used after it is freed (AddressSanitizer),
// no DMA fault is recorded and the pool comes back to where it was.
#include "ChannelFixture.h"

#include <kernel/Verifier.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace fxb2::test {
namespace {

using namespace lumaproto;

constexpr simfx2g::CameraShape kShape { 4096, 16, 1 };
constexpr std::int64_t kPeriodNs = 16'000'000;
constexpr std::size_t kPages = 4096 * 16 / kPage; // the camera's frame

class Lifetime : public ChannelFixture {
public:
    // What the changes below reach.
    using ChannelFixture::Close;
    using ChannelFixture::device;
    using ChannelFixture::host;
    using ChannelFixture::queue;
    using ChannelFixture::ReleaseProgram;
    using ChannelFixture::Setup;
    using ChannelFixture::sim;

    // Channel 0 armed over one surface program filling `frame_` (locked for it), the
    // camera on source 0 paced, and time moved until the frame is half written.
    void ArmMidFrame(bool hostPages)
    {
        if (hostPages) {
            std::vector<std::uint8_t> none;
            ASSERT_EQ(Call(device, Code(kSelectProgramKind),
                          LayoutBytes(fx2g::SelectProgramKindIn { .force = 1 }), none),
                ERROR_SUCCESS);
        }
        frame_ = static_cast<std::uint8_t*>(
            mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(frame_, MAP_FAILED);
        std::fill_n(frame_, kPages * kPage, 0);
        LockUserBufferIn lock { reinterpret_cast<std::uint64_t>(frame_), std::uint32_t { kPages * kPage },
            0 };
        std::vector<std::uint8_t> in(sizeof lock), out(4);
        std::memcpy(in.data(), &lock, sizeof lock);
        ASSERT_EQ(Call(device, Code(kLockUserBuffer), in, out), ERROR_SUCCESS);
        Request request = Plain(static_cast<std::uint32_t>(kShape.LineBytes()), kShape.height,
            static_cast<std::uint32_t>(kShape.LineBytes()));
        request.bufferIndex[0] = WordOf(out);
        in.resize(sizeof request);
        std::memcpy(in.data(), &request, sizeof request);
        ASSERT_EQ(Call(device, Code(kBuildDmaProgram), in, out), ERROR_SUCCESS);
        program_ = static_cast<int>(WordOf(out));

        ASSERT_TRUE(sim->SetCamera(0, simfx2g::Camera { kShape, kPeriodNs }));
        Connect(0, 0);
        SetupIn arm;
        arm.queue = queue;
        arm.list[0] = program_;
        ASSERT_EQ(Setup(arm), ERROR_SUCCESS);
        for (int step = 0; step < 40 && !LineWritten(0); ++step)
            Advance(1'000'000);
        ASSERT_TRUE(LineWritten(0)) << "the frame began";
        ASSERT_FALSE(LineWritten(kShape.height - 1)) << "the frame is not over yet";
    }

    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::Pump();
    }

    bool LineWritten(std::uint32_t line) const
    {
        const std::uint8_t* at = frame_ + line * kShape.LineBytes();
        return std::any_of(at, at + kShape.LineBytes(), [](std::uint8_t b) { return b != 0; });
    }

    bool Popped(std::uint32_t signal)
    {
        const std::vector<Signal> signals = PopAll();
        return std::any_of(signals.begin(), signals.end(), [&](const Signal& s) { return s[0] == signal; });
    }

    void TearDown() override
    {
        ChannelFixture::TearDown();
        if (frame_ != nullptr && frame_ != MAP_FAILED)
            munmap(frame_, kPages * kPage);
    }

    std::uint8_t* frame_ = nullptr;
    int program_ = -1;
};

// A change made mid-frame; `completes` when the frame's signal 1 must still come,
// `removes` when the board goes with the last handle.
struct MidFrameChange {
    const char* name;
    void (*change)(Lifetime&);
    bool completes;
    bool removes;
};

// The change, and whether the program is of kind B (host pages).
class MidFrame : public Lifetime, public ::testing::WithParamInterface<std::tuple<MidFrameChange, bool>> {
protected:
    const MidFrameChange& Change() const { return std::get<0>(GetParam()); }
};

TEST_P(MidFrame, KeepsWhatTheFrameWritesInto)
{
    kernel::FaultRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(ArmMidFrame(std::get<1>(GetParam())));
    Change().change(*this);
    Advance(2 * kPeriodNs);
    if (Change().completes) {
        EXPECT_TRUE(Popped(1)) << "the listed frame completed";
        EXPECT_TRUE(LineWritten(kShape.height - 1));
    }
    EXPECT_EQ(sim->Channel(0).dmaFailures, 0u) << "no write refused";
    if (device != INVALID_HANDLE_VALUE) {
        Close(device);
        device = INVALID_HANDLE_VALUE;
    }
    Advance(2 * kPeriodNs);
    // A removed board goes with its last handle, taking all it held. The DmaRequest
    // lookaside list (the driver's, not the board's) keeps a freed kind B start for the
    // next one until the driver unloads.
    std::map<std::string, kernel::PoolCount> pool = Pool();
    pool.erase("dma1");
    EXPECT_EQ(Total(pool), Change().removes ? PoolTotal {} : baseline);
    EXPECT_TRUE(recorder.Faults().empty())
        << recorder.Faults().front().rule << ": " << recorder.Faults().front().detail;
}

const MidFrameChange kChanges[] = {
    { "ReleaseOfTheListedProgram",
        [](Lifetime& t) { EXPECT_EQ(t.ReleaseProgram(t.program_), ERROR_SUCCESS); }, true, false },
    { "BuildersClose",
        [](Lifetime& t) {
            t.Close(t.device);
            t.device = INVALID_HANDLE_VALUE;
        },
        false, false },
    { "StopAndArmAgain",
        [](Lifetime& t) {
            SetupIn stop;
            stop.operation = 1;
            EXPECT_EQ(t.Setup(stop), ERROR_SUCCESS);
            SetupIn arm;
            arm.queue = t.queue;
            arm.list[0] = t.program_;
            EXPECT_EQ(t.Setup(arm), ERROR_SUCCESS);
        },
        true, false },
    { "SurpriseRemoval",
        [](Lifetime& t) {
            t.sim->SurpriseRemove();
            ASSERT_EQ(t.host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
        },
        false, true },
};

INSTANTIATE_TEST_SUITE_P(Lifetime, MidFrame,
    ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<MidFrameChange, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "KindB" : "KindA");
    });

} // namespace
} // namespace fxb2::test
