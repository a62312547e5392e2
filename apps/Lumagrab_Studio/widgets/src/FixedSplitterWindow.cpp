// The fixed splitter: every mouse event is swallowed before the splitter sees it.
#include "widgets/FixedSplitterWindow.h"

wxIMPLEMENT_CLASS(FixedSplitterWindow, wxSplitterWindow);

wxBEGIN_EVENT_TABLE(FixedSplitterWindow, wxSplitterWindow)
    EVT_MOUSE_EVENTS(FixedSplitterWindow::OnMouse)
wxEND_EVENT_TABLE()

FixedSplitterWindow::FixedSplitterWindow(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : wxSplitterWindow(parent, id, position, size, style, "splitter")
{
}
