// Grids, forms, group boxes and component rows of parameter controls.
#include "panels/ParameterGridPanel.h"

#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

// Builds panels of controls from a list of parameter records: a plain grid, a form split by level,
// one box per parameter, and rows with one control per colour component. The grid and the form
// share rows of three cells, name, gap and control, where the gap column takes the spare width.
// Each panel's Refresh creates the controls through the view's CreateControl, and a null record
// list yields no rows.
wxFlexGridSizer* NewGrid()
{
    auto* grid = new wxFlexGridSizer(3, 0, 0);
    grid->AddGrowableCol(1);
    return grid;
}

// A row: the record's name, a gap, its control.
void AddRow(wxPanel* panel, ParameterView& view, wxFlexGridSizer* grid, Parameter& record, int gap)
{
    grid->Add(new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(record.GetName()), wxDefaultPosition,
                  wxDefaultSize, 0, "staticText"),
        0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(gap, 5, 0, wxALL | wxALIGN_CENTER, 5);
    view.CreateControl(panel, grid, record);
}

} // namespace

ParameterGridPanel::ParameterGridPanel(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : wxPanel(parent, id, position, size, style, "panel")
{
    m_main = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_main);
}

// Rebuilds the grid from scratch, so it can follow a record list whose contents have changed.
void ParameterGridPanel::Refresh()
{
    if (m_grid != nullptr) {
        // The old rows' windows go with them: nothing stays behind outside the layout.
        m_grid->Clear(true);
        m_main->Remove(m_grid);
        m_grid = nullptr;
        // The controls of the deleted rows must leave the view's list too, or later updates would
        // still reach for them.
        controls.clear();
    }
    m_grid = NewGrid();
    m_main->Add(m_grid, 0, wxEXPAND | wxALL, 5);
    if (records != nullptr)
        for (Parameter& record : *records)
            AddRow(this, *this, m_grid, record, 15);
    m_grid->Layout();
    m_main->Fit(this);
    m_main->SetSizeHints(this);
}

ParameterFormPanel::ParameterFormPanel(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : wxPanel(parent, id, position, size, style, "panel")
{
    m_main = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_main);
}

// Builds the rows on the first call only; later calls just update the existing controls.
void ParameterFormPanel::Refresh()
{
    if (m_built) {
        OnChanged(nullptr);
        return;
    }
    try {
        Build();
    } catch (...) {
        // A failed build leaves what it made; the user sees the rows it reached.
    }
    // Set even after a failed build, so that a later call does not add a second set of rows beside
    // the first.
    m_built = true;
    Layout();
}

void ParameterFormPanel::Build()
{
    controls.clear();
    if (records == nullptr || records->empty())
        return;
    // Each grid is made for its first record, whatever the order the records come in;
    // the level-1 grid stays on top.
    bool level1 = false;
    bool level2 = false;
    // Level 1 goes to the first grid and every other level to the second: records of levels 2, 1
    // and 3 need both.
    for (const Parameter& record : *records)
        (record.GetLevel() == 1 ? level1 : level2) = true;
    if (level1) {
        m_level1 = NewGrid();
        m_main->Add(m_level1, 0, wxEXPAND | wxALL, 5);
    }
    if (level2) {
        // The separating line is needed only when there are two grids to separate.
        if (level1) {
            m_line = new wxStaticLine(
                this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticText");
            m_main->Add(m_line, 0, wxEXPAND | wxALL, 5);
        }
        m_level2 = NewGrid();
        m_main->Add(m_level2, 0, wxEXPAND | wxALL, 5);
    }
    for (Parameter& record : *records)
        AddRow(this, *this, record.GetLevel() == 1 ? m_level1 : m_level2, record, 5);
}

GroupBoxParameterPanel::GroupBoxParameterPanel(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    m_main = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_main);
}

// Each parameter gets its own titled box, which takes the place of the name column in the other
// layouts.
void GroupBoxParameterPanel::Refresh()
{
    if (records != nullptr) {
        for (Parameter& record : *records) {
            auto* box = new wxStaticBox(this, wxID_ANY, wxString::FromUTF8(record.GetName()),
                wxDefaultPosition, wxDefaultSize, 0, "groupBox");
            auto* sizer = new wxStaticBoxSizer(box, wxVERTICAL);
            CreateControl(this, sizer, record, 95, false, 2, wxALL);
            m_main->Add(sizer, 0, wxTOP | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 5);
        }
    }
    m_main->Fit(this);
    m_main->SetSizeHints(this);
    Centre(wxBOTH);
}

ComponentGridPanel::ComponentGridPanel(wxWindow* parent, wxWindowID id, bool withLuminance)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
    , m_withLuminance(withLuminance)
{
    m_main = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_main);
    m_legend = new wxBoxSizer(wxHORIZONTAL);
    const struct {
        const char* text;
        wxColour colour;
    } legend[] = { { "Red", *wxRED }, { "Green", wxColour(0, 200, 0) }, { "Blue", *wxBLUE },
        { "Luminance", wxNullColour } };
    // The legend has three or four entries to match the controls per row that Refresh makes from
    // the same flag.
    for (int i = 0; i < (m_withLuminance ? 4 : 3); ++i) {
        // The fixed width of 55 equals the width of the component controls, so the headings line
        // up with them.
        auto* text = new wxStaticText(this, wxID_ANY, legend[i].text, wxDefaultPosition, wxSize(55, -1),
            wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE, "staticText");
        // "Luminance" carries a null colour, which fails this test and so keeps the default text
        // colour.
        if (legend[i].colour.IsOk())
            text->SetForegroundColour(legend[i].colour);
        // A box sizer refuses a centring across its direction beside wxEXPAND.
        m_legend->Add(text, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    }
    m_main->Add(m_legend, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
}

// Gives each parameter a titled row with one control per component, reached through consecutive
// ids.
void ComponentGridPanel::Refresh()
{
    static const char* const labels[] = { "R", "G", "B", "Y" };
    if (records != nullptr) {
        for (Parameter& record : *records) {
            auto* row = new wxStaticBoxSizer(wxHORIZONTAL, this, wxString::FromUTF8(record.GetName()));
            for (uint32_t i = 0; i < (m_withLuminance ? 4u : 3u); ++i) {
                // The copy keeps the parameter's settings and changes only the id: with i equal to
                // 2 it addresses record.id + 2, the control labelled "B". The shared record is
                // left untouched.
                Parameter element = record;
                element.id = record.id + i;
                ControlSpec spec;
                spec.parent = this;
                spec.record = &element;
                spec.width = 55;
                spec.horizontal = true;
                spec.border = 2;
                spec.sizerFlags = wxLEFT | wxRIGHT;
                spec.label = labels[i];
                CreateControl(spec, row);
            }
            m_main->Add(row, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
        }
    }
    m_main->Fit(this);
    m_main->SetSizeHints(this);
    Centre(wxBOTH);
}
