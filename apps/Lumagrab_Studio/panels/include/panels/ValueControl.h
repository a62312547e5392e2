// The base of the controls bound to one driver parameter.
#pragma once

#include "model/ControlBroadcaster.h"
#include "model/Parameter.h"

#include "driverapi/Exception.h"
#include "widgets/ControlEventListener.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <wx/event.h>

// A control bound to one parameter of one driver object: it writes it, shows it and
// tells its listeners after every successful write. Concrete controls add a widget;
// used alone it writes only its companion parameter. A refused write is shown in a
// box and the control shows the value the driver holds. GUI thread only.
//
// The concrete controls handle one user change with exactly one Write: toolkit events
// that repeat a change already written (a spin control's commit after Enter, a slider's
// steps during a drag) write nothing. No exception leaves an event handler.
class ValueControl : public BoundParameter {
public:
    ValueControl() = default;
    virtual ~ValueControl();
    ValueControl(const ValueControl&) = delete;
    ValueControl& operator=(const ValueControl&) = delete;

    // Unbinds, makes the bound record (ref, id, filter flag, displayName), refreshes it,
    // connects the events once when asked; answers Refresh.
    virtual bool Bind(
        LumagrabObjectRef* ref, const std::string& displayName, uint32_t id, bool connect, bool fixedEnable);
    // Drops both records and the reference; the identifier stays.
    virtual void Unbind();
    // Writes what the widget shows; the base writes the companion, then tells the
    // listeners. A companion refused after the main write still tells them (the driver
    // holds the main value), shows the refusal and answers false.
    virtual bool Write();
    // The base shows nothing.
    virtual bool ShowValue();
    virtual bool Refresh();
    // The base only tells the listeners.
    virtual void ResetToDefault();
    // The base connects nothing.
    virtual void ConnectEvents();

    void CommitIfModified();
    void SetCompanion(uint32_t id, int32_t value);
    void SetAllIndices();

    LumagrabObjectRef* GetObjectRef() const override { return ref; }
    uint32_t GetParameterId() const override { return id; }
    bool IsAllIndices() const override { return record != nullptr && record->allIndices; }
    uint32_t GetCompanionId() const override { return companion != nullptr ? companion->id : 0xFFFFFFFF; }
    Parameter* GetRecord() const { return record.get(); }
    bool IsFixedEnable() const { return fixedEnable; }
    bool IsModified() const { return modified; }

    // "Overflow detected !" for driver status −21, else the exception's text, in a box.
    static void ShowDriverError(const Corvane::Lumagrab::Exception& error);
    // The exception's text in a box.
    static void ShowError(const Corvane::Exception& error);
    // Navigates an open help window to the record's parameter (its name up to the first
    // ':'), unless that parameter's help was the last shown.
    static void ShowHelpFor(const Parameter& record);
    // The identifier whose help was shown last (−1: none); the help follows a parameter
    // only when another one gets the focus.
    static int32_t lastHelpId;

    ControlBroadcaster listeners { *this };
    bool filter = true;

protected:
    // Runs write (the widget's value to the driver), then the base Write; a refusal is
    // shown and the driver's value shown again. Answers whether all was written.
    template <typename WriteFn> bool WriteThrough(WriteFn write);
    // Runs action, showing any exception instead of letting it leave an event handler.
    template <typename Action> void Guarded(Action action);

    // Enter writes, Escape drops what was typed, any other key marks the control modified.
    void KeyRule(wxKeyEvent& event);
    // Focus set: the help follows; focus lost: what was typed is written.
    void FocusRule(wxFocusEvent& event);
    // Enabled while the parameter may be changed now, unless the enable state is fixed.
    void OnUpdateUI(wxUpdateUIEvent& event);
    void ShowParameterHelp();
    // Brings the widget's parts in step before Enter or a focus loss writes.
    virtual void PrepareCommit() { }

    // Hands the forwarding widgets' key, focus and Enter events to the rules above.
    class Forwarder : public ControlEventListener {
    public:
        explicit Forwarder(ValueControl& owner)
            : m_owner(owner)
        {
        }
        void OnChar(wxKeyEvent& event) override;
        void OnFocus(wxFocusEvent& event) override;
        void OnTextEnter(wxCommandEvent& event) override;

    private:
        ValueControl& m_owner;
    };
    Forwarder forwarder { *this };
    // Whether Enter in a text part writes (the forwarder's text-enter event).
    bool writeOnTextEnter = false;

    std::string displayName;
    bool modified = false;
    bool connect = false;
    bool eventsConnected = false;
    bool fixedEnable = false;
    std::unique_ptr<Parameter> record;
    LumagrabObjectRef* ref = nullptr;
    uint32_t id = 0xFFFFFFFF;
    std::unique_ptr<Parameter> companion;
    int32_t companionValue = 0;
};

template <typename WriteFn> bool ValueControl::WriteThrough(WriteFn write)
{
    modified = false;
    try {
        write();
    } catch (const Corvane::Lumagrab::Exception& error) {
        ShowDriverError(error);
        ShowValue();
        return false;
    } catch (const Corvane::Exception& error) {
        ShowError(error);
        ShowValue();
        return false;
    }
    return ValueControl::Write();
}

template <typename Action> void ValueControl::Guarded(Action action)
{
    try {
        action();
    } catch (const Corvane::Lumagrab::Exception& error) {
        ShowDriverError(error);
    } catch (const Corvane::Exception& error) {
        ShowError(error);
    } catch (const std::exception& error) {
        ShowError(Corvane::Lumagrab::Exception(0, error.what()));
    }
}
