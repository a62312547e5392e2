// The form, grid, component and list panels on a virtual board, in a real window.
#include "ControlProbe.h"
#include "DeclaredParams.h"
#include "VirtualBoards.h"

#include "model/BoardCatalog.h"
#include "panels/ParameterComboBox.h"
#include "panels/ParameterFloatTextCtrl.h"
#include "panels/ParameterGridPanel.h"
#include "panels/ParameterListPanel.h"
#include "panels/ParameterSpinCtrl.h"

#include "Lumagrab/LumagrabParams.h"
#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "widgets/AutoSizeListView.h"
#include "widgets_testing/Toolkit.h"

#include <win32/MessageBox.h>

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/stattext.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;
using namespace PanelsTests;
using widgets_testing::Pump;

// Gives each test a fresh channel on board 0, a shown frame to put panels in, and records bound to
// that channel through ref. A test passes a panel the address of its records, acts on the panel or
// on the board behind it, and compares what the panel's windows then show. Panels still in the
// frame at the end of a test go with it in TearDown, so only tests that build several panels in a
// loop destroy them themselves.
class Panels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The boards are set up before the enumeration, and the channel opens board 0 only after
        // it. The reference comes last of the three because it is made from the channel's raw
        // pointer.
        ModelTests::UseBoards(nullptr);
        BoardCatalog::Get().Enumerate();
        channel = std::make_unique<Channel>(*BoardCollection::GetInstance().GetBoard(0), "A");
        ref = std::make_unique<LumagrabObjectRef>(channel.get(), false);
        frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
        frame->Show();
    }
    void TearDown() override
    {
        // Undoes SetUp backwards. Destroying a top-level window only queues its deletion, so Pump
        // runs before ref and channel go; panels in the frame were attached to records that point
        // to ref. The reference is then released before the channel it was made from.
        frame->Destroy();
        Pump();
        ref.reset();
        channel.reset();
        BoardCatalog::Destroy();
        LuTestReset();
    }
    std::vector<Parameter> Records(const std::vector<uint32_t>& ids)
    {
        // Gives one record per id in the order of ids, which the tests rely on when they match
        // controls or rows by index. The records hold the raw ref pointer, so they are of use only
        // between SetUp and TearDown.
        std::vector<Parameter> records;
        for (uint32_t id : ids)
            records.emplace_back(ref.get(), id, true, "");
        return records;
    }
    // The position of item in the panel's sizer, −1 when absent.
    static int IndexIn(wxWindow* panel, wxSizer* sizer, wxWindow* window)
    {
        int index = 0;
        for (wxSizerItem* item : panel->GetSizer()->GetChildren()) {
            // An item holding a window answers null for its sizer, and the other way round, so a
            // null argument must not take part in the comparison. Without the checks, looking for
            // the level 2 grid with a null window would match the level 1 grid's item and answer
            // its index.
            if ((sizer != nullptr && item->GetSizer() == sizer)
                || (window != nullptr && item->GetWindow() == window))
                return index;
            ++index;
        }
        return -1;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it covers boxes raised
    // in either of them too.
    win32::ScopedMessageBoxRecorder boxes;
    std::unique_ptr<Channel> channel;
    std::unique_ptr<LumagrabObjectRef> ref;
    // Not a smart pointer, because wxWidgets windows are released through Destroy, which TearDown
    // calls.
    wxFrame* frame = nullptr;
};

// A grid exists only for a level that some record has, and the line only when both grids do.
// Controls are listed in record order, whatever grid they stand in.
TEST_F(Panels, TheFormMakesAGridPerLevelPresentWithTheLineBetweenAndLevelOneOnTop)
{
    // The low part of the last argument is the level, 1 or 2, combined with the live flag.
    const uint32_t a1 = DeclareInt(0, 0, 100, 1 | LU_FLAG_LIVE);
    const uint32_t b1 = DeclareInt(1, 0, 100, 1 | LU_FLAG_LIVE);
    const uint32_t a2 = DeclareInt(2, 0, 100, 2 | LU_FLAG_LIVE);
    const uint32_t b2 = DeclareText(3, "two", 2 | LU_FLAG_LIVE);
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;
        bool level1, level2;
    } cases[] = {
        { "level 1 only", { a1, b1 }, true, false },
        { "level 2 only", { a2, b2 }, false, true },
        { "both", { a1, b1, a2, b2 }, true, true },
        // The enumeration keeps the driver's order; the first record need not be level 1.
        { "2 then 1", { a2, a1, b2, b1 }, true, true },
        { "empty", {}, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Parameter> records = Records(c.ids);
        auto* form = new ParameterFormPanel(frame, wxID_ANY);
        form->Attach(nullptr, &records, false);
        EXPECT_EQ(form->GetLevel1Grid() != nullptr, c.level1);
        EXPECT_EQ(form->GetLevel2Grid() != nullptr, c.level2);
        EXPECT_EQ(form->GetLine() != nullptr, c.level1 && c.level2);
        EXPECT_EQ(form->GetControls().size(), c.ids.size());
        // Only "both" and "2 then 1" come here. Each has two records a level, so the item count
        // below is 2 × 3 = 6 for either grid. In "2 then 1" the first record is a2, yet the level
        // 1 grid must still have the lower index.
        if (c.level1 && c.level2) {
            const int grid1 = IndexIn(form, form->GetLevel1Grid(), nullptr);
            const int line = IndexIn(form, nullptr, form->GetLine());
            const int grid2 = IndexIn(form, form->GetLevel2Grid(), nullptr);
            EXPECT_LT(grid1, line);
            EXPECT_LT(line, grid2);
            // Three items a row: each level's records in its own grid.
            EXPECT_EQ(form->GetLevel1Grid()->GetItemCount(), 6u);
            EXPECT_EQ(form->GetLevel2Grid()->GetItemCount(), 6u);
        }
        // In "2 then 1" control 0 is a2 although it stands in the lower grid: the index follows
        // the records, not the layout.
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(form->GetControls()[i]->GetParameterId(), c.ids[i]);
        // Takes the form out of the shared frame before the next case adds its own.
        form->Destroy();
        Pump();
    }
}

// The value changes on the board without the form being told, so -1234 can only appear if Refresh
// reads it again. Comparing the control's address and the number of children shows that nothing
// was rebuilt on the way.
TEST_F(Panels, ASecondFormRefreshKeepsItsControlsAndRereadsThem)
{
    const uint32_t id = DeclareInt(0, -40000, 40000, 1 | LU_FLAG_LIVE);
    std::vector<Parameter> records = Records({ id });
    auto* form = new ParameterFormPanel(frame, wxID_ANY);
    form->Attach(nullptr, &records, false);
    ASSERT_EQ(form->GetControls().size(), 1u);
    // Kept from before the refresh: the same address afterwards means the same control, not an
    // equal new one.
    ValueControl* control = form->GetControls()[0];
    const size_t children = form->GetChildren().size();
    ASSERT_EQ(LuTestBoardSetsValue(channel->GetHandle(), id, "-1234"), LU_OK);
    form->Refresh();
    ASSERT_EQ(form->GetControls().size(), 1u);
    EXPECT_EQ(form->GetControls()[0], control);
    EXPECT_EQ(form->GetChildren().size(), children);
    EXPECT_EQ(Shown(control), "-1234");
}

TEST_F(Panels, ASecondGridRefreshLeavesNoStrayChild)
{
    std::vector<Parameter> records = Records({ LU_PARAM_WIDTH, LU_PARAM_HEIGHT });
    auto* grid = new ParameterGridPanel(frame, wxID_ANY);
    grid->Attach(nullptr, &records, false);
    const size_t children = grid->GetChildren().size();
    EXPECT_EQ(children, 4u); // two names, two controls
    grid->Refresh();
    // Lets windows whose deletion was put off go before the children are counted.
    Pump();
    EXPECT_EQ(grid->GetChildren().size(), children);
    ASSERT_EQ(grid->GetControls().size(), 2u);
    for (ValueControl* control : grid->GetControls())
        EXPECT_EQ(WindowOf(control)->GetParent(), grid);
}

// A single record is enough: the panel spreads it over consecutive ids, one per colour element.
// Without luminance these are LU_PARAM_LUT_CONTRAST + 0 to + 2, with it + 3 is added.
TEST_F(Panels, TheComponentGridBindsOneControlPerColourElement)
{
    std::vector<Parameter> records = Records({ LU_PARAM_LUT_CONTRAST });
    for (bool luminance : { false, true }) {
        SCOPED_TRACE(luminance);
        auto* components = new ComponentGridPanel(frame, wxID_ANY, luminance);
        components->Attach(nullptr, &records, false);
        const uint32_t count = luminance ? 4 : 3;
        ASSERT_EQ(components->GetControls().size(), count);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(components->GetControls()[i]->GetParameterId(), LU_PARAM_LUT_CONTRAST + i);
        // Each comparison chain adds 1 for a text that is one of the four element names and 0
        // otherwise, so other static texts in the panel do not disturb the count.
        size_t legend = 0;
        for (wxWindow* child : components->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                legend += text->GetLabel() == "Red" || text->GetLabel() == "Green"
                    || text->GetLabel() == "Blue" || text->GetLabel() == "Luminance";
        EXPECT_EQ(legend, count);
        components->Destroy();
        Pump();
    }
}

TEST_F(Panels, TheGroupBoxPanelStandsSlidersUpright)
{
    const uint32_t id = DeclareInt(0, 0, 100);
    std::vector<Parameter> records = Records({ id });
    auto* boxes = new GroupBoxParameterPanel(frame, wxID_ANY);
    boxes->Attach(nullptr, &records, false);
    ASSERT_EQ(boxes->GetControls().size(), 1u);
    const wxSize size = WindowOf(boxes->GetControls()[0])->GetSize();
    // A loose bound that leaves room for wide labels or borders but not for a lying slider: 100
    // wide and 30 high fails, since 30 is not above 50.
    EXPECT_GT(size.GetHeight(), size.GetWidth() / 2);
}

// Adds nothing to the fixture; it gives the list tests a suite name of their own.
class ListPanel : public Panels { };

// A listener standing for the source's persistence: it passes changes to the list.
struct PassingToList : Listener {
    void OnChanged(Broadcaster* broadcaster) override { list->OnChanged(broadcaster); }
    // Not owned, and used by OnChanged without a check, so it is set before the listener is
    // attached.
    ParameterListPanel* list = nullptr;
};

// The list has shared editors instead of a control per record, so selecting a row binds the
// fitting editor to that row's parameter. A write travels from the editor through the persistence
// listener to the list, which then reads its rows again.
TEST_F(ListPanel, TheEditorFollowsTheRowAndEveryRowIsRereadAfterAWrite)
{
    const uint32_t spinId = DeclareInt(0, -40000, 40000);
    const uint32_t floatId = LU_PARAM_LUT_CONTRAST; // a slider hint: still the float text
    const uint32_t checkId = LU_PARAM_HORIZONTAL_FLIP; // a check-box mapping: still the combo
    const uint32_t labelId = DeclareInt(1, 0, 100, 2 | LU_FLAG_READ_ONLY);
    // The order fixes the row numbers used below: 0 spin, 1 float, 2 check, 3 label.
    std::vector<Parameter> records = Records({ spinId, floatId, checkId, labelId });

    PassingToList persistence;
    auto* list = new ParameterListPanel(frame, wxID_ANY);
    persistence.list = list;
    list->AttachList(&persistence, &records);
    EXPECT_TRUE(list->GetControls().empty());
    ASSERT_EQ(list->GetList()->GetItemCount(), 4);
    EXPECT_EQ(list->GetList()->GetColumnCount(), 2);
    // The row carries its parameter id as item data; the loop below uses it to check what the
    // editor is bound to.
    EXPECT_EQ(list->GetList()->GetItemData(0), static_cast<long>(spinId));
    // With no row selected there is no current editor, yet the combo box window is already
    // visible.
    EXPECT_EQ(list->GetCurrentEditor(), nullptr);
    EXPECT_TRUE(list->GetEditorWindow(ListEditor::ComboBox)->IsShown());

    // Row 0 comes last on purpose of the steps after the loop, which need the spin control as the
    // current editor.
    struct Case {
        long row;
        ListEditor editor;
    } cases[]
        = { { 1, ListEditor::FloatTextCtrl }, { 2, ListEditor::ComboBox }, { 0, ListEditor::SpinCtrl } };
    for (const Case& c : cases) {
        list->GetList()->Select(c.row);
        Pump();
        ASSERT_EQ(list->GetCurrentEditor(), list->GetEditor(c.editor)) << c.row;
        EXPECT_TRUE(list->GetEditorWindow(c.editor)->IsShown());
        EXPECT_EQ(list->GetCurrentEditor()->GetParameterId(),
            static_cast<uint32_t>(list->GetList()->GetItemData(c.row)));
    }

    // The board changes a row the editor does not show; the editor writes its own.
    ASSERT_EQ(LuTestBoardSetsValue(channel->GetHandle(), labelId, "42"), LU_OK);
    auto* spin = dynamic_cast<ParameterSpinCtrl*>(list->GetCurrentEditor());
    ASSERT_NE(spin, nullptr);
    spin->SetValue(321);
    // Row 3 was changed on the board alone and still holds its old text here. This write to row 0
    // is what makes it show 42.
    EXPECT_TRUE(static_cast<ValueControl*>(spin)->Write());
    EXPECT_EQ(list->GetList()->GetItemText(0, 1), "321");
    EXPECT_EQ(list->GetList()->GetItemText(3, 1), "42");
    EXPECT_EQ(spin->GetValue(), 321);
    EXPECT_EQ(list->GetList()->GetItemTextColour(0), *wxBLACK);
    EXPECT_NE(list->GetList()->GetItemTextColour(3), *wxBLACK) << "read-only rows are grey";

    // What was typed and not confirmed is written when the page commits.
    spin->SetValue(322);
    // SetValue is a change made by the program; the character event stands for the user's key. It
    // carries the control's own object and id and is handed straight to its handlers, so no real
    // keyboard focus is needed. Write is not called, which leaves the writing of 322 to CommitAll.
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = '2';
    key.SetEventObject(spin);
    key.SetId(spin->GetId());
    spin->GetEventHandler()->ProcessEvent(key);
    list->CommitAll();
    EXPECT_EQ(list->GetList()->GetItemText(0, 1), "322");
}

// Row 0 starts with a value missing from its own list, while row 1 is an ordinary integer that
// shows the normal look for comparison.
TEST_F(ListPanel, ARowOutsideItsAllowedValuesIsBoldRedUntilAnAllowedOneIsWritten)
{
    const uint32_t modeId = DeclareEnumOutsideItsList(0);
    const uint32_t countId = DeclareInt(1, 0, 100);
    std::vector<Parameter> records = Records({ modeId, countId });
    PassingToList persistence;
    auto* list = new ParameterListPanel(frame, wxID_ANY);
    persistence.list = list;
    list->AttachList(&persistence, &records);
    auto* rows = list->GetList();
    ASSERT_EQ(rows->GetItemCount(), 2);
    EXPECT_EQ(rows->GetItemText(0, 1), "SLOW");
    EXPECT_EQ(rows->GetItemTextColour(0), *wxRED);
    EXPECT_EQ(rows->GetItemFont(0).GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(rows->GetItemTextColour(1), *wxBLACK);
    EXPECT_NE(rows->GetItemFont(1).GetWeight(), wxFONTWEIGHT_BOLD);

    rows->Select(0);
    Pump();
    auto* combo = dynamic_cast<ParameterComboBox*>(list->GetCurrentEditor());
    ASSERT_NE(combo, nullptr);
    // The combo box offers the current value even though it is not an allowed one, so the editor
    // and the row agree.
    EXPECT_EQ(combo->GetStringSelection(), "SLOW");
    combo->SetSelection(combo->FindString("FAST"));
    // SetSelection sends no event in wxWidgets, so the user's pick is made by hand; handling it is
    // what writes FAST.
    wxCommandEvent picked(wxEVT_COMBOBOX, combo->GetId());
    picked.SetEventObject(combo);
    picked.SetInt(combo->GetSelection());
    combo->GetEventHandler()->ProcessEvent(picked);
    EXPECT_EQ(rows->GetItemText(0, 1), "FAST");
    EXPECT_EQ(rows->GetItemTextColour(0), *wxBLACK);
    EXPECT_NE(rows->GetItemFont(0).GetWeight(), wxFONTWEIGHT_BOLD);
    // Covers the whole test. The streamed text is evaluated only on failure, when there is a last
    // box to read.
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Last().text;
}

// No records at all and an empty vector differ: null leaves the list without columns, an empty
// vector gives the two headers and no rows. The same panel takes both in turn, and a null listener
// is accepted each time.
TEST_F(ListPanel, ACategoryWithoutParametersShowsTheHeadersAlone)
{
    std::vector<Parameter> records;
    auto* list = new ParameterListPanel(frame, wxID_ANY);
    list->AttachList(nullptr, nullptr); // nothing
    EXPECT_EQ(list->GetList()->GetColumnCount(), 0);
    list->AttachList(nullptr, &records);
    EXPECT_EQ(list->GetList()->GetColumnCount(), 2);
    EXPECT_EQ(list->GetList()->GetItemCount(), 0);
    EXPECT_EQ(list->GetCurrentEditor(), nullptr);
}

} // namespace
