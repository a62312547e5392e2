// A panel that shows one value control per record, beside the parameter's name.
#pragma once

#include "panels/ParameterView.h"

#include <wx/panel.h>

class ParameterGridPanel : public wxPanel, public ParameterView {
public:
    ParameterGridPanel(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL | wxNO_BORDER);

    void Refresh() override;

private:
    wxFlexGridSizer* m_grid = nullptr;
};
