// The erase question, the properties dialog frame and the tree-and-page panel.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "widgets/ControlPanelDialogBase.h"
#include "widgets/EraseDialog.h"
#include "widgets/TreeControlPanelBase.h"
#include "widgets_testing/Toolkit.h"

namespace {

using widgets_testing::Click;
using widgets_testing::Pump;
using widgets_testing::WhenModal;

// Checks the erase question's answers, the page swapping of the properties dialog and the way the
// tree panel sizes its parent. A modal dialog blocks its caller, so the reply is arranged through
// WhenModal before the question is asked. The probe subclasses count calls to the overridden
// virtuals, which shows that events sent to a button or the tree arrive there. Pages are replaced
// by RemovePage followed by SetPage, and a removal with no page present has to be harmless.
TEST(EraseDialog, AnswersTheFourCombinationsAndFourWhenClosed)
{
    // The answer is 2 for No plus 1 when the check box is ticked, so No for all gives 2 + 1 = 3.
    struct {
        int button;
        bool forAll;
        int answer;
    } cases[]
        = { { wxID_YES, false, 0 }, { wxID_YES, true, 1 }, { wxID_NO, false, 2 }, { wxID_NO, true, 3 } };
    for (const auto& c : cases) {
        // Must be set up before Ask, which does not return until something ends the dialog.
        WhenModal([c](wxDialog& dialog) {
            EXPECT_EQ(dialog.GetTitle(), "Lumagrab Studio");
            static_cast<wxCheckBox*>(dialog.FindWindow(EraseDialog::kForAllId))->SetValue(c.forAll);
            Click(dialog, c.button);
        });
        EXPECT_EQ(EraseDialog::Ask(nullptr, "Overwrite \"a.cam\"?\nIt is newer."), c.answer);
    }
    // Closing without a button gives 4, which none of the four combinations uses.
    WhenModal([](wxDialog& dialog) { dialog.Close(); });
    EXPECT_EQ(EraseDialog::Ask(nullptr, "Overwrite?"), 4);
    Pump();
}

class ProbeDialog : public ControlPanelDialogBase {
public:
    using ControlPanelDialogBase::ControlPanelDialogBase;
    int helps = 0, switches = 0;
    void OnHelp(wxCommandEvent&) override { ++helps; }
    void OnSwitchView(wxCommandEvent&) override { ++switches; }
};

TEST(ControlPanelDialogBase, PlaceholderIsTheFirstPageAndButtonsReachTheVirtuals)
{
    auto* dialog = new ProbeDialog(nullptr, wxID_ANY, "Properties");
    wxWindow* placeholder = dialog->GetCurrentPage();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->GetId(), ControlPanelDialogBase::kPlaceholderId);
    EXPECT_EQ(placeholder->GetSize(), wxSize(430, 250));
    EXPECT_EQ(dialog->GetPageList()->GetName(), "listCtrl");
    EXPECT_TRUE(dialog->GetExtraStyle() & wxWS_EX_BLOCK_EVENTS);

    bool destroyed = false;
    // Destroy events also travel up from child windows, so the object is compared with the
    // placeholder itself. Skip lets the remaining handlers see the event.
    placeholder->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        destroyed = event.GetEventObject() == placeholder;
        event.Skip();
    });
    dialog->RemovePage();
    // Pending events run first, so a placeholder whose deletion was postponed is gone before the
    // check.
    Pump();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(dialog->FindWindow(ControlPanelDialogBase::kPlaceholderId), nullptr);
    dialog->RemovePage(); // nothing the second time
    EXPECT_EQ(dialog->GetCurrentPage(), nullptr);

    auto* page = new wxPanel(dialog, wxID_ANY, wxDefaultPosition, wxSize(200, 100));
    dialog->SetPage(page);
    dialog->Layout();
    EXPECT_EQ(dialog->GetCurrentPage(), page);

    // One click here and two on the other button: swapped handlers would show up as swapped
    // counts.
    Click(*dialog, wxID_HELP);
    Click(*dialog, ControlPanelDialogBase::kSwitchViewId);
    Click(*dialog, ControlPanelDialogBase::kSwitchViewId);
    EXPECT_EQ(dialog->helps, 1);
    EXPECT_EQ(dialog->switches, 2);
    dialog->Destroy();
    Pump();
}

TEST(ControlPanelDialogBase, ClassInformationCreatesAnEmptyWindow)
{
    // Creation by name runs only the default constructor, so there is no page yet and
    // GetCurrentPage must answer null.
    wxObject* made = wxCreateDynamicObject("ControlPanelDialogBase");
    ASSERT_NE(made, nullptr);
    auto* dialog = wxDynamicCast(made, ControlPanelDialogBase);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetCurrentPage(), nullptr);
    // Deleted directly, not through Destroy, because the window behind the object was never
    // created.
    delete dialog;
    // A class without wx class information would give null here. Deleting the object also shows
    // that the destructor copes with a window that was never created.
    for (const char* name :
        { "EraseDialog", "TreeControlPanelBase", "SpinCtrlFloat", "SliderAndSpinPanel" }) {
        wxObject* object = wxCreateDynamicObject(name);
        EXPECT_NE(object, nullptr) << name;
        delete object;
    }
}

class ProbeTreePanel : public TreeControlPanelBase {
public:
    using TreeControlPanelBase::TreeControlPanelBase;
    int changes = 0;
    void OnTreeSelChanged(wxTreeEvent&) override { ++changes; }
};

TEST(TreeControlPanelBase, FirstPageFitsTheParentOnceAndSelectionReachesTheOverride)
{
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Categories");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    dialog->SetSizer(sizer);
    auto* panel = new ProbeTreePanel(dialog, wxID_ANY);
    sizer->Add(panel, 1, wxEXPAND);
    sizer->SetSizeHints(dialog);
    // Taken after SetSizeHints, which sets the dialog's minimum from its sizer, so growth below
    // comes from the new page.
    wxSize before = dialog->GetMinSize();

    panel->RemovePage();
    panel->SetPage(new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxSize(500, 500)));
    wxSize first = dialog->GetMinSize();
    EXPECT_GT(first.GetWidth(), before.GetWidth());
    EXPECT_GT(first.GetHeight(), before.GetHeight());

    panel->RemovePage();
    // The second call finds no page and must do nothing.
    panel->RemovePage();
    // Larger than the 500 x 500 page on purpose: a second fit would raise the minimum size and be
    // noticed.
    panel->SetPage(new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxSize(900, 900)));
    EXPECT_EQ(dialog->GetMinSize(), first) << "a later page must not resize the parent";

    wxTreeCtrl* tree = panel->GetTree();
    wxTreeItemId root = tree->AddRoot("root");
    wxTreeItemId item = tree->AppendItem(root, "Acquisition");
    // Handed to the tree itself, so it has to travel up to the panel to reach the override.
    wxTreeEvent event(wxEVT_TREE_SEL_CHANGED, tree, item);
    tree->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(panel->changes, 1);
    dialog->Destroy();
    Pump();
}

} // namespace
