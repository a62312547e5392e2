// The help controller's rules that need no window: the topic map and its lookup, the
// viewer's file name, the help file's place and the docking geometry.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <wx/gdicmn.h>

// Parameter path -> help keyword, the four rows of the studio.
std::map<std::string, std::string> DefaultHelpTopics();
// The keyword of path, cutting its last "::" part until a row is found.
std::optional<std::string> FindHelpKeyword(
    const std::map<std::string, std::string>& topics, std::string path);
// The file given to the viewer: path with its extension replaced by ".chm".
std::string ViewerFileOf(const std::string& path);
// The help file inside the documentation folder named by the registry's "DOC".
std::string HelpFileIn(const std::string& folder);

// Where the viewer goes on a work area and the width left to the main frame whose left
// edge is at frameLeft: a 680-pixel column at the right edge, the frame 426 pixels
// narrower than the rest.
struct HelpDock {
    wxRect viewer;
    int mainFrameWidth;
};
HelpDock DockHelpViewer(const wxRect& workArea, int frameLeft);
