// The properties sidebar stand-in.
#include "panels/PropertiesSidebar.h"

#include <wx/sizer.h>

#include "panels/BroadcastingFoldPanelBar.h"

PropertiesSidebar::PropertiesSidebar(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "sidebar")
{
    SetSizer(new wxBoxSizer(wxVERTICAL));
}

void PropertiesSidebar::CreateControls(
    Broadcaster*, ProjectSource*, const std::vector<Parameter>&, const std::vector<Parameter>*)
{
    if (bar_ != nullptr)
        return;
    bar_ = new BroadcastingFoldPanelBar(this);
    bar_->AddFoldPanel("Source");
    GetSizer()->Add(bar_, 1, wxEXPAND);
    Layout();
}

void PropertiesSidebar::Subscribe(Listener* listener)
{
    if (bar_ != nullptr)
        bar_->GetListeners().AddListener(listener);
}

void PropertiesSidebar::Unsubscribe(Broadcaster*) { }

void PropertiesSidebar::UnbindAll() { }

bool PropertiesSidebar::IsWhiteBalanceExpanded() const
{
    return false;
}
