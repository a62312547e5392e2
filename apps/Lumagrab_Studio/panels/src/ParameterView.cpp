// Attaching records, the label factory and change propagation between controls.
#include "panels/ParameterView.h"

#include "panels/ParameterStaticText.h"

void ParameterView::Attach(Listener* listener_, std::vector<Parameter>* records_, bool fixedEnable_)
{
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
    const uint32_t written = writer != nullptr ? writer->GetOwner().GetParameterId() : 0;
    const uint32_t companion = writer != nullptr ? writer->GetOwner().GetCompanionId() : 0xFFFFFFFF;
    for (ValueControl* control : controls) {
        if (&control->listeners == broadcaster) {
            control->ShowValue();
            continue;
        }
        const uint32_t shown = control->GetParameterId();
        if (writer == nullptr || Parameter::WriteCanChange(written, shown)
            || (companion != 0xFFFFFFFF && Parameter::WriteCanChange(companion, shown)))
            control->Refresh();
    }
}

ValueControl* ParameterView::CreateControl(wxWindow* parent, wxSizer* sizer, Parameter& record)
{
    record.Refresh();
    auto* control = new ParameterStaticText(parent, wxID_ANY, "", wxDefaultPosition, wxSize(160, -1));
    sizer->Add(control, 0, wxALL | wxEXPAND | wxALIGN_CENTER_VERTICAL, 5);
    control->ValueControl::Bind(record.ref, record.GetName(), record.id, false, fixedEnable);
    AddControl(control);
    return control;
}
