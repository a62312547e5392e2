// The source setup wizard's first page.
#include "panels/SourceTypePage.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "panels/BoardSelectionPage.h"
#include "panels/CameraConfigurationPage.h"
#include "panels/CameraSelectionPage.h"
#include "panels/ChannelCreationWZ.h"
#include "panels/StdCameraSelectionPage.h"
#include "panels/WizardRules.h"
#include "widgets/dkrCHMHelpController.h"

// Asks which kind of source to set up, and routes the rest of the wizard accordingly. A click on
// one of the three radio buttons runs OnSourceKind, which passes the kind to the wizard, chooses
// this page's next page and the board page's previous one, sets the composite flag and moves the
// help along. The rules for each kind come from LinksForKind. The other pages are fetched from the
// wizard at the click, so they need not exist when this page is constructed.
wxIMPLEMENT_CLASS(SourceTypePage, wxWizardPage);

SourceTypePage::SourceTypePage(ChannelCreationWZ* wizard)
    : wxWizardPage(wizard)
    , m_wizard(wizard)
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, ChannelCreationWZ::GetBitmapResource("SourceWizardLeft"),
                 wxDefaultPosition, wxSize(158, 387)),
        0, wxALIGN_TOP);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(new wxStaticBitmap(this, wxID_ANY, ChannelCreationWZ::GetBitmapResource("SourceWizardTop")), 0,
        wxALIGN_LEFT);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
    // The controls inside the box are children of the box itself, while the box is a child of the
    // page.
    wxWindow* area = box->GetStaticBox();
    box->Add(
        new wxStaticText(area, wxID_ANY, _("A source provides images coming from a camera")), 0, wxALL, 5);
    box->Add(new wxStaticText(area, wxID_ANY, _("connected to a frame-grabber.")), 0, wxLEFT | wxRIGHT, 5);
    box->Add(new wxStaticLine(area, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    box->Add(new wxStaticText(area, wxID_ANY, _("Select the source type :")), 0, wxALL, 5);
    // wxRB_GROUP opens the group; the two buttons created next lack the style and so join it,
    // leaving exactly one of the three selected.
    m_quarn = new wxRadioButton(area, ID_QUARN, _("Analog industrial camera operated with Quarn series"),
        wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    // Setting the value in code sends no radio event, so OnSourceKind does not run here.
    m_quarn->SetValue(true);
    m_ferrox
        = new wxRadioButton(area, ID_FERROX, _("Camera Link industrial camera operated with Ferrox series"));
    m_standard = new wxRadioButton(area, ID_STANDARD, _("Standard camera operated with Tavel series"));
    for (wxRadioButton* radio : { m_quarn, m_ferrox, m_standard })
        box->Add(radio, 0, wxALL, 5);
    right->Add(box, 1, wxEXPAND | wxALL, 5);
    top->Add(right, 1, wxEXPAND);
    SetSizerAndFit(top);

    // One binding covers a range of ids, so ID_FERROX must lie between ID_QUARN and ID_STANDARD,
    // and no other radio button of the page may.
    Bind(wxEVT_RADIOBUTTON, &SourceTypePage::OnSourceKind, this, ID_QUARN, ID_STANDARD);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &SourceTypePage::OnPageChanged, this);
    Bind(wxEVT_WIZARD_HELP, &SourceTypePage::OnHelp, this);
    SetHelpAccelerator(this, wxID_HELP);
}

void SourceTypePage::OnSourceKind(wxCommandEvent&)
{
    // Since one button of the group is always on, finding the first two off means the standard
    // camera is chosen.
    const int32_t kind = m_quarn->GetValue() ? BoardFamily::Quarn
        : m_ferrox->GetValue()               ? BoardFamily::Ferrox
                                             : BoardFamily::CompositeVideo;
    const SourceKindLinks links = LinksForKind(kind);
    m_wizard->SetSourceKind(kind);
    // Sets only the forward step from this page. The page before board selection is a separate
    // link, because a route may pass through more than one page before it gets there.
    if (links.typeNext == SourceKindLinks::CameraSelection)
        m_next = m_wizard->GetCameraSelectionPage();
    else
        m_next = m_wizard->GetStdCameraSelectionPage();
    // Back on the board page must return along the route the user took: to the camera
    // configuration on one, to the standard camera page on the other. Without this a change of
    // kind would leave the link of the former route.
    if (links.boardPrevious == SourceKindLinks::CameraConfiguration)
        m_wizard->GetBoardSelectionPage()->SetPrev(m_wizard->GetCameraConfigurationPage());
    else
        m_wizard->GetBoardSelectionPage()->SetPrev(m_wizard->GetStdCameraSelectionPage());
    // The source description is kept by the wizard, so the flag outlives this page's turn.
    m_wizard->GetSourceDescription().SetComposite(links.composite);
    // The help follows the kind just chosen.
    dkrCHMHelpController::Get()->Navigate(SourceKindTopic(kind));
}

void SourceTypePage::OnPageChanged(wxWizardEvent&)
{
    dkrCHMHelpController::Get()->Navigate(SourceKindTopic(BoardFamily::Quarn));
}

void SourceTypePage::OnHelp(wxWizardEvent&)
{
    dkrCHMHelpController::Get()->DisplayTopic(SourceKindTopic(BoardFamily::Quarn));
}
