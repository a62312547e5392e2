// The studio's document manager: the toolkit's, plus a remembered view that outlives
// focus changes so that commands keep going to the last active source.
#pragma once

#include <wx/docview.h>

class AnalysisView;

class dkrDocManager : public wxDocManager {
public:
    dkrDocManager()
        : wxDocManager(0, true)
    {
    }

    // The remembered view while its document is still managed, else the toolkit's.
    wxView* GetCurrentView() const override;
    // An activated view is remembered, then the toolkit activates it.
    void ActivateView(wxView* view, bool activate = true) override;
    // Null forgets (false); a view is remembered and the result says whether it changed.
    bool SetRememberedView(AnalysisView* view);
    AnalysisView* GetRememberedView() const { return remembered_; }

private:
    AnalysisView* remembered_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(dkrDocManager);
};
