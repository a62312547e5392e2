// Opening a source's document, view and window.
#include "shell/SourceWindows.h"

#include "model/IFGSource.h"
#include "model/ProjectSource.h"
#include "model/SourceController.h"
#include "shell/AnalysisDoc.h"
#include "shell/AnalysisView.h"
#include "widgets/AppMessages.h"

namespace {

// Reuses the manager's existing AnalysisTemplate and points it at the given frame, so opening many
// sources does not register a template for each.
AnalysisTemplate* FindTemplate(wxDocManager& manager, wxMDIParentFrame* frame)
{
    for (wxObject* object : manager.GetTemplates())
        if (auto* found = dynamic_cast<AnalysisTemplate*>(object); found != nullptr) {
            found->SetFrame(frame);
            return found;
        }
    // Owned by the manager from here on.
    return new AnalysisTemplate(&manager, frame);
}

} // namespace

AnalysisDoc* OpenSourceWindow(wxDocManager& manager, wxMDIParentFrame* frame,
    std::unique_ptr<IFGSource> source, std::unique_ptr<ProjectSource> projectSource)
{
    // Kept because the controller takes the source over on the next line; used at the end to store
    // the window id on it.
    IFGSource* raw = source.get();
    auto controller = std::make_unique<SourceController>(std::move(source), std::move(projectSource));
    controller->SetFailureReporter(
        [](const std::string& message, const Corvane::Exception& error) { ShowAppError(message, error); });
    AnalysisTemplate* tmpl = FindTemplate(manager, frame);
    auto* document = wxDynamicCast(tmpl->CreateDocument("", wxDOC_SILENT), AnalysisDoc);
    if (document == nullptr)
        return nullptr; // the controller closes the source as it goes
    document->SetController(std::move(controller));
    if (!document->Initialize()) {
        // A wxDocument deletes itself when its last view goes, so document must not be touched
        // after this.
        document->DeleteAllViews();
        return nullptr;
    }
    // The window id is read only after Initialize has succeeded. A null source is tolerated here.
    if (raw != nullptr)
        raw->SetShellWord(static_cast<uintptr_t>(document->GetWindowId()));
    return document;
}
