// The command-event type a source document queues to its window from any thread: the
// window then takes the document's refresh bits on the GUI thread.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(ViewRefreshEventType, wxCommandEvent);
