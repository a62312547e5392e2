// The channel engine on fxb2 in threaded mode: a client arming and stopping channel 0
// and popping its signals while the simulated board ends frames, drops run bits and
// raises status words under it; then a close with the channel possibly armed.
#include "ChannelFixture.h"

#include <kernel/Verifier.h>

#include <atomic>
#include <thread>

namespace fxb2::test {
namespace {

class ChannelRaces : public Threaded<ChannelFixture> {
protected:
    // A build waits for the block writes of its list, which the board completes on its
    // clock: time moves while it runs.
    int AddProgramInTime(unsigned channel, int surface, std::uint32_t lineBytes)
    {
        std::atomic<bool> built { false };
        std::thread time([&] {
            while (!built.load()) {
                clock.AdvanceBy(50'000);
                std::this_thread::yield();
            }
        });
        const int index = AddProgram(channel, surface, lineBytes);
        built = true;
        time.join();
        return index;
    }
};

TEST_F(ChannelRaces, ArmAndStopAgainstTheBoardsCauses)
{
    kernel::FaultRecorder recorder;
    Connect(0, 0);
    SetupIn arm;
    arm.queue = queue;
    arm.count = 2;
    arm.bufferFlags = 0x10; // no consumer gives surfaces back: the oldest is overwritten
    arm.list[0] = AddProgramInTime(0, 1, 100);
    arm.list[1] = AddProgramInTime(0, 2, 100);
    SetupIn stop;
    stop.operation = 1;

    std::atomic<bool> done { false };
    std::thread board([&] {
        for (int i = 0; !done.load(); ++i) {
            sim->RaiseSourceEvents(0, i % 2 == 0 ? 1u << 3 : 1u << 2);
            sim->StopProgram(0);
            if (i % 8 == 0)
                sim->RaiseStatusA(static_cast<std::uint32_t>(i));
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 200; ++round) {
        EXPECT_EQ(Setup(arm), ERROR_SUCCESS) << round;
        PopAll();
        EXPECT_EQ(Setup(stop), ERROR_SUCCESS);
    }
    EXPECT_EQ(Setup(arm), ERROR_SUCCESS) << "stopped, the channel arms again";
    done = true;
    board.join();
    Close(device);
    EXPECT_EQ(Total(Pool()), baseline) << "the close let go of the programs the channel ran";
    device = Open(0);
    EXPECT_FALSE(Armed(0));
    EXPECT_TRUE(recorder.Faults().empty());
}

// Channel 0 running and finishing on the board, over and over, while the client starts
// and stops channel 1: a write of channel 1's bits must never hand channel 0's run bit
// back to the board, which would run channel 0 again the moment it finished.
TEST_F(ChannelRaces, AStartOfOneChannelNeverRestartsTheOtherJustFinished)
{
    kernel::FaultRecorder recorder;
    SetupIn arm;
    arm.channel = 1;
    arm.queue = queue;
    arm.bufferFlags = 0x10;
    arm.list[0] = AddProgramInTime(1, 1, 100);
    SetupIn stop;
    stop.operation = 1;
    stop.channel = 1;

    // Channel 0's programs are the board's own: the driver never starts channel 0.
    std::atomic<bool> done { false };
    std::thread board([&] {
        while (!done.load()) {
            sim->StartProgram(0);
            std::this_thread::yield();
            sim->StopProgram(0);
        }
    });
    for (int round = 0; round < 400; ++round) {
        EXPECT_EQ(Setup(arm), ERROR_SUCCESS) << round;
        EXPECT_EQ(Setup(stop), ERROR_SUCCESS) << round;
    }
    done = true;
    board.join();
    EXPECT_EQ(sim->Channel(0).runBitStarts, 0u) << "a write of channel 1's bits restarted channel 0";
    EXPECT_GT(sim->Channel(1).runBitStarts, 0u);
    PopAll();
    EXPECT_TRUE(recorder.Faults().empty());
}

} // namespace
} // namespace fxb2::test
