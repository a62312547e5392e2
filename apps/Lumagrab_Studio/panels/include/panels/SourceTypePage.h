// The source setup wizard's first page: the source kind, which re-links the page chain.
#pragma once

#include <wx/radiobut.h>
#include <wx/wizard.h>

class ChannelCreationWZ;

class SourceTypePage : public wxWizardPage {
    wxDECLARE_CLASS(SourceTypePage);

public:
    enum { ID_QUARN = 10007, ID_FERROX = 10008, ID_STANDARD = 10009 };

    explicit SourceTypePage(ChannelCreationWZ* wizard);

    wxWizardPage* GetPrev() const override { return nullptr; }
    wxWizardPage* GetNext() const override { return m_next; }
    void SetNext(wxWizardPage* next) { m_next = next; }

    // Kind, links and composite flag from the checked button; the help follows.
    void OnSourceKind(wxCommandEvent& event);

private:
    void OnPageChanged(wxWizardEvent& event);
    void OnHelp(wxWizardEvent& event);

    ChannelCreationWZ* m_wizard;
    wxWizardPage* m_next = nullptr;
    wxRadioButton* m_quarn = nullptr;
    wxRadioButton* m_ferrox = nullptr;
    wxRadioButton* m_standard = nullptr;
};
