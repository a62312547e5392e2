// A scrolled tree whose nodes carry captions and hold windows, over wxWidgets: the calls
// our dialogs make of the tree-of-windows kit, under its names.
#pragma once

#include "wxtreemulti/TreeMultiLayout.h"

#include <wx/scrolwin.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

class wxTreeMultiCtrl;

// A handle on one item of a wxTreeMultiCtrl. A default handle, or one whose item has
// gone (DeleteAllItems), is not ok; the control refuses it.
class wxTreeMultiItem {
public:
    wxTreeMultiItem() = default;
    bool IsOk() const { return m_id != 0; }
    bool operator==(const wxTreeMultiItem&) const = default;

private:
    friend class wxTreeMultiCtrl;
    wxTreeMultiItem(const wxTreeMultiCtrl* owner, unsigned long id)
        : m_owner(owner)
        , m_id(id)
    {
    }
    const wxTreeMultiCtrl* m_owner = nullptr;
    unsigned long m_id = 0; // never reused by its control
};

// Nodes are made expanded. A click on a node's caption expands or collapses it. The
// windows of a collapsed node (and of the nodes below it) are hidden; the virtual size,
// and so the scroll range, follow every change. Window items must be children of the
// control, which destroys them with DeleteAllItems. GUI thread only.
//
// Refusals (a toolkit assertion, and no change): a handle that is not ok or not of this
// control, a window item where a node is needed, a null window or one that is not a
// child of the control, a window added twice.
class wxTreeMultiCtrl : public wxScrolledWindow {
public:
    wxTreeMultiCtrl() = default;
    wxTreeMultiCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "wxTreeMultiCtrl");
    bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "wxTreeMultiCtrl");
    ~wxTreeMultiCtrl() override;

    // A top-level node with the caption; appended after the others.
    wxTreeMultiItem AddRoot(const wxString& caption, const wxString& name = wxEmptyString);
    // The window as the last item of the node.
    wxTreeMultiItem AppendWindow(
        const wxTreeMultiItem& parent, wxWindow* window, const wxString& name = wxEmptyString);
    // Forgets every item and destroys the windows they held.
    void DeleteAllItems();
    // Collapses every top-level node, and every node below them when recursive.
    void CollapseNodes(bool recursive = false);
    void Expand(const wxTreeMultiItem& item, bool recursive);
    void Collapse(const wxTreeMultiItem& item, bool recursive);
    // False for a refused handle.
    bool IsExpanded(const wxTreeMultiItem& item) const;

    // Where a node's caption is, in the control's client coordinates (scrolled); empty
    // while the caption is hidden or for a refused handle.
    wxRect GetCaptionRect(const wxTreeMultiItem& item) const;
    size_t GetItemCount() const { return m_items.size(); }

private:
    struct Item {
        unsigned long id = 0;
        Item* parent = nullptr;
        bool node = false;
        wxString caption;
        wxString name;
        wxWindow* window = nullptr;
        wxSize windowSize;
        bool expanded = true;
        std::vector<std::unique_ptr<Item>> children;
        wxtreemulti::Rect rect; // unscrolled; set by the layout
        bool shown = false;
    };

    Item* Find(const wxTreeMultiItem& item) const;
    Item* FindNode(const wxTreeMultiItem& item, const char* caller) const;
    void SetExpanded(Item& item, bool expanded, bool recursive);
    // The item and those below it, depth first, each with its depth.
    void Flatten(Item& item, int depth, std::vector<std::pair<Item*, int>>& order) const;
    void Relayout();
    wxSize CaptionSize(const wxString& caption) const;
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);

    std::vector<std::unique_ptr<Item>> m_roots;
    std::map<unsigned long, Item*> m_items;
    unsigned long m_nextId = 1;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(wxTreeMultiCtrl);
};
