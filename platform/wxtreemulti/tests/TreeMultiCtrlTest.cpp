// The tree of windows in a real window: collapsing hides windows, a caption click
// toggles, DeleteAllItems destroys the windows, the scroll range follows the content,
// and what the control refuses.
#include "wxtreemulti/TreeMultiCtrl.h"

#include "gdi/TestWxWindow.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <string>
#include <vector>

namespace {

// Runs the control inside a real frame and checks what a user or caller would notice: visibility,
// positions, scroll range, window lifetime and refusals. The fixture builds a fresh frame and tree
// for each test, and clicks are sent as events straight to the tree. Probe windows add to the
// fixture's destroyed counter when they die. AssertRecorder turns toolkit assertions into messages
// that can be counted, so it must exist before the call that is expected to be refused.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new gdi::testing::WxTestEnvironment);

// Collects the toolkit's assertions while it lives, in place of the default handler.
class AssertRecorder {
public:
    // Starts with an empty list, because the messages are static and would otherwise carry over
    // from an earlier recorder. The previous handler is kept for the destructor to put back.
    AssertRecorder() { s_messages.clear(), m_previous = wxSetAssertHandler(&AssertRecorder::Record); }
    ~AssertRecorder() { wxSetAssertHandler(m_previous); }
    AssertRecorder(const AssertRecorder&) = delete;
    AssertRecorder& operator=(const AssertRecorder&) = delete;
    // The messages so far, emptied.
    std::vector<std::string> Take() { return std::exchange(s_messages, {}); }

private:
    static void Record(const wxString&, int, const wxString&, const wxString&, const wxString& message)
    {
        s_messages.push_back(message.utf8_string());
    }
    // Static because the toolkit takes a plain function as its handler, with no object to hand it.
    // Two recorders alive at once would share this list.
    static inline std::vector<std::string> s_messages;
    wxAssertHandler_t m_previous = nullptr;
};

// Counts its own destruction.
class Probe : public wxPanel {
public:
    // The explicit size matters: AppendWindow takes a window's current size when both sides are
    // positive, so the tests know how high each item will be.
    Probe(wxWindow* parent, wxSize size, int* destroyed)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, size)
        , m_destroyed(destroyed)
    {
    }
    ~Probe() override { ++*m_destroyed; }

private:
    // Points at the fixture's counter, which has to outlive the probe.
    int* m_destroyed;
};

class TreeMultiCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "tree", wxPoint(0, 0), wxSize(400, 300));
        tree = new wxTreeMultiCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200), wxBORDER_SIMPLE);
        frame->Show();
    }
    void TearDown() override
    {
        frame->Destroy();
        // Destroying a frame is put off until idle time. This pass carries it out, so the probes
        // die while the counter they write to still exists.
        wxTheApp->ProcessIdle();
    }

    // Made as a child of the tree, since AppendWindow refuses others. The tree's window owns it
    // even when it is never appended.
    Probe* NewProbe(int height) { return new Probe(tree, wxSize(120, height), &destroyed); }

    // Whether the view can move down from the top; it is left at the top.
    bool CanScrollDown()
    {
        tree->Scroll(0, 0);
        // Asks for far more than the content has, and the toolkit stops at the end of the range.
        // The view start then stays 0 exactly when there is nothing to scroll.
        tree->Scroll(0, 1000);
        const int y = tree->GetViewStart().y;
        tree->Scroll(0, 0);
        return y > 0;
    }

    // Takes client coordinates, as a real mouse event does. The event is handled before the call
    // returns, so the result can be checked at once.
    void Click(const wxPoint& at)
    {
        wxMouseEvent click(wxEVT_LEFT_DOWN);
        click.SetPosition(at);
        click.SetEventObject(tree);
        tree->GetEventHandler()->ProcessEvent(click);
    }

    wxFrame* frame = nullptr;
    wxTreeMultiCtrl* tree = nullptr;
    int destroyed = 0;
};

TEST_F(TreeMultiCtrlTest, CollapsingHidesTheWindowsAndTheScrollRangeFollows)
{
    const wxTreeMultiItem a = tree->AddRoot("A connector");
    Probe* first = NewProbe(150);
    const wxTreeMultiItem b = tree->AddRoot("B connector");
    Probe* second = NewProbe(150);
    ASSERT_TRUE(tree->AppendWindow(a, first).IsOk());
    ASSERT_TRUE(tree->AppendWindow(b, second).IsOk());
    EXPECT_TRUE(tree->IsExpanded(a)) << "nodes are made expanded";
    EXPECT_TRUE(first->IsShown());
    EXPECT_TRUE(second->IsShown());
    // At least 150 pixels lower, so the second window begins below the last row of the first.
    EXPECT_GT(second->GetPosition().y, first->GetPosition().y + 150 - 1);
    EXPECT_GT(tree->GetVirtualSize().y, 300) << "two windows of 150 and two captions";
    EXPECT_TRUE(CanScrollDown()) << "more than the view";

    tree->CollapseNodes();
    EXPECT_FALSE(tree->IsExpanded(a));
    EXPECT_FALSE(tree->IsExpanded(b));
    EXPECT_FALSE(first->IsShown());
    EXPECT_FALSE(second->IsShown());
    EXPECT_FALSE(CanScrollDown()) << "two captions fit the view";

    tree->Expand(b, false);
    EXPECT_TRUE(second->IsShown());
    EXPECT_FALSE(first->IsShown());
    // Above it are the margin, two captions and two gaps. Had the hidden window kept its 150
    // pixels, the position would be past 100.
    EXPECT_LT(second->GetPosition().y, 100) << "the collapsed node above takes a caption's room only";
    tree->Collapse(b, false);
    EXPECT_FALSE(second->IsShown());
}

TEST_F(TreeMultiCtrlTest, ACaptionClickTogglesItsNodeOnly)
{
    const wxTreeMultiItem a = tree->AddRoot("A connector");
    Probe* first = NewProbe(40);
    tree->AppendWindow(a, first);
    const wxTreeMultiItem b = tree->AddRoot("B connector");
    tree->AppendWindow(b, NewProbe(40));
    const wxRect caption = tree->GetCaptionRect(a);
    ASSERT_FALSE(caption.IsEmpty());
    // Two pixels in is still the padding, before the marker that starts at three, so this also
    // shows that the whole caption takes clicks.
    Click(caption.GetPosition() + wxPoint(2, 2));
    EXPECT_FALSE(tree->IsExpanded(a));
    EXPECT_TRUE(tree->IsExpanded(b));
    EXPECT_FALSE(first->IsShown());
    // The old rectangle still serves: this is the first item, and its place does not depend on
    // whether it is expanded.
    Click(caption.GetPosition() + wxPoint(2, 2));
    EXPECT_TRUE(tree->IsExpanded(a));
    EXPECT_TRUE(first->IsShown());
    // A click beside every caption changes nothing.
    Click(wxPoint(caption.GetRight() + 100, caption.y + 2));
    EXPECT_TRUE(tree->IsExpanded(a));
    EXPECT_TRUE(tree->IsExpanded(b));
}

TEST_F(TreeMultiCtrlTest, ScrolledCaptionsAndWindowsStayWhereTheContentIs)
{
    std::vector<wxTreeMultiItem> nodes;
    std::vector<Probe*> probes;
    // Four windows of 100 make more than 400 pixels of content in a view of at most 200, which
    // leaves room for the scroll of 100 below.
    for (int i = 0; i < 4; ++i) {
        nodes.push_back(tree->AddRoot(wxString::Format("%d", i)));
        probes.push_back(NewProbe(100));
        tree->AppendWindow(nodes.back(), probes.back());
    }
    const wxRect before = tree->GetCaptionRect(nodes[3]);
    tree->Scroll(0, 10);
    wxTheApp->ProcessIdle();
    int dx = 0;
    int dy = 0;
    tree->GetScrollPixelsPerUnit(&dx, &dy);
    const wxRect after = tree->GetCaptionRect(nodes[3]);
    // GetCaptionRect reports client coordinates, so ten scroll units down move the caption up by
    // ten times the pixels per unit.
    EXPECT_EQ(after.y, before.y - 10 * dy);
    // A relayout while scrolled places windows in scrolled coordinates too.
    tree->Collapse(nodes[0], false);
    const wxRect caption = tree->GetCaptionRect(nodes[3]);
    // GetBottom is the caption's last row, so + 1 is the first row below it, and + 2 is the
    // default spacing of the layout.
    EXPECT_EQ(probes[3]->GetPosition().y, caption.GetBottom() + 1 + 2);
    // The click uses the scrolled position, so it hits only if the control converts it back to
    // content coordinates.
    Click(caption.GetPosition() + wxPoint(2, 2));
    EXPECT_FALSE(tree->IsExpanded(nodes[3]));
}

TEST_F(TreeMultiCtrlTest, DeleteAllItemsDestroysTheWindowsAndForgetsTheHandles)
{
    const wxTreeMultiItem a = tree->AddRoot("A connector");
    tree->AppendWindow(a, NewProbe(40));
    tree->AppendWindow(a, NewProbe(40));
    // The node and its two windows: both kinds count as items.
    EXPECT_EQ(tree->GetItemCount(), 3u);
    tree->DeleteAllItems();
    // Checked without an idle pass, because child windows, unlike the frame, are destroyed at
    // once.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(tree->GetItemCount(), 0u);
    EXPECT_FALSE(CanScrollDown());
    AssertRecorder asserts;
    EXPECT_FALSE(tree->IsExpanded(a)) << "a handle of a deleted item";
    EXPECT_EQ(asserts.Take().size(), 1u);
    // Windows that the control does not hold are not its to destroy.
    Probe* other = new Probe(frame, wxSize(10, 10), &destroyed);
    tree->DeleteAllItems();
    EXPECT_EQ(destroyed, 2);
    other->Destroy();
}

TEST_F(TreeMultiCtrlTest, RefusalsAssertAndChangeNothing)
{
    const wxTreeMultiItem a = tree->AddRoot("A connector");
    Probe* held = NewProbe(40);
    const wxTreeMultiItem window = tree->AppendWindow(a, held);
    wxTreeMultiCtrl* otherTree = new wxTreeMultiCtrl(frame);
    // This handle has id 1 in its own tree, the same as node a has in ours, so the owner alone
    // tells them apart.
    const wxTreeMultiItem foreign = otherTree->AddRoot("other");
    otherTree->AddRoot("other 2");
    Probe* outsider = new Probe(frame, wxSize(10, 10), &destroyed);
    AssertRecorder asserts;
    struct Case {
        const char* what;
        wxTreeMultiItem parent;
        wxWindow* window;
    };
    // Each row breaks a single rule. The rows with a bad parent bring a fresh child window, so
    // that nothing else can be the reason for the refusal.
    const Case cases[] = {
        { "a default handle", wxTreeMultiItem(), NewProbe(10) },
        { "a window item as parent", window, NewProbe(10) },
        { "another tree's node", foreign, NewProbe(10) },
        { "no window", a, nullptr },
        { "a window that is not the tree's child", a, outsider },
        { "a window held already", a, held },
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(tree->AppendWindow(c.parent, c.window).IsOk()) << c.what;
        // Exactly one: the call stops at the first failed check. Take also empties the list, so
        // each row starts from zero.
        EXPECT_EQ(asserts.Take().size(), 1u) << c.what;
    }
    // Node a and the held window; none of the refused rows left an item behind.
    EXPECT_EQ(tree->GetItemCount(), 2u);
    tree->Collapse(window, false);
    tree->Expand(wxTreeMultiItem(), false);
    EXPECT_FALSE(tree->IsExpanded(window));
    // One assertion for each of the three calls above, IsExpanded included, which answers false
    // for a window item.
    EXPECT_EQ(asserts.Take().size(), 3u);
    EXPECT_TRUE(held->IsShown()) << "the refused collapse hid nothing";
    // Collapsing a window item is not passed up to the node that holds it.
    EXPECT_TRUE(tree->IsExpanded(a));
}

} // namespace
