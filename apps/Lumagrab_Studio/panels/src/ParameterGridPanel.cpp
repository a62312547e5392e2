// A grid of parameter names and their controls.
#include "panels/ParameterGridPanel.h"

#include <wx/stattext.h>

ParameterGridPanel::ParameterGridPanel(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : wxPanel(parent, id, position, size, style, "panel")
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_grid = new wxFlexGridSizer(2, 0, 0);
    m_grid->AddGrowableCol(1);
    column->Add(m_grid, 1, wxEXPAND);
    SetSizer(column);
}

void ParameterGridPanel::Refresh()
{
    // The controls go with their windows.
    controls.clear();
    m_grid->Clear(true);
    if (records != nullptr) {
        for (Parameter& record : *records) {
            m_grid->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(record.GetName())), 0,
                wxALL | wxALIGN_CENTER_VERTICAL, 5);
            CreateControl(this, m_grid, record);
        }
    }
    Layout();
}
