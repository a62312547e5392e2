// The source setup wizard's camera page: the camera folder's catalogue as a tree of
// manufacturers and models, the folder, and the camera-file update.
#pragma once

#include <cstdint>
#include <string>

#include <wx/bmpbuttn.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/wizard.h>

class ChannelCreationWZ;

// A model node's catalogue index; manufacturer nodes and the root carry none.
class CameraTreeItemData : public wxTreeItemData {
public:
    explicit CameraTreeItemData(int32_t index)
        : m_index(index)
    {
    }
    int32_t GetIndex() const { return m_index; }

private:
    int32_t m_index;
};

class CameraSelectionPage : public wxWizardPageSimple {
    wxDECLARE_CLASS(CameraSelectionPage);

public:
    enum {
        ID_TREE = 10010,
        ID_FOLDER = 10011,
        ID_BROWSE = 10005,
        ID_DEFAULT_FOLDER = 10026,
        ID_UPDATE = 10027
    };

    explicit CameraSelectionPage(ChannelCreationWZ* wizard);

    // The tree anew from the wizard's catalogue; Next waits for a model.
    void FillTree();
    // The driver installation's camera folder ("CAMERAS"); empty when it has none.
    void ReadDefaultFolder();

    wxTreeCtrl* GetTree() const { return m_tree; }
    const std::string& GetDefaultFolder() const { return m_defaultFolder; }

private:
    void OnTreeSelection(wxTreeEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnDefaultFolder(wxCommandEvent& event);
    void OnUpdateDefaultFolder(wxUpdateUIEvent& event);
    void OnUpdateCameraFiles(wxCommandEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnPageChanged(wxWizardEvent& event);
    void OnHelp(wxWizardEvent& event);
    void Rescan();

    ChannelCreationWZ* m_wizard;
    wxTreeCtrl* m_tree = nullptr;
    wxTextCtrl* m_folder = nullptr;
    std::string m_defaultFolder;
    // False while the tree is emptied: its selection events then only reset the choice.
    bool m_treeReady = false;
    // False right after a refill on entering, so that its first selection keeps the help.
    bool m_navigateOnSelection = false;
};
