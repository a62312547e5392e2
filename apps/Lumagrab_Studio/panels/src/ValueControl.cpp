// Binding, companion and listeners of a value control.
#include "panels/ValueControl.h"

#include "widgets/AppMessages.h"

#include <wx/msgdlg.h>

ValueControl::~ValueControl() = default;

bool ValueControl::Bind(
    LumagrabObjectRef* ref_, const std::string& displayName_, uint32_t id_, bool connect_, bool fixedEnable_)
{
    ref = ref_;
    displayName = displayName_;
    id = id_;
    connect = connect_;
    fixedEnable = fixedEnable_;
    record = std::make_unique<Parameter>(ref, id, filter, displayName);
    record->Refresh();
    return Refresh();
}

void ValueControl::Unbind()
{
    record.reset();
    companion.reset();
    ref = nullptr;
    id = 0xFFFFFFFF;
}

bool ValueControl::Write()
{
    try {
        if (companion)
            companion->WriteInt(companionValue);
    } catch (const Corvane::Exception& error) {
        ShowError(error);
        ShowValue();
        return false;
    }
    modified = false;
    listeners.NotifyAll();
    return true;
}

bool ValueControl::ShowValue()
{
    return false;
}

bool ValueControl::Refresh()
{
    return ShowValue();
}

void ValueControl::SetCompanion(uint32_t companionId, int32_t value)
{
    companion = std::make_unique<Parameter>(ref, companionId, true, "");
    companion->Refresh();
    companionValue = value;
}

void ValueControl::SetAllIndices()
{
    if (record)
        record->allIndices = true;
}

void ValueControl::ShowError(const Corvane::Exception& error)
{
    ShowAppMessage(nullptr, error.What(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
}
