// A splitter window whose sash the user cannot move: it ignores the mouse.
#pragma once

#include <wx/splitter.h>

class FixedSplitterWindow : public wxSplitterWindow {
    wxDECLARE_CLASS(FixedSplitterWindow);

public:
    FixedSplitterWindow(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = wxSP_3D);

private:
    void OnMouse(wxMouseEvent&) { }
    wxDECLARE_EVENT_TABLE();
};
