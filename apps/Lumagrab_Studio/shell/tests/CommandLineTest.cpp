// The command line: accepted lines set their switches, refused ones are ignored whole.
#include <gtest/gtest.h>

#include "shell/CommandLine.h"
#include "shell_services/AppFlags.h"

namespace {

// Tests the command line in two stages. ParseCommandLine turns arguments into options without the
// flags being looked at, checked through a table of lines, and ApplyCommandLine then carries the
// options into the global flags. The last test pins the exact version text. A refused line is
// expected to come back with its options at false and empty, even where a valid switch came first.
struct LineCase {
    std::vector<std::string> arguments;
    bool accepted;
    bool version;
    bool privateParameters;
    bool testServer;
    std::string projectFile;
};

TEST(CommandLine, ParsesOrRefusesTheWholeLine)
{
    const LineCase cases[] = {
        { {}, true, false, false, false, "" },
        { { "--version" }, true, true, false, false, "" },
        { { "-v" }, true, true, false, false, "" },
        { { "--vospel", "--version" }, true, true, true, false, "" },
        { { "--test-server" }, true, false, false, true, "" },
        { { "--test-server", "--bogus" }, false, false, false, false, "" },
        { { "project.xml" }, true, false, false, false, "project.xml" },
        { { "a", "b" }, false, false, false, false, "" },
        { { "--help" }, false, false, false, false, "" },
        { { "-h" }, false, false, false, false, "" },
        { { "--vospel", "a", "b" }, false, false, false, false, "" },
    };
    for (const LineCase& c : cases) {
        // The joined arguments label a failure, since the loop would not otherwise show which row
        // broke.
        std::string line;
        for (const std::string& argument : c.arguments)
            line += argument + " ";
        CommandLineOptions options = ParseCommandLine(c.arguments);
        EXPECT_EQ(options.accepted, c.accepted) << line;
        EXPECT_EQ(options.version, c.version) << line;
        EXPECT_EQ(options.showPrivateParameters, c.privateParameters) << line;
        EXPECT_EQ(options.useTestUpdateServer, c.testServer) << line;
        EXPECT_EQ(options.projectFile, c.projectFile) << line;
    }
}

TEST(CommandLine, ARefusedLineSetsNoFlagAndAnAcceptedOneSetsItsOwn)
{
    // The flags are global to the process, so they are cleared first rather than trusting what an
    // earlier test left.
    gShowPrivateParameters = false;
    gUseTestUpdateServer = false;
    // The unknown switch comes last, so this fails if the two valid ones before it are applied as
    // they are met.
    ApplyCommandLine(ParseCommandLine({ "--test-server", "--vospel", "--bogus" }));
    EXPECT_FALSE(gShowPrivateParameters);
    EXPECT_FALSE(gUseTestUpdateServer);

    ApplyCommandLine(ParseCommandLine({ "--test-server" }));
    EXPECT_FALSE(gShowPrivateParameters);
    EXPECT_TRUE(gUseTestUpdateServer);
    // Puts the flag back so that later tests in this process do not inherit it.
    gUseTestUpdateServer = false;
}

TEST(CommandLine, VersionLineNamesProgramAndVersion)
{
    EXPECT_EQ(VersionLine(), "Lumagrab Studio 6.8.0.1925\n");
}

} // namespace
