// From a source description to live sources with open windows, and the rebuild of a
// source from its settings entry.
#pragma once

#include <memory>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>

#include "model/IFGSource.h"

class AnalysisDoc;
class SourceDescription;
class wxDocManager;
class wxMDIParentFrame;

using SourceList = std::vector<std::unique_ptr<IFGSource>>;

// CreateSource; on failure a box (exclamation) with the description's last error text and
// null.
std::unique_ptr<IFGSource> CreateSourceOrReport(SourceDescription& description);

// Whether the board catalogue knows the channel's colour format; otherwise a box
// "The <format> color format is not supported!" and false.
bool CheckColorFormat(IFGSource& source);

// One source, or one per connector of the board for a mosaic; emptied (the sources closed)
// when the first one's colour format is not supported.
SourceList CreateSources(SourceDescription& description);

// The wizard's result: the sources of the description, each in its own window of the
// manager's frame. Stand-in: no user-settings entry is written yet (the user-settings
// file work adds it and binds the windows to it); add is accepted for that. Answers how
// many windows opened.
int NewSources(wxDocManager& manager, wxMDIParentFrame* frame, SourceDescription& description, bool add);

// Rebuilds a document's source from its settings entry. Stand-in: no entry can be read yet,
// so it always throws Corvane::LumagrabStudio::Tools::Exception "Could not retrieve source
// information!" (code 0); the user-settings file work completes it.
void RecreateSourceFromSettings(AnalysisDoc* document, xercesc::DOMElement* element);
