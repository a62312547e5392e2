// A live view of a 2048 x 2048 Y8 camera at 100 frames per second in the maximised main
// frame, at zoom 1:2 and 1:1, against the paint ceiling of the same canvas repainting an
// unchanged picture. Run under a virtual display of 1920 x 1080. The live view reports
// the draw's share of the frame period ("paint_share": the time of the toolkit's
// dispatches that painted the canvas, per painted frame, over the 10 ms period): the
// margin left before frames would have to be skipped.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>
#include <win32/Library.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "Lumagrab/Lumagrab.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZThreadContext.h"
#include "model/SourceDescription.h"
#include "model/SourceFactory.h"
#include "shell/AnalysisDoc.h"
#include "shell/AnalysisView.h"
#include "shell/AnalysisWindow.h"
#include "shell/MainFrame.h"
#include "shell/SourceWindows.h"
#include "shell/dkrDocManager.h"

namespace {

constexpr auto kRun = std::chrono::seconds(10);
constexpr double kFramePeriodMs = 10.0;

std::string g_folder;

// Counts the source's notifications: one per delivered frame.
struct DeliveryCounter : Listener {
    std::atomic<long> delivered { 0 };
    void OnChanged(Broadcaster*) override { delivered.fetch_add(1, std::memory_order_relaxed); }
};

// The time of the dispatches during which a canvas painted.
struct PaintClock {
    const ImageCanvas* canvas = nullptr;
    std::chrono::steady_clock::duration spent {};
};

// Runs the toolkit's loop for the duration, as the studio's own loop would.
void RunLoop(std::chrono::steady_clock::duration duration, const std::function<void()>& onIdle = nullptr,
    PaintClock* paints = nullptr)
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        while (loop->Pending()) {
            const long before = paints != nullptr ? paints->canvas->GetPaintCount() : 0;
            const auto start = std::chrono::steady_clock::now();
            loop->Dispatch();
            if (paints != nullptr && paints->canvas->GetPaintCount() != before)
                paints->spent += std::chrono::steady_clock::now() - start;
        }
        if (onIdle)
            onIdle();
        loop->ProcessIdle();
        wxTheApp->ProcessPendingEvents();
        loop->DispatchTimeout(1);
    }
}

struct Studio {
    dkrDocManager* manager = new dkrDocManager;
    MainFrame* frame = new MainFrame;
    AnalysisDoc* document = nullptr;
    DeliveryCounter counter;

    Studio()
    {
        frame->Create(manager, nullptr, "Lumagrab Studio", wxPoint(0, 0), wxSize(1920, 1080));
        frame->Show();
        frame->Maximize();
        SourceDescription description;
        description.SetBoardIdentifier("CAM");
        description.SetConnector("A");
        description.SetCamFile(g_folder + "/speed.cam");
        document = OpenSourceWindow(*manager, frame, CreateSource(description));
        if (document != nullptr)
            document->GetSource()->AddListener(&counter);
        RunLoop(std::chrono::milliseconds(300));
    }
    ~Studio()
    {
        if (document != nullptr) {
            document->SetIdle();
            document->GetSource()->RemoveListener(&counter);
        }
        manager->CloseDocuments(true);
        RunLoop(std::chrono::milliseconds(100));
        frame->Destroy();
        RunLoop(std::chrono::milliseconds(100));
        delete manager;
    }
    LUHANDLE Channel() const { return document->GetSource()->GetChannelRef().GetObject()->GetHandle(); }
    int32_t Read(uint32_t id) const
    {
        int32_t value = 0;
        LuGetParamInt(Channel(), id, &value);
        return value;
    }
};

void LiveView(benchmark::State& state, int exponent)
{
    Studio studio;
    if (studio.document == nullptr) {
        state.SkipWithError("no source");
        return;
    }
    AnalysisView* view = studio.document->GetAnalysisView();
    view->ActualSize();
    if (exponent < 0)
        view->Zoom(0, 0, false);
    studio.document->SetActive();
    RunLoop(std::chrono::milliseconds(500));
    for (auto _ : state) {
        ImageCanvas* canvas = studio.document->GetWindow()->GetFirstCanvas();
        const long painted = canvas->GetPaintCount();
        const long delivered = studio.counter.delivered.load();
        const int32_t produced = studio.Read(LU_PARAM_FRAME_COUNT);
        const int32_t dropped = studio.Read(LU_PARAM_FRAMES_DROPPED);
        PaintClock paints { canvas };
        RunLoop(kRun, nullptr, &paints);
        const long drawn = canvas->GetPaintCount() - painted;
        state.counters["produced"] = studio.Read(LU_PARAM_FRAME_COUNT) - produced;
        state.counters["dropped"] = studio.Read(LU_PARAM_FRAMES_DROPPED) - dropped;
        state.counters["delivered"] = static_cast<double>(studio.counter.delivered.load() - delivered);
        state.counters["drawn"] = static_cast<double>(drawn);
        const double paintMs
            = drawn > 0 ? std::chrono::duration<double, std::milli>(paints.spent).count() / drawn : 0;
        state.counters["paint_ms"] = paintMs;
        state.counters["paint_share"] = paintMs / kFramePeriodMs;
    }
}

// The ceiling: the same canvas asked to repaint an unchanged picture as often as the
// toolkit's frame clock lets it.
void PaintCeiling(benchmark::State& state, int exponent)
{
    Studio studio;
    if (studio.document == nullptr) {
        state.SkipWithError("no source");
        return;
    }
    AnalysisView* view = studio.document->GetAnalysisView();
    view->ActualSize();
    if (exponent < 0)
        view->Zoom(0, 0, false);
    studio.document->SetActive();
    RunLoop(std::chrono::milliseconds(500));
    studio.document->SetIdle();
    RunLoop(std::chrono::milliseconds(300));
    for (auto _ : state) {
        ImageCanvas* canvas = studio.document->GetWindow()->GetFirstCanvas();
        const long painted = canvas->GetPaintCount();
        RunLoop(kRun, [canvas] { canvas->Refresh(false); });
        state.counters["drawn"] = static_cast<double>(canvas->GetPaintCount() - painted);
    }
}

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/lumagrab-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    g_folder = folder;
    std::ofstream(g_folder + "/boards.txt") << "Ferrox CAM\n";
    std::ofstream(g_folder + "/speed.cam") << "Width = 2048\nHeight = 2048\nRate = 100\n";
    // Benchmarks sit in a folder of their own: the layer is told where the library is.
    win32::SetLibrarySearchFolder(LUMAGRAB_LIBRARY_FOLDER);
    // Read when the driver first opens.
    setenv("LUMAGRAB_BOARDS", (g_folder + "/boards.txt").c_str(), 1);

    benchmark::Initialize(&argc, argv);
    ::setenv("NO_AT_BRIDGE", "1", 0);
    wxApp::SetInstance(new wxApp());
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv) || !wxTheApp->CallOnInit())
        return 1;
    wxEventLoopBase* loop = wxTheApp->GetTraits()->CreateEventLoop();
    wxEventLoopBase::SetActive(loop);
    ZProcessEntry(Z_PROCESS_ATTACH);
    ZSetTraceMode(1);
    ZInitialize();

    for (int exponent : { -1, 0 }) {
        const std::string zoom = exponent < 0 ? "1:2" : "1:1";
        benchmark::RegisterBenchmark(("LiveView/" + zoom).c_str(), LiveView, exponent)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Reference_PaintCeiling/" + zoom).c_str(), PaintCeiling, exponent)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    ZTerminate();
    ZProcessEntry(Z_PROCESS_DETACH);
    delete loop;
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::system(("rm -rf '" + g_folder + "'").c_str());
    return 0;
}
