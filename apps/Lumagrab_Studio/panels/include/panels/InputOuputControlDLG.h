// The input/output control window (stand-in: an empty modeless singleton).
#pragma once

#include <wx/dialog.h>

// The "Input / Output Control" window. Stand-in: an empty dialog; the input/output
// control work completes it (board choice, line lists, value controls, refresh).
class InputOuputControlDLG : public wxDialog {
public:
    // Creates it on the first call; a null parent then throws the studio exception.
    static InputOuputControlDLG* GetInstance(wxWindow* parent);
    static void DestroyInstance();
    static bool IsInstanceShown();

private:
    explicit InputOuputControlDLG(wxWindow* parent);
};
