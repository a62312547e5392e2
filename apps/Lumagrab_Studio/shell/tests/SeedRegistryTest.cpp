// The seeding program of scripts/run: writes the installation's values that are missing,
// keeps those already there, and refuses a bad command line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <testsupport/TempFolder.h>
#include <win32/RegistryStore.h>

#include "tools/InstallationValue.h"

namespace {

// Runs the seeding program through the shell against a temporary registry root and returns its
// exit code, or -1 if it did not exit normally. The arguments go in unquoted so the shell splits
// them, and '' passes an empty one. The test seeds twice, tries two bad lines, then reads the
// values back in this process.
int Seed(const std::string& root, const std::string& arguments)
{
    const std::string command
        = "LUMAGRAB_ROOT='" + root + "' '" LUMAGRAB_SEED_PROGRAM "' " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SeedRegistry, WritesMissingValuesAndKeepsExistingOnes)
{
    testsupport::TempFolder root;
    const std::string previous = win32::RegistryStore::Instance().Root();
    EXPECT_EQ(Seed(root.Path(), "/opt/first /opt/first/cameras"), 0);
    EXPECT_EQ(Seed(root.Path(), "/opt/second /opt/second/cameras"), 0);
    EXPECT_EQ(Seed(root.Path(), "only-one"), 2);
    EXPECT_EQ(Seed(root.Path(), "'' /opt/cameras"), 2);

    // The store is shared by the whole process, so the earlier root is put back after the reads.
    win32::RegistryStore::Instance().SetRoot(root.Path());
    EXPECT_EQ(ReadInstallationValue("INSTALLDIR"), "/opt/first");
    EXPECT_EQ(ReadInstallationValue("CAMERAS"), "/opt/first/cameras");
    win32::RegistryStore::Instance().SetRoot(previous);
}

} // namespace
