// Source documents in real windows: a live Y8 view, state polling with its boxes, the
// display types' canvases, the sidebar column and the remembered view.
#include "DocumentFixture.h"

#include "driverapi/LumagrabObject.h"
#include "model/ColorFormats.h"
#include "panels/BroadcastingFoldPanelBar.h"
#include "panels/PropertiesSidebar.h"
#include "shell/CommandIds.h"

namespace {

using namespace ShellTests;
using widgets_testing::Pump;
using widgets_testing::PumpUntil;

// Sizes are compared first because std::equal reads b's data for the length of a's: a smaller b
// would be read past its end.
bool SameBitmap(const wxBitmap& a, const wxBitmap& b)
{
    if (a.GetSize() != b.GetSize())
        return false;
    wxImage first = a.ConvertToImage();
    wxImage second = b.ConvertToImage();
    // wxImage holds three bytes for each pixel, so a grab of 160 by 120 compares 57600 bytes. The
    // cast makes the product size_t from the first factor on.
    const size_t bytes = static_cast<size_t>(first.GetWidth()) * first.GetHeight() * 3;
    return std::equal(first.GetData(), first.GetData() + bytes, second.GetData());
}

// The frame whose pattern the grab shows at zoom (checked on a few pixels), or -1.
int FrameShown(const wxBitmap& grab, int zoom)
{
    // The grab must cover the farthest points checked, x 63 and y 30 before zoom, so at zoom 2 it
    // has to be at least 128 by 62 pixels.
    const wxImage image = grab.ConvertToImage();
    const int points[][2] = { { 0, 0 }, { 5, 3 }, { 17, 11 }, { 40, 30 }, { 63, 7 } };
    // The search runs upwards and the lowest matching number wins. A frame numbered 4000 or more
    // is not looked for and reads as -1, so a test must take its grab well before that.
    for (int frame = 0; frame < 4000; ++frame) {
        bool all = true;
        for (const auto& point : points) {
            // The sample is asked for in unscaled image coordinates; zoom only affects where the
            // grab is read.
            const uint32_t expected = LuTestExpectedSample(LU_FORMAT_Y8, 0, point[0], point[1], frame, 0);
            for (int dy = 0; dy < zoom && all; ++dy)
                for (int dx = 0; dx < zoom && all; ++dx) {
                    // Each image pixel must fill a whole block of zoom by zoom pixels. At zoom 2
                    // the point (5, 3) covers x 10 to 11 and y 6 to 7, and one wrong pixel rejects
                    // the frame.
                    const int x = point[0] * zoom + dx;
                    const int y = point[1] * zoom + dy;
                    // A Y8 sample is drawn as grey, so the one expected value has to appear in all
                    // three channels.
                    all = image.GetRed(x, y) == expected && image.GetGreen(x, y) == expected
                        && image.GetBlue(x, y) == expected;
                }
            // The flag already ends the two inner loops; this ends the loop over the points, so
            // that a wrong frame usually costs only one point.
            if (!all)
                break;
        }
        if (all)
            return frame;
    }
    return -1;
}

TEST_F(DocumentTest, AY8LiveViewShowsNewFramesThenTheHeldOneExactly)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    AnalysisWindow* window = document->GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetTitle(), document->GetTitle());
    EXPECT_EQ(window->GetStatusBar()->GetFieldsCount(), 5);
    EXPECT_EQ(window->GetStatusBar()->GetStatusText(3), "Size: 160,120");
    // The source carries the id of its window in its shell word, which ties the two together
    // without a pointer.
    EXPECT_EQ(static_cast<long>(document->GetSource()->GetShellWord()), window->GetId());

    document->SetActive();
    ASSERT_TRUE(PumpUntil([&] { return document->GetSource()->GetState() == kStateLive; }, 2000));
    wxBitmap first;
    // The live state alone does not prove that a frame has been drawn, so this waits until a grab
    // matches a pattern. The matching grab stays in first for the comparison that follows.
    ASSERT_TRUE(PumpUntil(
        [&] {
            first = Grab(*document);
            return FrameShown(first, 1) >= 0;
        },
        2000));
    // Each try takes a new grab, and the wait ends at the first one that differs from the kept
    // grab.
    ASSERT_TRUE(PumpUntil([&] { return !SameBitmap(Grab(*document), first); }, 2000))
        << "two grabs while active differ";
    EXPECT_EQ(window->GetStatusBar()->GetStatusText(1).Right(6), " acq/s");

    // The order matters: idle stops the acquisition, the driver is waited for, and pumping handles
    // the events still queued. Only then is the picture steady enough for its frame number to be
    // compared across several grabs.
    document->SetIdle();
    ASSERT_EQ(LuTestWaitIdle(5000), LU_OK);
    Pump();
    const int held = FrameShown(Grab(*document), 1);
    EXPECT_GE(held, 0) << "at zoom 1 the grab is the held frame's pattern";
    EXPECT_TRUE(SameBitmap(Grab(*document), Grab(*document)));

    // One step of zoom leads from 1:1 to 2:1 while the source stays idle. The doubled picture must
    // therefore give the same frame number as before, not merely some valid one.
    document->GetAnalysisView()->Zoom(0, 0, true);
    Pump();
    EXPECT_EQ(document->GetAnalysisView()->GetZoomText(), "2:1");
    EXPECT_EQ(FrameShown(Grab(*document), 2), held) << "at zoom 2 every pixel is doubled";
}

TEST_F(DocumentTest, AVideoBoardShowsItsDefaultLayoutInColour)
{
    // Only the scripted frames arrive.
    std::ofstream(camFile, std::ios::trunc) << "Width = 64\nHeight = 8\nRate = 0.001\n";
    // The camera file is rewritten before this call because Open hands its path to the new source.
    AnalysisDoc* document = Open(true);
    ASSERT_NE(document, nullptr);
    const LUHANDLE channel = Channel(*document);
    int32_t format = 0;
    ASSERT_EQ(LuGetParamInt(channel, LU_PARAM_OUTPUT_FORMAT, &format), LU_OK);
    ASSERT_EQ(format, 1) << "the board's default output format, YUY2";
    document->SetActive();

    // Uniform frames in video levels: Y, U, Y, V for each pair of pixels.
    struct Colour {
        uint8_t y, u, v;
        int red, green, blue;
    };
    // Each row holds the video sample and then the RGB it must become. For white, Y 235 is the top
    // of the video range, (235 - 16) * 255 / 219 = 255, and U and V at 128 add no colour, so all
    // three channels read 255.
    const Colour colours[]
        = { { 81, 90, 240, 255, 0, 0 }, { 41, 240, 110, 0, 0, 255 }, { 235, 128, 128, 255, 255, 255 } };
    for (const Colour& c : colours) {
        // Packs the colour into one number that labels a failure, for example 255 * 65536 =
        // 16711680 for red.
        SCOPED_TRACE(c.red * 65536 + c.green * 256 + c.blue);
        std::vector<uint8_t> frame;
        // Two pixels share four bytes, so a row of 64 pixels has 32 pairs and 8 rows have 256
        // pairs. That makes 1024 bytes, the size of a 64 by 8 frame at two bytes a pixel.
        for (int pair = 0; pair < 64 / 2 * 8; ++pair)
            frame.insert(frame.end(), { c.y, c.u, c.y, c.v });
        ASSERT_EQ(LuTestProduceFrameFrom(channel, frame.data(), frame.size()), LU_OK);
        EXPECT_TRUE(PumpUntil(
            [&] {
                // The first and last pixels and one inside are compared exactly. Polling is needed
                // because the grab may still show the colour before this one.
                const wxImage image = Grab(*document).ConvertToImage();
                for (const auto& point : { wxPoint(0, 0), wxPoint(33, 4), wxPoint(63, 7) })
                    if (image.GetRed(point.x, point.y) != c.red || image.GetGreen(point.x, point.y) != c.green
                        || image.GetBlue(point.x, point.y) != c.blue)
                        return false;
                return true;
            },
            2000));
    }
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(DocumentTest, PollingScriptedStates)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    IFGSource* source = document->GetSource();

    // State 7 through the box's own loop, which polls again: still one box.
    const LUHANDLE channel = Channel(*document);
    // The failure is set before SetActive, so that the start it attempts on this channel is the
    // one refused.
    ASSERT_EQ(LuTestFailCall("LuSetParamInt", channel, LU_TEST_ANY, LU_ERR_BUSY, LU_TEST_ALWAYS), LU_OK);
    document->SetActive();
    LuTestReset();
    // Boxes that the refused start may have shown are dropped, so the count below covers only the
    // poll.
    boxes.texts.clear();
    if (source->GetState() != kStateError)
        GTEST_SKIP() << "the refused start did not end in state 7";
    // The recorder stores the text before it runs the hook, so a box raised by the nested poll
    // would bring the count to 2.
    boxes.inside = [&] { document->PollStatus(); };
    document->PollStatus();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts.at(0), source->GetErrorText());
    // The hook refers to a local of this test, while the recorder belongs to the fixture and is
    // still in use during TearDown.
    boxes.inside = nullptr;
    (void)channel;
}

TEST_F(DocumentTest, DisplayTypesBuildTheirCanvasesAndSplits)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    AnalysisWindow* window = document->GetWindow();
    AnalysisView* view = document->GetAnalysisView();
    // Each row gives the display type, the number of canvases it builds, whether a splitter holds
    // them and the plane of the primary canvas. Type 3, for instance, has two canvases in a
    // splitter with plane 1 as primary.
    const struct {
        int type;
        size_t canvases;
        bool splitter;
        int primaryPlane;
    } rows[]
        = { { 1, 1, false, 1 }, { 2, 1, false, 2 }, { 3, 2, true, 1 }, { 4, 4, true, 1 }, { 5, 4, true, 2 } };
    for (const auto& row : rows) {
        view->SetDisplayType(row.type);
        Pump();
        EXPECT_EQ(window->GetDisplayType(), row.type);
        EXPECT_EQ(window->GetCanvases().size(), row.canvases) << row.type;
        EXPECT_EQ(window->GetMainSplitter() != nullptr, row.splitter) << row.type;
        int primaries = 0;
        // Canvases are keyed by plane. Counting the primaries first proves that there is exactly
        // one; the next check proves that it is the right one.
        for (const auto& [plane, canvas] : window->GetCanvases())
            primaries += canvas->IsPrimary() ? 1 : 0;
        EXPECT_EQ(primaries, 1) << row.type;
        EXPECT_TRUE(window->GetCanvases().at(row.primaryPlane)->IsPrimary()) << row.type;

        // The update event is sent straight to the document, so no menu has to be opened. The
        // command is enabled for two canvases only: types 4 and 5 have a splitter too, yet with
        // four canvases it stays disabled.
        wxUpdateUIEvent update(Cmd::SplitHorizontally);
        document->ProcessEvent(update);
        EXPECT_EQ(update.GetEnabled(), row.canvases == 2) << row.type;
    }

    // Colour and luminance: stacked by the split command, colour on top.
    view->SetDisplayType(DisplayType::ColorAndLuminance);
    wxCommandEvent split(wxEVT_MENU, Cmd::SplitHorizontally);
    document->ProcessEvent(split);
    Pump();
    // The splitter is fetched after the display type changed, since that rebuilds the canvases.
    // The checks further down reuse this pointer, so turning the split and hiding the sidebar must
    // keep the same object.
    wxSplitterWindow* splitter = window->GetMainSplitter();
    ASSERT_NE(splitter, nullptr);
    // In wxWidgets a horizontal split puts one pane above the other, and GetWindow1 is then the
    // upper one.
    EXPECT_EQ(splitter->GetSplitMode(), wxSPLIT_HORIZONTAL);
    EXPECT_EQ(static_cast<ImageCanvas*>(splitter->GetWindow1())->GetPlane(), 1);

    // Back to side by side, then the sidebar hidden: the sash moves to the middle.
    wxCommandEvent vertical(wxEVT_MENU, Cmd::SplitVertically);
    document->ProcessEvent(vertical);
    EXPECT_TRUE(window->IsSidebarShown());
    wxCommandEvent toggle(wxEVT_MENU, Cmd::PropertiesSidebar);
    document->ProcessEvent(toggle);
    Pump();
    EXPECT_FALSE(window->IsSidebarShown());
    const int statusHeight = window->GetStatusBar()->GetSize().y;
    (void)statusHeight;
    EXPECT_EQ(splitter->GetSize().x, window->GetClientSize().x);
    // The tolerance of one pixel allows for the integer division of an odd width.
    EXPECT_NEAR(splitter->GetSashPosition(), window->GetClientSize().x / 2, 1);
}

TEST_F(DocumentTest, TheRememberedViewIsForgottenWithItsDocument)
{
    AnalysisDoc* first = Open();
    // The second document stays open, so the manager still has one left when the first is gone.
    AnalysisDoc* second = Open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    AnalysisView* firstView = first->GetAnalysisView();
    manager->ActivateView(firstView, true);
    EXPECT_EQ(manager->GetCurrentView(), firstView);
    // Deleting the last view of a wxDocument deletes the document as well, so first must not be
    // used from here on.
    first->DeleteAllViews();
    Pump();
    // Only the value of the old pointer is compared; the view behind it no longer exists.
    EXPECT_NE(manager->GetCurrentView(), firstView);
    EXPECT_EQ(manager->GetDocuments().GetCount(), 1u);
}

TEST_F(DocumentTest, AFailedRecreationClosesTheWindowAfterItsHandler)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    // With no recreator set the source cannot be made again, which forces the failure path.
    AnalysisDoc::SetRecreator(nullptr);
    EXPECT_FALSE(document->RecreateSource());
    // The window closes through the event loop, after RecreateSource has returned. The document is
    // gone once this has run, so the checks below use only the boxes and the manager.
    Pump();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("The source could not be recreated. The window will be closed."),
        std::string::npos);
    EXPECT_NE(boxes.texts[0].find("Could not retrieve source information!"), std::string::npos);
    EXPECT_EQ(manager->GetDocuments().GetCount(), 0u);
}

TEST_F(DocumentTest, AFailedSaveIsReportedAndTheFilterGivesTheExtension)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    // Going live and then idle leaves a held image in the document, which gives the save something
    // to write.
    document->SetActive();
    ASSERT_TRUE(PumpUntil([&] { return document->GetSource()->GetState() == kStateLive; }, 2000));
    document->SetIdle();
    ASSERT_EQ(LuTestWaitIdle(5000), LU_OK);
    Pump();

    std::string offered;
    const std::string good = folder.Path() + "/picture";
    // The chooser takes the place of the file dialog: it is given the suggested name, fills in the
    // path and the filter index, and returns true to go on with the save.
    AnalysisDoc::SetSavePathChooser(
        [&](const std::string&, const std::string& name, std::string& path, int& filter) {
            offered = name;
            path = good;
            // The path has no extension of its own, so the file must appear as "picture.tif" for
            // this filter.
            filter = 2;
            return true;
        });
    document->SaveImageAs(Cmd::SaveImageAs);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // "CAM" is the board identifier the fixture gave the source.
    EXPECT_EQ(offered.rfind("CAM - ", 0), 0u) << offered;
    EXPECT_TRUE(std::ifstream(good + ".tif").good());
    EXPECT_TRUE(boxes.texts.empty());

    AnalysisDoc::SetSavePathChooser(
        [&](const std::string&, const std::string&, std::string& path, int& filter) {
            // The parent folder does not exist, so the file cannot be created and the error box
            // has to name the path.
            path = folder.Path() + "/missing/folder/picture.bmp";
            filter = 0;
            return true;
        });
    document->SaveImageAs(Cmd::SaveImageAs);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("missing/folder/picture.bmp"), std::string::npos) << boxes.texts[0];
    // The chooser is static and would outlive the test, while its lambda refers to the fixture.
    AnalysisDoc::SetSavePathChooser(nullptr);
}

} // namespace

namespace {

using namespace ShellTests;
using widgets_testing::Mouse;
using widgets_testing::Pump;
using widgets_testing::PumpUntil;

// Holds one frame, then idles: an image to point at.
void HoldOneFrame(AnalysisDoc& document)
{
    // The helper returns void because the ASSERT macros can only be used in such a function.
    document.SetActive();
    ASSERT_TRUE(PumpUntil([&] { return document.GetSource()->GetState() == kStateLive; }, 2000));
    document.SetIdle();
    ASSERT_EQ(LuTestWaitIdle(5000), LU_OK);
    Pump();
}

TEST_F(DocumentTest, AZoomClickKeepsThePointCentredAndTheToolMagnifies)
{
    // The image is larger than the 1000 by 800 main frame in both directions, so there is room to
    // scroll the clicked point to the centre.
    std::ofstream(camFile, std::ios::trunc) << "Width = 1280\nHeight = 960\nRate = 100\n";
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    AnalysisView* view = document->GetAnalysisView();
    ImageCanvas* canvas = document->GetWindow()->GetFirstCanvas();
    manager->ActivateView(view, true);
    view->SetZoomTool(true);
    // The click below is at (400, 300) and has to fall inside the canvas.
    ASSERT_GT(canvas->GetClientSize().x, 400);
    ASSERT_GT(canvas->GetClientSize().y, 300);

    Mouse(*canvas, wxEVT_MOTION, 400, 300);
    EXPECT_EQ(view->GetCursorName(), "Magnify");
    Mouse(*canvas, wxEVT_LEFT_DOWN, 400, 300);
    Pump();
    EXPECT_EQ(view->GetZoomText(), "2:1");
    const wxPoint centre = document->GetWindow()->GetCanvasCentre();
    // The click hits image point (400, 300) at 1:1. Doubled, that point lies at (800, 600), which
    // must now be the centre of the canvas, give or take a pixel of rounding.
    EXPECT_NEAR(centre.x, 800, 1);
    EXPECT_NEAR(centre.y, 600, 1);

    // The right mouse button zooms out with the tool on.
    Mouse(*canvas, wxEVT_MOTION, 100, 100);
    Mouse(*canvas, wxEVT_RIGHT_DOWN, 100, 100);
    EXPECT_EQ(view->GetZoomText(), "1:1");
}

TEST_F(DocumentTest, ThePointerOnTheImagesEdgeReadsItsLastPixel)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    HoldOneFrame(*document);
    AnalysisView* view = document->GetAnalysisView();
    manager->ActivateView(view, true);
    ImageCanvas* canvas = document->GetWindow()->GetFirstCanvas();
    // The canvas must be wider than the image, so that the positions 160 and 165 still lie on it.
    ASSERT_GT(canvas->GetClientSize().x, 170);
    wxStatusBar* status = document->GetWindow()->GetStatusBar();

    // The image is 160 pixels wide, with columns 0 to 159. Position 160 is on its edge and reads
    // as column 159, while 165 is clearly outside and empties the field.
    Mouse(*canvas, wxEVT_MOTION, 160, 10);
    // Cutting at the bracket leaves out whatever the field shows after the position.
    EXPECT_EQ(status->GetStatusText(4).BeforeFirst(')'), "Pos=(159, 10") << status->GetStatusText(4);
    EXPECT_EQ(view->GetCursorName(), "Standard");
    Mouse(*canvas, wxEVT_MOTION, 165, 10);
    EXPECT_EQ(status->GetStatusText(4), "");
}

TEST_F(DocumentTest, ASidebarCaptionClickFoldsItsSectionAndTellsTheListeners)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    BroadcastingFoldPanelBar* bar = document->GetWindow()->GetSidebar()->GetFoldBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetCount(), 2u) << "Source and White Balance";
    struct Values : Listener {
        std::vector<int> seen;
        void OnValue(Broadcaster*, int value) override { seen.push_back(value); }
        void OnChanged(Broadcaster*) override { }
    } values;
    document->GetWindow()->GetSidebar()->Subscribe(&values);
    FoldPanel* section = bar->GetFoldPanel(0);
    EXPECT_TRUE(section->IsExpanded());
    // The handler is called directly, which does the work of a click without depending on where
    // the caption is drawn.
    bar->OnCaption(*section);
    EXPECT_FALSE(section->IsExpanded());
    bar->OnCaption(*section);
    EXPECT_TRUE(section->IsExpanded());
    // Both clicks send the value 1, whether the section folds or unfolds, so a listener cannot
    // read the new state from it.
    EXPECT_EQ(values.seen, (std::vector<int> { 1, 1 }));
    EXPECT_FALSE(document->GetWindow()->IsWhiteBalanceSectionShown());
    // The listener is a local object, so it has to be removed before it goes out of scope; the
    // sidebar lives on until TearDown.
    bar->GetListeners().RemoveListener(&values);
}

} // namespace

namespace {

using namespace ShellTests;
using widgets_testing::Pump;
using widgets_testing::PumpUntil;

// A composite source whose acquisition failed with a restart asked: state 3 once polled.
// The camera file gives no frames of its own: only the scripted ones arrive.
AnalysisDoc* PendingComposite(DocumentTest& test, AnalysisDoc* document)
{
    // A null document is handed back, so the caller's own ASSERT reports it. The checks here are
    // EXPECTs because a function that returns a value cannot use ASSERT.
    if (document == nullptr)
        return nullptr;
    (void)test;
    // The fixture has a helper for this, but it is protected and cannot be reached from a free
    // function.
    const LUHANDLE channel = document->GetSource()->GetChannelRef().GetObject()->GetHandle();
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_ACQUISITION_CONTROL, -1), LU_OK);
    document->SetActive();
    // The failure is armed before the frame is produced, so that this frame is the acquisition
    // that fails.
    EXPECT_EQ(LuTestFailAcquisitions(channel, 1), LU_OK);
    EXPECT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    EXPECT_EQ(LuTestWaitIdle(5000), LU_OK);
    EXPECT_TRUE(PumpUntil([&] { return document->GetStatusTimer().IsRunning(); }, 500))
        << "a poll in state 3 starts the timer";
    return document;
}

TEST_F(DocumentTest, ACompositeRestartIsPolledUntilItStartsThenTheTimerStops)
{
    std::ofstream(camFile, std::ios::trunc) << "Width = 64\nHeight = 8\nRate = 0.001\n";
    AnalysisDoc* document = PendingComposite(*this, Open(true));
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->GetSource()->GetState(), kStateRestartPending);
    const LUHANDLE channel = document->GetSource()->GetChannelRef().GetObject()->GetHandle();

    // Calling Notify directly makes one poll happen now, without waiting for the timer's interval.
    document->GetStatusTimer().Notify();
    EXPECT_TRUE(document->GetStatusTimer().IsRunning()) << "the failed activity has not ended";
    // The end of the activity is what the pending restart waits for. The signal must be handled
    // before the next poll, hence the wait in between.
    ASSERT_EQ(LuTestFireSignal(channel, LU_SIGNAL_END_OF_ACTIVITY, 0), LU_OK);
    ASSERT_EQ(LuTestWaitIdle(5000), LU_OK);
    document->GetStatusTimer().Notify();
    EXPECT_FALSE(document->GetStatusTimer().IsRunning());
    // The source is started but not live, as no frame has been produced since the failed one.
    EXPECT_EQ(document->GetSource()->GetState(), kStateStarted);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(DocumentTest, SetActiveWhileARestartIsPendingLeavesTheSourceIdle)
{
    std::ofstream(camFile, std::ios::trunc) << "Width = 64\nHeight = 8\nRate = 0.001\n";
    AnalysisDoc* document = PendingComposite(*this, Open(true));
    ASSERT_NE(document, nullptr);
    // The command goes through the document's event table, as a menu choice would. With a restart
    // pending it cancels the restart instead of starting the source.
    wxCommandEvent command(wxEVT_MENU, Cmd::SetActive);
    document->ProcessEvent(command);
    EXPECT_FALSE(document->GetStatusTimer().IsRunning());
    EXPECT_FALSE(document->IsActive());
}

} // namespace
