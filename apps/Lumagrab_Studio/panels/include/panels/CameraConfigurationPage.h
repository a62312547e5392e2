// The source setup wizard's configuration page: the camera files of the chosen model.
#pragma once

#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/wizard.h>

class ChannelCreationWZ;

class CameraConfigurationPage : public wxWizardPageSimple {
    wxDECLARE_CLASS(CameraConfigurationPage);

public:
    enum { ID_LIST = 10013, ID_FILE = 10014 };

    explicit CameraConfigurationPage(ChannelCreationWZ* wizard);

    // The selected model's configurations, the first one chosen.
    void FillConfigurations();
    // The list's selection becomes the description's camera file.
    void SelectConfiguration();

    wxListBox* GetList() const { return m_list; }
    wxStaticText* GetFileLabel() const { return m_file; }

private:
    void OnConfigurationList(wxCommandEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnPageChanged(wxWizardEvent& event);
    void OnHelp(wxWizardEvent& event);

    ChannelCreationWZ* m_wizard;
    wxListBox* m_list = nullptr;
    wxStaticText* m_file = nullptr;
};
