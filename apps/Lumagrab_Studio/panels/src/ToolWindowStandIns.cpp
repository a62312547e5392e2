// The empty input/output window the main frame opens until it is built.
#include "panels/InputOuputControlDLG.h"

#include "tools/ToolsException.h"

namespace {

// Keeps at most one input/output window alive. GetInstance creates it on first use and then
// returns the same one, until DestroyInstance destroys it and clears this pointer.
InputOuputControlDLG* g_inputOutputDialog = nullptr;

constexpr long kToolWindowStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

template <typename Dialog> void Forget(Dialog*& instance)
{
    // Clearing the pointer lets a second call do nothing and the next GetInstance build a new
    // window.
    if (instance != nullptr) {
        instance->Destroy();
        instance = nullptr;
    }
}

} // namespace

InputOuputControlDLG::InputOuputControlDLG(wxWindow* parent)
    : wxDialog(
        parent, wxID_ANY, "Input / Output Control", wxDefaultPosition, wxSize(500, 400), kToolWindowStyle)
{
}

InputOuputControlDLG* InputOuputControlDLG::GetInstance(wxWindow* parent)
{
    if (g_inputOutputDialog == nullptr) {
        // A parent is needed only to create the window; once it exists, null is accepted.
        if (parent == nullptr)
            throw Corvane::LumagrabStudio::Tools::Exception(
                "NullParentWindow exception", "InputOuputControlDLG::GetInstance()", 0);
        g_inputOutputDialog = new InputOuputControlDLG(parent);
    }
    return g_inputOutputDialog;
}

void InputOuputControlDLG::DestroyInstance()
{
    Forget(g_inputOutputDialog);
}

bool InputOuputControlDLG::IsInstanceShown()
{
    // Tested for null first, so asking never creates the window.
    return g_inputOutputDialog != nullptr && g_inputOutputDialog->wxDialog::IsShown();
}
