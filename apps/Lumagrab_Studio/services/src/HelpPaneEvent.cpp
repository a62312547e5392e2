// Definition of the help-pane event type.
#include "shell_services/HelpPaneEvent.h"

wxDEFINE_EVENT(HelpPaneEventType, wxCommandEvent);
