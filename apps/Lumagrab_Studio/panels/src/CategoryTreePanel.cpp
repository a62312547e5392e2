// The category tree and its form or list page.
#include "panels/CategoryTreePanel.h"

#include "model/IFGSource.h"
#include "model/ParameterEnumerator.h"
#include "model/ProjectSource.h"
#include "panels/ParameterGridPanel.h"
#include "panels/ParameterListPanel.h"

#include "shell_services/AppFlags.h"
#include "widgets/dkrCHMHelpController.h"

#include <wx/wupdlock.h>

// Shows a source's parameter categories in a tree and the parameters of the selected one beside
// it, as a list in the expert view or as a form otherwise. BuildTree refills the tree and selects
// a category; OnTreeSelChanged then swaps the page. At most one of m_form and m_list is set, and
// that page works on m_records, which the panel owns. An old page is therefore detached from the
// source's listeners, committed and removed before the records are replaced. The view mode and the
// last category are static, so panels share them.
bool CategoryTreePanel::expertView = false;
// If no category has this identifier, BuildTree falls back to the first one.
int32_t CategoryTreePanel::rememberedCategory = 0;

namespace {

class CategoryData : public wxTreeItemData {
public:
    explicit CategoryData(int32_t id)
        : categoryId(id)
    {
    }
    int32_t categoryId;
};

// Restores a flag when the scope ends, also by an exception.
class FlagSetter {
public:
    // Remembers the earlier value rather than assuming false, so nested use on the same flag
    // restores correctly.
    explicit FlagSetter(bool& flag)
        : m_flag(flag)
        , m_old(flag)
    {
        m_flag = true;
    }
    ~FlagSetter() { m_flag = m_old; }
    FlagSetter(const FlagSetter&) = delete;
    FlagSetter& operator=(const FlagSetter&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

} // namespace

CategoryTreePanel::CategoryTreePanel(wxWindow* parent, ProjectSource* pagePersistence)
    : TreeControlPanelBase(parent, wxID_ANY, wxDefaultPosition, wxSize(400, 300), wxTAB_TRAVERSAL)
    , m_pagePersistence(pagePersistence)
{
}

CategoryTreePanel::~CategoryTreePanel()
{
    // The pages are child windows, destroyed after this body: they must not be told more.
    DetachPages();
    m_form = nullptr;
    m_list = nullptr;
}

// Gives the current page as its common base, or null when no page is shown.
ParameterView* CategoryTreePanel::PageView() const
{
    if (m_form != nullptr)
        return m_form;
    return m_list;
}

void CategoryTreePanel::SetSource(IFGSource* source, ProjectSource* sourcePersistence)
{
    m_source = source;
    m_sourcePersistence = sourcePersistence;
    BuildTree();
}

// The mode changes for all panels, but only this one is rebuilt at once.
void CategoryTreePanel::ToggleView()
{
    expertView = !expertView;
    BuildTree();
}

void CategoryTreePanel::BuildTree()
{
    // Declared outside the block because the selection has to happen after m_rebuilding is
    // restored; OnTreeSelChanged would ignore it otherwise.
    wxTreeItemId select;
    {
        FlagSetter rebuilding(m_rebuilding);
        m_tree->Hide();
        m_tree->DeleteAllItems();
        // DetachPages comes first, since RemovePage clears the pointers it needs. With no source,
        // the function then returns and the tree stays hidden.
        DetachPages();
        RemovePage();
        if (m_source == nullptr)
            return;
        LumagrabObjectRef* ref = &m_source->GetChannelRef();
        const std::vector<ParameterList> categories = expertView
            ? ParameterEnumerator().BuildCategories(ref, true, gShowPrivateParameters)
            : ParameterEnumerator().BuildCategories(ref, false, false);
        const wxTreeItemId root = m_tree->AddRoot("Categories");
        // With categories 3, 5 and 7 and 5 remembered, select goes from 3 to 5 and stays there.
        // With 9 remembered it stays at 3.
        for (const ParameterList& category : categories) {
            const wxTreeItemId item = m_tree->AppendItem(
                root, wxString::FromUTF8(category.name), -1, -1, new CategoryData(category.categoryId));
            // Identifiers are unique: only the remembered one replaces the first.
            if (!select.IsOk() || category.categoryId == rememberedCategory)
                select = item;
        }
    }
    m_tree->Show();
    Layout();
    if (select.IsOk()) {
        // Selecting an item that is already selected may send no event, so the handler is called
        // directly to make sure a page appears.
        if (m_tree->GetSelection() == select) {
            wxTreeEvent event(wxEVT_TREE_SEL_CHANGED, m_tree, select);
            OnTreeSelChanged(event);
        } else {
            m_tree->SelectItem(select);
        }
    }
}

void CategoryTreePanel::OnTreeSelChanged(wxTreeEvent& event)
{
    if (m_rebuilding || m_source == nullptr)
        return;
    const wxTreeItemId item = event.GetItem();
    if (!item.IsOk())
        return;
    auto* data = dynamic_cast<CategoryData*>(m_tree->GetItemData(item));
    // The root item has no data and so shows no page.
    if (data == nullptr)
        return;
    wxWindowUpdateLocker frozen(this);
    // The old page points to m_records, so it has to commit and go before they are filled again
    // below.
    DetachPages();
    RemovePage();
    ShowCategoryHelp((m_tree->GetItemText(item) + " Category").utf8_string(), false);
    rememberedCategory = data->categoryId;
    LumagrabObjectRef* ref = &m_source->GetChannelRef();
    m_records = expertView
        ? ParameterEnumerator().EnumerateCategory(ref, data->categoryId, {}, true, gShowPrivateParameters)
        : ParameterEnumerator().EnumerateCategory(ref, data->categoryId, {}, false, false);
    wxWindow* page = nullptr;
    if (expertView) {
        m_list = new ParameterListPanel(
            this, data->categoryId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        m_list->AttachList(m_pagePersistence, &m_records);
        page = m_list;
    } else {
        m_form = new ParameterFormPanel(
            this, data->categoryId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        m_form->Attach(m_pagePersistence, &m_records, false);
        page = m_form;
    }
    // The page edits through m_pagePersistence but listens to m_sourcePersistence; DetachPages
    // undoes this registration.
    if (m_sourcePersistence != nullptr)
        m_sourcePersistence->listeners.AddListener(PageView());
    SetPage(page);
    if (m_list != nullptr)
        m_list->AutoSizeColumns();
}

// A keyword takes precedence, and showPage matters only without one.
void CategoryTreePanel::ShowCategoryHelp(const std::string& keyword, bool showPage)
{
    dkrCHMHelpController* help = dkrCHMHelpController::Get();
    if (!keyword.empty())
        help->AutoNavigate(wxString::FromUTF8(keyword));
    else if (showPage)
        help->DisplayTopic("25693.htm");
    else
        help->AutoNavigate("25693.htm");
}

// Must run before RemovePage, which sets both pointers to null. Does nothing while the application
// is closing.
void CategoryTreePanel::DetachPages()
{
    if (gAppClosing || m_sourcePersistence == nullptr)
        return;
    if (m_form != nullptr)
        m_sourcePersistence->listeners.RemoveListener(m_form);
    if (m_list != nullptr)
        m_sourcePersistence->listeners.RemoveListener(m_list);
}

void CategoryTreePanel::RemovePage()
{
    // Commits pending edits while the page and its records still exist.
    if (m_form != nullptr)
        m_form->CommitAll();
    if (m_list != nullptr)
        m_list->CommitAll();
    m_form = nullptr;
    m_list = nullptr;
    TreeControlPanelBase::RemovePage();
}
