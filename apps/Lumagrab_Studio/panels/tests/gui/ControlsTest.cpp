// The eight value controls on a virtual board, driven by synthesised toolkit events.
#include "ControlProbe.h"
#include "DeclaredParams.h"
#include "VirtualBoards.h"

#include "model/BoardCatalog.h"
#include "panels/CategoryTreePanel.h"
#include "panels/ParameterCheckBox.h"
#include "panels/ParameterComboBox.h"
#include "panels/ParameterFloatTextCtrl.h"
#include "panels/ParameterGridPanel.h"
#include "panels/ParameterSliderAndSpin.h"
#include "panels/ParameterSpinCtrl.h"
#include "panels/ParameterSpinCtrlFloat.h"
#include "panels/ParameterStaticText.h"
#include "panels/ParameterTextCtrl.h"

#include "Lumagrab/LumagrabParams.h"
#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "widgets/dkrCHMHelpController.h"
#include "widgets_testing/Toolkit.h"

#include <htmlhelp/htmlhelp.h>
#include <testsupport/TempFolder.h>
#include <win32/MessageBox.h>
#include <win32/Registry.h>
#include <win32/RegistryStore.h>

#include <gtest/gtest.h>

#include <wx/frame.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;
using namespace PanelsTests;
using widgets_testing::Pump;

// Counts what it is told and, as a source's persistence does, passes it on to a view.
struct CountingListener : Listener {
    // Counts first, then passes the same broadcaster on, so the grid reacts as usual while a test
    // still sees how many notices one change caused.
    void OnChanged(Broadcaster* broadcaster) override
    {
        ++changed;
        if (view != nullptr)
            view->OnChanged(broadcaster);
    }
    int changed = 0;
    // Null until a fixture sets it; a listener without a view only counts.
    ParameterView* view = nullptr;
};

// Fills in the source and identifier that a toolkit event carries. ProcessEvent runs the handlers
// before it returns, so a test can check the effects on the next line.
void Send(wxWindow* window, wxEvent& event)
{
    event.SetEventObject(window);
    event.SetId(window->GetId());
    window->GetEventHandler()->ProcessEvent(event);
}

// A key as the toolkit delivers a typed character; answers whether it was passed on.
bool Key(wxWindow* window, int code)
{
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = code;
    Send(window, key);
    // The skip flag is true when the handler let the key go on to the toolkit. A key that meets no
    // handler gives false as well, since a new event starts unskipped.
    return key.GetSkipped();
}

// The value travels as the event's integer: a check state, a selected index or a slider position,
// depending on the type.
void Command(wxWindow* window, wxEventType type, int value = 0)
{
    wxCommandEvent event(type);
    event.SetInt(value);
    Send(window, event);
}

// Only the event is sent, with the type telling gain from loss; the toolkit is not asked to move
// the keyboard focus.
void Focus(wxWindow* window, wxEventType type)
{
    wxFocusEvent event(type);
    Send(window, event);
}

// A number typed into a spin control and confirmed with Enter; the spin button commits on
// Enter itself and tells of it too.
void TypeAndEnter(wxSpinCtrl* spin, int value)
{
    spin->SetValue(value);
    // One key stands for the typing and carries the last digit: 1234 % 10 gives '4'. The value
    // must not be negative, because a negative remainder gives a code below '0'.
    Key(spin, '0' + value % 10);
    Key(spin, WXK_RETURN);
    wxSpinEvent commit(wxEVT_SPINCTRL);
    // Read again after Enter, because the write may have replaced the number: with a driver that
    // rounds to 100, 1234 has become 1200 by now.
    commit.SetPosition(spin->GetValue());
    Send(spin, commit);
}

// The window that takes a control's keys and focus.
wxWindow* KeyWindow(ValueControl* control)
{
    // Two classes are composites whose inner widget takes the input, so they are asked first;
    // events sent to the outer window would miss the handlers of the inner one.
    if (auto* slider = dynamic_cast<ParameterSliderAndSpin*>(control))
        return slider->GetSpinCtrl();
    if (auto* spin = dynamic_cast<ParameterSpinCtrlFloat*>(control))
        return spin->GetTextCtrl();
    return WindowOf(control);
}

// Gives each test a channel on the first board, a reference to it and a grid in a shown frame.
// Show fills the grid, the test sends events to the controls, and Writes, counter and boxes tell
// what reached the driver, the listeners and the user.
class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTests::UseBoards(nullptr);
        BoardCatalog::Get().Enumerate();
        // The order follows the dependencies: the board exists once the catalog has enumerated,
        // the reference keeps the channel's pointer, and the grid needs the frame as its parent.
        channel = std::make_unique<Channel>(*BoardCollection::GetInstance().GetBoard(0), "A");
        ref = std::make_unique<LumagrabObjectRef>(channel.get(), false);
        frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
        grid = new ParameterGridPanel(frame, wxID_ANY);
        // Closes the loop: controls tell the counter and the counter tells the grid.
        counter.view = grid;
        frame->Show();
    }
    void TearDown() override
    {
        // A top-level window is deleted later, from the event loop, so Pump must run before the
        // reference and the channel go; the controls are still bound to them until then.
        frame->Destroy();
        Pump();
        // Goes before the channel, whose raw pointer it was built with.
        ref.reset();
        channel.reset();
        BoardCatalog::Destroy();
        // Withdraws the parameters the test declared, so the next test can declare the same slots
        // anew.
        LuTestReset();
    }

    // The controls the factory makes for ids, in the grid, with counter as their listener.
    const std::vector<ValueControl*>& Show(const std::vector<uint32_t>& ids)
    {
        records.clear();
        for (uint32_t id : ids)
            records.emplace_back(ref.get(), id, true, "");
        // The grid gets the address of records, which is why they are a member of the fixture and
        // not a local of this call.
        grid->Attach(&counter, &records, false);
        Pump();
        return grid->GetControls();
    }
    // Takes one snapshot of the driver's log and keeps the entries for one parameter in log order,
    // so writes to other parameters do not disturb a count.
    std::vector<LuTestWrite> Writes(uint32_t id)
    {
        std::vector<LuTestWrite> all(4096);
        const uint32_t count = LuTestWriteLog(0, all.data(), static_cast<uint32_t>(all.size()));
        // Trims the unused tail: a count of 3 leaves 3 entries. The cap matters for a count above
        // 4096, where a plain resize would append blank entries.
        all.resize(std::min<size_t>(count, all.size()));
        std::vector<LuTestWrite> mine;
        for (const LuTestWrite& write : all)
            if (write.id == id)
                mine.push_back(write);
        return mine;
    }
    LUHANDLE Handle() const { return channel->GetHandle(); }

    // As the first member it is destroyed last, so it is in place through SetUp, the test body and
    // TearDown.
    win32::ScopedMessageBoxRecorder boxes;
    std::unique_ptr<Channel> channel;
    std::unique_ptr<LumagrabObjectRef> ref;
    // Deleted by the toolkit through Destroy, which takes the grid and every control in the frame
    // with it; hence plain pointers here and no delete.
    wxFrame* frame = nullptr;
    ParameterGridPanel* grid = nullptr;
    std::vector<Parameter> records;
    CountingListener counter;
};

// One row per class that writes: the parameter, the entry point its write calls, a user
// change and the text the board then holds.
struct Change {
    const char* kind;
    // Called by the test and not while the table is built, because it registers the parameter with
    // the test driver.
    std::function<uint32_t()> declare;
    // Must match the driver function's name, since the refusal test hands it to LuTestFailCall.
    const char* entryPoint;
    // Acts through the widget and its events, never through the control's Write, so the event
    // handlers are tested too.
    std::function<void(ValueControl*)> act;
    std::string written;
};

// Serves both the accepted and the refused run. The order of the rows is fixed by the checks that
// use indexes 1 to 6 after the first loop, so a new row belongs at the end.
std::vector<Change> Changes()
{
    return {
        { "check box", [] { return LU_PARAM_HORIZONTAL_FLIP; }, "LuSetParamInt",
            [](ValueControl* control) {
                auto* check = dynamic_cast<ParameterCheckBox*>(control);
                // Setting the state sends no event, so the command event below is what the control
                // reacts to. The event carries 0 or 1 while the board is expected to hold "2": the
                // check state itself is not what gets written.
                check->SetValue(!check->GetValue());
                Command(check, wxEVT_CHECKBOX, check->GetValue());
            },
            "2" },
        { "combo box", [] { return DeclareEnum(0); }, "LuSetParamStr",
            [](ValueControl* control) {
                auto* combo = dynamic_cast<ParameterComboBox*>(control);
                // The item is found by its text, so the row does not depend on the order of the
                // list.
                combo->SetSelection(combo->FindString("TURBO"));
                Command(combo, wxEVT_COMBOBOX, combo->GetSelection());
            },
            "TURBO" },
        { "spin control", [] { return DeclareInt(1, -40000, 40000); }, "LuSetParamInt",
            [](ValueControl* control) { TypeAndEnter(dynamic_cast<ParameterSpinCtrl*>(control), 1234); },
            "1234" },
        { "slider and spin", [] { return DeclareInt(2, 0, 1000); }, "LuSetParamInt",
            [](ValueControl* control) {
                auto* panel = dynamic_cast<ParameterSliderAndSpin*>(control);
                wxSlider* slider = panel->GetSlider();
                // Three positions of a drag still in progress. Writing at each would log 100, 300
                // and 550, while the test accepts a single write of 550.
                for (int position : { 10, 30, 55 }) {
                    slider->SetValue(position);
                    wxScrollEvent track(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), position);
                    Send(slider, track);
                    Command(slider, wxEVT_SLIDER, position);
                }
                // Letting go: released, changed, then the command event.
                for (wxEventType type : { wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED }) {
                    // All three closing events carry position 55, and together they may cause one
                    // write. At ten units a position that is 55 * 10 = 550.
                    wxScrollEvent release(type, slider->GetId(), 55);
                    Send(slider, release);
                }
                Command(slider, wxEVT_SLIDER, 55);
            },
            "550" },
        { "float spin", [] { return LU_PARAM_LUT_CONTRAST; }, "LuSetParamFloat",
            [](ValueControl* control) {
                auto* spin = dynamic_cast<ParameterSpinCtrlFloat*>(control);
                wxSpinEvent up(wxEVT_SPIN_UP);
                // No number is given here: the control works out the next value from the arrow
                // event alone and must arrive at 1.02.
                Send(spin->GetSpinButton(), up);
            },
            "1.02" },
        { "float text", [] { return DeclareFloat(3); }, "LuSetParamFloat",
            [](ValueControl* control) {
                auto* text = dynamic_cast<ParameterFloatTextCtrl*>(control);
                // A decimal comma is accepted and reaches the driver as 1.75. ChangeValue sends no
                // text event, so the key after it is what marks the text as typed; the numeric
                // pad's Enter must commit like the main one.
                text->ChangeValue("1,75");
                Key(text, '5');
                Key(text, WXK_NUMPAD_ENTER);
            },
            "1.75" },
        { "text", [] { return DeclareText(4, "start"); }, "LuSetParamStr",
            [](ValueControl* control) {
                auto* text = dynamic_cast<ParameterTextCtrl*>(control);
                text->ChangeValue("other");
                Key(text, 'r');
                Key(text, WXK_RETURN);
            },
            "other" },
    };
}

// All rows share one grid and one counter, so an extra notice from a neighbouring control would
// break the count of one as surely as a double notice from the control in use.
TEST_F(Controls, AUserChangeWritesOnceTellsOnceAndShowsTheBoardsValue)
{
    std::vector<Change> changes = Changes();
    std::vector<uint32_t> ids;
    for (Change& change : changes)
        ids.push_back(change.declare());
    const std::vector<ValueControl*>& controls = Show(ids);
    // Rows and controls are matched by index; with one control missing, the rows after it would
    // test the wrong widget.
    ASSERT_EQ(controls.size(), changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(changes[i].kind);
        counter.changed = 0;
        changes[i].act(controls[i]);
        // Leaving the control afterwards has nothing left to write.
        Focus(KeyWindow(controls[i]), wxEVT_KILL_FOCUS);
        const std::vector<LuTestWrite> writes = Writes(ids[i]);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].status, LU_OK);
        // Compared as a prefix, because the logged number may carry more decimals: "1.02" also
        // accepts "1.020000".
        EXPECT_EQ(std::string(writes[0].value).substr(0, changes[i].written.size()), changes[i].written);
        EXPECT_EQ(counter.changed, 1);
        EXPECT_EQ(boxes.Count(), 0u) << boxes.Last().text;
        // The edit mark is what makes leaving a control write, so it must be gone once the value
        // has been accepted.
        EXPECT_FALSE(controls[i]->IsModified());
    }
    EXPECT_EQ(Shown(controls[1]), "TURBO");
    EXPECT_EQ(Shown(controls[2]), "1234");
    EXPECT_EQ(Shown(controls[3]), "550");
    EXPECT_EQ(Shown(controls[4]), "1.02");
    // Typed as "1,75", shown with a point and six decimals: the text is formatted anew from the
    // value and not left as typed.
    EXPECT_EQ(Shown(controls[5]), "1.750000");
    EXPECT_EQ(Shown(controls[6]), "other");
    EXPECT_EQ(dynamic_cast<ParameterSliderAndSpin*>(controls[3])->GetSlider()->GetValue(), 55);
}

// The driver keeps what its hardware can do: the control that wrote shows what was kept,
// not what was typed, and one change is still one write.
TEST_F(Controls, ACoercedWriteShowsTheValueTheDriverKept)
{
    // The last argument is the driver's rounding step: 1234 is kept as 12 * 100 = 1200 and, on the
    // next line, 555 as 69 * 8 = 552.
    const uint32_t spinId = DeclareRoundedInt(1, -40000, 40000, 100);
    const uint32_t sliderId = DeclareRoundedInt(2, 0, 1000, 8);
    const uint32_t floatId = DeclareRoundedFloat(3);
    struct Case {
        const char* kind;
        uint32_t id;
        std::function<void(ValueControl*)> act;
        // What the write asked for, as logged before the driver rounds it.
        std::string written;
        // What the widget must show after the write, in the control's own format, hence the six
        // decimals of the float.
        std::string kept;
    } cases[] = {
        { "spin control", spinId,
            [](ValueControl* control) { TypeAndEnter(dynamic_cast<ParameterSpinCtrl*>(control), 1234); },
            "1234", "1200" },
        { "slider and spin", sliderId,
            [](ValueControl* control) {
                TypeAndEnter(dynamic_cast<ParameterSliderAndSpin*>(control)->GetSpinCtrl(), 555);
            },
            "555", "552" },
        { "float text", floatId,
            [](ValueControl* control) {
                auto* text = dynamic_cast<ParameterFloatTextCtrl*>(control);
                text->ChangeValue("1.3");
                Key(text, '3');
                Key(text, WXK_RETURN);
            },
            "1.3", "1.250000" },
    };
    const std::vector<ValueControl*>& controls = Show({ spinId, sliderId, floatId });
    ASSERT_EQ(controls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].kind);
        counter.changed = 0;
        cases[i].act(controls[i]);
        // The widget now shows a number the user did not type. Leaving it must not take that
        // difference for a new edit and write again.
        Focus(KeyWindow(controls[i]), wxEVT_KILL_FOCUS);
        const std::vector<LuTestWrite> writes = Writes(cases[i].id);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].status, LU_OK);
        EXPECT_EQ(std::string(writes[0].value).substr(0, cases[i].written.size()), cases[i].written);
        EXPECT_EQ(Shown(controls[i]), cases[i].kept);
        EXPECT_EQ(counter.changed, 1);
        EXPECT_EQ(boxes.Count(), 0u) << boxes.Last().text;
    }
    // The slider follows the kept value too: 552 at a step of 10.
    EXPECT_EQ(dynamic_cast<ParameterSliderAndSpin*>(controls[1])->GetSlider()->GetValue(), 55);
}

// Runs the same user changes with the driver refusing them. Each must give one message, put the
// former value back into the widget and leave the listeners alone.
TEST_F(Controls, RefusalsAreShownAndTheHeldValueComesBackWithoutTellingAnyone)
{
    std::vector<Change> changes = Changes();
    std::vector<uint32_t> ids;
    for (Change& change : changes)
        ids.push_back(change.declare());
    const std::vector<ValueControl*>& controls = Show(ids);
    ASSERT_EQ(controls.size(), changes.size());
    struct Refusal {
        LUSTATUS status;
        // Looked for inside the message, so the words around it are free to vary.
        std::string text;
    } refusals[] = {
        { -21, "Overflow detected !" },
        { LU_ERR_OUT_OF_RANGE, ModelTests::DriverText(LU_ERR_OUT_OF_RANGE) },
    };
    // The second round uses the same controls, so it also shows that a refused change leaves a
    // control ready for the next attempt.
    for (const Refusal& refusal : refusals) {
        for (size_t i = 0; i < changes.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << changes[i].kind << " refused with " << refusal.status);
            const std::string before = Shown(controls[i]);
            // The last argument limits the refusal to one call. A control that tried again, such
            // as the slider on its later closing events, would succeed and be caught by the notice
            // count below.
            ASSERT_EQ(LuTestFailCall(changes[i].entryPoint, Handle(), ids[i], refusal.status, 1), LU_OK);
            counter.changed = 0;
            boxes.Clear();
            changes[i].act(controls[i]);
            ASSERT_EQ(boxes.Count(), 1u);
            EXPECT_NE(boxes.Last().text.find(refusal.text), std::string::npos) << boxes.Last().text;
            EXPECT_EQ(boxes.Last().caption, "Lumagrab Studio");
            EXPECT_EQ(boxes.Last().flags, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
            EXPECT_EQ(Shown(controls[i]), before);
            EXPECT_EQ(counter.changed, 0);
        }
    }
}

TEST_F(Controls, ABoardSideChangeIsShownByRefreshAndByTheTickForPolledIds)
{
    const uint32_t spinId = DeclareInt(1, -40000, 40000);
    const uint32_t sliderId = DeclareInt(2, 0, 1000);
    const uint32_t textId = DeclareText(4, "start");
    // The read-only flag makes the factory choose a static text, which the assertion further down
    // confirms.
    const uint32_t labelId = DeclareInt(5, 0, 100, 2 | LU_FLAG_READ_ONLY);
    const uint32_t comboId = DeclareEnum(0);
    const std::vector<ValueControl*>& controls = Show({ spinId, sliderId, textId, labelId, comboId });
    ASSERT_EQ(controls.size(), 5u);
    ASSERT_NE(dynamic_cast<ParameterStaticText*>(controls[3]), nullptr);

    struct Case {
        uint32_t id;
        // Must differ from the declared start value and from byTick; otherwise a step could pass
        // on a value that was already showing.
        const char* byRefresh;
        const char* byTick;
    } cases[] = {
        { spinId, "-300", "-301" },
        { sliderId, "700", "701" },
        { textId, "set by the board", "again" },
        { labelId, "42", "43" },
        { comboId, "SLOW", "TURBO" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].byRefresh);
        // Changes the value on the board itself, so no control has been told and the widget is out
        // of date until something reads.
        ASSERT_EQ(LuTestBoardSetsValue(Handle(), cases[i].id, cases[i].byRefresh), LU_OK);
        grid->OnTick(); // nothing polled: nothing read
        EXPECT_NE(Shown(controls[i]), cases[i].byRefresh);
        static_cast<ValueControl*>(controls[i])->Refresh();
        EXPECT_EQ(Shown(controls[i]), cases[i].byRefresh);
    }
    for (const Case& c : cases)
        grid->polledIds.insert(c.id);
    // All values change before a single tick, so that one tick has to cover the whole polled set
    // and not just its first entry.
    for (size_t i = 0; i < std::size(cases); ++i)
        ASSERT_EQ(LuTestBoardSetsValue(Handle(), cases[i].id, cases[i].byTick), LU_OK);
    grid->OnTick();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Shown(controls[i]), cases[i].byTick);
    // Reading new values into the spin control must not be taken for an edit and sent back.
    EXPECT_EQ(Writes(spinId).size(), 0u);
}

TEST_F(Controls, AnEmptyPolledSetReadsNothingAndOnePolledIdReadsOnlyThatId)
{
    const uint32_t first = DeclareInt(1, -40000, 40000);
    const uint32_t second = DeclareInt(2, 0, 1000);
    Show({ first, second, LU_PARAM_WIDTH });
    {
        // The block keeps the tally to this one tick, apart from the reads made while the controls
        // were created.
        ModelTests::CallTally tally;
        grid->OnTick();
        EXPECT_TRUE(tally.reads.empty());
    }
    grid->polledIds.insert(second);
    grid->polledIds.insert(LU_PARAM_HEIGHT); // no control shows it
    {
        ModelTests::CallTally tally;
        grid->OnTick();
        // A control may read its parameter more than once per tick, so only a minimum is asked.
        // The next check counts distinct identifiers and not reads; it leaves no room for HEIGHT,
        // which is polled but not on show.
        EXPECT_GE(tally.reads[second], 1u);
        EXPECT_EQ(tally.reads.size(), 1u);
    }
}

// Escape has two meanings: with an edit pending it is used up to restore the former value, without
// one it goes on to the window around the control.
TEST_F(Controls, EscapeDropsWhatWasTypedAndOtherwisePassesTheKeyOn)
{
    const uint32_t textId = DeclareText(4, "start");
    const uint32_t floatId = DeclareFloat(3);
    const uint32_t spinId = DeclareInt(1, -40000, 40000);
    const std::vector<ValueControl*>& controls = Show({ textId, floatId, spinId });
    for (ValueControl* control : controls) {
        const std::string before = Shown(control);
        wxWindow* window = KeyWindow(control);
        EXPECT_TRUE(Key(window, WXK_ESCAPE)) << "untyped: a dialog may close";
        // KeyWindow yields a text control or a spin control here, and "12" is a valid entry for
        // all three parameters.
        if (auto* text = dynamic_cast<wxTextCtrl*>(window))
            text->ChangeValue("12");
        else
            dynamic_cast<wxSpinCtrl*>(window)->SetValue(12);
        // An ordinary character has to be passed on, or the toolkit would never insert it; it also
        // sets the edit mark.
        EXPECT_TRUE(Key(window, '2'));
        EXPECT_TRUE(control->IsModified());
        EXPECT_FALSE(Key(window, WXK_ESCAPE));
        EXPECT_EQ(Shown(control), before);
        EXPECT_FALSE(control->IsModified());
        // The edit was dropped, so leaving must not write it after all; the loop below checks the
        // log.
        Focus(window, wxEVT_KILL_FOCUS);
    }
    for (uint32_t id : { textId, floatId, spinId })
        EXPECT_TRUE(Writes(id).empty()) << id;
}

TEST_F(Controls, FocusLossWritesWhatWasTypedOnce)
{
    const uint32_t textId = DeclareText(4, "start");
    const std::vector<ValueControl*>& controls = Show({ textId });
    auto* text = dynamic_cast<ParameterTextCtrl*>(controls[0]);
    text->ChangeValue("typed");
    Key(text, 'd');
    // No Enter is sent, so the first loss of focus does the write. The second finds no edit
    // pending and must stay silent.
    Focus(text, wxEVT_KILL_FOCUS);
    Focus(text, wxEVT_KILL_FOCUS);
    ASSERT_EQ(Writes(textId).size(), 1u);
    EXPECT_STREQ(Writes(textId)[0].value, "typed");
}

TEST_F(Controls, AFloatTextThatIsNoFiniteNumberWritesNothing)
{
    const uint32_t id = DeclareFloat(3);
    const std::vector<ValueControl*>& controls = Show({ id });
    auto* text = dynamic_cast<ParameterFloatTextCtrl*>(controls[0]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Shown(text), "1.500000");
    // Each entry fails in its own way: "1-2" and "1.5x" start as numbers but do not end as such,
    // "1e999" exceeds a double, and "nan" and "-inf" are readable but not finite.
    for (const char* typed : { "1-2", "", "abc", "1e999", "nan", "1.5x", "-inf" }) {
        SCOPED_TRACE(typed);
        boxes.Clear();
        counter.changed = 0;
        text->ChangeValue(typed);
        // Marks the text as typed, which matters most for the empty entry: without the mark, Enter
        // would have nothing to judge.
        Key(text, 'x');
        // Enter is used up even though the entry is rejected, so it cannot also press a dialog's
        // default button.
        EXPECT_FALSE(Key(text, WXK_RETURN));
        EXPECT_EQ(Shown(text), "1.500000");
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Last().text, "The given value is not a float number");
        EXPECT_EQ(counter.changed, 0);
    }
    EXPECT_TRUE(Writes(id).empty());
}

TEST_F(Controls, ATextLongerThanTheReadBufferShowsNothingAndOverrunsNothing)
{
    // The driver never cuts a text: one that does not fit the read is refused whole.
    const std::string text(5000, 'z');
    const uint32_t id = DeclareText(4, text.c_str());
    const std::vector<ValueControl*>& controls = Show({ id });
    ASSERT_EQ(controls.size(), 1u);
    // The empty widget stands for a read that failed and not for an edit; the board keeps its
    // text, as no write follows and no message appears.
    EXPECT_EQ(Shown(controls[0]), "");
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(Writes(id).empty());
}

TEST_F(Controls, RebindingManyTimesStillWritesOnce)
{
    const uint32_t id = DeclareInt(1, -40000, 40000);
    // Made directly and not through the grid, so the test controls each Bind; the frame deletes it
    // as its parent.
    auto* spin = new ParameterSpinCtrl(frame, wxID_ANY, "0");
    CountingListener listener;
    spin->listeners.AddListener(&listener);
    // If each round added another set of handlers, a single Enter would write 20 times. The cast
    // selects ValueControl's Bind, since wxEvtHandler has a function of that name too.
    for (int i = 0; i < 20; ++i)
        static_cast<ValueControl*>(spin)->Bind(ref.get(), "", id, true, false);
    spin->SetValue(77);
    Key(spin, '7');
    Key(spin, WXK_RETURN);
    EXPECT_EQ(Writes(id).size(), 1u);
    EXPECT_EQ(listener.changed, 1);
    // Unbinding keeps the identifier, not the reference.
    static_cast<ValueControl*>(spin)->Unbind();
    EXPECT_EQ(spin->GetParameterId(), id);
    EXPECT_EQ(spin->GetObjectRef(), nullptr);
}

TEST_F(Controls, WhileTheChannelIsActiveOnlyLiveOrFixedControlsStayEnabled)
{
    const uint32_t fixedId = DeclareInt(1, -40000, 40000, 2);
    const uint32_t liveId = DeclareInt(2, -40000, 40000, 2 | LU_FLAG_LIVE);
    auto* fixed = new ParameterSpinCtrl(frame, wxID_ANY, "0");
    auto* plain = new ParameterSpinCtrl(frame, wxID_ANY, "0");
    auto* live = new ParameterSpinCtrl(frame, wxID_ANY, "0");
    // The last argument exempts a control from being disabled while the channel is active. This
    // control and the next share one parameter and differ in that argument alone; the third relies
    // on the parameter's live flag.
    static_cast<ValueControl*>(fixed)->Bind(ref.get(), "", fixedId, true, true);
    static_cast<ValueControl*>(plain)->Bind(ref.get(), "", fixedId, true, false);
    static_cast<ValueControl*>(live)->Bind(ref.get(), "", liveId, true, false);
    channel->SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE);
    for (wxWindow* window : std::initializer_list<wxWindow*> { fixed, plain, live })
        window->UpdateWindowUI();
    EXPECT_TRUE(fixed->IsEnabled());
    EXPECT_FALSE(plain->IsEnabled());
    EXPECT_TRUE(live->IsEnabled());
    channel->SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
    plain->UpdateWindowUI();
    EXPECT_TRUE(plain->IsEnabled());
}

TEST_F(Controls, AComboBoxNeedsTwoItemsOnAWritableParameter)
{
    // The second argument is the number of items; left out, as for the writable parameter, it
    // gives three.
    const uint32_t single = DeclareEnum(0, 1);
    const uint32_t readOnly = DeclareEnum(1, 3, 2 | LU_FLAG_READ_ONLY);
    const uint32_t writable = DeclareEnum(2);
    auto* one = new ParameterComboBox(frame, wxID_ANY);
    auto* fixed = new ParameterComboBox(frame, wxID_ANY);
    auto* three = new ParameterComboBox(frame, wxID_ANY);
    EXPECT_FALSE(three->IsEnabled()) << "disabled until a refresh finds items";
    static_cast<ValueControl*>(one)->Bind(ref.get(), "", single, true, false);
    static_cast<ValueControl*>(fixed)->Bind(ref.get(), "", readOnly, true, false);
    static_cast<ValueControl*>(three)->Bind(ref.get(), "", writable, true, false);
    for (ParameterComboBox* combo : { one, fixed, three })
        combo->UpdateWindowUI();
    EXPECT_FALSE(one->IsEnabled());
    // The combo box itself causes this state, having found a single item. The next control is
    // disabled although its parameter was declared with three, because that one is read-only.
    EXPECT_TRUE(one->IsForcedDisabled());
    EXPECT_FALSE(fixed->IsEnabled());
    EXPECT_TRUE(three->IsEnabled());
    EXPECT_EQ(three->GetCount(), 3u);
    EXPECT_EQ(three->GetStringSelection(), "FAST");

    // An emptied list must count as having too few items, although the parameter bound to it is
    // still writable.
    three->ClearItems();
    three->UpdateWindowUI();
    EXPECT_EQ(three->GetCount(), 0u);
    EXPECT_FALSE(three->IsEnabled());
    // Nothing selected: nothing written.
    EXPECT_FALSE(static_cast<ValueControl*>(three)->Write());
    EXPECT_TRUE(Writes(writable).empty());
}

// Keeps the order of the list, so a comparison also fixes where an extra item stands.
std::vector<std::string> Items(const wxComboBox& combo)
{
    std::vector<std::string> items;
    for (unsigned i = 0; i < combo.GetCount(); ++i)
        items.push_back(combo.GetString(i).utf8_string());
    return items;
}

TEST_F(Controls, AValueOutsideTheAllowedItemsIsAnExtraItemUntilAnAllowedOneIsWritten)
{
    const uint32_t id = DeclareEnumOutsideItsList(0);
    const std::vector<ValueControl*>& controls = Show({ id });
    auto* combo = dynamic_cast<ParameterComboBox*>(controls.at(0));
    ASSERT_NE(combo, nullptr);
    // The list allows FAST and TURBO while the board holds SLOW, which is therefore appended at
    // the end and selected instead of being misreported as FAST.
    EXPECT_EQ(Items(*combo), (std::vector<std::string> { "FAST", "TURBO", "SLOW" }));
    EXPECT_EQ(combo->GetStringSelection(), "SLOW");
    combo->UpdateWindowUI();
    EXPECT_TRUE(combo->IsEnabled());
    EXPECT_TRUE(Writes(id).empty()) << "showing a value writes nothing";

    combo->SetSelection(combo->FindString("TURBO"));
    Command(combo, wxEVT_COMBOBOX, combo->GetSelection());
    ASSERT_EQ(Writes(id).size(), 1u);
    EXPECT_STREQ(Writes(id)[0].value, "TURBO");
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Last().text;
    // The list is rebuilt here, and SLOW drops out because the board's value is now an allowed
    // one. The cast avoids wxWindow's own Refresh, which repaints.
    static_cast<ValueControl*>(combo)->Refresh();
    EXPECT_EQ(Items(*combo), (std::vector<std::string> { "FAST", "TURBO" }));
    EXPECT_EQ(combo->GetStringSelection(), "TURBO");

    // Without the append flag the first item stands for it, and nothing is written.
    const uint32_t other = DeclareEnumOutsideItsList(1);
    auto* plain = new ParameterComboBox(frame, wxID_ANY);
    // Set before Bind, because binding already fills the list.
    plain->appendCurrent = false;
    static_cast<ValueControl*>(plain)->Bind(ref.get(), "", other, true, false);
    EXPECT_EQ(Items(*plain), (std::vector<std::string> { "FAST", "TURBO" }));
    EXPECT_EQ(plain->GetStringSelection(), "FAST");
    EXPECT_TRUE(Writes(other).empty());
}

TEST_F(Controls, ARefusedCompanionStillTellsTheListenersOfTheMainWrite)
{
    const uint32_t main = DeclareInt(1, -40000, 40000);
    const uint32_t companion = DeclareInt(2, 0, 1000);
    auto* spin = new ParameterSpinCtrl(frame, wxID_ANY, "0");
    CountingListener listener;
    spin->listeners.AddListener(&listener);
    static_cast<ValueControl*>(spin)->Bind(ref.get(), "", main, true, false);
    // From now on a write of the main parameter also sets the companion to 5; the refusal below
    // hits the companion alone.
    spin->SetCompanion(companion, 5);
    ASSERT_EQ(LuTestFailCall("LuSetParamInt", Handle(), companion, LU_ERR_OUT_OF_RANGE, 1), LU_OK);
    spin->SetValue(9);
    // False does not mean that nothing was written: the main value has been accepted and only the
    // companion failed.
    EXPECT_FALSE(static_cast<ValueControl*>(spin)->Write());
    ASSERT_EQ(Writes(main).size(), 1u);
    EXPECT_EQ(Writes(main)[0].status, LU_OK);
    EXPECT_EQ(listener.changed, 1) << "the driver holds the main value: it must be stored";
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Last().text.find(ModelTests::DriverText(LU_ERR_OUT_OF_RANGE)), std::string::npos);
}

TEST_F(Controls, AParameterGoneAfterBindingReadsAsNothingAndAWriteShowsTheDriversText)
{
    const uint32_t id = DeclareInt(1, -40000, 40000);
    const uint32_t textId = DeclareText(4, "start");
    const std::vector<ValueControl*>& controls = Show({ id, textId });
    ASSERT_EQ(Shown(controls[1]), "start");
    LuTestReset(); // withdraws the declarations
    for (ValueControl* control : controls)
        control->ShowValue();
    // A failed read falls back to the widget's neutral content, 0 for a number and an empty text,
    // instead of leaving the old value as if it were current.
    EXPECT_EQ(Shown(controls[0]), "0");
    EXPECT_EQ(Shown(controls[1]), "");
    auto* spin = dynamic_cast<ParameterSpinCtrl*>(controls[0]);
    spin->SetValue(5);
    EXPECT_FALSE(static_cast<ValueControl*>(spin)->Write());
    // Exactly one, from the write: the failed reads before it raised no message.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Last().text.find(ModelTests::DriverText(LU_ERR_NOT_FOUND)), std::string::npos)
        << boxes.Last().text;
}

// Adds a registry of its own and a recorder for help viewer calls, so the help tests depend
// neither on the machine's settings nor on a real viewer.
class ControlHelp : public Controls {
protected:
    void SetUp() override
    {
        // Comes before any key is created, so the entries below land in the temporary folder and
        // not in the machine's registry.
        win32::SetRegistryRoot(registry.Path());
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
        const char folder[] = "/opt/doc";
        // The size of a REG_SZ value includes its closing zero, and sizeof counts it: nine bytes
        // for the eight characters of "/opt/doc".
        RegSetValueExA(key, "doc", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder);
        RegCloseKey(key);
        Controls::SetUp();
        // A fixed work area keeps the result independent of the display the tests run on.
        dkrCHMHelpController::Get()->SetWorkAreaProvider([] { return wxRect(0, 0, 1280, 1024); });
    }
    void TearDown() override
    {
        // The help controller goes while the frame still exists; the base TearDown removes the
        // frame.
        dkrCHMHelpController::DestroyInstance();
        Controls::TearDown();
    }

    testsupport::TempFolder registry;
    htmlhelp::HelpCallRecorder viewer;
};

TEST_F(ControlHelp, TwoControlsOfOneParameterOpenItsHelpOnce)
{
    const std::vector<ValueControl*>& controls = Show({ LU_PARAM_WIDTH, LU_PARAM_WIDTH, LU_PARAM_HEIGHT });
    dkrCHMHelpController::Get()->Initialize(wxEmptyString);
    // Opens the viewer beforehand, since this test is about following the focus; the recorder is
    // cleared after it so that only focus calls are counted.
    ASSERT_TRUE(dkrCHMHelpController::Get()->DisplayContents()) << boxes.Last().text;
    viewer.Clear();
    Focus(KeyWindow(controls[0]), wxEVT_SET_FOCUS);
    // The number of calls one topic takes is not fixed here, only that there is at least one. A
    // second control of the same parameter must then add none.
    const size_t first = viewer.Calls().size();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(viewer.Calls().back().data, "Width");
    Focus(KeyWindow(controls[1]), wxEVT_SET_FOCUS);
    EXPECT_EQ(viewer.Calls().size(), first);
    Focus(KeyWindow(controls[2]), wxEVT_SET_FOCUS);
    EXPECT_GT(viewer.Calls().size(), first);
    EXPECT_EQ(viewer.Calls().back().data, "Height");
}

} // namespace

namespace {

TEST_F(ControlHelp, TheCategoryHelpShowsTheOverviewOrFollowsTheKeyword)
{
    auto* tree = new CategoryTreePanel(frame, nullptr);
    tree->ShowCategoryHelp("", true); // the dialog's help button and F1
    bool shown = false;
    // Searches all calls, because opening the viewer may take several and the topic need not be
    // the last.
    for (const htmlhelp::HelpCall& call : viewer.Calls())
        shown
            = shown || (call.command == HH_DISPLAY_TOPIC && call.data.find("25693.htm") != std::string::npos);
    EXPECT_TRUE(shown);
    viewer.Clear();
    // The viewer is open after the first request, so a plain category change may move it, with the
    // category as keyword.
    tree->ShowCategoryHelp("Camera Category", false);
    ASSERT_FALSE(viewer.Calls().empty());
    EXPECT_EQ(viewer.Calls().back().data, "Camera Category");
    // Closed viewer: navigation never opens it.
    viewer.CloseWindows();
    viewer.Clear();
    tree->ShowCategoryHelp("Signals Category", false);
    tree->ShowCategoryHelp("", false);
    EXPECT_TRUE(viewer.Calls().empty());
}

} // namespace
