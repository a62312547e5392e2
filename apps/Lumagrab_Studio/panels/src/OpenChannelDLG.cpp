// The recent-sources dialog.
#include "panels/OpenChannelDLG.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "model/UserSettings.h"
#include "panels/UserPrompts.h"
#include "shell_services/BitmapRegistry.h"
#include "widgets/AppMessages.h"
#include "widgets/dkrCHMHelpController.h"

namespace {

// Lists the recently used sources as icons and lets the user open, rename or delete one. The rows
// are filled from UserSettings in entry order, so a row's index is also its entry number there,
// and the handlers rely on that. m_selected carries that index from the context menu to the delete
// and rename commands. Opening only closes the dialog with wxID_OK, leaving the chosen index in
// m_selected.
constexpr const char* kHelpTopic = "30137.htm";

} // namespace

// The result indexes the image list that SetupImages fills: an absent group gives 3,
// "cameramosaicerror", and a present single source gives 0.
int RecentSourceImage(bool isGroup, bool boardPresent)
{
    if (boardPresent)
        return isGroup ? 2 : 0;
    return isGroup ? 3 : 1;
}

// An empty result means the source may be opened. Being already open is tested first, so that
// message wins even when the board is also absent.
std::string RecentSourceRefusal(bool isGroup, bool boardPresent, bool opened)
{
    if (opened)
        return isGroup
            ? "One or more of these sources are opened.\nPlease, close all sources in the group before "
              "trying to reopen them."
            : "This source is already opened !";
    if (!boardPresent)
        return "The board corresponding to this source is not present in the computer !";
    return "";
}

OpenChannelDLG::OpenChannelDLG(wxWindow* parent, wxWindowID id, const wxString& title,
    const wxPoint& position, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, title, position, size, style, "dialog");
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();
    SetupImages();
    const wxIcon& icon = BitmapRegistry::GetIcon("ApplicationIcon");
    if (icon.IsOk())
        SetIcon(icon);
    m_selected = 0;
    SetHelpAccelerator(this, wxID_HELP);
    dkrCHMHelpController::Get()->AutoNavigate(kHelpTopic);

    // Double-click or Enter on a row takes the same path as the Open button.
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
        wxCommandEvent open(wxEVT_BUTTON, wxID_OK);
        OnOpen(open);
    });
    Bind(wxEVT_BUTTON, &OpenChannelDLG::OnOpen, this, wxID_OK);
    Bind(wxEVT_MENU, &OpenChannelDLG::OnOpen, this, kOpenCommand);
    Bind(wxEVT_MENU, &OpenChannelDLG::OnDelete, this, kDeleteCommand);
    Bind(wxEVT_MENU, &OpenChannelDLG::OnRename, this, kRenameCommand);
    Bind(wxEVT_BUTTON, &OpenChannelDLG::OnHelp, this, wxID_HELP);
    Bind(wxEVT_MENU, &OpenChannelDLG::OnHelp, this, wxID_HELP);
    Bind(wxEVT_CONTEXT_MENU, &OpenChannelDLG::OnContextMenu, this);
}

void OpenChannelDLG::CreateControls()
{
    auto* main = new wxBoxSizer(wxVERTICAL);
    SetSizer(main);
    m_list = new wxListView(this, kListId, wxDefaultPosition, wxSize(600, 300), wxLC_ICON | wxLC_SINGLE_SEL,
        wxDefaultValidator, "listCtrl");
    main->Add(m_list, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    main->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    buttons->Add(5, 5, 0, wxALL, 5);
    auto* open = new wxButton(this, wxID_OK, "Open");
    open->SetDefault();
    buttons->Add(open, 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_HELP, "Help"), 0, wxALL, 5);
}

void OpenChannelDLG::SetupImages()
{
    const char* const names[] = { "camera32x32", "cameraerror", "cameramosaic", "cameramosaicerror" };
    const wxBitmap& first = BitmapRegistry::GetBitmap(names[0]);
    // An image list holds a single size, taken from the first bitmap, with 32 by 32 as the
    // fallback.
    const wxSize size = first.IsOk() ? first.GetSize() : wxSize(32, 32);
    m_images.Create(size.GetWidth(), size.GetHeight(), true, 4);
    for (const char* name : names) {
        const wxBitmap& bitmap = BitmapRegistry::GetBitmap(name);
        // A missing or wrongly sized bitmap is replaced by a blank one, so that the later images
        // keep the indices RecentSourceImage returns.
        m_images.Add(bitmap.IsOk() && bitmap.GetSize() == size ? bitmap : wxBitmap(size));
    }
    // SetImageList does not take ownership, so the list is a member and must live as long as the
    // control shows it.
    m_list->SetImageList(&m_images, wxIMAGE_LIST_NORMAL);
    FillList();
}

void OpenChannelDLG::FillList()
{
    m_list->DeleteAllItems();
    UserSettings* settings = UserSettings::GetInstance();
    std::string name;
    bool group = false, present = false, opened = false;
    // GetSourceSummary returning false marks the end of the entries.
    for (int32_t entry = 0; settings->GetSourceSummary(entry, name, group, present, opened); ++entry)
        m_list->InsertItem(entry, wxString::FromUTF8(name), RecentSourceImage(group, present));
    if (m_list->GetItemCount() > 0)
        m_list->Select(0);
}

void OpenChannelDLG::OnOpen(wxCommandEvent&)
{
    OpenSelected();
}

// The selection is read afresh, and the dialog closes only if the source is not refused. Otherwise
// the reason is shown and the dialog stays open for another choice.
void OpenChannelDLG::OpenSelected()
{
    m_selected = static_cast<int>(m_list->GetFirstSelected());
    if (m_selected == -1)
        return;
    std::string name;
    bool group = false, present = false, opened = false;
    if (!UserSettings::GetInstance()->GetSourceSummary(m_selected, name, group, present, opened))
        return;
    const std::string refusal = RecentSourceRefusal(group, present, opened);
    if (refusal.empty()) {
        EndModal(wxID_OK);
        return;
    }
    ShowAppMessage(this, refusal, wxOK | wxICON_WARNING | wxCENTRE);
}

void OpenChannelDLG::OnContextMenu(wxContextMenuEvent&)
{
    m_selected = static_cast<int>(m_list->GetFirstSelected());
    if (m_selected == -1)
        return;
    std::string name;
    bool group = false, present = false, opened = false;
    // A source that is open gets no menu, which keeps rename and delete away from it.
    if (!UserSettings::GetInstance()->GetSourceSummary(m_selected, name, group, present, opened) || opened)
        return;
    wxMenu menu;
    menu.Append(kOpenCommand, "&Open");
    menu.AppendSeparator();
    menu.Append(kDeleteCommand, "&Delete");
    menu.Append(kRenameCommand, "&Rename");
    wxPoint at;
    m_list->GetItemPosition(m_selected, at);
    // The item position is relative to the list, but the menu is placed relative to the dialog, so
    // it is converted through screen coordinates.
    at = ScreenToClient(m_list->ClientToScreen(at)) + wxPoint(40, 40);
    GetUserPrompts().ShowPopupMenu(*this, menu, at);
}

void OpenChannelDLG::OnDelete(wxCommandEvent&)
{
    if (m_selected < 0)
        return;
    // The row goes only if the settings removed their entry, so rows and entries keep matching.
    if (UserSettings::GetInstance()->RemoveSource(m_selected))
        m_list->DeleteItem(m_selected);
}

void OpenChannelDLG::OnRename(wxCommandEvent&)
{
    if (m_selected < 0 || m_selected >= m_list->GetItemCount())
        return;
    const wxString name
        = GetUserPrompts().AskText(this, "New source name", kAppCaption, m_list->GetItemText(m_selected));
    // An empty answer leaves the name unchanged.
    if (name.empty())
        return;
    // The row shows what the settings hold: a refused rename leaves both as they were.
    if (UserSettings::GetInstance()->RenameSource(m_selected, name.utf8_string()))
        m_list->SetItemText(m_selected, name);
}

void OpenChannelDLG::OnHelp(wxCommandEvent&)
{
    dkrCHMHelpController::Get()->DisplayTopic(kHelpTopic);
}
