// Command-line parsing over the toolkit's parser, silenced: a bad line is ignored whole.
#include "shell/CommandLine.h"

#include <wx/cmdline.h>
#include <wx/msgout.h>

#include "shell_services/AppFlags.h"

namespace {

// Swallows the parser's error text while it runs: the studio starts anyway.
class SilentOutput : public wxMessageOutput {
protected:
    void Output(const wxString&) override { }
};

// Redirects the toolkit's messages for as long as the object lives. silent_ must stay declared
// before previous_, because the initialiser of previous_ already hands out its address. The
// destructor puts the old output back before silent_ goes.
class SilencedMessages {
public:
    SilencedMessages()
        : previous_(wxMessageOutput::Set(&silent_))
    {
    }
    ~SilencedMessages() { wxMessageOutput::Set(previous_); }
    SilencedMessages(const SilencedMessages&) = delete;
    SilencedMessages& operator=(const SilencedMessages&) = delete;

private:
    SilentOutput silent_;
    wxMessageOutput* previous_;
};

// The long names are the keys ParseCommandLine looks up. One optional parameter is allowed, so a
// line with two project files fails as a whole. The wxCMD_LINE_NONE row ends the table and must
// stay last.
const wxCmdLineEntryDesc g_entries[] = {
    { wxCMD_LINE_SWITCH, "v", "version", "show program version", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, nullptr, "vospel", nullptr, wxCMD_LINE_VAL_NONE, wxCMD_LINE_HIDDEN },
    { wxCMD_LINE_SWITCH, nullptr, "test-server", nullptr, wxCMD_LINE_VAL_NONE, wxCMD_LINE_HIDDEN },
    { wxCMD_LINE_PARAM, nullptr, nullptr, "project file", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL },
    { wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0 },
};

} // namespace

CommandLineOptions ParseCommandLine(const std::vector<std::string>& arguments)
{
    // The parser skips the first entry as the program's name, so one is put in front. The strings
    // must all be in place before their addresses are taken, since a growing vector would move
    // them.
    std::vector<std::string> storage { "LumagrabStudio" };
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    // The closing null is not counted in the size passed to the parser.
    argv.push_back(nullptr);

    wxCmdLineParser parser(g_entries);
    parser.SetCmdLine(static_cast<int>(storage.size()), argv.data());
    CommandLineOptions options;
    {
        SilencedMessages silence;
        // Parse gives 0 only for a good line. Help requests and errors return the options
        // untouched, with accepted not set.
        if (parser.Parse(false) != 0)
            return options;
    }
    options.accepted = true;
    options.version = parser.Found("version");
    options.showPrivateParameters = parser.Found("vospel");
    options.useTestUpdateServer = parser.Found("test-server");
    if (parser.GetParamCount() == 1)
        options.projectFile = parser.GetParam(0).utf8_string();
    return options;
}

std::string VersionLine()
{
    return std::string("Lumagrab Studio ") + kProgramVersion + "\n";
}

void ApplyCommandLine(const CommandLineOptions& options)
{
    // The flags are only ever switched on here, so a missing switch leaves their values alone.
    if (!options.accepted)
        return;
    if (options.showPrivateParameters)
        gShowPrivateParameters = true;
    if (options.useTestUpdateServer)
        gUseTestUpdateServer = true;
}
