// Sources over the driver library's virtual boards, on a virtual clock installed for
// the whole test program before the driver first opens.
#pragma once

#include "VirtualBoards.h"

#include "model/IFGSource.h"
#include "model/SourceController.h"
#include "model/SourceDescription.h"
#include "model/SourceFactory.h"

#include "driverapi/LumagrabObject.h"

#include "Lumagrab/LumagrabTesting.h"

#include <testsupport/TempFolder.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ModelTests {

// The program's clock; it moves only when a test advances it.
win32::VirtualClock& Clock();

// Boards of the source tests: a camera board, a video board and the three boards of
// the shading build.
inline constexpr const char* kSourceBoards
    = "Ferrox CAM\nTavel VID\nShadra SH\nShadraCal CAL\nShadraCal2 CAL2\n";

// Records what a source tells, and on which thread.
class RecordingListener : public Listener {
public:
    void OnChanged(Broadcaster*) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++changes;
        threads.push_back(std::this_thread::get_id());
    }
    int Changes()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return changes;
    }

    std::mutex mutex;
    int changes = 0;
    std::vector<std::thread::id> threads;
};

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseBoards(kSourceBoards);
        camFile = folder.Path() + "/small.cam";
        WriteFile(camFile, "Width = 64\nHeight = 8\nRate = 0.001\n");
        colourCamFile = folder.Path() + "/colour.cam";
        WriteFile(colourCamFile, "Width = 32\nHeight = 4\nColorFormat = RGB24\nRate = 0.001\n");
    }
    void TearDown() override
    {
        for (auto& source : sources)
            source->Close();
        sources.clear();
        LuTestReset();
    }

    static void WriteFile(const std::string& path, const std::string& text);

    SourceDescription Describe(const std::string& board, const std::string& connector, bool composite = false)
    {
        SourceDescription description;
        description.SetBoardIdentifier(board);
        description.SetConnector(connector);
        description.SetComposite(composite);
        description.SetCamFile(board.rfind("CAL", 0) == 0 ? colourCamFile : camFile);
        if (composite)
            description.SetColorFormat("RGB24");
        return description;
    }

    // An opened source of the description; the test fails when it cannot be made.
    template <typename Source = IFGSource> Source* Make(SourceDescription description)
    {
        auto made = CreateSource(description);
        EXPECT_NE(made, nullptr) << description.GetLastError();
        if (!made)
            return nullptr;
        sources.push_back(std::move(made));
        return dynamic_cast<Source*>(sources.back().get());
    }

    // A controller over a new source of the description; null (and a failure) when the
    // source cannot be made.
    static std::unique_ptr<SourceController> Control(SourceDescription description)
    {
        auto source = CreateSource(description);
        EXPECT_NE(source, nullptr) << description.GetLastError();
        return source ? std::make_unique<SourceController>(std::move(source)) : nullptr;
    }

    static LUHANDLE Handle(IFGSource& source) { return source.GetChannelRef().GetObject()->GetHandle(); }
    static int32_t Read(LUHANDLE handle, uint32_t id)
    {
        int32_t value = -12345;
        EXPECT_EQ(LuGetParamInt(handle, id, &value), LU_OK) << std::hex << id;
        return value;
    }
    static void Idle() { ASSERT_EQ(LuTestWaitIdle(20000), LU_OK); }

    // The writes of the log since the last reset.
    static std::vector<LuTestWrite> Writes();

    // Runs op on another thread while this one moves the clock in steps of stepMs
    // until op ends; answers the virtual milliseconds that passed.
    static int64_t RunAdvancing(const std::function<void()>& op, int64_t stepMs = 10);

    testsupport::TempFolder folder;
    std::string camFile;
    std::string colourCamFile;
    std::vector<std::unique_ptr<IFGSource>> sources;
};

} // namespace ModelTests
