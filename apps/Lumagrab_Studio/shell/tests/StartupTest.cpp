// The driver start-up over the virtual boards: enumeration, the log path and refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/Registry.h>

#include "Lumagrab/LumagrabTesting.h"
#include "driverapi/Configuration.h"
#include "driverapi/EntryPoints.h"
#include "driverapi/Exception.h"
#include "model/BoardCatalog.h"
#include "shell/Startup.h"

namespace {

// Writes to HKEY_LOCAL_MACHINE, so it belongs in tests whose fixture holds a temporary registry
// root.
void SetInstallDir(const std::string& folder)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lumagrab\\Parameters", 0, nullptr, 0,
                  KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "INSTALLDIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                  static_cast<DWORD>(folder.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

// Asks the driver for its current setting, so the tests see what InitDriver really passed on, not
// just the path it computed.
std::string LogFileParameter()
{
    char buffer[1024] = {};
    Corvane::Lumagrab::Configuration::GetInstance().GetParamStr(LU_PARAM_LOG_FILE, buffer, sizeof buffer);
    return buffer;
}

class StartupTest : public testing::Test {
protected:
    void TearDown() override
    {
        // The board catalog and the virtual driver's state outlive a test, so both are reset here
        // to keep one test's boards and refusals out of the next.
        BoardCatalog::Destroy();
        LuTestReset();
    }
    testsupport::TemporaryRegistryRoot registry;
};

TEST(DriverLogPath, JoinsTheInstallFolderOrStaysEmpty)
{
    // No folder gives no path, not "/bin/Lumagrab.log" at the file system's root.
    EXPECT_EQ(DriverLogPath(""), "");
    EXPECT_EQ(DriverLogPath("/opt/lumagrab"), "/opt/lumagrab/bin/Lumagrab.log");
}

TEST_F(StartupTest, LogPathGoesIntoTheInstallFoldersBin)
{
    std::string bin = registry.Path() + "/bin";
    ASSERT_EQ(std::system(("mkdir -p '" + bin + "'").c_str()), 0);
    SetInstallDir(registry.Path());
    ASSERT_NO_THROW(InitDriver());
    EXPECT_EQ(LogFileParameter(), registry.Path() + "/bin/Lumagrab.log");
    EXPECT_GT(BoardCatalog::Get().boardCount, 0);
}

TEST_F(StartupTest, WithoutInstallDirNoLogPathIsSet)
{
    // The parameter belongs to the process and may still hold an earlier test's path, so it is
    // compared with its value before the call and not with an empty string.
    std::string before = LogFileParameter();
    ASSERT_NO_THROW(InitDriver());
    EXPECT_EQ(LogFileParameter(), before);
}

TEST_F(StartupTest, ARefusedDriverOrLogPathIsReportedWithTheDriversText)
{
    LuTestRefuseOpen(LU_ERR_NOT_FOUND);
    // The library is loaded and its driver opened once per process, by whichever test
    // came first: start from an unloaded library, as a studio starting does.
    Corvane::Lumagrab::Internal::FreeDriverLibrary();
    try {
        InitDriver();
        FAIL() << "a refused driver must throw";
    } catch (const Corvane::Lumagrab::Exception& error) {
        EXPECT_EQ(InitializationFailedText(error),
            std::string("Lumagrab initialization failed!\n\nError: \"") + error.What() + "\"");
        // An empty driver text would satisfy the comparison above with nothing between the quotes.
        EXPECT_STRNE(error.What(), "");
    }
    LuTestRefuseOpen(LU_OK);
}

TEST_F(StartupTest, ALogPathTheDriverRefusesLeavesAsItsException)
{
    // The folder's name is a single control character and it is never created; InitDriver must let
    // the driver's refusal of the resulting log path through.
    SetInstallDir(registry.Path() + "/\x01");
    EXPECT_THROW(InitDriver(), Corvane::Lumagrab::Exception);
}

} // namespace
