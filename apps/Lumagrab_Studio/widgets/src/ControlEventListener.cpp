// The default Enter reaction of control listeners.
#include "widgets/ControlEventListener.h"

void ControlEventListener::OnTextEnter(wxCommandEvent&) { }
