// The command-event type the help controller posts to the top window after docking the
// help viewer, so that the main frame makes room beside it.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(HelpPaneEventType, wxCommandEvent);
