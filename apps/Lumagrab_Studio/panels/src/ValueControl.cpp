// Binding, companion, listeners and the event rules of a value control.
#include "panels/ValueControl.h"

#include "widgets/AppMessages.h"
#include "widgets/dkrCHMHelpController.h"

#include <wx/msgdlg.h>

// Holds what value controls have in common: a binding to one driver parameter, an optional
// companion parameter written along with it, listeners, and the rules for keys, focus and
// enabling. Bind comes first, then SetCompanion. Key, focus and text events enter through the
// Forwarder, which passes them to the owner's rules, and these commit through PrepareCommit and
// Write. This id is shared by all controls, so the help moves only when the parameter changes.
int32_t ValueControl::lastHelpId = -1;

ValueControl::~ValueControl() = default;

bool ValueControl::Bind(
    LumagrabObjectRef* ref_, const std::string& displayName_, uint32_t id_, bool connect_, bool fixedEnable_)
{
    Unbind();
    ref = ref_;
    displayName = displayName_;
    id = id_;
    connect = connect_;
    fixedEnable = fixedEnable_;
    record = std::make_unique<Parameter>(ref, id, filter, displayName);
    record->Refresh();
    // Events are connected once in the control's life; binding again must not connect them twice,
    // or each key would be handled twice.
    if (connect && !eventsConnected) {
        ConnectEvents();
        eventsConnected = true;
    }
    return Refresh();
}

void ValueControl::Unbind()
{
    // A pending edit belongs to the old parameter and must not be written to the next one.
    modified = false;
    record.reset();
    companion.reset();
    ref = nullptr;
}

bool ValueControl::Write()
{
    // Cleared before anything can fail: an error box takes the focus away, and FocusRule would
    // otherwise write the same edit again.
    modified = false;
    if (companion) {
        try {
            companion->WriteInt(companionValue);
        } catch (const Corvane::Exception& error) {
            // The main value is in the driver already: those who store it must hear of it.
            listeners.NotifyAll();
            if (const auto* driverError = dynamic_cast<const Corvane::Lumagrab::Exception*>(&error))
                ShowDriverError(*driverError);
            else
                ShowError(error);
            ShowValue();
            return false;
        }
    }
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

void ValueControl::ResetToDefault()
{
    listeners.NotifyAll();
}

void ValueControl::ConnectEvents() { }

void ValueControl::CommitIfModified()
{
    if (modified)
        Write();
}

void ValueControl::SetCompanion(uint32_t companionId, int32_t value)
{
    // Uses the current ref, so it must follow Bind, which also drops any earlier companion. The
    // value is only remembered here; Write sends it.
    companion = std::make_unique<Parameter>(ref, companionId, true, "");
    companion->Refresh();
    companionValue = value;
}

void ValueControl::SetAllIndices()
{
    if (record)
        record->allIndices = true;
}

void ValueControl::ShowDriverError(const Corvane::Lumagrab::Exception& error)
{
    // Code -21 gets a wording of its own; other driver errors show their own text.
    ShowAppMessage(nullptr,
        error.GetCode() == -21 ? std::string("Overflow detected !") : std::string(error.What()),
        wxOK | wxICON_EXCLAMATION | wxCENTRE);
}

void ValueControl::ShowError(const Corvane::Exception& error)
{
    ShowAppMessage(nullptr, error.What(), wxOK | wxICON_EXCLAMATION | wxCENTRE);
}

void ValueControl::KeyRule(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        // Enter commits even when nothing was modified, and the key goes no further because Skip
        // is not called.
        Guarded([this] {
            PrepareCommit();
            Write();
        });
        break;
    case WXK_ESCAPE:
        // With an edit pending, Escape only shows the stored value again. Otherwise it is passed
        // on, so that a dialog can close on it.
        if (modified)
            Guarded([this] { ShowValue(); });
        else
            event.Skip();
        break;
    default:
        // Any other key counts as an edit, even one that changes no text, so the next loss of
        // focus writes the value.
        modified = true;
        event.Skip();
        break;
    }
}

void ValueControl::FocusRule(wxFocusEvent& event)
{
    // Focus events must always be skipped, or the native control misses its own focus handling.
    event.Skip();
    if (event.GetEventType() == wxEVT_SET_FOCUS) {
        Guarded([this] { ShowParameterHelp(); });
    } else if (modified) {
        Guarded([this] {
            PrepareCommit();
            Write();
        });
    }
}

void ValueControl::OnUpdateUI(wxUpdateUIEvent& event)
{
    if (fixedEnable || ref == nullptr || record == nullptr)
        return;
    Guarded([this, &event] {
        // A writable parameter follows its editable state. A read-only one is disabled unless it
        // is a string, which is left as it is.
        if (!record->IsReadOnly())
            event.Enable(record->IsEditable());
        else if (record->GetType() != LU_TYPE_STRING)
            event.Enable(false);
    });
}

void ValueControl::ShowParameterHelp()
{
    if (record != nullptr)
        ShowHelpFor(*record);
}

void ValueControl::ShowHelpFor(const Parameter& record)
{
    if (static_cast<int32_t>(record.id) == lastHelpId)
        return;
    std::string keyword = record.GetName();
    // Elements of one parameter share a topic: "SHC_Light:1" becomes "SHC_Light", and a name
    // without a colon stays whole.
    keyword = keyword.substr(0, keyword.find(':'));
    // Remembered only when the help did move, so a failed attempt is repeated at the next focus.
    if (dkrCHMHelpController::Get()->AutoNavigate(wxString::FromUTF8(keyword)))
        lastHelpId = static_cast<int32_t>(record.id);
}

void ValueControl::Forwarder::OnChar(wxKeyEvent& event)
{
    m_owner.KeyRule(event);
}

void ValueControl::Forwarder::OnFocus(wxFocusEvent& event)
{
    m_owner.FocusRule(event);
}

void ValueControl::Forwarder::OnTextEnter(wxCommandEvent& event)
{
    // Unless the control asks for a write on Enter, the event is left to other handlers.
    if (m_owner.writeOnTextEnter)
        m_owner.Guarded([this] { m_owner.Write(); });
    else
        event.Skip();
}
