// The listener of a forwarding control: key, focus and Enter events of the control it owns.
#pragma once

#include <wx/event.h>

class ControlEventListener {
public:
    virtual ~ControlEventListener() = default;
    // Not skipping the key event swallows the key; skipping lets it through.
    virtual void OnChar(wxKeyEvent& event) = 0;
    // Focus gained and lost.
    virtual void OnFocus(wxFocusEvent& event) = 0;
    virtual void OnTextEnter(wxCommandEvent& event);
};
