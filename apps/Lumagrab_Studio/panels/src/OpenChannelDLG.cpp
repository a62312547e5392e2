// The recent-sources dialog's stand-in: nothing to choose, Cancel only.
#include "panels/OpenChannelDLG.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

OpenChannelDLG::OpenChannelDLG(wxWindow* parent, wxWindowID id, const wxString& title,
    const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(
        new wxStaticText(this, wxID_ANY, "No recently used image source can be opened yet."), 0, wxALL, 10);
    sizer->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(sizer);
    SetEscapeId(wxID_CANCEL);
}
