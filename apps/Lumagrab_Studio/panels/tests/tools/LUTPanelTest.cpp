// The lookup-table page on camera sources of the virtual boards: methods, views, the
// driver's tables as curves (read through a recording canvas).
#include "ToolPanelFixture.h"

#include "panels/LUTPanel.h"
#include "panels/ParameterSpinCtrlFloat.h"

#include "Lumagrab/LumagrabParams.h"
#include "widgets/PlotGeometry.h"
#include "widgets/PlotWindow.h"

#include <gmock/gmock.h>

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include <cmath>

namespace {

using namespace PanelsTests;
using widgets_testing::Pump;

// Opens a LUTPanel on camera sources of the virtual boards and follows each action to where it
// shows: the parameter writes the board logged, the text stored in the project entry, and the
// lines the plots draw. Plots are drawn into a Recorder, which tags each line with the pen in use,
// so a test can pick out one curve by pen name. The usual order is to prepare the board, open the
// panel, call ClearWrites, act, and then read the writes, so that the set-up does not count.
// Message boxes are counted too, and some tests require that none appeared.
struct Line {
    std::string pen;
    int x1, y1, x2, y2;
};

// What a plot draws, line by line.
struct Recorder : PlotCanvas {
    // The pen last set; DrawLine copies it into each line, so lines drawn before the first SetPen
    // carry an empty name.
    std::string pen;
    std::vector<Line> lines;
    void UseLabelFont() override { }
    void SetPen(const std::string& name) override { pen = name; }
    void DrawRectangle(int, int, int, int) override { }
    void DrawLine(int x1, int y1, int x2, int y2) override { lines.push_back({ pen, x1, y1, x2, y2 }); }
    void DrawText(const std::string&, int, int) override { }
    wxSize TextExtent(const std::string& text) override
    {
        // A fixed cell of 6 by 10 pixels per character keeps the label layout independent of the
        // fonts on the machine: a label of 4 characters measures 24 by 10.
        return wxSize(6 * static_cast<int>(text.size()), 10);
    }
    // Keeps the drawing order, which SameLines relies on when it compares line by line.
    std::vector<Line> Of(const std::string& name) const
    {
        std::vector<Line> mine;
        for (const Line& line : lines)
            if (line.pen == name)
                mine.push_back(line);
        return mine;
    }
};

// Used for both width and height. With the margin of 20 on each side that ExpectedCurve assumes,
// 200 pixels are left for the curve.
constexpr int kPlotSize = 240;

class LUTPanelTest : public ToolPanelTest {
protected:
    LUTPanel* Open(IFGSource* source)
    {
        // The frame is the parent and owns the panel, so tests need not delete it; destroying the
        // frame in TearDown takes the panel with it.
        auto* panel = new LUTPanel(frame, 10000, wxDefaultPosition, wxSize(400, 300), 0);
        panel->SetSource(source, persistence.get());
        Pump();
        return panel;
    }
    static void Choose(wxRadioButton* radio)
    {
        // SetValue on a radio button sends no event, so the click is built by hand and given to
        // the button's handler, from which a command event can travel up to the panel.
        radio->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
        event.SetEventObject(radio);
        radio->GetEventHandler()->ProcessEvent(event);
        Pump();
    }
    static Recorder Draw(PlotWindow& plot)
    {
        Recorder recorder;
        // Calls the drawing code directly instead of waiting for a paint event, so a hidden plot
        // can be drawn as well. The result is a snapshot: after a change the plot must be drawn
        // again.
        plot.DrawPlot(recorder, kPlotSize, kPlotSize);
        return recorder;
    }
    // The "Black" curve the mono plot must draw for a table of n entries up to outMax
    // whose entry i is value(i): one line per index of the plot's stride rule.
    static std::vector<Line> ExpectedCurve(
        PlotWindow& plot, int n, int outMax, const std::function<uint32_t(int)>& value)
    {
        std::vector<Line> lines;
        bool joined = false;
        int lastX = 0, lastY = 0;
        for (int index : CurveIndices(n, CurveStride(n, kPlotSize))) {
            // The scale spreads indices 0 to n - 1 over 200 pixels; for n = 256 that is 200 / 255,
            // about 0.78 pixels per index.
            const int px = PixelOf(index, 0, (kPlotSize - 40.0) / (n - 1), 20);
            // Pixel rows grow downwards, so the height is subtracted from the plot size, and the
            // margin of 20 is taken off outside PixelOf rather than passed as its offset as for x.
            const int py = kPlotSize - PixelOf(value(index), 0, (kPlotSize - 40.0) / outMax, 0) - 20;
            // The first point has no predecessor and gives a line of zero length onto itself, so
            // there are as many lines as indices, not one fewer.
            lines.push_back({ "Black", joined ? lastX : px, joined ? lastY : py, px, py });
            lastX = px;
            lastY = py;
            joined = true;
        }
        (void)plot;
        return lines;
    }
    static bool SameLines(const std::vector<Line>& a, const std::vector<Line>& b)
    {
        // Must come before the loop, which indexes b by the size of a. Pens are not compared;
        // callers select them with Of.
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1 || a[i].x2 != b[i].x2 || a[i].y2 != b[i].y2)
                return false;
        return true;
    }
    ParameterSpinCtrlFloat* FloatControl(LUTPanel& panel, uint32_t id)
    {
        // Searches the controls of the current page. The result is null when the id is not on the
        // page or its control is not a float one, so callers check it before use.
        for (ValueControl* control : panel.GetPageView()->GetControls())
            if (control->GetParameterId() == id)
                return dynamic_cast<ParameterSpinCtrlFloat*>(control);
        return nullptr;
    }
    void SetElement(IFGSource& source, uint32_t id, double value)
    {
        // A fatal assertion leaves only this helper; the calling test runs on, already marked as
        // failed.
        ASSERT_EQ(LuSetParamFloat(Handle(source), id, value), LU_OK);
    }
    double GetElement(IFGSource& source, uint32_t id)
    {
        double value = -1;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(LuGetParamFloat(Handle(source), id, &value), LU_OK);
        return value;
    }
};

TEST_F(LUTPanelTest, ASourceOfAnotherKindLeavesThePanelUnboundWithoutCurves)
{
    IFGSource* video = Make(Describe("VID", "COMPOSITE1", true));
    ASSERT_NE(video, nullptr);
    LUTPanel* panel = Open(video);
    EXPECT_FALSE(panel->IsBound());
    EXPECT_FALSE(panel->GetMonoPlot()->showCurves);
    EXPECT_FALSE(panel->GetColourPlot()->showCurves);
    EXPECT_FALSE(panel->IsColourFormat());
    // A panel that did not bind must not be registered with the project entry either, or a later
    // notification would reach it.
    EXPECT_EQ(persistence->listeners.GetCount(), 0);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(LUTPanelTest, AMethodRadioWritesTheMethodAndAStoreAndTheCurveFollowsTheBoardsRule)
{
    IndustrialCameraSource* source = Camera("Y8");
    ASSERT_NE(source, nullptr);
    LUTPanel* panel = Open(source);
    ASSERT_TRUE(panel->IsBound());
    EXPECT_FALSE(panel->IsExpert());
    EXPECT_EQ(panel->SelectedMethod(), 1);
    // Set before ClearWrites so this write does not count; it fixes the strength from which the
    // expected curve below is worked out.
    SetElement(*source, LU_PARAM_LUT_EMPHASIS, 1.0);
    ClearWrites();
    Choose(panel->GetMethodRadio(2));
    EXPECT_EQ(WrittenValues(LU_PARAM_LUT_METHOD), (std::vector<std::string> { "2" }));
    // Fatal, since front() on an empty vector is undefined.
    ASSERT_FALSE(WrittenValues(LU_PARAM_LUT_STORE_INDEX).empty());
    EXPECT_EQ(WrittenValues(LU_PARAM_LUT_STORE_INDEX).front(), "1");
    // The project entry holds the method by name, while the write to the driver above carries the
    // number 2.
    EXPECT_EQ(Stored(LU_PARAM_LUT_METHOD), "EMPHASIS");
    // The emphasis page: its parameters in their order.
    ASSERT_EQ(panel->GetParameterList().size(), 2u);
    EXPECT_EQ(panel->GetParameterList()[0].id, LU_PARAM_LUT_EMPHASIS);
    EXPECT_EQ(panel->GetParameterList()[1].id, LU_PARAM_LUT_NEGATIVE);

    // The board computed x to the power 1/2 into table 0; the mono plot draws it.
    const int n = source->GetLutSize();
    const int outMax = source->GetOutDataWidth("LUT") - 1;
    const Recorder drawn = Draw(*panel->GetMonoPlot());
    // Index 0 gives 0 and index n - 1 gives outMax. With n = 256 and outMax = 255, index 64 gives
    // sqrt(64 / 255) * 255 = 127.75, rounded to 128. Writing 1.0 keeps the division from being
    // done in integers.
    const auto expected = ExpectedCurve(*panel->GetMonoPlot(), n, outMax,
        [&](int i) { return static_cast<uint32_t>(std::lround(std::sqrt(i / (n - 1.0)) * outMax)); });
    EXPECT_TRUE(SameLines(drawn.Of("Black"), expected)) << drawn.Of("Black").size() << " lines";
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(LUTPanelTest, ANormalViewEditWritesEveryComponentAndAStore)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    LUTPanel* panel = Open(source);
    ASSERT_FALSE(panel->IsExpert()) << "uniform components start in the normal view";
    ParameterSpinCtrlFloat* contrast = FloatControl(*panel, LU_PARAM_LUT_CONTRAST);
    ASSERT_NE(contrast, nullptr);
    ClearWrites();
    contrast->SetValue(1.5);
    // SetValue is followed by an explicit Write, and it is the writes after this step that the
    // test looks at.
    contrast->Write();
    // The elements of one parameter have consecutive ids, so base id + k addresses component k;
    // all four are written, though the format has only three colours.
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_DOUBLE_EQ(GetElement(*source, LU_PARAM_LUT_CONTRAST + k), 1.5) << k;
    // Exactly one store for the four element writes, not one per component.
    EXPECT_EQ(WrittenValues(LU_PARAM_LUT_STORE_INDEX), (std::vector<std::string> { "1" }));

    // A board-side change shows at the next refresh from the persistence.
    ASSERT_EQ(LuTestBoardSetsValue(Handle(*source), LU_PARAM_LUT_CONTRAST, "0.5"), LU_OK);
    persistence->listeners.NotifyAll();
    // Looked up again after the notification rather than trusting the earlier pointer, as a
    // refresh may have rebuilt the page's controls.
    contrast = FloatControl(*panel, LU_PARAM_LUT_CONTRAST);
    ASSERT_NE(contrast, nullptr);
    // The qualified call reads the value held by the base spin control. 0.5 differs from the 1.5
    // edited earlier, so a control that was not refreshed fails here.
    EXPECT_DOUBLE_EQ(contrast->SpinCtrlFloat::GetValue(), 0.5);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(LUTPanelTest, TheCurvesShownFollowTheViewAndTheFormat)
{
    // One row per panel opened: toggle switches to the expert view first, and curves lists the
    // pens expected on the one plot that is shown.
    struct Case {
        const char* format;
        bool toggle;
        bool monoShown, colourShown;
        std::vector<std::string> curves;
    } cases[] = {
        { "Y8", false, true, false, { "Black" } },
        { "RGB24", false, true, false, { "Black" } },
        // An RGB format without "Y": no "Y" check and no luminance curve.
        { "RGB24", true, false, true, { "Blue", "Green", "Red" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.toggle ? " expert" : " normal"));
        IndustrialCameraSource* source = Camera(c.format);
        ASSERT_NE(source, nullptr);
        LUTPanel* panel = Open(source);
        EXPECT_EQ(panel->IsColourFormat(), std::string(c.format) == "RGB24");
        if (c.toggle) {
            ASSERT_TRUE(panel->ToggleView());
        }
        Pump();
        EXPECT_EQ(panel->GetMonoPlot()->IsShown(), c.monoShown);
        EXPECT_EQ(panel->GetColourPlot()->IsShown(), c.colourShown);
        PlotWindow& plot = c.monoShown ? *panel->GetMonoPlot() : *panel->GetColourPlot();
        const Recorder drawn = Draw(plot);
        std::vector<std::string> pens;
        // Pens are collected in this fixed order, whatever order the plot draws in, so the curves
        // of a case must be listed in the same order.
        for (const char* name : { "Black", "Blue", "Green", "Red" })
            if (!drawn.Of(name).empty())
                pens.push_back(name);
        EXPECT_EQ(pens, c.curves);
        if (c.toggle) {
            EXPECT_FALSE(panel->GetComponentCheck(3)->IsShown());
            EXPECT_THAT(panel->GetHint()->GetLabel().ToStdString(), ::testing::HasSubstr("\"Normal\""));
            // Unchecking "R" hides the red curve only.
            panel->GetComponentCheck(0)->SetValue(false);
            // As with the radio buttons, SetValue alone notifies nobody, so the event is sent by
            // hand.
            wxCommandEvent clicked(wxEVT_CHECKBOX, LUTPanel::kFirstCheckId);
            panel->GetComponentCheck(0)->GetEventHandler()->ProcessEvent(clicked);
            EXPECT_TRUE(Draw(plot).Of("Red").empty());
            EXPECT_FALSE(Draw(plot).Of("Green").empty());
        }
        // The panel lets go of its source and is destroyed before the sources are closed and
        // released; the other way round it could still refer to a source that is gone. Clearing
        // the list lets the next case start with no source open.
        panel->Detach();
        panel->Destroy();
        Pump();
        for (auto& made : sources)
            made->Close();
        sources.clear();
    }
}

TEST_F(LUTPanelTest, LeavingAnExpertViewWithDifferingComponentsAsksAndKeepsGreen)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    // Components that differ: the panel opens in the expert view.
    SetElement(*source, LU_PARAM_LUT_CONTRAST + 0, 0.5);
    // Component 1 is the green one; its 1.25 is the value expected in every component later.
    SetElement(*source, LU_PARAM_LUT_CONTRAST + 1, 1.25);
    SetElement(*source, LU_PARAM_LUT_CONTRAST + 2, 1.75);
    LUTPanel* panel = Open(source);
    ASSERT_TRUE(panel->IsExpert());

    ClearWrites();
    // The answer is set before the call because the box opens and closes inside ToggleView.
    boxes.Answer(IDCANCEL);
    EXPECT_FALSE(panel->ToggleView());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text,
        "Switching to the \"Normal\" view will keep the values associated to the green component and erase "
        "other "
        "values.");
    // The mask looks only at the bits of interest, so other flags on the box do not matter.
    EXPECT_EQ(
        boxes.Last().flags & (MB_OKCANCEL | MB_ICONEXCLAMATION), UINT(MB_OKCANCEL | MB_ICONEXCLAMATION));
    EXPECT_TRUE(panel->IsExpert());
    // Cancelling must leave the board alone: no contrast write, and the first component still at
    // its own 0.5.
    EXPECT_TRUE(WrittenValues(LU_PARAM_LUT_CONTRAST).empty());
    EXPECT_DOUBLE_EQ(GetElement(*source, LU_PARAM_LUT_CONTRAST + 0), 0.5);

    boxes.Answer(IDOK);
    EXPECT_TRUE(panel->ToggleView());
    EXPECT_FALSE(panel->IsExpert());
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_DOUBLE_EQ(GetElement(*source, LU_PARAM_LUT_CONTRAST + k), 1.25) << k;
    // The entry keeps one element per id; the reload cleared the store, the end stored.
    EXPECT_THAT(Stored(LU_PARAM_LUT_CONTRAST), ::testing::StartsWith("1.25"));
    const std::vector<std::string> stores = WrittenValues(LU_PARAM_LUT_STORE_INDEX);
    // Taken with the check of the last write below, this shows the store index going to 0 during
    // the reload and ending at 1.
    EXPECT_THAT(stores, ::testing::Contains("0"));
    ASSERT_FALSE(stores.empty());
    EXPECT_EQ(stores.back(), "1");

    // All components alike: the way back and forth asks nothing and writes nothing.
    ASSERT_TRUE(panel->ToggleView());
    ASSERT_TRUE(panel->IsExpert());
    ClearWrites();
    EXPECT_TRUE(panel->ToggleView());
    EXPECT_FALSE(panel->IsExpert());
    // Still the two boxes from the cancelled and the confirmed switch; alike components add no
    // third.
    EXPECT_EQ(boxes.Count(), 2u);
    EXPECT_TRUE(WrittenValues(LU_PARAM_LUT_CONTRAST).empty());
}

TEST_F(LUTPanelTest, ANewTableSizeLeavesNoPlotWithTheFreedTables)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    // Set before the panel opens, so that its first tables have 2 to the power 8 = 256 entries.
    ASSERT_EQ(LuTestBoardSetsValue(Handle(*source), LU_PARAM_LUT_SIZE_LOG2, "8"), LU_OK);
    LUTPanel* panel = Open(source);
    ASSERT_TRUE(panel->ToggleView());
    ASSERT_TRUE(panel->IsExpert());
    // The driver's tables grow: the source frees the old ones at the next fetch.
    ASSERT_EQ(LuTestBoardSetsValue(Handle(*source), LU_PARAM_LUT_SIZE_LOG2, "10"), LU_OK);
    // Going back to the normal view makes the panel fetch again, now with 1024 entries. The
    // components are alike, so no question is asked.
    ASSERT_TRUE(panel->ToggleView());
    // Both plots paint from live tables (ASan would stop a read of the freed ones).
    const Recorder mono = Draw(*panel->GetMonoPlot());
    // The colour plot is drawn although the normal view hides it: a hidden plot is the one that
    // could keep the old pointers unnoticed.
    const Recorder colour = Draw(*panel->GetColourPlot());
    EXPECT_FALSE(mono.Of("Black").empty());
    EXPECT_FALSE(colour.Of("Red").empty());
    // The x axis follows the new size.
    EXPECT_EQ(panel->GetMonoPlot()->GetAxes().xMax, 1023);
}

TEST_F(LUTPanelTest, ARefusedMethodWriteIsShownAndThePanelStaysUsable)
{
    IndustrialCameraSource* source = Camera("RGB24");
    ASSERT_NE(source, nullptr);
    LUTPanel* panel = Open(source);
    ASSERT_EQ(LuTestFailCall("LuSetParamInt", Handle(*source), LU_PARAM_LUT_METHOD, LU_ERR_BUSY, 1), LU_OK);
    // The failure is armed for one call only, so this first choice is refused and the same choice
    // further down succeeds.
    Choose(panel->GetMethodRadio(3));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_THAT(boxes.Last().text, ::testing::EndsWith(ModelTests::DriverText(LU_ERR_BUSY)));
    EXPECT_EQ(panel->SelectedMethod(), 1) << "the driver's method";
    // A refused method must not reach the project entry, or the entry and the board would
    // disagree.
    EXPECT_EQ(Stored(LU_PARAM_LUT_METHOD), "");
    Choose(panel->GetMethodRadio(3));
    EXPECT_EQ(Read(Handle(*source), LU_PARAM_LUT_METHOD), 3);
    EXPECT_EQ(panel->GetParameterList().size(), 5u);
    EXPECT_EQ(boxes.Count(), 1u);
}

TEST_F(LUTPanelTest, AFailedTableRequestLeavesNoCurves)
{
    IndustrialCameraSource* source = Camera("Y8");
    ASSERT_NE(source, nullptr);
    // The LUT surface cannot be attached.
    ASSERT_EQ(
        LuTestFailCall("LuSetParamInst", LU_TEST_ANY, LU_PARAM_LUT_SURFACE, LU_ERR_BUSY, LU_TEST_ALWAYS),
        LU_OK);
    // The failure is armed before the panel opens, for any handle and without limit, so neither
    // the first request nor a repeated one can succeed.
    ClearWrites();
    LUTPanel* panel = Open(source);
    EXPECT_FALSE(panel->GetMonoPlot()->showCurves);
    // Grid lines run along the axes; a curve's would not.
    for (const Line& line : Draw(*panel->GetMonoPlot()).Of("Black"))
        EXPECT_TRUE(line.x1 == line.x2 || line.y1 == line.y2);
    EXPECT_TRUE(WrittenValues(LU_PARAM_LUT_STORE).empty()) << "no store";
}

} // namespace
