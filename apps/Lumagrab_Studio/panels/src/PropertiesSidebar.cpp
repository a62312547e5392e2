// The properties sidebar.
#include "panels/PropertiesSidebar.h"

#include <wx/sizer.h>

#include "Lumagrab/LumagrabParams.h"
#include "model/Broadcaster.h"
#include "model/ProjectSource.h"
#include "panels/BroadcastingFoldPanelBar.h"
#include "panels/ParameterGridPanel.h"
#include "widgets/CaptionStyle.h"

namespace {

// Placement of a view in its section.
constexpr int kViewSpacing = 8;
constexpr int kViewLeft = 5;
constexpr int kViewRight = 10;

} // namespace

// Leaves the panel empty; CreateControls fills it. Until then Subscribe has no effect and
// IsWhiteBalanceExpanded answers false. The owner is kept as a plain pointer.
PropertiesSidebar::PropertiesSidebar(wxWindow* parent, SidebarOwner* owner)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
    , owner_(owner)
{
}

PropertiesSidebar::~PropertiesSidebar()
{
    // The views are bound to the records kept here: they go first.
    views_.clear();
    // Deletes the child windows while the record vectors still exist. Left to the base class, this
    // would happen after the members of this class are gone.
    DestroyChildren();
}

void PropertiesSidebar::CreateControls(Broadcaster* broadcaster, ProjectSource* source,
    const std::vector<Parameter>& parameters, const std::vector<Parameter>* whiteBalance)
{
    // The bar doubles as the mark that the controls exist, so a second call does nothing. This
    // also keeps the record vectors from being overwritten under the views attached to them.
    if (bar_ != nullptr)
        return;
    main_ = new wxBoxSizer(wxVERTICAL);
    SetSizer(main_);

    CaptionStyle style;
    style.type = CaptionStyle::kSolid;
    style.firstColour = wxColour(230, 230, 230);
    caption_ = new ClosablePanel(this, "Properties", style, this);
    main_->Add(caption_, 0, wxEXPAND);

    bar_ = new BroadcastingFoldPanelBar(
        this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    // The sidebar keeps its own copy, so the caller's vector may go away. The view gets the
    // address of this copy.
    sourceRecords_ = parameters;
    FoldPanel* sourceFold = bar_->AddFoldPanel("Source", false);
    AddView(sourceFold, broadcaster, source, sourceRecords_);
    bar_->Expand(sourceFold);

    // Without white-balance records there is no such section, and whiteBalanceFold_ keeps its
    // earlier value.
    if (whiteBalance != nullptr && !whiteBalance->empty()) {
        whiteBalanceRecords_ = *whiteBalance;
        whiteBalanceFold_ = bar_->AddFoldPanel("White Balance", true);
        GroupBoxParameterPanel* view = AddView(whiteBalanceFold_, broadcaster, source, whiteBalanceRecords_);
        // The gains move while the board balances: shown again on every tick.
        view->polledIds = { LU_PARAM_WBO_GAIN_R, LU_PARAM_WBO_GAIN_G, LU_PARAM_WBO_GAIN_B };
    }

    main_->Add(bar_, 1, wxEXPAND);
    main_->Fit(this);
    main_->SetSizeHints(this);
}

// Builds one view, attaches it to its records and places it in the given section. The records must
// be a member of the sidebar, since the view keeps their address after this call.
GroupBoxParameterPanel* PropertiesSidebar::AddView(
    FoldPanel* fold, Broadcaster* broadcaster, ProjectSource* source, std::vector<Parameter>& records)
{
    auto* view = new GroupBoxParameterPanel(fold->GetPanel(), wxID_ANY);
    view->Attach(source, &records, false);
    // The broadcaster is not remembered here. The caller has to pass the same one to Unsubscribe
    // before the views are destroyed, or it would be left with pointers to deleted listeners.
    if (broadcaster != nullptr)
        broadcaster->AddListener(view);
    bar_->AddFoldPanelWindow(fold, view, kViewSpacing, kViewLeft, kViewRight);
    views_.push_back(view);
    return view;
}

// A listener given before CreateControls is not kept for later, so it has to be subscribed after
// that call.
void PropertiesSidebar::Subscribe(Listener* listener)
{
    if (bar_ != nullptr)
        bar_->GetListeners().AddListener(listener);
}

// Takes every view off the broadcaster but leaves the views in place, still bound to their
// parameters; UnbindAll is the separate step for that.
void PropertiesSidebar::Unsubscribe(Broadcaster* broadcaster)
{
    if (broadcaster == nullptr)
        return;
    for (GroupBoxParameterPanel* view : views_)
        broadcaster->RemoveListener(view);
}

void PropertiesSidebar::UnbindAll()
{
    for (GroupBoxParameterPanel* view : views_)
        view->UnbindAll();
}

bool PropertiesSidebar::IsWhiteBalanceExpanded() const
{
    // A sidebar without a white-balance section counts as not expanded.
    return whiteBalanceFold_ != nullptr && whiteBalanceFold_->IsExpanded();
}

void PropertiesSidebar::OnCaptionClose()
{
    // Closing does not hide the panel directly: the owner is asked to do it. Without an owner the
    // click has no effect.
    if (owner_ != nullptr)
        owner_->ShowSidebar(false);
}
