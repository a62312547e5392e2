// The tree of windows: items, expansion, caption clicks, painting and the layout's road
// to the child windows and the scroll range.
#include "wxtreemulti/TreeMultiCtrl.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

// Keeps a tree of captions and child windows in step with what is on screen. m_roots owns the
// items and m_items finds them by id, so both must change together. Each change to the items or
// their expansion ends in Relayout, which flattens the tree, has LayOut place it, stores the
// unscrolled rectangles and moves, shows or hides the windows. Painting, click tests and
// GetCaptionRect read those stored rectangles and convert between scrolled and unscrolled
// coordinates.
wxIMPLEMENT_DYNAMIC_CLASS(wxTreeMultiCtrl, wxScrolledWindow);

namespace {

constexpr int kScrollStep = 10;
// The square before a caption that shows whether its node is expanded.
constexpr int kMarkerSize = 9;
constexpr int kCaptionPadding = 3;

} // namespace

wxTreeMultiCtrl::wxTreeMultiCtrl(
    wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style, const wxString& name)
{
    Create(parent, id, pos, size, style, name);
}

// Has to succeed before items are added, because Relayout measures captions and sets sizes on the
// real window. The constructor with arguments calls it; after the default constructor the caller
// does.
bool wxTreeMultiCtrl::Create(
    wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style, const wxString& name)
{
    if (!wxScrolledWindow::Create(parent, id, pos, size, style | wxHSCROLL | wxVSCROLL, name))
        return false;
    // One scroll unit is 10 pixels both ways, so Scroll(0, 10) moves the view by 100 pixels.
    SetScrollRate(kScrollStep, kScrollStep);
    Bind(wxEVT_PAINT, &wxTreeMultiCtrl::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &wxTreeMultiCtrl::OnLeftDown, this);
    Relayout();
    return true;
}

wxTreeMultiCtrl::~wxTreeMultiCtrl()
{
    // The windows are our children: the toolkit destroys them after this.
    m_items.clear();
    m_roots.clear();
}

// Ids start at 1 in every control, so the owner is compared first: without that, another tree's
// handle with id 1 would find our first item. A deleted item's id is missing from the map, as ids
// are not used twice.
wxTreeMultiCtrl::Item* wxTreeMultiCtrl::Find(const wxTreeMultiItem& item) const
{
    if (item.m_owner != this)
        return nullptr;
    const auto found = m_items.find(item.m_id);
    return found == m_items.end() ? nullptr : found->second;
}

// The shared gate of the calls that need a node. A refusal raises one assertion, prefixed with the
// caller's name, and returns null, so callers must test the result before they touch the item.
wxTreeMultiCtrl::Item* wxTreeMultiCtrl::FindNode(const wxTreeMultiItem& item, const char* caller) const
{
    Item* found = Find(item);
    wxCHECK_MSG(found != nullptr, nullptr, wxString(caller) + ": the item is not one of this tree");
    wxCHECK_MSG(found->node, nullptr, wxString(caller) + ": the item is a window, not a node");
    return found;
}

wxTreeMultiItem wxTreeMultiCtrl::AddRoot(const wxString& caption, const wxString& name)
{
    auto item = std::make_unique<Item>();
    item->id = m_nextId++;
    item->node = true;
    item->caption = caption;
    item->name = name;
    m_items[item->id] = item.get();
    // Taken before the move below, which leaves the local pointer null. The raw pointer in m_items
    // stays good, since moving a unique_ptr does not move the Item.
    const wxTreeMultiItem handle(this, item->id);
    m_roots.push_back(std::move(item));
    Relayout();
    return handle;
}

wxTreeMultiItem wxTreeMultiCtrl::AppendWindow(
    const wxTreeMultiItem& parent, wxWindow* window, const wxString& name)
{
    // Every check comes before an id is taken or an item made, so a refusal leaves the tree as it
    // was.
    Item* node = FindNode(parent, "wxTreeMultiCtrl::AppendWindow");
    if (node == nullptr)
        return wxTreeMultiItem();
    wxCHECK_MSG(window != nullptr, wxTreeMultiItem(), "wxTreeMultiCtrl::AppendWindow: no window");
    wxCHECK_MSG(window->GetParent() == this, wxTreeMultiItem(),
        "wxTreeMultiCtrl::AppendWindow: the window is not a child of the tree");
    // Nodes hold a null window and cannot match here, as the window is known not to be null by
    // now.
    for (const auto& [id, other] : m_items)
        wxCHECK_MSG(other->window != window, wxTreeMultiItem(),
            "wxTreeMultiCtrl::AppendWindow: the window is in the tree already");
    auto item = std::make_unique<Item>();
    item->id = m_nextId++;
    item->parent = node;
    item->window = window;
    item->name = name;
    const wxSize size = window->GetSize();
    // A window without a real size yet, say 120 by 0, gets its best size instead. The size is read
    // this once, and Relayout gives it back to the window whenever it is shown.
    item->windowSize = size.x > 0 && size.y > 0 ? size : window->GetBestSize();
    m_items[item->id] = item.get();
    const wxTreeMultiItem handle(this, item->id);
    node->children.push_back(std::move(item));
    Relayout();
    return handle;
}

void wxTreeMultiCtrl::DeleteAllItems()
{
    // The windows go first, while the items that point to them still exist. m_nextId is not reset,
    // so old handles stay refused after new items are added.
    for (const auto& [id, item] : m_items)
        if (item->window != nullptr)
            item->window->Destroy();
    m_items.clear();
    m_roots.clear();
    Scroll(0, 0);
    Relayout();
}

// Changes the flags without a layout, so that callers can run Relayout once after a whole batch.
// Without recursive, nodes further down keep their own state and show it again when this one is
// expanded.
void wxTreeMultiCtrl::SetExpanded(Item& item, bool expanded, bool recursive)
{
    item.expanded = expanded;
    if (recursive)
        for (const auto& child : item.children)
            if (child->node)
                SetExpanded(*child, expanded, true);
}

void wxTreeMultiCtrl::CollapseNodes(bool recursive)
{
    for (const auto& root : m_roots)
        SetExpanded(*root, false, recursive);
    Relayout();
}

void wxTreeMultiCtrl::Expand(const wxTreeMultiItem& item, bool recursive)
{
    if (Item* node = FindNode(item, "wxTreeMultiCtrl::Expand"); node != nullptr) {
        SetExpanded(*node, true, recursive);
        Relayout();
    }
}

void wxTreeMultiCtrl::Collapse(const wxTreeMultiItem& item, bool recursive)
{
    if (Item* node = FindNode(item, "wxTreeMultiCtrl::Collapse"); node != nullptr) {
        SetExpanded(*node, false, recursive);
        Relayout();
    }
}

// Tells the node's own flag, not whether the node can be seen: a node below a collapsed one may
// still answer true.
bool wxTreeMultiCtrl::IsExpanded(const wxTreeMultiItem& item) const
{
    const Item* node = FindNode(item, "wxTreeMultiCtrl::IsExpanded");
    return node != nullptr && node->expanded;
}

wxRect wxTreeMultiCtrl::GetCaptionRect(const wxTreeMultiItem& item) const
{
    const Item* node = FindNode(item, "wxTreeMultiCtrl::GetCaptionRect");
    if (node == nullptr || !node->shown)
        return wxRect();
    // The stored rectangle ignores scrolling. With the view 100 pixels down, a caption stored at y
    // 300 is reported at y 200.
    const wxPoint at = CalcScrolledPosition(wxPoint(node->rect.x, node->rect.y));
    return wxRect(at.x, at.y, node->rect.width, node->rect.height);
}

// Puts a parent right before everything below it. LayOut depends on this order, as it hides the
// run of deeper items that follows a collapsed node.
void wxTreeMultiCtrl::Flatten(Item& item, int depth, std::vector<std::pair<Item*, int>>& order) const
{
    order.emplace_back(&item, depth);
    for (const auto& child : item.children)
        Flatten(*child, depth + 1, order);
}

// Room for the marker, the text and the padding that OnPaint uses; the two must change together. A
// text of 60 by 15 gives 9 + 6 + 60 = 75 wide and 15 + 6 = 21 high.
wxSize wxTreeMultiCtrl::CaptionSize(const wxString& caption) const
{
    const wxSize text = GetTextExtent(caption);
    return wxSize(
        kMarkerSize + 2 * kCaptionPadding + text.x, std::max(kMarkerSize, text.y) + 2 * kCaptionPadding);
}

void wxTreeMultiCtrl::Relayout()
{
    // The index is shared: order[i], items[i] and the layout's rects[i] and shown[i] all speak of
    // the same item.
    std::vector<std::pair<Item*, int>> order;
    for (const auto& root : m_roots)
        Flatten(*root, 0, order);
    std::vector<wxtreemulti::LayoutItem> items;
    items.reserve(order.size());
    for (const auto& [item, depth] : order) {
        const wxSize size = item->node ? CaptionSize(item->caption) : item->windowSize;
        items.push_back({ depth, item->node, item->expanded, { size.x, size.y } });
    }
    const wxtreemulti::LayoutResult layout = wxtreemulti::LayOut(items, wxtreemulti::LayoutMetrics());
    // The virtual size first: the scrolled positions below depend on where the view can be.
    SetVirtualSize(layout.virtualSize.width, layout.virtualSize.height);
    for (size_t i = 0; i < order.size(); ++i) {
        Item& item = *order[i].first;
        item.rect = layout.rects[i];
        item.shown = layout.shown[i];
        if (item.window == nullptr)
            continue;
        // Shown before it is placed: the toolkit places only visible widgets.
        item.window->Show(item.shown);
        if (item.shown) {
            // Child windows are placed in client coordinates, so the scroll offset has to be
            // applied here. A hidden window is not moved; it gets its place when it is next shown.
            const wxPoint at = CalcScrolledPosition(wxPoint(item.rect.x, item.rect.y));
            item.window->SetSize(at.x, at.y, item.rect.width, item.rect.height);
        }
    }
    // Captions are painted by OnPaint and are not windows, so they move on screen only with a
    // repaint.
    Refresh();
}

void wxTreeMultiCtrl::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // Shifts the drawing origin by the scroll offset, which lets the code below use the unscrolled
    // rectangles as they are.
    DoPrepareDC(dc);
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    for (const auto& [id, item] : m_items) {
        if (!item->node || !item->shown)
            continue;
        const int x = item->rect.x + kCaptionPadding;
        // For a caption at y 4 and 21 high, middle is 14 and the square's top is 10, so its nine
        // rows, 10 to 18, lie evenly around the middle.
        const int middle = item->rect.y + item->rect.height / 2;
        const int top = middle - kMarkerSize / 2;
        dc.DrawRectangle(x, top, kMarkerSize, kMarkerSize);
        dc.DrawLine(x + 2, middle, x + kMarkerSize - 2, middle);
        // The upright stroke turns the minus of an expanded node into the plus of a collapsed one.
        if (!item->expanded)
            dc.DrawLine(x + kMarkerSize / 2, top + 2, x + kMarkerSize / 2, top + kMarkerSize - 2);
        const wxSize text = dc.GetTextExtent(item->caption);
        dc.DrawText(item->caption, x + kMarkerSize + kCaptionPadding, middle - text.y / 2);
    }
}

void wxTreeMultiCtrl::OnLeftDown(wxMouseEvent& event)
{
    // The mouse position is in client coordinates and the stored rectangles are not, so the point
    // is converted once, before the search.
    const wxPoint at = CalcUnscrolledPosition(event.GetPosition());
    for (const auto& [id, item] : m_items) {
        if (!item->node || !item->shown)
            continue;
        const wxRect rect(item->rect.x, item->rect.y, item->rect.width, item->rect.height);
        // The whole caption reacts, text and padding included, not just the marker. Captions are
        // stacked without overlap, so the first hit is the sole one and the search can stop.
        if (rect.Contains(at)) {
            item->expanded = !item->expanded;
            Relayout();
            return;
        }
    }
    // A click that hits no caption is passed on, so the toolkit's default handling still sees it.
    event.Skip();
}
