// Attaching records, the control factory, change propagation and polling.
#include "panels/ParameterView.h"

#include "panels/ControlKind.h"
#include "panels/ParameterCheckBox.h"
#include "panels/ParameterComboBox.h"
#include "panels/ParameterFloatTextCtrl.h"
#include "panels/ParameterSliderAndSpin.h"
#include "panels/ParameterSpinCtrl.h"
#include "panels/ParameterSpinCtrlFloat.h"
#include "panels/ParameterStaticText.h"
#include "panels/ParameterTextCtrl.h"

#include "widgets/Ticker.h"

#include <wx/app.h>

// Builds controls for parameter records, keeps them in one list and passes commits, refreshes and
// polling on to them. CreateControl chooses a control for the record, places it in the sizer,
// binds it and registers it through AddControl, which gives it the listener held at that moment;
// Attach therefore comes before the controls are made. When a control writes, OnChanged refreshes
// the controls that the write can affect. OnTick shows again the controls whose ids are in
// polledIds.
ParameterView::ParameterView()
{
    // Without a running toolkit there is no timer to tick (a benchmark's view).
    if (wxTheApp != nullptr) {
        Ticker::GetInstance()->AddClient(this, 1);
        m_ticking = true;
    }
}

ParameterView::~ParameterView()
{
    // Mirrors the constructor: the ticker is touched only if this view was added to it, and a
    // removed view gets no tick after its end.
    if (m_ticking)
        Ticker::GetInstance()->RemoveClient(this);
    polledIds.clear();
    // Empties the list of pointers only; the control windows are not deleted here.
    controls.clear();
}

void ParameterView::OnValue(Broadcaster*, int) { }

void ParameterView::Attach(Listener* listener_, std::vector<Parameter>* records_, bool fixedEnable_)
{
    // Listener and records are kept as pointers, so both must outlive their use by the view. All
    // three fields are set before Refresh runs, so that it finds the new ones.
    listener = listener_;
    records = records_;
    fixedEnable = fixedEnable_;
    Refresh();
}

void ParameterView::AddControl(ValueControl* control)
{
    controls.push_back(control);
    if (listener != nullptr)
        control->listeners.AddListener(listener);
}

void ParameterView::OnChanged(Broadcaster* broadcaster)
{
    // A control's write names what it set; anything else may have changed every value.
    const ControlBroadcaster* writer = ControlBroadcaster::Find(broadcaster);
    // When the sender is no control, there is no written id to go by, and every other control is
    // refreshed below. A companion id of 0xFFFFFFFF stands for no companion.
    const uint32_t written = writer != nullptr ? writer->GetOwner().GetParameterId() : 0;
    const uint32_t companion = writer != nullptr ? writer->GetOwner().GetCompanionId() : 0xFFFFFFFF;
    for (ValueControl* control : controls) {
        // The control that made the write only shows its value again; it needs no full refresh.
        if (&control->listeners == broadcaster) {
            control->ShowValue();
            continue;
        }
        const uint32_t shown = control->GetParameterId();
        // Three cases lead to a refresh: the change did not come from a control, the written
        // parameter can change the one shown here, or the companion parameter of that write can.
        if (writer == nullptr || Parameter::WriteCanChange(written, shown)
            || (companion != 0xFFFFFFFF && Parameter::WriteCanChange(companion, shown)))
            control->Refresh();
    }
}

void ParameterView::CommitAll()
{
    for (ValueControl* control : controls)
        control->CommitIfModified();
}

void ParameterView::OnTick()
{
    if (polledIds.empty())
        return;
    for (ValueControl* control : controls) {
        // Polled controls go through ShowValue and not Refresh. For the integer spin control, for
        // instance, that reads the value alone and leaves its limits as they are.
        if (polledIds.count(control->GetParameterId()) == 0)
            continue;
        try {
            control->ShowValue();
        } catch (const Corvane::Exception&) {
            // A tick has nobody to tell; the next one reads again.
        }
    }
}

ValueControl* ParameterView::CreateControl(wxWindow* parent, wxSizer* sizer, Parameter& record)
{
    // Whatever is not set here keeps the defaults of ControlSpec.
    ControlSpec spec;
    spec.parent = parent;
    spec.record = &record;
    return CreateControl(spec, sizer);
}

ValueControl* ParameterView::CreateControl(wxWindow* parent, wxSizer* sizer, Parameter& record, int width,
    bool horizontal, int border, int sizerFlags)
{
    ControlSpec spec;
    spec.parent = parent;
    spec.record = &record;
    spec.width = width;
    spec.horizontal = horizontal;
    spec.border = border;
    spec.sizerFlags = sizerFlags;
    return CreateControl(spec, sizer);
}

ValueControl* ParameterView::CreateControl(const ControlSpec& spec, wxSizer* sizer)
{
    // The spec must carry a record, as it is used without a test. It is reread first, so that the
    // kind of control is chosen from current information.
    Parameter& record = *spec.record;
    record.Refresh();
    const wxSize size(spec.width, -1);
    wxWindow* window = nullptr;
    ValueControl* control = nullptr;
    bool connect = true;
    switch (ChooseControlKind(record)) {
    case ControlKind::StaticText: {
        auto* text
            = new ParameterStaticText(spec.parent, wxID_ANY, "", wxDefaultPosition, size, 0, "staticText");
        window = text;
        control = text;
        // A label takes no input, so it is bound without connecting events.
        connect = false;
        break;
    }
    case ControlKind::CheckBox: {
        // A label given in the spec wins over the one in the record.
        const wxString label = spec.label.empty() ? wxString::FromUTF8(record.checkBox.label) : spec.label;
        auto* check = new ParameterCheckBox(spec.parent, wxID_ANY, label, wxDefaultPosition, size, 0);
        window = check;
        control = check;
        break;
    }
    case ControlKind::SliderAndSpin: {
        // Created in two steps, so that the orientation is already set when Create runs.
        auto* slider = new ParameterSliderAndSpin();
        slider->SetOrientation(spec.horizontal ? wxHORIZONTAL : wxVERTICAL);
        slider->Create(spec.parent, wxID_ANY, wxDefaultPosition, size, wxTAB_TRAVERSAL);
        window = slider;
        control = slider;
        break;
    }
    case ControlKind::SpinCtrl: {
        // The range of 0 to 100 is only a start; ParameterSpinCtrl::Refresh puts the parameter's
        // own limits in its place.
        auto* spin = new ParameterSpinCtrl(
            spec.parent, wxID_ANY, "0", wxDefaultPosition, size, wxSP_ARROW_KEYS, 0, 100, 0);
        window = spin;
        control = spin;
        break;
    }
    case ControlKind::ComboBox: {
        auto* combo = new ParameterComboBox(
            spec.parent, wxID_ANY, "", wxDefaultPosition, size, 0, nullptr, wxCB_READONLY);
        window = combo;
        control = combo;
        break;
    }
    case ControlKind::TextCtrl: {
        auto* text = new ParameterTextCtrl(spec.parent, wxID_ANY, "", wxDefaultPosition, size, 0);
        window = text;
        control = text;
        break;
    }
    case ControlKind::SpinCtrlFloat: {
        auto* spin = new ParameterSpinCtrlFloat(spec.parent, wxID_ANY, wxDefaultPosition, size, 0);
        window = spin;
        control = spin;
        break;
    }
    case ControlKind::FloatTextCtrl: {
        auto* text = new ParameterFloatTextCtrl(spec.parent, wxID_ANY, "", wxDefaultPosition, size, 0);
        window = text;
        control = text;
        break;
    }
    case ControlKind::None:
        // For a record without a control, nothing is added to the sizer or the list, and the
        // caller gets null.
        return nullptr;
    }
    // Box sizers refuse a centring across their direction beside wxEXPAND.
    int flags = spec.sizerFlags | wxEXPAND;
    if (dynamic_cast<wxBoxSizer*>(sizer) == nullptr)
        flags |= wxALIGN_CENTER_VERTICAL;
    sizer->Add(window, 0, flags, spec.border);
    // Binding comes before AddControl, so the listener is not yet attached through it while the
    // first value is loaded.
    control->Bind(record.ref, record.GetName(), record.id, connect, fixedEnable);
    AddControl(control);
    return control;
}

// The controls stay in the list, so later calls to the view still reach them, now without a
// parameter.
void ParameterView::UnbindAll()
{
    for (ValueControl* control : controls)
        control->Unbind();
}

void ParameterView::SetCompanionForAll(uint32_t id, int32_t value)
{
    for (ValueControl* control : controls)
        control->SetCompanion(id, value);
}

void ParameterView::SetAllIndicesForAll()
{
    for (ValueControl* control : controls)
        control->SetAllIndices();
}
