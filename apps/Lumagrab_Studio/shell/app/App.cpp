// The application object and the program's entry: the command line first, then the toolkit.
#include "App.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "shell_services/AppFlags.h"

namespace {

CommandLineOptions g_commandLine;

// GTK's file chooser keeps its settings through dconf, which needs the session bus; on a
// machine without one (a virtual display, a remote shell) every dialog would print a
// warning per setting. Settings kept in memory for the run are all that is lost.
void KeepToolkitSettingsInMemoryWithoutSessionBus()
{
    if (std::getenv("GSETTINGS_BACKEND") != nullptr)
        return;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0' && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0)
        return;
    setenv("GSETTINGS_BACKEND", "memory", 0);
}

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
    KeepToolkitSettingsInMemoryWithoutSessionBus();
    gStartingUp = true;
    // Only the program name reaches the toolkit: the studio's switches are not its own.
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
