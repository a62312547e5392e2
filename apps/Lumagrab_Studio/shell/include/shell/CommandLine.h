// The studio's command line: version, private-parameter and test-server switches and an
// optional project file.
#pragma once

#include <string>
#include <vector>

// The program's version, as "--version" and the About box show it.
inline constexpr const char* kProgramVersion = "6.8.0.1925";

struct CommandLineOptions {
    // False when the line was refused (an undeclared switch, a second positional,
    // a help request): then nothing below takes effect.
    bool accepted = false;
    bool version = false;
    bool showPrivateParameters = false;
    bool useTestUpdateServer = false;
    std::string projectFile;
};

// Parses the arguments after the program name, printing nothing (neither usage nor errors).
CommandLineOptions ParseCommandLine(const std::vector<std::string>& arguments);

// The version line printed for "--version", line feed included.
std::string VersionLine();

// Sets the process-wide flags from accepted options; a refused line leaves them alone.
void ApplyCommandLine(const CommandLineOptions& options);
