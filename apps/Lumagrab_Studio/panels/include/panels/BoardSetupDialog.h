// The "Board Information" window: the boards, their information and renaming.
#pragma once

#include "model/Parameter.h"

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AutoSizeListView;
class ParameterGridPanel;

// A modeless singleton owned by the main frame: a list of the catalogue's boards with
// their names and types, and a grid with the information parameters of the selected
// board. Renaming a row writes the board's new name to the driver. GUI thread only.
class BoardSetupDialog : public wxDialog {
public:
    // Creates the dialog on the first call (a null parent then throws the studio
    // exception); later calls return it whatever parent they give.
    static BoardSetupDialog* GetInstance(wxWindow* parent);
    // Asks the window to close and forgets it; the window goes with its parent.
    static void DestroyInstance();
    // (IsShown of the shell: the window's own IsShown takes that name.)
    static bool IsInstanceShown();

    // Why a typed name is refused, or "" when it may go to the driver.
    static std::string CheckBoardName(const wxString& name);

    AutoSizeListView* GetBoardList() const { return m_boardList; }
    ParameterGridPanel* GetInfoGrid() const { return m_infoGrid; }
    const std::vector<Parameter>& GetInfoParameters() const { return m_infoParameters; }

    static constexpr int DialogId = 10000;
    static constexpr int BoardListId = 10001;
    static constexpr int InfoGridId = 10002;
    static constexpr int RenameCommand = 6030;
    static constexpr size_t MaxNameLength = 16;
    static constexpr const char* NameMessage = "The name of a board is limited to 16 ASCII characters.";

    void OnItemSelected(wxListEvent& event);
    void OnEndLabelEdit(wxListEvent& event);
    void OnItemRightClick(wxListEvent& event);
    void OnRename(wxCommandEvent& event);

private:
    explicit BoardSetupDialog(wxWindow* parent);
    void CreateControls();
    void FillList();

    wxBoxSizer* m_mainSizer = nullptr;
    AutoSizeListView* m_boardList = nullptr;
    wxStaticBoxSizer* m_infoSizer = nullptr;
    ParameterGridPanel* m_infoGrid = nullptr;
    std::vector<uint32_t> m_excludedIds;
    std::vector<Parameter> m_infoParameters;
    std::unique_ptr<wxMenu> m_contextMenu;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(BoardSetupDialog);
    wxDECLARE_EVENT_TABLE();

public:
    // For the toolkit's creation by name only.
    BoardSetupDialog() = default;
};
