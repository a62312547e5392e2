// The slider and spin control bound to an integer parameter.
#include "panels/ParameterSliderAndSpin.h"

#include <algorithm>

// Shows an integer parameter as a spin control and a slider that move together. The spin control
// holds the value itself, while the slider holds a position that m_scale converts to and from
// values. Bind sets up the scale from the parameter's limits and Refresh brings limits, step and
// value up to date; user events move the other half first and then go through Write. m_shown keeps
// the value last shown or written, and the event handlers compare against it to avoid writing an
// unchanged value.
ParameterSliderAndSpin::ParameterSliderAndSpin(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : SliderAndSpinPanel(parent, id, position, size, style)
{
}

void ParameterSliderAndSpin::SetValues(int value, int minimum, int maximum)
{
    // With the same limits and scale only the value is set. m_scaleChanged is tested as well
    // because a new step alters the slider's positions even when minimum and maximum stay the
    // same.
    if (!m_scaleChanged && m_spin->GetMin() == minimum && m_spin->GetMax() == maximum) {
        SetValue(value);
        return;
    }
    m_scale.minimum = minimum;
    // Keeps the scale from running backwards: a minimum of 10 with a maximum of 5 gives a scale
    // from 10 to 10.
    m_scale.maximum = std::max(minimum, maximum);
    m_spin->SetRange(minimum, maximum);
    // The slider's range is counted in positions of the scale, so the scale's limits must be set
    // before this.
    m_slider->SetRange(m_scale.FirstPosition(), m_scale.LastPosition());
    m_scaleChanged = false;
    SetValue(value);
}

void ParameterSliderAndSpin::SetValue(int value)
{
    m_shown = value;
    m_spin->SetValue(value);
    m_slider->SetValue(m_scale.Position(value));
}

bool ParameterSliderAndSpin::Bind(
    LumagrabObjectRef* ref_, const std::string&, uint32_t id_, bool connect_, bool fixedEnable_)
{
    Unbind();
    ref = ref_;
    displayName.clear();
    id = id_;
    connect = connect_;
    fixedEnable = fixedEnable_;
    m_scale = SliderScale {};
    record = std::make_unique<Parameter>(ref, id, filter, "");
    record->Refresh();
    m_scale = SliderScale::For(record->GetMin(), record->GetMax(), 1, record->IsLargeRange());
    // Makes the Refresh below set the ranges anew, even if the new parameter has the same limits
    // as the one before.
    m_scaleChanged = true;
    // Handlers are connected once for the control's life; a second Bind must not add another set.
    if (connect && !eventsConnected) {
        ConnectEvents();
        eventsConnected = true;
    }
    return Refresh();
}

bool ParameterSliderAndSpin::Write()
{
    const int value = m_spin->GetValue();
    // Set before the write, so that an event for the same value finds nothing left to write.
    m_shown = value;
    return WriteThrough([this, value] {
        if (record)
            record->WriteInt(value);
    });
}

bool ParameterSliderAndSpin::ShowValue()
{
    modified = false;
    if (!record)
        return false;
    SetValue(record->ReadInt());
    return true;
}

bool ParameterSliderAndSpin::Refresh()
{
    if (ref == nullptr)
        return false;
    Parameter fresh(ref, id, true, "");
    if (!fresh.Refresh())
        return false;
    // A linear scale follows the parameter's step, with anything under 1 taken as 1: a step of 4
    // gives a scale of 4, a step of 0 gives 1. A logarithmic scale ignores the step.
    if (!m_scale.logarithmic && fresh.GetStep() != m_scale.scale) {
        m_scale.scale = std::max(fresh.GetStep(), 1);
        m_scaleChanged = true;
    }
    SetValues(fresh.ReadInt(), fresh.GetMin(), fresh.GetMax());
    return true;
}

void ParameterSliderAndSpin::PrepareCommit()
{
    m_slider->SetValue(m_scale.Position(m_spin->GetValue()));
}

void ParameterSliderAndSpin::OnSlider(int position, bool write)
{
    m_spin->SetValue(m_scale.Value(position));
    // While the thumb is dragged only the spin control follows. The write comes at the end, and a
    // drag that returns to its starting value writes nothing.
    if (write && m_spin->GetValue() != m_shown)
        Write();
}

void ParameterSliderAndSpin::ConnectEvents()
{
    m_spin->SetListener(&forwarder);
    m_slider->SetListener(&forwarder);
    // The toolkit tells every step of a drag (thumb tracking) and then, once per finished
    // change (a drag let go, a click, a key), that the position changed: only that writes.
    m_slider->Bind(wxEVT_SCROLL_THUMBTRACK,
        [this](wxScrollEvent& event) { Guarded([this, &event] { OnSlider(event.GetPosition(), false); }); });
    m_slider->Bind(wxEVT_SCROLL_CHANGED,
        [this](wxScrollEvent& event) { Guarded([this, &event] { OnSlider(event.GetPosition(), true); }); });
    m_spin->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) {
        Guarded([this] {
            PrepareCommit();
            if (m_spin->GetValue() != m_shown)
                Write();
        });
    });
    Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { OnUpdateUI(event); }, GetId());
}
