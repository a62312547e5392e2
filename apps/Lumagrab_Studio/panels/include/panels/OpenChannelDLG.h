// The recent-sources dialog (stand-in: a dialog that can only be cancelled).
#pragma once

#include <wx/dialog.h>

// Stand-in: a note that no source is remembered yet and a Cancel button, so it always
// ends with Cancel and no entry. The recent-sources work completes it (list, open,
// delete, rename). GUI thread only.
class OpenChannelDLG : public wxDialog {
public:
    OpenChannelDLG(wxWindow* parent, wxWindowID id, const wxString& title,
        const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
        long style = wxDEFAULT_DIALOG_STYLE);

    // The chosen entry; -1 for none.
    int GetChosenIndex() const { return -1; }
};
