// The empty properties and input/output windows the main frame opens until they are built.
#include "panels/ControlPanelDialog.h"
#include "panels/InputOuputControlDLG.h"

#include "tools/ToolsException.h"

namespace {

ControlPanelDialog* g_controlPanelDialog = nullptr;
InputOuputControlDLG* g_inputOutputDialog = nullptr;

constexpr long kToolWindowStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

template <typename Dialog> void Forget(Dialog*& instance)
{
    if (instance != nullptr) {
        instance->Destroy();
        instance = nullptr;
    }
}

} // namespace

ControlPanelDialog::ControlPanelDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Properties", wxDefaultPosition, wxSize(420, 300), kToolWindowStyle)
{
}

ControlPanelDialog* ControlPanelDialog::GetInstance(wxWindow* parent)
{
    if (g_controlPanelDialog == nullptr) {
        if (parent == nullptr)
            throw Corvane::LumagrabStudio::Tools::Exception(
                "NullParentWindow exception", "ControlPanelDialog::GetInstance()", 0);
        g_controlPanelDialog = new ControlPanelDialog(parent);
    }
    return g_controlPanelDialog;
}

void ControlPanelDialog::DestroyInstance()
{
    Forget(g_controlPanelDialog);
}

bool ControlPanelDialog::IsInstanceShown()
{
    return g_controlPanelDialog != nullptr && g_controlPanelDialog->wxDialog::IsShown();
}

InputOuputControlDLG::InputOuputControlDLG(wxWindow* parent)
    : wxDialog(
        parent, wxID_ANY, "Input / Output Control", wxDefaultPosition, wxSize(500, 400), kToolWindowStyle)
{
}

InputOuputControlDLG* InputOuputControlDLG::GetInstance(wxWindow* parent)
{
    if (g_inputOutputDialog == nullptr) {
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
    return g_inputOutputDialog != nullptr && g_inputOutputDialog->wxDialog::IsShown();
}
