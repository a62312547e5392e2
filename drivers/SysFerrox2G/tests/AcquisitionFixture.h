// What the end-to-end acquisition tests share: a client that locks buffers on
// scattered pages above 4 GiB, builds a channel's surface programs and a discard
// fallback, arms the channel on a simulated camera and takes its frames as consumer 1,
// checking each taken surface's bytes against the camera's pattern.
#pragma once

#include "ChannelFixture.h"

#include <kernel/PhysicalMemory.h>
#include <simchips/CameraPattern.h>

#include <algorithm>
#include <string>

namespace fxb2::test {

// One acquisition set-up: the program kind, the channel (its camera on the source of
// the same number), the camera's fields and the programs' line placement.
struct AcquisitionCase {
    const char* name;
    bool kindB;
    unsigned channel;
    std::uint32_t lineOrder;
    std::uint32_t bottomUp;
    std::uint32_t fields;
    std::uint32_t startField;
    std::uint32_t planes; // 1 or 2; two planes split each camera line 600 + 400
    int frames;
};

inline std::ostream& operator<<(std::ostream& out, const AcquisitionCase& c)
{
    return out << c.name;
}

class AcquisitionTest : public ProgramTest {
protected:
    static constexpr std::uint32_t kWidth = 1000; // not a divisor of a page: lines cross pages
    static constexpr std::uint32_t kHeight = 24;
    static constexpr std::uint32_t kSurfaces = 3;
    static constexpr std::uint32_t kTag = 7;
    // Consumer 1 must give a surface back before it is filled again.
    static constexpr std::uint32_t kReleaseByConsumer1 = 0x2;

    void SetUp() override
    {
        saved = kernel::PhysicalMemory::Instance().Policy();
        previousRecorder
            = kernel::SetMemoryFaultRecorder([this](std::string_view rule, std::string_view detail) {
                  std::lock_guard<std::mutex> guard(faultLock);
                  faults.push_back(std::string(rule) + ": " + std::string(detail));
              });
        ProgramTest::SetUp();
        kernel::MemoryPolicy policy;
        policy.layout = kernel::FrameLayout::Scattered;
        policy.seed = 21;
        // Above 4 GiB where the model's DMA reaches there.
        policy.above4GiB = model->dma64;
        bus.SetMemoryPolicy(policy);
    }

    void TearDown() override
    {
        ProgramTest::TearDown();
        if (event != nullptr)
            CloseHandle(event);
        bus.SetMemoryPolicy(saved);
        kernel::SetMemoryFaultRecorder(previousRecorder);
    }

    std::uint32_t PlaneBytes(std::uint32_t plane) const
    {
        return c.planes == 1 ? kWidth : (plane == 0 ? 600 : 400);
    }

    // Everything up to the armed channel: kind, buffers, programs, queue, source.
    void Prepare(const AcquisitionCase& setup)
    {
        c = setup;
        shape = simfx2g::CameraShape { kWidth, kHeight, 1, c.fields, c.startField };
        ASSERT_EQ(SelectKind(c.kindB ? 1 : 0, 0, 0), ERROR_SUCCESS);
        for (std::uint32_t s = 0; s < kSurfaces; ++s) {
            Request request = Plain(kWidth, kHeight, kWidth);
            request.surface = static_cast<std::int32_t>(Surface(s));
            request.channel = c.channel;
            request.planeCount = c.planes;
            request.lineOrder = c.lineOrder;
            request.bottomUp = c.bottomUp;
            for (std::uint32_t p = 0; p < c.planes; ++p) {
                request.regions[0].sourceBytes[p] = PlaneBytes(p);
                request.regions[0].storeBytes[p] = PlaneBytes(p);
                request.pitch[p] = PlaneBytes(p);
                const std::size_t pages = (PlaneBytes(p) * kHeight + kPage - 1) / kPage;
                request.bufferIndex[p] = LockPages(pages, &planes[s][p]);
                const std::uint64_t bus0 = Bus(planes[s][p], 0);
                EXPECT_EQ(bus0 >= kernel::kFourGiB, model->dma64) << "the buffer lies above 4 GiB";
            }
            std::uint32_t index = 0;
            ASSERT_EQ(Build(request, &index), ERROR_SUCCESS) << s;
            programs[s] = index;
        }
        Request discard = Plain(kWidth, kHeight, kWidth);
        discard.surface = -1;
        discard.channel = c.channel;
        std::uint32_t fallback = 0;
        ASSERT_EQ(Build(discard, &fallback), ERROR_SUCCESS);

        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        const std::uint64_t handle = reinterpret_cast<std::uint64_t>(event);
        ASSERT_EQ(Sync(Code(kRegisterEvent), &handle, sizeof handle, &queue, sizeof queue), ERROR_SUCCESS);

        SetupIn connect;
        connect.operation = 2;
        connect.channel = c.channel;
        connect.source = c.channel;
        ASSERT_EQ(Setup(connect), ERROR_SUCCESS);

        arm.channel = c.channel;
        arm.queue = queue;
        arm.fallback = static_cast<std::int32_t>(fallback);
        arm.tag = kTag;
        arm.bufferFlags = kReleaseByConsumer1;
        arm.count = kSurfaces;
        for (std::uint32_t s = 0; s < kSurfaces; ++s)
            arm.list[s] = static_cast<std::int32_t>(programs[s]);
    }

    std::uint32_t Surface(std::uint32_t s) const { return 100 * c.channel + 10 + s; }

    DWORD Setup(const SetupIn& in)
    {
        const std::vector<std::uint8_t> bytes = in.Bytes();
        return Sync(Code(kChannelSetup), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, 0);
    }

    std::vector<Signal> PopAll()
    {
        std::vector<Signal> popped;
        for (;;) {
            lumaproto::SignalRecordOut out {};
            if (Sync(Code(kPopSignal), &queue, sizeof queue, &out, sizeof out) != ERROR_SUCCESS
                || out.signal == ~0u)
                return popped;
            popped.push_back({ out.signal, out.value, out.extra });
        }
    }

    struct Taken {
        std::int64_t stamp;
        std::int32_t position;
        std::uint32_t flag;
    };
    // 0x807 operation 4 for consumer 1: the oldest filled surface newer than `stamp`.
    Taken TakeNext(std::int64_t stamp)
    {
        const lumaproto::ChannelBuffersIn in {
            .stamp = stamp, .operation = lumaproto::kBufferOldest, .channel = c.channel, .consumer = 1
        };
        lumaproto::ChannelBuffersOut out {};
        EXPECT_EQ(Sync(Code(kChannelBuffers), &in, sizeof in, &out, sizeof out), ERROR_SUCCESS);
        return { out.stamp, out.position, out.last };
    }
    DWORD GiveBack(const Taken& taken)
    {
        const lumaproto::ChannelBuffersIn in { .stamp = taken.stamp,
            .operation = lumaproto::kBufferGiveBack,
            .channel = c.channel,
            .position = taken.position,
            .consumer = 1 };
        return Sync(Code(kChannelBuffers), &in, sizeof in, nullptr, 0);
    }
    std::uint32_t SurfaceWord(std::uint32_t command, std::uint32_t surface)
    {
        const lumaproto::SurfaceStatusIn in { .command = command, .surface = surface };
        std::uint32_t out = ~0u;
        EXPECT_EQ(Sync(Code(kSurfaceStatus), &in, sizeof in, &out, sizeof out), ERROR_SUCCESS);
        return out;
    }

    // The camera line each destination line of a surface holds.
    std::vector<std::uint32_t> CameraLineOf() const
    {
        std::vector<std::uint32_t> of(kHeight);
        for (std::uint32_t l = 0; l < kHeight; ++l) {
            std::uint32_t d = l;
            if (c.lineOrder == 2)
                d = l % 2 == 0 ? l / 2 : kHeight - l / 2 - 1;
            if (c.bottomUp != 0)
                d = kHeight - d - 1;
            of[d] = l;
        }
        return of;
    }

    // Lines of surface `s` that differ from camera frame `frame`.
    int BadLines(std::uint32_t s, std::uint32_t frame) const
    {
        const std::vector<std::uint32_t> of = CameraLineOf();
        int bad = 0;
        for (std::uint32_t d = 0; d < kHeight; ++d) {
            const std::uint8_t* line = simfx2g::CameraPattern::Line(shape, c.channel, frame, of[d]);
            std::uint32_t at = 0;
            for (std::uint32_t p = 0; p < c.planes; ++p) {
                if (std::memcmp(planes[s][p] + d * PlaneBytes(p), line + at, PlaneBytes(p)) != 0)
                    ++bad;
                at += PlaneBytes(p);
            }
        }
        return bad;
    }

    // Takes what one signal 1 reports: the next surface for consumer 1, its bytes
    // checked against the frame the board ran it on, its sequence number, then given
    // back. `completion` counts the channel's completions so far (the board's runs).
    void TakeCompleted(const Signal& signal, int completion)
    {
        const auto position = static_cast<std::int32_t>(signal[1]);
        const Taken taken = TakeNext(lastStamp);
        ASSERT_EQ(taken.position, position) << "the oldest filled surface is the one just completed";
        ASSERT_GT(taken.stamp, lastStamp);
        const simfx2g::ChannelLook look = board->Channel(c.channel);
        ASSERT_GT(look.taken.size(), static_cast<std::size_t>(completion));
        const std::uint32_t s = static_cast<std::uint32_t>(position);
        EXPECT_EQ(BadLines(s, look.taken[static_cast<std::size_t>(completion)]), 0)
            << "completion " << completion << ", frame " << look.taken[static_cast<std::size_t>(completion)];
        EXPECT_EQ(SurfaceWord(5, Surface(s)), static_cast<std::uint32_t>(surfacesTaken))
            << "sequence numbers run on";
        EXPECT_EQ(GiveBack(taken), ERROR_SUCCESS);
        EXPECT_EQ(SurfaceWord(2, Surface(s)), 0u) << "given back, the surface is free";
        lastStamp = taken.stamp;
        ++surfacesTaken;
    }

    // Takes `frames` more frames, none to the fallback, each surface given back at once.
    void TakeFrames(int frames)
    {
        for (int taken = 0; taken < frames;) {
            ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
            for (const Signal& signal : PopAll()) {
                if (signal[0] != 1)
                    continue;
                ASSERT_NE(signal[1], ~0u);
                ASSERT_NO_FATAL_FAILURE(TakeCompleted(signal, completions));
                ++completions;
                ++taken;
            }
        }
    }

    void ExpectNoFault()
    {
        {
            std::lock_guard<std::mutex> guard(faultLock);
            EXPECT_TRUE(faults.empty()) << faults.front();
        }
        const simfx2g::ChannelLook look = board->Channel(c.channel);
        EXPECT_EQ(look.dmaFailures, 0u);
        EXPECT_EQ(look.listFaults, 0u);
        EXPECT_EQ(look.lengthMismatches, 0u);
    }

    AcquisitionCase c {};
    simfx2g::CameraShape shape {};
    std::uint8_t* planes[kSurfaces][2] = {};
    std::uint32_t programs[kSurfaces] = {};
    HANDLE event = nullptr;
    std::uint32_t queue = 0;
    SetupIn arm;
    std::int64_t lastStamp = 0;
    int surfacesTaken = 0;
    int completions = 0; // the channel's completions the client saw
    kernel::MemoryPolicy saved;
    kernel::MemoryFaultRecorder previousRecorder;
    std::mutex faultLock;
    std::vector<std::string> faults;
};

} // namespace fxb2::test
