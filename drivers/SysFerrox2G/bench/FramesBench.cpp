// One 2048 x 2048 Y8 frame a second through the driver's road, against memcpy of the
// same bytes in the same run: a kind A program built by 0x80B on scattered locked
// pages (one descriptor a line), an unpaced camera on source 0, the channel armed over
// that one surface. Each frame: the surface freed (0x806), selected (0x807 operation
// 0, which writes the run bit), the client's wait until the run drop's signal 1, the
// signals popped. Frames and memcpy alternate call by call; "ratio_min" and
// "ratio_med" are the frame's time over memcpy's, target at most 2 (the frame at least
// half memcpy's rate). Every byte of the last frame is checked. Deterministic: the client's wait moves the
// virtual clock, so what is measured is the work of the road, not the camera's timing.
#include "DmaBench.h"

#include <lumaproto/BoardProtocol.h>
#include <testsupport/BenchPair.h>
#include <win32/Sync.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace lumaproto;

constexpr simfx2g::CameraShape kShape { 2048, 2048, 1 };

class FrameRoad {
public:
    // False, with the reason, when the road could not be set up.
    bool SetUp(std::string* error)
    {
        if (!driver_.Board().SetCamera(0, simfx2g::Camera { kShape }))
            return Fail(error, "the camera was refused");
        const std::int64_t buffer = driver_.LockPages(kShape.FrameBytes() / 4096, &bytes_);
        const std::int64_t queue = driver_.RegisterEvent(&event_);
        if (buffer < 0 || queue < 0 || !driver_.SelectKind(false))
            return Fail(error, "the buffer, event or kind was refused");
        queue_ = static_cast<std::uint32_t>(queue);
        const auto line = static_cast<std::uint32_t>(kShape.LineBytes());
        if (const char* refused
            = driver_.ArmOneProgram(static_cast<std::uint32_t>(buffer), queue_, line, kShape.height))
            return Fail(error, refused);
        // Arming started the first frame.
        if (!AwaitFrameEnd())
            return Fail(error, "the first frame did not end");
        return true;
    }

    // The surface freed and selected again, to the client holding signal 1.
    bool Frame()
    {
        const lumaproto::SurfaceStatusIn free {
            .command = lumaproto::kSurfaceReset, .surface = 0, .value = lumaproto::kStateFree
        };
        const lumaproto::ChannelBuffersIn select { .operation = lumaproto::kBufferSelect, .position = 0 };
        return driver_.Call(Code(kSurfaceStatus), &free, sizeof free, nullptr, 0)
            && driver_.Call(Code(kChannelBuffers), &select, sizeof select, nullptr, 0) && AwaitFrameEnd();
    }

    // The bytes the camera sent, every one, where the program put them.
    bool Landed() const
    {
        const std::uint32_t frame
            = driver_.Board().Channel(0).taken.empty() ? 0 : driver_.Board().Channel(0).taken.back();
        for (std::uint32_t line = 0; line < kShape.height; ++line)
            for (std::uint32_t at = 0; at < kShape.LineBytes(); ++at)
                if (bytes_[line * kShape.LineBytes() + at]
                    != simfx2g::CameraPattern::Byte(kShape, 0, frame, line, at))
                    return false;
        return true;
    }
    bool Clean() { return driver_.Board().Channel(0).dmaFailures == 0; }

private:
    static bool Fail(std::string* error, const char* why)
    {
        *error = why;
        return false;
    }
    bool AwaitFrameEnd()
    {
        for (int wakes = 0; wakes < 8; ++wakes) {
            if (WaitForSingleObject(event_, 10'000) != WAIT_OBJECT_0)
                return false;
            if (driver_.PopUntilEmpty(queue_, 1))
                return true;
        }
        return false;
    }

    mutable fx2gbench::DmaBoard driver_;
    std::uint8_t* bytes_ = nullptr;
    HANDLE event_ = nullptr;
    std::uint32_t queue_ = 0;
};

void Frames2048(benchmark::State& state)
{
    FrameRoad road;
    std::string error;
    if (!road.SetUp(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::size_t bytes = kShape.FrameBytes();
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    bool ended = true;
    testsupport::bench::AlternatePair(
        state, nullptr, [&] { ended = road.Frame() && ended; },
        [&] { std::memcpy(to.data(), from.data(), bytes); });
    if (!ended) {
        state.SkipWithError("a frame did not end");
        return;
    }
    if (!road.Clean() || !road.Landed()) {
        state.SkipWithError("the frame's bytes did not land where programmed");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Frames2048)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
