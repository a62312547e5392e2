// The application object and the program's entry: the command line first, then the toolkit.
#include "App.h"

#include <cstdio>

#include "shell_services/AppFlags.h"

namespace {

CommandLineOptions g_commandLine;

} // namespace

wxIMPLEMENT_APP_NO_MAIN(App);

void App::SetCommandLine(const CommandLineOptions& options)
{
    g_commandLine = options;
}

bool App::OnInit()
{
    // Boxes go through the presenter from the first to the last: installed before
    // anything can show one, removed after everything that can has stopped.
    previousPresenter_ = win32::SetMessageBoxPresenter(&presenter_);
    ApplyCommandLine(g_commandLine);
    if (!lifecycle_.Start()) {
        win32::SetMessageBoxPresenter(previousPresenter_);
        return false;
    }
    return true;
}

int App::OnExit()
{
    lifecycle_.Stop();
    win32::SetMessageBoxPresenter(previousPresenter_);
    return 0;
}

int main(int argc, char** argv)
{
    // Parsed with the toolkit's base only, before the display is opened, so that
    // "--version" works without one.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    CommandLineOptions options = ParseCommandLine(arguments);
    if (options.accepted && options.version) {
        std::fputs(VersionLine().c_str(), stdout);
        return 0;
    }
    App::SetCommandLine(options);
    gStartingUp = true;
    // Only the program name reaches the toolkit: the studio's switches are not its own.
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
