// Definition of the view-refresh event type.
#include "shell_services/ViewRefreshEvent.h"

wxDEFINE_EVENT(ViewRefreshEventType, wxCommandEvent);
