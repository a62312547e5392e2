// The source setup wizard's standard camera page: PAL, NTSC or another camera file, and
// the colour format.
#pragma once

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

class ChannelCreationWZ;

// The PAL or NTSC choice is remembered by the board catalogue, so it outlives the wizard.
class StdCameraSelectionPage : public wxWizardPageSimple {
    wxDECLARE_CLASS(StdCameraSelectionPage);

public:
    enum {
        ID_PAL = 10015,
        ID_NTSC = 10016,
        ID_OTHER = 10024,
        ID_FILE = 10017,
        ID_BROWSE = 10018,
        ID_FORMAT = 10019
    };

    explicit StdCameraSelectionPage(ChannelCreationWZ* wizard);

    wxTextCtrl* GetFileText() const { return m_file; }
    wxComboBox* GetColorFormatChoice() const { return m_colorFormat; }

private:
    void Init();
    void OnPal(wxCommandEvent& event);
    void OnNtsc(wxCommandEvent& event);
    void OnOther(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnPageChanged(wxWizardEvent& event);
    void OnHelp(wxWizardEvent& event);
    void EnableOther(bool enable);

    ChannelCreationWZ* m_wizard;
    wxRadioButton* m_pal = nullptr;
    wxRadioButton* m_ntsc = nullptr;
    wxRadioButton* m_other = nullptr;
    wxTextCtrl* m_file = nullptr;
    wxButton* m_browse = nullptr;
    wxComboBox* m_colorFormat = nullptr;
};
