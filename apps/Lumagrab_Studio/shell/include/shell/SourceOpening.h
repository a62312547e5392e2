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

// The sources' windows, each bound to its member of the entry (a "source" or a
// "sourcegroup" element; null: no entry): a group's member is the one whose "Connector"
// is the source's own, so a connector that failed to open shifts no window onto another
// member's element; a source without a member opens with no entry. Answers how many
// windows opened.
int OpenSourceWindows(
    wxDocManager& manager, wxMDIParentFrame* frame, SourceList& sources, xercesc::DOMElement* entry);
// The same for the entry of that index of the user settings (-1 the last).
int OpenSourceWindows(wxDocManager& manager, wxMDIParentFrame* frame, SourceList& sources, int entry);

// The wizard's result: the sources of the description; with add, their entry written to
// the user settings (a group for a mosaic) and each window bound to its member. An entry
// that cannot be written opens the windows with no entry. Answers how many opened.
int NewSources(wxDocManager& manager, wxMDIParentFrame* frame, SourceDescription& description, bool add);

// The recent-sources dialog's choice: each member of the entry in order, until one is
// missing or unreadable, made, checked, given its stored parameters and shown in a window
// bound to it. The first member that cannot be made is shown once (its error text); later
// ones are silent. Answers how many windows opened.
int OpenRecentSource(wxDocManager& manager, wxMDIParentFrame* frame, int entry);

// The description a "source" element keeps: false unless its "config" holds
// "BoardIdentifier", "CamFile" and "Connector" with text; "BoardTopology" and
// "ColorFormat" when present, the "name" attribute, "type" "CompositeVideo".
bool ReadSourceDescription(xercesc::DOMElement* element, SourceDescription& description);

// Rebuilds a document's source from its settings entry: reopens the source from the
// entry's description, applies its stored parameters and subscribes the document again.
// Throws Corvane::LumagrabStudio::Tools::Exception (code 0): "Could not retrieve source
// information!" (no readable entry), "Source does not exist!" (no source), "Source
// initialization failed!" (the source would not open).
void RecreateSourceFromSettings(AnalysisDoc* document, xercesc::DOMElement* element);
