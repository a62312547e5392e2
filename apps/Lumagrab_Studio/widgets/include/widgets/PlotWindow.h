// A child window drawing named data series as polylines in a framed plot area, with a
// grid of powers of ten and labels. The owner refreshes it after a change.
#pragma once

#include <map>
#include <string>

#include <wx/pen.h>
#include <wx/window.h>

#include "widgets/PlotModel.h"

class PlotWindow : public wxWindow, public PlotModel {
public:
    PlotWindow(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "PlotWindow");

    // The whole picture in the client size.
    void Draw(wxDC& dc);

private:
    void OnPaint(wxPaintEvent& event);

    std::map<std::string, wxPen> m_wxPens;
};
