// The float spin control, its validator, the forwarding controls and the list view.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include "widgets/AutoSizeListView.h"
#include "widgets/SliderAndSpinPanel.h"
#include "widgets/SpinCtrlFloat.h"
#include "widgets_testing/Toolkit.h"

namespace {

using widgets_testing::Pump;

// Drives the controls as children of a shown frame, which the fixture makes anew for each test and
// destroys afterwards, so no test deletes a control itself. Input is synthesised: Spin and Type
// build a wx event by hand and give it to the target's event handler, which processes it before
// returning, so the expectations can follow at once. SpinProbe counts the change notices of the
// float control, and KeyRecorder keeps what a forwarding control hands its listener.
class SpinProbe : public SpinCtrlFloat {
public:
    using SpinCtrlFloat::SpinCtrlFloat;
    int spins = 0;
    void OnSpinChange(wxSpinEvent&) override { ++spins; }
};

struct KeyRecorder : ControlEventListener {
    std::vector<int> keys;
    int enters = 0;
    void OnChar(wxKeyEvent& event) override
    {
        keys.push_back(event.GetKeyCode());
        // Skipping passes the key on to the control's own handling; Type reports this flag to its
        // caller.
        event.Skip();
    }
    void OnFocus(wxFocusEvent& event) override { event.Skip(); }
    void OnTextEnter(wxCommandEvent&) override { ++enters; }
};

class ValueControls : public ::testing::Test {
protected:
    wxFrame* frame = nullptr;
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "controls", wxDefaultPosition, wxSize(600, 400));
        frame->Show();
    }
    void TearDown() override
    {
        // Destroy on a top-level window only schedules the deletion, so Pump follows it before the
        // next test makes its own frame.
        frame->Destroy();
        Pump();
    }
    static void Spin(SpinCtrlFloat& control, bool up)
    {
        // The id and the event object are those of the inner spin button, as in a real arrow
        // click, so that handlers matched by id or source find the event.
        wxSpinEvent event(up ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, SpinCtrlFloat::kSpinId);
        event.SetEventObject(control.GetSpinButton());
        control.GetSpinButton()->GetEventHandler()->ProcessEvent(event);
    }
    static bool Type(wxWindow& window, int key)
    {
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = key;
        event.m_uniChar = key;
        event.SetEventObject(&window);
        event.SetId(window.GetId());
        window.GetEventHandler()->ProcessEvent(event);
        // True means that the key was left to default processing, false that a handler consumed
        // it.
        return event.GetSkipped();
    }
};

TEST_F(ValueControls, SpinCtrlFloatShowsStepsAndReads)
{
    auto* spin = new SpinProbe(frame, wxID_ANY, wxDefaultPosition, wxSize(55, -1));
    wxTextCtrl* text = spin->GetTextCtrl();
    // The text gets 39 of the 55 pixels; 16 are kept back from it.
    EXPECT_EQ(text->GetSize().GetWidth(), 55 - 16);

    // Before any SetRange the limits are -1 and 1, so -3 shows as -1.00, and 1.0000005 is rounded
    // to two decimals.
    struct {
        double value;
        const char* shown;
    } shows[] = { { -3, "-1.00" }, { 0.5, "0.50" }, { 1.0000005, "1.00" } };
    for (const auto& c : shows) {
        spin->SetValue(c.value);
        EXPECT_EQ(text->GetValue(), c.shown) << c.value;
    }
    // Setting a value from code must not count as a spin.
    EXPECT_EQ(spin->spins, 0);

    // The default step is 0.1. From 0.95 up gives 1.05, held at 1.00. Text with trailing letters
    // stays as typed but reads as its leading number, 1.5, or as 0 when there is none. A comma
    // counts as the decimal separator, so 0,5 steps to 0.60.
    struct {
        const char* text;
        bool up;
        const char* after;
        double value;
    } steps[] = {
        { "0.95", true, "1.00", 1.0 },
        { "0.50", false, "0.40", 0.4 },
        { "1.5x", true, "1.5x", 1.5 },
        { "abc", true, "abc", 0.0 },
        { "0,5", true, "0.60", 0.6 },
    };
    int spins = 0;
    for (const auto& c : steps) {
        // ChangeValue sends no text event, so only the spin that follows can cause a notice.
        text->ChangeValue(c.text);
        // Read before the spin, which rewrites the text with a point.
        if (std::string(c.text) == "0,5") {
            EXPECT_DOUBLE_EQ(spin->GetValue(), 0.5);
        }
        Spin(*spin, c.up);
        // One notice for each click, even where the text stays unchanged.
        EXPECT_EQ(spin->spins, ++spins) << c.text;
        EXPECT_EQ(text->GetValue(), c.after) << c.text;
        EXPECT_NEAR(spin->GetValue(), c.value, 1e-9) << c.text;
        long from = 0, to = 0;
        text->GetSelection(&from, &to);
        EXPECT_EQ(from, 0);
        EXPECT_EQ(to, static_cast<long>(text->GetValue().size()));
    }

    spin->SetRange(0, 10, 2.5);
    // 9 + 2.5 is 11.5, which the new upper limit holds at 10.
    text->ChangeValue("9");
    Spin(*spin, true);
    EXPECT_EQ(text->GetValue(), "10.00");
}

TEST_F(ValueControls, ValidatorAdmitsDigitsSeparatorsAndMinusOnly)
{
    auto* spin = new SpinCtrlFloat(frame, wxID_ANY, wxDefaultPosition, wxSize(80, -1));
    KeyRecorder listener;
    spin->GetTextCtrl()->SetListener(&listener);
    for (int key : { 'e', '5', ',', '.', '-', 'x', '+', 'E' })
        Type(*spin->GetTextCtrl(), key);
    // The listener sees only what the validator let through, in typing order; e, E and + are
    // refused, so no exponent can be typed.
    EXPECT_EQ(listener.keys, (std::vector<int> { '5', ',', '.', '-' }));
}

TEST_F(ValueControls, ForwardingTextCtrlPassesEnterAndWithoutListenerBehavesAsItsBase)
{
    auto* plain = new ForwardingTextCtrl(frame, wxID_ANY, "x");
    // The flag was not passed in, so the control adds it; without it wxWidgets sends no Enter
    // event.
    EXPECT_TRUE(plain->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_TRUE(Type(*plain, 'a')) << "without a listener the key goes on";

    auto* text = new ForwardingTextCtrl(frame, wxID_ANY, "x");
    KeyRecorder listener;
    text->SetListener(&listener);
    wxCommandEvent enter(wxEVT_TEXT_ENTER, text->GetId());
    enter.SetEventObject(text);
    text->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(listener.enters, 1);
}

TEST_F(ValueControls, SliderAndSpinPanelSetsBothAndLetsThemClamp)
{
    auto* panel = new SliderAndSpinPanel(frame, wxID_ANY);
    EXPECT_EQ(panel->GetSpinCtrl()->GetName(), "wxSpinCtrl");
    EXPECT_TRUE(panel->GetSpinCtrl()->HasFlag(wxSP_ARROW_KEYS));
    panel->SetValues(40, 10, 50);
    EXPECT_EQ(panel->GetSpinCtrl()->GetValue(), 40);
    EXPECT_EQ(panel->GetSlider()->GetValue(), 40);
    EXPECT_EQ(panel->GetSlider()->GetMax(), 50);
    // 70 lies above the maximum of 50, and both controls must settle on the same limit.
    panel->SetValues(70, 10, 50);
    EXPECT_EQ(panel->GetSpinCtrl()->GetValue(), 50);
    EXPECT_EQ(panel->GetSlider()->GetValue(), 50);

    auto* stacked = new SliderAndSpinPanel();
    // The orientation has to be set between the default constructor and Create, which places the
    // children.
    stacked->SetOrientation(wxVERTICAL);
    stacked->Create(frame, wxID_ANY);
    EXPECT_LT(stacked->GetSpinCtrl()->GetPosition().y, stacked->GetSlider()->GetPosition().y);
}

TEST_F(ValueControls, AutoSizeColumnsAddsTheMarginToAllButTheLastAndLeavesTwentyTwoPixels)
{
    // Both lists get the same text and size, so their column widths can differ only by the margin.
    auto build = [this](int margin) {
        auto* list = new AutoSizeListView(frame, wxID_ANY, wxDefaultPosition, wxSize(500, 200));
        list->AppendColumn("Name");
        list->AppendColumn("Board");
        list->AppendColumn("Connector");
        long row = list->InsertItem(0, "Ferrox quad camera link");
        list->SetItem(row, 1, "B0");
        list->SetItem(row, 2, "A");
        list->AutoSizeColumns(margin);
        return list;
    };
    AutoSizeListView* plain = build(0);
    AutoSizeListView* margined = build(10);
    EXPECT_EQ(margined->GetColumnWidth(0), plain->GetColumnWidth(0) + 10);
    EXPECT_EQ(margined->GetColumnWidth(1), plain->GetColumnWidth(1) + 10);
    int sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += margined->GetColumnWidth(i);
    // The last column takes what the others leave, so the sum does not depend on the margin.
    EXPECT_EQ(sum, margined->GetClientSize().GetWidth() - 22);

    margined->Select(0);
    margined->ClearSelection();
    EXPECT_EQ(margined->GetFirstSelected(), -1);
}

} // namespace
