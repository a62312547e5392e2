// The recent-sources dialog: every source and source group of the user settings as a
// large icon, to open one again, or to delete or rename entries from a context menu.
#pragma once

#include <string>

#include <wx/dialog.h>
#include <wx/imaglist.h>

class wxListView;

// The picture of a recent source: 0 single, 1 single without its board, 2 group (mosaic),
// 3 group without its board.
int RecentSourceImage(bool isGroup, bool boardPresent);
// Why a recent source cannot be opened now; empty when it can.
std::string RecentSourceRefusal(bool isGroup, bool boardPresent, bool opened);

// Modal. The dialog never opens a source: ended with OK, the caller opens the chosen
// entry (GetChosenIndex). Delete and rename edit the user settings at once. GUI thread.
class OpenChannelDLG : public wxDialog {
public:
    static constexpr int kListId = 10001;
    // The context menu's commands.
    static constexpr int kOpenCommand = 6027;
    static constexpr int kDeleteCommand = 6028;
    static constexpr int kRenameCommand = 6029;

    OpenChannelDLG(wxWindow* parent, wxWindowID id, const wxString& title,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxDEFAULT_DIALOG_STYLE);

    // The entry the last open or menu action worked on (a row's index is its entry's in
    // the user settings); 0 at first, -1 when no row was selected.
    int GetChosenIndex() const { return m_selected; }
    wxListView* GetList() const { return m_list; }

    // Rows again from the user settings, row 0 selected.
    void FillList();
    void OnOpen(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnRename(wxCommandEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnHelp(wxCommandEvent& event);

private:
    void CreateControls();
    void SetupImages();
    void OpenSelected();

    wxListView* m_list = nullptr;
    wxImageList m_images;
    int m_selected = 0;
};
