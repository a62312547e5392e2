// Topic lookup, file names and docking of the help viewer.
#include "widgets/HelpRules.h"

// Works out which help keyword, file and window placement to use. The functions share no state;
// FindHelpKeyword takes its topic map as an argument, which may be the default one here. All of
// them compute results only and open nothing.
std::map<std::string, std::string> DefaultHelpTopics()
{
    return {
        { "Rundel::Topology", "Quarn Rundel 2 topologies" },
        { "Trunnel::Topology::DUO", "Cameras supported in Base configuration (Ferrox series)" },
        { "Trunnel::Topology::MONO", "Cameras supported in Medium configuration (Ferrox series)" },
        { "Cadrel::Topology", "Quarn Cadrel topologies" },
    };
}

std::optional<std::string> FindHelpKeyword(const std::map<std::string, std::string>& topics, std::string path)
{
    // Drops the last "::" part until a topic matches: "Cadrel::Topology::X" finds
    // "Cadrel::Topology", while "Cadrel::X" shrinks to "Cadrel" and fails.
    for (;;) {
        auto found = topics.find(path);
        if (found != topics.end())
            return found->second;
        size_t cut = path.rfind("::");
        if (cut == std::string::npos)
            return std::nullopt;
        path.resize(cut);
    }
}

std::string ViewerFileOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/help" becomes "a.b/help.chm".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot) + ".chm";
    return path + ".chm";
}

std::string HelpFileIn(const std::string& folder)
{
    // Folders are joined with '/': a backslash would be part of the name here.
    if (!folder.empty() && folder.back() == '/')
        return folder + "Corvane_Boards_Documentation.chm";
    return folder + "/Corvane_Boards_Documentation.chm";
}

HelpDock DockHelpViewer(const wxRect& workArea, int frameLeft)
{
    constexpr int kViewerWidth = 680;
    constexpr int kFrameShrink = 426;
    HelpDock dock;
    dock.viewer
        = wxRect(workArea.x + workArea.width - kViewerWidth, workArea.y, kViewerWidth, workArea.height);
    // For a work area from 0 to 1920 and a frame at 100, the viewer starts at 1240 and the frame
    // width is 1394.
    dock.mainFrameWidth = workArea.x + workArea.width - frameLeft - kFrameShrink;
    return dock;
}
