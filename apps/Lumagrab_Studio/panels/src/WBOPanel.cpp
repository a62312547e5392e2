// The white-balance page: mode, search area and gains.
#include "panels/WBOPanel.h"

#include "model/IFGSource.h"
#include "model/ProjectSource.h"
#include "panels/ParameterSpinCtrl.h"

#include "Lumagrab/LumagrabParams.h"
#include "shell_services/AppFlags.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

// Lets the user choose the white-balance mode and edit the search area and gains of one channel.
// Create builds the controls; SetSource then binds them to a source's channel and, given a
// ProjectSource, registers the panel as its listener. A click on a radio travels through ApplyMode
// to the channel, and RefreshMode reads the channel back into the radios. The radios are plain wx
// buttons, so m_modeControl acts as the bound control for the mode. OnTick rereads the gains while
// white balance is running.
wxIMPLEMENT_DYNAMIC_CLASS(WBOPanel, wxPanel);

namespace {

// Position i ties together kRadioIds, kRadioLabels, m_radios and kModes, so a change of order or
// length in one must be made in the others too.
constexpr int kRadioIds[]
    = { WBOPanel::kOnceId, WBOPanel::kContinuousId, WBOPanel::kManualId, WBOPanel::kNoneId };
const char* const kRadioLabels[] = { "Once", "Continuous", "Manual", "None" };

} // namespace

// Makes the object without a window, as wxWidgets' run-time class creation needs; Create has to
// follow before the panel is used.
WBOPanel::WBOPanel() = default;

WBOPanel::WBOPanel(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
    const wxSize& size, long style)
{
    Create(parent, id, caption, position, size, style);
}

WBOPanel::~WBOPanel()
{
    // The controls die with the window; the view must not reach them from a tick.
    controls.clear();
    polledIds.clear();
}

// Called before the window exists, so a failed Create leaves null pointers for checks such as the
// one in OnUpdateDefault.
void WBOPanel::ClearPointers()
{
    m_radios = {};
    m_noRadio = nullptr;
    m_orgX = m_orgY = m_width = m_height = nullptr;
    m_gainRed = m_gainGreen = m_gainBlue = nullptr;
}

bool WBOPanel::Create(
    wxWindow* parent, wxWindowID id, const wxString&, const wxPoint& position, const wxSize& size, long style)
{
    ClearPointers();
    // Command events rise from the buttons through the static boxes to this panel, where the
    // handlers are bound; this style stops them from going on to the parent.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    if (!wxPanel::Create(parent, id, position, size, style, "panel"))
        return false;
    CreateControls();
    if (GetSizer() != nullptr)
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void WBOPanel::CreateControls()
{
    auto* main = new wxBoxSizer(wxVERTICAL);
    SetSizer(main);

    auto* modeBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("White Balance Correction Mode"));
    main->Add(modeBox, 0, wxEXPAND | wxALL, 5);
    // The first radio opens the group with wxRB_GROUP and the later ones join it, so choosing one
    // clears the others.
    for (size_t i = 0; i < m_radios.size(); ++i) {
        m_radios[i] = new wxRadioButton(modeBox->GetStaticBox(), kRadioIds[i], _(kRadioLabels[i]),
            wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        modeBox->Add(m_radios[i], 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        Bind(wxEVT_RADIOBUTTON, &WBOPanel::ApplyMode, this, kRadioIds[i]);
        Bind(wxEVT_UPDATE_UI, &WBOPanel::OnUpdateMode, this, kRadioIds[i]);
    }
    // Joins the same group but stays hidden. Selecting it clears the four visible radios, which is
    // how the page shows a mode that is unknown or unreadable.
    m_noRadio = new wxRadioButton(modeBox->GetStaticBox(), wxID_ANY, "");
    m_noRadio->Hide();
    m_noRadio->SetValue(true);

    auto* areaBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Automatic White Balance Search Area"));
    main->Add(areaBox, 0, wxEXPAND | wxALL, 5);
    // Six columns hold three label and field pairs: X, Y and Width fill the first row, then Height
    // and the Default button take three cells of the second.
    auto* grid = new wxFlexGridSizer(2, 6, 0, 0);
    areaBox->Add(grid, 0, wxALL, 0);
    wxWindow* areaParent = areaBox->GetStaticBox();
    auto spin = [](wxWindow* parent, int id) {
        return new ParameterSpinCtrl(
            parent, id, "0", wxDefaultPosition, wxSize(60, -1), wxSP_ARROW_KEYS, 0, 100, 0);
    };
    // Holds the addresses of the member pointers, so the loop can fill m_orgX and the others while
    // it lays out the rows.
    const struct {
        const char* label;
        int id;
        ParameterSpinCtrl** control;
    } area[] = {
        { "X origin", kOrgXId, &m_orgX },
        { "Y origin", kOrgYId, &m_orgY },
        { "Width", kWidthId, &m_width },
        { "Height", kHeightId, &m_height },
    };
    for (const auto& row : area) {
        grid->Add(
            new wxStaticText(areaParent, wxID_STATIC, _(row.label)), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        *row.control = spin(areaParent, row.id);
        grid->Add(*row.control, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }
    grid->Add(new wxButton(areaParent, kDefaultId, _("Default")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Bind(wxEVT_BUTTON, &WBOPanel::OnDefault, this, kDefaultId);
    Bind(wxEVT_UPDATE_UI, &WBOPanel::OnUpdateDefault, this, kDefaultId);

    auto* gainBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Gains"));
    main->Add(gainBox, 0, wxEXPAND | wxALL, 5);
    wxWindow* gainParent = gainBox->GetStaticBox();
    const struct {
        const char* label;
        wxColour colour;
        int id;
        ParameterSpinCtrl** control;
    } gains[] = {
        { "Red", *wxRED, kGainRedId, &m_gainRed },
        { "Green", wxColour(0, 200, 0), kGainGreenId, &m_gainGreen },
        { "Blue", *wxBLUE, kGainBlueId, &m_gainBlue },
    };
    for (const auto& row : gains) {
        auto* label = new wxStaticText(gainParent, wxID_STATIC, _(row.label));
        label->SetForegroundColour(row.colour);
        gainBox->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        *row.control = spin(gainParent, row.id);
        gainBox->Add(*row.control, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }
}

// Keeps plain pointers to both arguments, so they must outlive their use here. A null source ends
// the work after Attach, and the handlers then do nothing because they test m_source.
void WBOPanel::SetSource(IFGSource* source, ProjectSource* persistence)
{
    m_source = source;
    m_persistence = persistence;
    Attach(persistence, nullptr, false);
    if (m_source == nullptr)
        return;
    LumagrabObjectRef* channel = &m_source->GetChannelRef();
    // Bound even without a persistence: the radios' enabled state reads its record.
    m_modeControl.Bind(channel, "Mode", LU_PARAM_WB_MODE, false, false);
    // Notifications run both ways: the project tells this panel about changes, and m_modeControl
    // tells the project.
    if (m_persistence != nullptr) {
        m_persistence->listeners.AddListener(this);
        m_modeControl.listeners.AddListener(m_persistence);
        AddControl(&m_modeControl);
    }
    RefreshMode();
    const struct {
        ParameterSpinCtrl* control;
        const char* name;
        uint32_t id;
    } bindings[] = {
        { m_orgX, "WBO_OrgX", LU_PARAM_WBO_ORG_X },
        { m_orgY, "WBO_OrgY", LU_PARAM_WBO_ORG_Y },
        { m_width, "WBO_Width", LU_PARAM_WBO_WIDTH },
        { m_height, "WBO_Height", LU_PARAM_WBO_HEIGHT },
        { m_gainRed, "WBO_GainR", LU_PARAM_WBO_GAIN_R },
        { m_gainGreen, "WBO_GainG", LU_PARAM_WBO_GAIN_G },
        { m_gainBlue, "WBO_GainB", LU_PARAM_WBO_GAIN_B },
    };
    // Two passes, so that all seven controls are bound before the first one is handed to
    // AddControl.
    for (const auto& binding : bindings)
        binding.control->Bind(channel, binding.name, binding.id, true, false);
    for (const auto& binding : bindings)
        AddControl(binding.control);
}

// While the application is closing, m_persistence is not touched at all.
void WBOPanel::Detach()
{
    if (gAppClosing || m_persistence == nullptr)
        return;
    m_persistence->listeners.RemoveListener(this);
}

// Gives null for a mode missing from kModes; RefreshMode then leaves the hidden radio selected.
wxRadioButton* WBOPanel::GetModeRadio(int mode) const
{
    for (size_t i = 0; i < kModes.size(); ++i)
        if (kModes[i] == mode)
            return m_radios[i];
    return nullptr;
}

// FindWindow also searches inside the static boxes. The result is null for an unknown id and for a
// window of another class, such as the button with kDefaultId.
ParameterSpinCtrl* WBOPanel::GetSpin(int id) const
{
    return dynamic_cast<ParameterSpinCtrl*>(FindWindow(id));
}

// Gives 0 when the hidden radio is the selected one.
int WBOPanel::SelectedMode() const
{
    for (size_t i = 0; i < kModes.size(); ++i)
        if (m_radios[i]->GetValue())
            return kModes[i];
    return 0;
}

// Selects the hidden radio first, so each early exit leaves no visible mode chosen. SetValue sends
// no radio event, so this cannot set off ApplyMode.
void WBOPanel::RefreshMode()
{
    m_noRadio->SetValue(true);
    if (m_source == nullptr)
        return;
    int32_t mode = 0;
    try {
        m_source->GetChannelRef().GetParamInt(LU_PARAM_WB_MODE, mode);
    } catch (const Corvane::Exception&) {
        // Unreadable: no radio stands for it.
        return;
    }
    if (wxRadioButton* radio = GetModeRadio(mode))
        radio->SetValue(true);
}

void WBOPanel::ApplyMode(wxCommandEvent&)
{
    if (m_source == nullptr)
        return;
    int mode = SelectedMode();
    if (mode == 0)
        mode = 1;
    // Handlers are tried in order, so driver errors get their own message. Either way the radios
    // return to the channel's mode and m_modeControl.Write is skipped.
    try {
        m_source->GetChannelRef().SetParamInt(LU_PARAM_WB_MODE, mode);
    } catch (const Corvane::Lumagrab::Exception& error) {
        ValueControl::ShowDriverError(error);
        RefreshMode();
        return;
    } catch (const Corvane::Exception& error) {
        ValueControl::ShowError(error);
        RefreshMode();
        return;
    }
    m_modeControl.Write();
}

// Reads both sizes before touching a field, so a failed read leaves the four values as they were.
void WBOPanel::OnDefault(wxCommandEvent&)
{
    if (m_source == nullptr)
        return;
    int32_t width = 0, height = 0;
    try {
        m_source->GetChannelRef().GetParamInt(LU_PARAM_WIDTH, width);
        m_source->GetChannelRef().GetParamInt(LU_PARAM_HEIGHT, height);
    } catch (const Corvane::Exception&) {
        return;
    }
    const struct {
        ParameterSpinCtrl* control;
        int value;
    } area[] = { { m_orgX, 0 }, { m_orgY, 0 }, { m_width, width }, { m_height, height } };
    // The origins go first, so the full size is not combined with an old origin: X 200 with width
    // 1024 would reach to 1224.
    for (const auto& step : area) {
        step.control->SetValue(step.value);
        step.control->Write();
    }
}

// Runs for each of the four radios, which share one answer; without a record they are disabled.
void WBOPanel::OnUpdateMode(wxUpdateUIEvent& event)
{
    Parameter* mode = m_modeControl.GetRecord();
    event.Enable(mode != nullptr && mode->IsEditable());
}

// The X origin's state decides for the whole search area.
void WBOPanel::OnUpdateDefault(wxUpdateUIEvent& event)
{
    event.Enable(m_orgX != nullptr && m_orgX->IsEnabled());
}

// The radios were not given to AddControl, so they need their own refresh after the base class has
// done its part.
void WBOPanel::OnChanged(Broadcaster* broadcaster)
{
    ParameterView::OnChanged(broadcaster);
    RefreshMode();
}

void WBOPanel::OnTick()
{
    if (m_source == nullptr || !m_source->IsWhiteBalanceRunning())
        return;
    // The try block sits inside the loop, so a failed read of one gain does not keep the others
    // from being refreshed.
    for (ParameterSpinCtrl* gain : { m_gainRed, m_gainBlue, m_gainGreen }) {
        try {
            gain->ShowValue();
        } catch (const Corvane::Exception&) {
            // A tick has nobody to tell; the next one reads again.
        }
    }
}
