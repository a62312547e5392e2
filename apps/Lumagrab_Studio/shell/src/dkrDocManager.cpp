// The document manager with its remembered view.
#include "shell/dkrDocManager.h"

#include "shell/AnalysisView.h"

// Remembers the last activated AnalysisView and reports it as the current view while its document
// is still in the manager's list; otherwise the toolkit's own answer stands. Deactivation, or
// activating another kind of view, leaves the memory unchanged.
wxIMPLEMENT_DYNAMIC_CLASS(dkrDocManager, wxDocManager);

wxView* dkrDocManager::GetCurrentView() const
{
    if (remembered_ != nullptr) {
        wxDocument* document = remembered_->GetDocument();
        if (document != nullptr && const_cast<dkrDocManager*>(this)->GetDocuments().Member(document))
            return remembered_;
    }
    return wxDocManager::GetCurrentView();
}

void dkrDocManager::ActivateView(wxView* view, bool activate)
{
    if (activate)
        if (auto* analysis = dynamic_cast<AnalysisView*>(view); analysis != nullptr)
            remembered_ = analysis;
    wxDocManager::ActivateView(view, activate);
}

// True only for a different, non-null view; clearing the memory returns false.
bool dkrDocManager::SetRememberedView(AnalysisView* view)
{
    if (view == nullptr) {
        remembered_ = nullptr;
        return false;
    }
    const bool changed = view != remembered_;
    remembered_ = view;
    return changed;
}
