// The channel engine's DPC racing the channel requests on real threads: arming,
// stopping, teardown, selecting and surface writes against event bytes and run drops,
// bounded.
// Run under TSan: every field the DPC and a request share is under the engine's locks.
#include "ChannelEngineFixture.h"

#include <kernel/Scheduler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace framework::test {
namespace {

// Switches the kernel model to real threads for one scope. The destructor sets Deterministic
// outright instead of restoring an earlier mode, because the other engine tests in this program
// count on it.
class ThreadedMode {
public:
    ThreadedMode() { kernel::SetMode(kernel::Mode::Threaded); }
    ~ThreadedMode() { kernel::SetMode(kernel::Mode::Deterministic); }
};

// The requests and surfaces threads run a fixed number of rounds, and the DPC thread loops until
// they have finished, so each request meets a running DPC and the test still ends.
TEST(ChannelEngineRace, ArmStopSelectAndSurfaceWritesAgainstTheDpc)
{
    ThreadedMode mode;
    constexpr int kRounds = 300;
    {
        TestChannelBoard board;
        CChannelEngine engine(board);
        SetupIn arm;
        arm.count = 3;
        for (ULONG i = 0; i < 3; ++i)
            arm.list[i] = board.AddProgram(0, static_cast<LONG>(20 + i), 64);
        arm.fallback = board.AddProgram(0, -1);
        arm.bufferFlags = 0x1A; // overwrite, consumer 1 releases and recycles
        // The source is connected before the threads start; events of an unconnected source are
        // dropped, and the DPC would have nothing to do.
        SetupIn connect;
        connect.operation = 2;
        ASSERT_EQ(engine.ChannelSetup(5, &connect, connect.Length()), STATUS_SUCCESS);
        SetupIn stop;
        stop.operation = 1;

        std::atomic<bool> done { false };
        std::thread dpc([&] {
            ULONG n = 0;
            while (!done.load()) {
                board.status[0] = (n % 7 == 0) ? (1u << 13) : 0;
                // Both patterns hold bits 0 and 2, so each pass ends a frame. Every third pass
                // adds a frame start (bit 3) and a trigger (bit 5).
                engine.AddSourceEvents((n % 3 == 0) ? 0x2D : 0x05);
                engine.AddRunDrops(1u << 8);
                engine.ChannelDpc();
                if (++n % 16 == 0) {
                    engine.AddStatusA(n);
                    engine.StatusADpc();
                }
                // Drained on each pass so that the recorded posts do not pile up.
                board.TakePosts();
            }
        });
        std::thread requests([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The status is ignored on purpose: arming fails whenever the channel is still
                // armed from an earlier round.
                engine.ChannelSetup(5, &arm, arm.Length());
                for (LONG p = -1; p < 3; ++p)
                    engine.ChannelBuffers(BuffersIn(0, 0, p).data(), 32, nullptr, 0);
                uint8_t out[16];
                engine.ChannelBuffers(BuffersIn(4, 0, 0, 1, 0).data(), 32, out, sizeof out);
                engine.ChannelBuffers(BuffersIn(5, 0, i % 3, 1, 0).data(), 32, nullptr, 0);
                if (i % 5 == 0)
                    engine.Teardown(5); // the owner's close: the list goes with the DPC running
                else if (i % 2 == 0)
                    engine.ChannelSetup(5, &stop, stop.Length());
            }
        });
        std::thread surfaces([&] {
            for (int i = 0; i < kRounds * 4; ++i) {
                const lumaproto::SurfaceStatusIn in { .command = static_cast<ULONG>(i % 2),
                    .surface = static_cast<ULONG>(20 + i % 3),
                    .value = static_cast<ULONG>(i % 3 == 0 ? 0 : 2) };
                ULONG word = 0;
                engine.SurfaceStatus(&in, sizeof in, &word, sizeof word);
                const lumaproto::SurfaceStatusIn read { .command = lumaproto::kSurfaceReadState,
                    .surface = static_cast<ULONG>(20 + i % 3) };
                engine.SurfaceStatus(&read, sizeof read, &word, sizeof word);
                EXPECT_LE(word, 3u);
            }
        });
        // The two bounded threads are joined first, and only then is the DPC told to stop. It must
        // be joined before the block ends, because it uses the engine and the board.
        requests.join();
        surfaces.join();
        done = true;
        dpc.join();
        engine.Teardown(5);
        EXPECT_FALSE(engine.Armed(0));
    }
    // Checked after the block, once the engine and the board's table have both given up their
    // references.
    EXPECT_EQ(g_programsAlive.load(), 0) << "every reference the channel took was let go";
}

} // namespace
} // namespace framework::test
