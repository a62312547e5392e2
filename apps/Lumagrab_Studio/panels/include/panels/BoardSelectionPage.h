// The source setup wizard's last page: the boards that suit the source kind, the chosen
// board's topology (written to the board at once) and connector, and the mosaic option.
#pragma once

#include <cstdint>
#include <string>

#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/wizard.h>

class AutoSizeListView;
class BoardInfo;
class ChannelCreationWZ;
class ParameterComboBox;

// Finish is refused while no board suits the kind (the no-board row). A topology chosen
// here reaches the board even when the wizard is then cancelled.
class BoardSelectionPage : public wxWizardPage {
    wxDECLARE_CLASS(BoardSelectionPage);

public:
    enum { ID_LIST = 10020, ID_TOPOLOGY = 10021, ID_CONNECTOR = 10022, ID_MOSAIC = 10023 };

    explicit BoardSelectionPage(ChannelCreationWZ* wizard);

    wxWizardPage* GetPrev() const override { return m_previous; }
    wxWizardPage* GetNext() const override { return nullptr; }
    void SetPrev(wxWizardPage* previous) { m_previous = previous; }

    void InsertColumns();
    void AddBoardRow(const BoardInfo& board, int32_t row);
    void ShowNoBoard();
    // Binds the topology choice to the selected row's board, then the connectors.
    void BindTopology();
    void BindConnector();
    void UpdateMosaic();
    void ShowParameterHelp(const std::string& name);
    void ShowTopologyHelp();
    void ShowConnectorHelp();

    AutoSizeListView* GetList() const { return m_list; }
    ParameterComboBox* GetTopologyChoice() const { return m_topology; }
    ParameterComboBox* GetConnectorChoice() const { return m_connector; }
    wxStaticText* GetTopologyLabel() const { return m_topologyLabel; }
    wxCheckBox* GetMosaic() const { return m_mosaic; }
    bool HasNoBoard() const { return m_noBoard; }

private:
    void OnBoardList(wxListEvent& event);
    void OnTopology(wxCommandEvent& event);
    void OnConnector(wxCommandEvent& event);
    void OnMosaic(wxCommandEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnPageChanged(wxWizardEvent& event);
    void OnHelp(wxWizardEvent& event);
    // The description's board: the one of the row's driver index.
    void SelectBoardOfRow(long row);

    ChannelCreationWZ* m_wizard;
    wxWizardPage* m_previous = nullptr;
    AutoSizeListView* m_list = nullptr;
    wxStaticText* m_topologyLabel = nullptr;
    ParameterComboBox* m_topology = nullptr;
    ParameterComboBox* m_connector = nullptr;
    wxCheckBox* m_mosaic = nullptr;
    long m_selectedRow = -1;
    bool m_noBoard = false;
};
