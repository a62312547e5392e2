// The one door from a created source to its document, view and window: the source-opening
// code calls it, the documents do the rest.
#pragma once

#include <memory>

#include "model/IFGSource.h"
#include "model/ProjectSource.h"

class AnalysisDoc;
class wxDocManager;
class wxMDIParentFrame;

// Makes a document of the image-view template (registered in the manager on first use,
// invisible, its views' windows children of frame), hands it a controller over the source
// and its project entry (null: no persistence), lets it initialise (title, view, window,
// sidebar) and stores the window's id in the source's shell word. GUI thread.
//
// Null when no document could be made or it would not initialise; the document, its
// window and the source are then gone again (the source closed). Errors of the
// toolkit are not thrown.
AnalysisDoc* OpenSourceWindow(wxDocManager& manager, wxMDIParentFrame* frame,
    std::unique_ptr<IFGSource> source, std::unique_ptr<ProjectSource> projectSource = nullptr);
