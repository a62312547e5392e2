// One LuSetParamInt through a value control's write and the refresh of the view that
// follows, against a bare LuSetParamInt of the same parameter, timed in the same run. The
// view shows a panel's worth of a channel's parameters, each control reading its record
// as the label does (without a window to draw in); the write reaches the view as a
// control's write reaches it through the project entry.
#include "panels/ParameterView.h"
#include "panels/ValueControl.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "model/LumagrabObjectRef.h"
#include "model/Parameter.h"

#include "Lumagrab/Lumagrab.h"

#include <benchmark/benchmark.h>
#include <win32/Library.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;

// Reads and keeps what its record reads, as the label control shows it.
class ReadingControl : public ValueControl {
public:
    bool ShowValue() override
    {
        if (record == nullptr || !record->Refresh())
            return false;
        benchmark::DoNotOptimize(record->intValue);
        benchmark::DoNotOptimize(record->textValue.data());
        return false;
    }
};

class View : public ParameterView {
public:
    void Refresh() override { }
};

void BM_ValueControlWriteAgainstBareSet(benchmark::State& state)
{
    win32::SetLibrarySearchFolder(LUMAGRAB_LIBRARY_FOLDER);
    Channel channel(*BoardCollection::GetInstance().GetBoard(0), "A");
    LumagrabObjectRef ref(&channel, false);
    const LUHANDLE handle = channel.GetHandle();

    const uint32_t shown[] = { LU_PARAM_WIDTH, LU_PARAM_HEIGHT, LU_PARAM_COLOR_FORMAT, LU_PARAM_RATE,
        LU_PARAM_TRIGGER_MODE, LU_PARAM_SURFACE_COUNT, LU_PARAM_EXPOSURE_MIN, LU_PARAM_EXPOSURE_MAX,
        LU_PARAM_GAIN_CONTROL, LU_PARAM_HORIZONTAL_FLIP, LU_PARAM_VERTICAL_FLIP, LU_PARAM_WB_MODE,
        LU_PARAM_WBO_GAIN_R, LU_PARAM_WBO_GAIN_G, LU_PARAM_WBO_GAIN_B, LU_PARAM_CAMERA_FILE };
    View view;
    std::vector<std::unique_ptr<ReadingControl>> controls;
    for (uint32_t id : shown) {
        controls.push_back(std::make_unique<ReadingControl>());
        controls.back()->Bind(&ref, "", id, false, false);
        view.AddControl(controls.back().get());
    }
    ReadingControl exposure;
    exposure.Bind(&ref, "", LU_PARAM_EXPOSURE, false, false);
    view.AddControl(&exposure);
    exposure.listeners.AddListener(&view);
    constexpr int32_t kExposure = 2000;
    exposure.SetCompanion(LU_PARAM_EXPOSURE, kExposure);

    double roadSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!exposure.Write())
            state.SkipWithError("the write was refused");
        const auto middle = std::chrono::steady_clock::now();
        if (LuSetParamInt(handle, LU_PARAM_EXPOSURE, kExposure) != LU_OK)
            state.SkipWithError("the bare write was refused");
        const auto end = std::chrono::steady_clock::now();
        roadSeconds += std::chrono::duration<double>(middle - start).count();
        bareSeconds += std::chrono::duration<double>(end - middle).count();
    }
    exposure.listeners.RemoveListener(&view);
    state.counters["road_ns"] = roadSeconds * 1e9 / static_cast<double>(state.iterations());
    state.counters["bare_ns"] = bareSeconds * 1e9 / static_cast<double>(state.iterations());
    state.counters["ratio"] = roadSeconds / bareSeconds;
}
BENCHMARK(BM_ValueControlWriteAgainstBareSet)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
