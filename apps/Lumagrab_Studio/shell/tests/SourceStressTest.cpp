// A source under fast frames and failures while another thread starts, stops, reads
// and draws it, then closes it: no deadlock, and no surface stays held.
#include "MemoryDC.h"
#include "SourceFixture.h"

#include "model/CameraSources.h"
#include "model/CriticalSectionGuard.h"
#include "model/SourceController.h"
#include "shell/SourceDrawing.h"

#include <map>
#include <string>
#include <vector>

namespace {

using namespace ModelTests;

// Frames asked for while the source is idle are dropped, so on a loaded machine a
// fixed number of rounds can pass without one frame reaching the source.
bool AFrameWasTaken(const std::vector<LuTestWrite>& writes)
{
    for (const LuTestWrite& write : writes)
        if (write.id == LU_PARAM_SURFACE_STATE && write.status == LU_OK
            && write.value == std::to_string(LU_SURFACE_HELD))
            return true;
    return false;
}

TEST_F(SourceTest, FramesAndFailuresWhileTheGuiThreadWorksThenClose)
{
    for (bool composite : { false, true }) {
        SCOPED_TRACE(composite);
        LuTestReset();
        SourceDescription description
            = composite ? Describe("VID", "COMPOSITE1", true) : Describe("CAM", "A");
        auto source = CreateSource(description);
        ASSERT_NE(source, nullptr);
        const LUHANDLE channel = Handle(*source);
        if (composite) {
            ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_ACQUISITION_CONTROL, -1), LU_OK);
        }
        SourceController controller(std::move(source));
        RecordingListener listener;
        controller.GetSource()->AddListener(&listener);

        std::atomic<bool> stop { false };
        std::thread producer([&] {
            for (int i = 0; !stop; ++i) {
                if (i % 7 == 3)
                    LuTestFailAcquisitions(channel, 1);
                LuTestProduceFrames(channel, 1);
                if (i % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // The loop runs while this thread moves the clock: a composite source's restart
        // waits a millisecond for the end of the failed activity, and the end may never come.
        RunAdvancing(
            [&] {
                MemoryDC dc(64, 8);
                for (int i = 0; i < 150 || (i < 20000 && !AFrameWasTaken(Writes())); ++i) {
                    controller.SetActive();
                    controller.GetSource()->GetImageFormat();
                    {
                        CriticalSectionGuard guard(controller.GetLock());
                        try {
                            controller.GetImageMap()->GetImage(2);
                        } catch (const Corvane::Exception&) {
                        }
                    }
                    controller.GetPixelInfo(i % 64, i % 8);
                    DrawRequest request;
                    request.hdc = dc.Get();
                    request.plane = 2;
                    DrawSource(controller, request);
                    if (i % 3 == 0)
                        controller.SetIdle();
                    if (composite && i % 10 == 0)
                        dynamic_cast<CompositeVideoSource*>(controller.GetSource())->StartIfReady();
                }
            },
            1);
        stop = true;
        producer.join();
        Idle();
        // The close may wait for an end that a stop of a failed channel never sends.
        RunAdvancing([&] { EXPECT_TRUE(controller.Close()); }, 50);
        EXPECT_EQ(controller.GetSource()->GetState(), kStateClosed);
        EXPECT_GT(listener.Changes(), 0);

        std::map<LUHANDLE, std::string> lastState;
        for (const LuTestWrite& write : Writes())
            if (write.id == LU_PARAM_SURFACE_STATE && write.status == LU_OK)
                lastState[write.handle] = write.value;
        EXPECT_FALSE(lastState.empty());
        for (const auto& [surface, state] : lastState)
            EXPECT_EQ(state, "1") << std::hex << surface;
    }
}

} // namespace
