// A report list view that sizes its columns to their contents.
#pragma once

#include <vector>

#include <wx/listctrl.h>

// The width of the last column so that all columns fill the client width but for 22
// pixels, when they are narrower together (sum) than it; otherwise lastWidth unchanged.
int FillingLastColumnWidth(int sum, int clientWidth, int lastWidth);

class AutoSizeListView : public wxListView {
public:
    AutoSizeListView(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxLC_REPORT,
        const wxValidator& validator = wxDefaultValidator, const wxString& name = wxListCtrlNameStr);

    // Each column the larger of its header and content widths, plus margin except the
    // last; then the last column fills the client area (FillingLastColumnWidth).
    void AutoSizeColumns(int margin);
    // Clears the selected and focused states of the first selected row.
    void ClearSelection();
};
