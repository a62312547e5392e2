// Message dialogs, the presenter across threads, the bitmap registry and the ticker timer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <wx/frame.h>
#include <wx/toplevel.h>

#include "shell_services/AppFlags.h"
#include "shell_services/BitmapRegistry.h"
#include "widgets/MessageDialog.h"
#include "widgets/Ticker.h"
#include "widgets/WxMessageBoxPresenter.h"
#include "widgets_testing/Toolkit.h"

namespace {

// Checks message dialog styles, message boxes raised on and off the GUI thread, the built-in
// images, and how the ticker counts and calls its clients. The box test installs a presenter that
// records and answers by itself, so no real window holds up the run. The startup flag, the
// installed presenter and the Ticker instance are process-wide, so the tests that touch them put
// them back or destroy them before they end.
TEST(MessageDialog, StaysOnTopOnlyWhileStartingUp)
{
    const long styles[]
        = { wxOK, wxOK | wxICON_EXCLAMATION, wxYES_NO | wxICON_QUESTION, wxOK | wxCANCEL | wxCENTRE };
    for (bool startingUp : { false, true }) {
        gStartingUp = startingUp;
        for (long style : styles) {
            MessageDialog dialog(nullptr, "text", "caption", style);
            long shown = dialog.GetMessageDialogStyle();
            EXPECT_EQ((shown & wxSTAY_ON_TOP) != 0, startingUp) << std::hex << style;
            EXPECT_EQ(shown & ~wxSTAY_ON_TOP, style) << std::hex << style;
        }
    }
    gStartingUp = false;
}

class RecordingPresenter : public WxMessageBoxPresenter {
public:
    std::atomic<int> shown { 0 };
    std::atomic<bool> shownOnGuiThread { false };
    std::string lastText;

protected:
    // The count is raised last: a thread that sees the new count then also sees the text and the
    // thread flag that belong to it.
    int ShowBox(HWND, const std::string& text, const std::string&, UINT) override
    {
        shownOnGuiThread = wxIsMainThread();
        lastText = text;
        ++shown;
        return IDNO;
    }
};

TEST(WxMessageBoxPresenter, GuiThreadShowsAtOnceAWorkerGetsTheDefaultAndTheBoxIsQueued)
{
    RecordingPresenter presenter;
    win32::MessageBoxPresenter* previous = win32::SetMessageBoxPresenter(&presenter);

    // Yes is the default button of a plain MB_YESNO box, so IDNO can only have come from ShowBox.
    EXPECT_EQ(MessageBoxA(nullptr, "here", "Lumagrab Studio", MB_YESNO), IDNO);
    EXPECT_EQ(presenter.shown, 1);

    int workerAnswer = 0;
    std::thread worker(
        [&] { workerAnswer = MessageBoxA(nullptr, "ZROI::SetWidth", "trace", MB_YESNO | MB_DEFBUTTON2); });
    // Joined without pumping events: a worker that waited for the GUI thread to show its box would
    // hang here. MB_DEFBUTTON2 makes No the default, which is the answer it gets.
    worker.join();
    EXPECT_EQ(workerAnswer, IDNO);
    EXPECT_EQ(presenter.shown, 1) << "a worker must not wait for the box";
    EXPECT_TRUE(widgets_testing::PumpUntil([&] { return presenter.shown == 2; }));
    EXPECT_TRUE(presenter.shownOnGuiThread);
    EXPECT_EQ(presenter.lastText, "ZROI::SetWidth");
    // The presenter is a local, so the previous one must be back before this scope ends.
    win32::SetMessageBoxPresenter(previous);
}

TEST(BitmapRegistry, KnowsTheBuiltInImagesAndAnswersNullForOthers)
{
    for (const char* name : { "help", "table", "warning", "closecross" })
        EXPECT_TRUE(BitmapRegistry::GetBitmap(name).IsOk()) << name;
    EXPECT_FALSE(BitmapRegistry::GetBitmap("nosuchpicture").IsOk());
    EXPECT_TRUE(BitmapRegistry::GetIcon("ApplicationIcon").IsOk());
    EXPECT_TRUE(BitmapRegistry::GetBitmap("closecross").GetMask() != nullptr);
}

struct CountingClient : TickerClient {
    int ticks = 0;
    void OnTick() override { ++ticks; }
};

TEST(Ticker, RunsEverySecondFromGetInstanceAndStartsFreshAfterDestroy)
{
    // An instance left from earlier would bring its clients and counter along.
    Ticker::DestroyInstance();
    Ticker::DestroyInstance(); // harmless without an instance
    Ticker* ticker = Ticker::GetInstance();
    EXPECT_TRUE(ticker->IsRunning());
    EXPECT_EQ(ticker->GetInterval(), 1000);
    EXPECT_FALSE(ticker->IsOneShot());
    EXPECT_EQ(Ticker::GetInstance(), ticker);

    CountingClient every, second;
    EXPECT_EQ(ticker->AddClient(&every, 1), 1);
    EXPECT_EQ(ticker->AddClient(&second, 2), 2);
    // Called by hand in place of the timer's expiry, so the test need not wait. The first call
    // reaches only the client with period 1, the second also the one with period 2.
    ticker->Notify();
    EXPECT_EQ(every.ticks, 1);
    EXPECT_EQ(second.ticks, 0);
    ticker->Notify();
    EXPECT_EQ(second.ticks, 1);
    EXPECT_EQ(ticker->AddClient(&every, 0), -1);
    EXPECT_EQ(ticker->RemoveClient(&every), 1);

    // The client named second is still registered at this point, and the new instance must not
    // inherit it or the tick count.
    Ticker::DestroyInstance();
    ticker = Ticker::GetInstance();
    EXPECT_EQ(ticker->GetCounter(), 0u);
    EXPECT_EQ(ticker->GetClientCount(), 0);
    Ticker::DestroyInstance();
}

} // namespace
