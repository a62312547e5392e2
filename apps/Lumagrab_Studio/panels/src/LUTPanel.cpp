// The lookup-table page: method, parameters and the driver's tables as curves.
#include "panels/LUTPanel.h"

#include "model/CameraSources.h"
#include "model/ParameterValue.h"
#include "model/ProjectSource.h"
#include "panels/ParameterGridPanel.h"

#include "Lumagrab/LumagrabParams.h"
#include "shell_services/AppFlags.h"
#include "shell_services/BitmapRegistry.h"
#include "widgets/AppMessages.h"
#include "widgets/PlotWindow.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/wupdlock.h>

namespace {

// Shows and edits a camera channel's lookup table: radio buttons pick the method, a page of
// controls edits that method's parameters, and plots draw the camera's tables. SetSource connects
// a camera, reads its method and chooses the view. UpdateView then draws the curves and replaces
// the page, which is built from m_list. The normal view edits one value per parameter, and the
// expert view edits one per colour component. The page holds a pointer to m_list, so the old page
// goes before the list is rebuilt.
struct MethodParameter {
    uint32_t id;
    const char* name;
};

// The parameters of each method, in their order on the page.
const std::vector<MethodParameter>& MethodParameters(int method)
{
    // The tables are built on the first call and returned by reference, so the caller can iterate
    // over them without a copy.
    static const std::vector<MethodParameter> responseControl = {
        { LU_PARAM_LUT_CONTRAST, "Contrast" },
        { LU_PARAM_LUT_BRIGHTNESS, "Brightness" },
        { LU_PARAM_LUT_VISIBILITY, "Visibility" },
        { LU_PARAM_LUT_NEGATIVE, "Negative" },
    };
    static const std::vector<MethodParameter> emphasis = {
        { LU_PARAM_LUT_EMPHASIS, "Emphasis" },
        { LU_PARAM_LUT_NEGATIVE, "Negative" },
    };
    static const std::vector<MethodParameter> threshold = {
        { LU_PARAM_LUT_SLICING_LEVEL, "SlicingLevel" },
        { LU_PARAM_LUT_SLICING_BAND, "SlicingBand" },
        { LU_PARAM_LUT_LIGHT_RESPONSE, "LightResponse" },
        { LU_PARAM_LUT_BAND_RESPONSE, "BandResponse" },
        { LU_PARAM_LUT_DARK_RESPONSE, "DarkResponse" },
    };
    // Methods count from 1. Anything other than 2 or 3, including the 0 that SelectedMethod gives
    // when no radio is set, gets the response control list.
    return method == 2 ? emphasis : method == 3 ? threshold : responseControl;
}

// The order ties three things together: index k is the curve name, the table from GetLutTables and
// the check box. Index 3 is the "Black" curve, driven by the "Y" box.
const char* const kCurves[] = { "Red", "Green", "Blue", "Black" };

// Shows a driver or studio error with its text.
template <typename Action> bool ReportErrors(Action action)
{
    // True means the action ran to its end. The driver's exception is tested first so that it gets
    // its own message box; exceptions of other types pass through to the caller.
    try {
        action();
        return true;
    } catch (const Corvane::Lumagrab::Exception& error) {
        ValueControl::ShowDriverError(error);
    } catch (const Corvane::Exception& error) {
        ValueControl::ShowError(error);
    }
    return false;
}

} // namespace

LUTPanel::LUTPanel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, position, size, style);
}

LUTPanel::~LUTPanel()
{
    // The Method control is a member: the view must not reach it after the panel.
    controls.clear();
}

// Second half of the two-step construction: the window must exist before CreateControls can give
// it children, so a failed base Create stops here.
bool LUTPanel::Create(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
{
    if (!wxPanel::Create(parent, id, position, size, style, "panel"))
        return false;
    CreateControls();
    if (GetSizer() != nullptr)
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void LUTPanel::CreateControls()
{
    auto* main = new wxBoxSizer(wxVERTICAL);
    SetSizer(main);

    auto* methodBox = new wxStaticBoxSizer(wxHORIZONTAL, this, _("Lookup Table Method"));
    main->Add(methodBox, 0, wxEXPAND | wxALL, 5);
    // Labels, ids and m_radios share one order, and the index plus 1 is the method number written
    // to the driver: "Threshold" at index 2 is method 3.
    const char* const labels[] = { "Response Control", "Emphasis", "Threshold" };
    const int ids[] = { kResponseControlId, kEmphasisId, kThresholdId };
    for (size_t i = 0; i < m_radios.size(); ++i) {
        if (i > 0)
            methodBox->Add(5, 5, 1, wxEXPAND, 0);
        // Only the first button opens a group, so the later ones, the hidden one included, join it
        // and exclude each other.
        m_radios[i] = new wxRadioButton(methodBox->GetStaticBox(), ids[i], _(labels[i]), wxDefaultPosition,
            wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        methodBox->Add(m_radios[i], 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        Bind(wxEVT_RADIOBUTTON, &LUTPanel::OnMethodSelected, this, ids[i]);
    }
    m_radios[0]->SetValue(true);
    // Selecting this hidden member of the group clears the three visible buttons, which is how the
    // panel shows that no method is known.
    m_noRadio = new wxRadioButton(methodBox->GetStaticBox(), wxID_ANY, "");
    m_noRadio->Hide();

    m_content = new wxBoxSizer(wxHORIZONTAL);
    main->Add(m_content, 1, wxEXPAND | wxALL, 5);
    m_monoPlot = new PlotWindow(this, kMonoPlotId, wxDefaultPosition, wxSize(240, 240), wxBORDER_SIMPLE);
    m_content->Add(m_monoPlot, 0, wxSHAPED | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_colourBox = new wxStaticBoxSizer(wxVERTICAL, this, "");
    m_content->Add(m_colourBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_colourPlot = new PlotWindow(
        m_colourBox->GetStaticBox(), kColourPlotId, wxDefaultPosition, wxSize(150, 150), wxBORDER_SIMPLE);
    m_colourBox->Add(m_colourPlot, 0, wxSHAPED | wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* checks = new wxBoxSizer(wxHORIZONTAL);
    m_colourBox->Add(checks, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 0);
    const char* const checkLabels[] = { "R", "G", "B", "Y" };
    for (int i = 0; i < 4; ++i) {
        m_checks[i] = new wxCheckBox(m_colourBox->GetStaticBox(), kFirstCheckId + i, _(checkLabels[i]));
        m_checks[i]->SetValue(true);
        checks->Add(m_checks[i], 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        Bind(wxEVT_CHECKBOX, &LUTPanel::OnComponentChecked, this, kFirstCheckId + i);
    }
    // An empty page holds the place in the layout until ReplacePage puts the first real one there.
    m_page = new wxPanel(this, kPlaceholderId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_content->Add(m_page, 1, wxEXPAND | wxALL, 5);

    main->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxALL, 5);

    auto* hintRow = new wxBoxSizer(wxHORIZONTAL);
    main->Add(hintRow, 0, wxEXPAND | wxALL, 5);
    hintRow->Add(new wxStaticText(this, wxID_STATIC, _("Use the")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    hintRow->Add(new wxStaticBitmap(this, wxID_STATIC, BitmapRegistry::GetBitmap("table")), 0,
        wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);
    m_hint = new wxStaticText(this, wxID_STATIC, _("button to switch to \"Expert\" view"));
    hintRow->Add(m_hint, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    hintRow->Add(new wxButton(this, kResetId, _("Reset")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Bind(wxEVT_BUTTON, &LUTPanel::OnReset, this, kResetId);
}

// Connects the panel to a camera source, or clears its pointers and hides the curves when the
// source is null or of another kind. The persistence may be null: the panel then works on the
// channel without recording changes in a project.
void LUTPanel::SetSource(IFGSource* source, ProjectSource* persistence)
{
    // The kind flag and the cast must both agree, because m_camera is used later without another
    // type test.
    if (source == nullptr || (source->GetKind() & kSourceIndustrialCamera) == 0
        || dynamic_cast<IndustrialCameraSource*>(source) == nullptr) {
        m_source = nullptr;
        m_camera = nullptr;
        m_persistence = nullptr;
        m_monoPlot->showCurves = false;
        m_colourPlot->showCurves = false;
        return;
    }
    m_monoPlot->showRangeLabels = false;
    m_colourPlot->showRangeLabels = false;
    m_source = source;
    m_camera = dynamic_cast<IndustrialCameraSource*>(source);
    m_persistence = persistence;
    LumagrabObjectRef* channel = &m_source->GetChannelRef();
    if (m_persistence != nullptr) {
        m_persistence->listeners.AddListener(this);
        Attach(m_persistence, nullptr, false);
        m_methodControl.Bind(channel, "Method", LU_PARAM_LUT_METHOD, false, false);
        // The project source listens to the method control, so ApplyMethod writes through that
        // control as well as to the channel.
        m_methodControl.listeners.AddListener(m_persistence);
        AddControl(&m_methodControl);
    }

    // Starts with no visible choice, so that a button is lit only once the method has been read or
    // defaulted.
    m_noRadio->SetValue(true);
    int32_t method = 0;
    if (!ReportErrors([&] { channel->GetParamInt(LU_PARAM_LUT_METHOD, method); }))
        method = 1; // unreadable: shown, and the page offers the first method without writing it
    else if (method < 1 || method > 3) {
        // A value that was read but lies outside 1 to 3 is replaced: 0, for example, selects the
        // first button and ApplyMethod writes 1 to the driver.
        method = 1;
        m_radios[0]->SetValue(true);
        ApplyMethod();
    }
    m_radios[method - 1]->SetValue(true);

    // The view is chosen after the radio is set, because the parameters that NeedsExpertView
    // checks depend on the selected method.
    m_expert = NeedsExpertView();
    UpdateView();
}

// Returns the method number, 1 to 3, or 0 when the hidden button holds the selection.
int LUTPanel::SelectedMethod() const
{
    for (size_t i = 0; i < m_radios.size(); ++i)
        if (m_radios[i]->GetValue())
            return static_cast<int>(i) + 1;
    return 0;
}

// Writes the selected method to the channel. Returns false without a source or when the driver
// refuses, and in the second case the radios go back to what the driver holds.
bool LUTPanel::ApplyMethod()
{
    if (m_source == nullptr)
        return false;
    const int method = SelectedMethod() == 0 ? 1 : SelectedMethod();
    LumagrabObjectRef& channel = m_source->GetChannelRef();
    if (!ReportErrors([&] { channel.SetParamInt(LU_PARAM_LUT_METHOD, method); })) {
        // The driver keeps its method: show it again.
        int32_t held = 0;
        // The hidden button is selected first, so if the method cannot be read back, no visible
        // button claims a method the driver may not have.
        m_noRadio->SetValue(true);
        if (ReportErrors([&] { channel.GetParamInt(LU_PARAM_LUT_METHOD, held); }) && held >= 1 && held <= 3)
            m_radios[held - 1]->SetValue(true);
        return false;
    }
    m_methodControl.Write();
    // An error here is shown but does not undo the method change, which has already been accepted.
    ReportErrors([&] { channel.SetParamInt(LU_PARAM_LUT_STORE_INDEX, 1); });
    return true;
}

// The page is replaced even after a refusal: ApplyMethod has then reset the radios, and the page
// must match them.
void LUTPanel::OnMethodSelected(wxCommandEvent&)
{
    ApplyMethod();
    ReplacePage();
}

std::string LUTPanel::ColourFormat() const
{
    if (m_source == nullptr)
        return "";
    try {
        return m_source->GetChannelRef().GetParamString(LU_PARAM_COLOR_FORMAT);
    } catch (const Corvane::Exception&) {
        // Asked at every update of the dialog's buttons: no box here.
        return "";
    }
}

// An empty format, from a missing source or a failed read, counts as not colour, so the panel
// falls back to the single-value view.
bool LUTPanel::IsColourFormat() const
{
    return ColourFormat().find("RGB") != std::string::npos;
}

bool LUTPanel::HasLuminance() const
{
    return ColourFormat().find('Y') != std::string::npos;
}

// Refills m_list for the selected method and reads each record from the channel. Records are
// replaced here, so no page built on the old ones should still be in use.
void LUTPanel::BuildParameterList()
{
    m_list.clear();
    if (m_source == nullptr)
        return;
    for (const MethodParameter& entry : MethodParameters(SelectedMethod())) {
        m_list.emplace_back(&m_source->GetChannelRef(), entry.id, true, entry.name);
        m_list.back().Refresh();
    }
}

// Decides whether one value per parameter is enough. A format without "RGB" never needs the expert
// view; otherwise the first parameter that is invalid or differs between components settles it.
bool LUTPanel::NeedsExpertView()
{
    if (!IsColourFormat())
        return false;
    // An existing list is reused and only its values are read again, which keeps the records in
    // place for a page that is showing them.
    if (m_list.empty())
        BuildParameterList();
    for (Parameter& parameter : m_list) {
        parameter.Refresh();
        // Components that differ cannot be shown as one value either.
        if (!parameter.IsValueValid() || !parameter.IsUniform())
            return true;
    }
    return false;
}

// Applies m_expert to the hint, the plots and the page. Painting is held until the end so the user
// does not see the steps between.
void LUTPanel::UpdateView()
{
    wxWindowUpdateLocker frozen(this);
    m_hint->SetLabel(m_expert ? _("button to switch to \"Normal\" view    ")
                              : _("button to switch to \"Expert\" view    "));
    UpdatePlot();
    ReplacePage();
}

void LUTPanel::UpdatePlot()
{
    // Visibility is set before the camera test, so the right plot is laid out even with no camera.
    m_content->Show(m_monoPlot, !m_expert);
    m_content->Show(m_colourBox, m_expert);
    if (m_camera == nullptr)
        return;
    const int n = m_camera->GetLutSize();
    const int m = m_camera->GetOutDataWidth("LUT");
    PlotAxes axes;
    // Both axes start at 0, so the last index is one less than the size: a table of 256 entries
    // runs from 0 to 255.
    axes.xMin = 0;
    axes.xMax = n - 1;
    axes.yMin = 0;
    axes.yMax = m - 1;
    PlotWindow* plot = m_expert ? m_colourPlot : m_monoPlot;
    plot->SetAxes(axes, 20);

    uint32_t* tables[4] = {};
    if (!m_camera->GetLutTables(tables)) {
        // Neither plot may keep curves into tables the source may have freed.
        m_monoPlot->showCurves = false;
        m_colourPlot->showCurves = false;
        return;
    }
    // A new size frees the old tables: both plots take the new ones, the hidden one too,
    // so that no paint reads the freed ones.
    m_monoPlot->SetCurve("Black", reinterpret_cast<const int32_t*>(tables[0]), n);
    // The mono plot draws table 0 as its "Black" curve, while the colour plot takes all four, with
    // "Black" from table 3.
    for (int k = 0; k < 4; ++k)
        m_colourPlot->SetCurve(kCurves[k], reinterpret_cast<const int32_t*>(tables[k]), n);
    if (m_expert) {
        const bool luminance = HasLuminance();
        m_checks[3]->Show(luminance);
        m_colourPlot->ShowCurve("Black", luminance);
    }
    for (PlotWindow* each : { m_monoPlot, m_colourPlot }) {
        each->showCurves = true;
        each->showGrid = false;
    }
    m_camera->StoreLut();
    plot->Refresh();
}

// Builds the page for the current view and selected method, and attaches it to m_list. It does not
// remove an old page; ReplacePage does that first.
void LUTPanel::RebuildPage()
{
    BuildParameterList();
    ParameterView* view = nullptr;
    wxWindow* page = nullptr;
    if (m_expert) {
        auto* grid = new ComponentGridPanel(this, wxID_ANY, HasLuminance());
        page = grid;
        view = grid;
    } else {
        auto* grid
            = new ParameterGridPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        page = grid;
        view = grid;
    }
    view->Attach(m_persistence, &m_list, false);
    view->SetCompanionForAll(LU_PARAM_LUT_STORE_INDEX, 1);
    // The normal view has one control per parameter, so its value goes to all indices; the expert
    // view addresses each component itself.
    if (!m_expert)
        view->SetAllIndicesForAll();
    m_content->Add(page, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_page = page;
    m_pageView = view;
}

void LUTPanel::ReplacePage()
{
    if (m_page != nullptr) {
        m_content->Detach(m_page);
        m_page->Hide();
        m_page->Destroy();
        m_page = nullptr;
        // With the page pointers null, an OnChanged that arrives during the rebuild returns at
        // once instead of reaching a destroyed view.
        m_pageView = nullptr;
    }
    RebuildPage();
    Layout();
}

// Switches between the views and returns false only if the user cancels. Leaving the expert view
// while components differ keeps the green values: they are read first, then written to all indices
// after the reset.
bool LUTPanel::ToggleView()
{
    std::vector<ParameterValue> green;
    if (m_expert && NeedsExpertView()) {
        const int answer = ShowAppMessage(nullptr,
            "Switching to the \"Normal\" view will keep the values associated to the green component and "
            "erase "
            "other values.",
            wxOK | wxCANCEL | wxICON_EXCLAMATION | wxCENTRE);
        if (answer == wxID_CANCEL)
            return false;
        // The values are collected before UpdateView, which rebuilds m_list and would leave
        // nothing to read them from.
        for (Parameter& parameter : m_list) {
            ParameterValue value;
            value.name = parameter.GetName();
            value.id = parameter.id;
            value.type = parameter.GetType();
            // Component ids follow the parameter's own id in the order red, green, blue, so adding
            // 1 reaches green.
            Parameter element(&m_source->GetChannelRef(), parameter.id + 1, true, "");
            element.Refresh();
            if (value.type == LU_TYPE_FLOAT)
                value.floatValue = element.ReadFloat();
            else
                value.intValue = element.ReadInt();
            value.allIndices = true;
            value.count = static_cast<uint32_t>(parameter.CountElements());
            green.push_back(value);
        }
    }
    m_expert = !m_expert;
    UpdateView();
    if (!green.empty()) {
        // The table is reloaded before the green values are applied; doing it afterwards would
        // discard them.
        ResetLut();
        for (const ParameterValue& value : green) {
            // A value the driver refuses is reported and skipped: it is not recorded in the
            // project, and the remaining values are still tried.
            if (!ReportErrors([&] { Parameter::ApplyValue(&m_source->GetChannelRef(), value); }))
                continue;
            if (m_persistence != nullptr)
                m_persistence->OnValueChanged(value);
        }
        m_camera->StoreLut();
        // UpdateView built the page before the green values were written, so its controls must be
        // told to show them.
        if (m_pageView != nullptr)
            m_pageView->OnChanged(nullptr);
        RefreshVisiblePlot();
    }
    return true;
}

// Reloads the camera's table and records a store index of 0 in the project, where edits made
// through the page or the method go with index 1.
void LUTPanel::ResetLut()
{
    if (m_camera == nullptr)
        return;
    m_camera->ReloadLut();
    if (m_persistence != nullptr) {
        ParameterValue value;
        value.name = "LUT_StoreIndex";
        value.id = LU_PARAM_LUT_STORE_INDEX;
        value.type = LU_TYPE_INT;
        value.intValue = 0;
        m_persistence->OnValueChanged(value);
    }
}

void LUTPanel::OnReset(wxCommandEvent&)
{
    ResetLut();
    RefreshVisiblePlot();
}

void LUTPanel::OnComponentChecked(wxCommandEvent&)
{
    // All four curves are set from the boxes whichever box was clicked, so the handler needs no
    // event id.
    for (int k = 0; k < 4; ++k)
        m_colourPlot->ShowCurve(kCurves[k], m_checks[k]->GetValue());
    RefreshVisiblePlot();
}

void LUTPanel::RefreshVisiblePlot()
{
    (m_expert ? m_colourPlot : m_monoPlot)->Refresh();
}

// Does nothing until a real page exists. After that the panel's own controls, the page's controls
// and the visible plot are updated in turn.
void LUTPanel::OnChanged(Broadcaster* broadcaster)
{
    if (m_page == nullptr || m_pageView == nullptr)
        return;
    ParameterView::OnChanged(broadcaster);
    m_pageView->OnChanged(broadcaster);
    RefreshVisiblePlot();
}

void LUTPanel::Detach()
{
    // While the application is closing, the project source is left alone; without persistence,
    // SetSource never registered a listener.
    if (gAppClosing || m_persistence == nullptr)
        return;
    m_persistence->listeners.RemoveListener(this);
}
