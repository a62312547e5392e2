// Fast frames on the driver library's thread while the GUI thread switches display
// types, zooms, toggles the sidebar, closes the window and opens another: no race, no
// deadlock, no event to a dead window, and no window touched off the GUI thread.
#include "DocumentFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <wx/eventfilter.h>

namespace {

using namespace ShellTests;
using widgets_testing::Pump;
using widgets_testing::PumpUntil;

// Sees every event the toolkit processes: one processed off the GUI thread means a window
// was called from the signal thread.
class GuiThreadHook : public wxEventFilter {
public:
    GuiThreadHook() { wxEvtHandler::AddFilter(this); }
    ~GuiThreadHook() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (!wxIsMainThread()) {
            offThread.fetch_add(1);
            lastType = event.GetEventType();
        }
        return Event_Skip;
    }
    std::atomic<int> offThread { 0 };
    std::atomic<wxEventType> lastType { 0 };
};

TEST_F(DocumentTest, FastFramesWhileTheWindowChangesClosesAndReopens)
{
    std::ofstream(camFile, std::ios::trunc) << "Width = 96\nHeight = 64\nRate = 2000\n";
    GuiThreadHook hook;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

    for (int round = 0; round < 3 && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE(round);
        AnalysisDoc* document = Open();
        ASSERT_NE(document, nullptr);
        document->SetActive();
        ASSERT_TRUE(PumpUntil([&] { return document->GetSource()->GetState() == kStateLive; }, 2000));
        AnalysisView* view = document->GetAnalysisView();
        AnalysisWindow* window = document->GetWindow();

        // Extra frames on another thread on top of the camera's own.
        const LUHANDLE channel = Channel(*document);
        std::atomic<bool> stop { false };
        std::thread producer([&] {
            while (!stop) {
                LuTestProduceFrames(channel, 4);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });

        for (int step = 0; step < 40; ++step) {
            view->SetDisplayType(1 + step % 5);
            if (step % 3 == 0)
                view->Zoom(10, 10, step % 2 == 0);
            if (step % 4 == 0)
                window->ShowSidebar(!window->IsSidebarShown());
            // Paints as the screen asks for them.
            window->Update();
            Pump();
        }
        stop = true;
        producer.join();

        // The camera's own frames still reach the rebuilt canvas.
        view->SetDisplayType(1);
        ImageCanvas* canvas = window->GetFirstCanvas();
        const long painted = canvas->GetPaintCount();
        EXPECT_TRUE(PumpUntil(
            [&] {
                window->Update();
                return canvas->GetPaintCount() > painted + 2;
            },
            2000));

        // Closed while the source still delivers: the queued refreshes die with the window.
        document->DeleteAllViews();
        Pump();
        EXPECT_EQ(manager->GetDocuments().GetCount(), 0u);
    }
    EXPECT_EQ(hook.offThread.load(), 0) << "event type " << hook.lastType.load();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

} // namespace
