// The file and folder choosers of the panels, through one door a test can answer: the
// toolkit's native choosers are no windows of ours to drive.
#pragma once

#include <functional>
#include <string>

class wxWindow;

namespace Choosers {

struct Request {
    enum Kind { Folder, File };
    Kind kind = File;
    wxWindow* parent = nullptr;
    std::string message;
    std::string folder; // where the chooser starts
    std::string wildcard; // files only, "CAM files (*.cam)|*.cam"
    long style = 0; // the toolkit's chooser style
};

// Answers true with the chosen path, or false when the user cancelled.
using Chooser = std::function<bool(const Request& request, std::string& chosen)>;

// Runs the installed chooser, or the toolkit's modal one. GUI thread.
bool Choose(const Request& request, std::string& chosen);
// Installs chooser (an empty one restores the toolkit's); answers the one before.
Chooser SetChooser(Chooser chooser);

} // namespace Choosers
