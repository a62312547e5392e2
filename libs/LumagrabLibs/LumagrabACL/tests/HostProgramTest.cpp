// A script host in another process over the same registry: it finds the control by
// ProgID and drives it by name.
#include "AclHost.h"

using acltest::AclHost;

TEST_F(AclHost, AHostProgramDrivesTheControlByName)
{
    testsupport::ChildProcess host(ACL_HOST, {});
    ASSERT_TRUE(host.Started());
    const char* script[] = {
        "new Lumagrab.ZBoard",
        "put DriverIndex 3",
        "get LumagrabHandle",
        "put DriverIndex 0",
        "call GetParamNm NoSuchParameter",
        "call SetParamNm",
        "get Lpf",
        "new Lumagrab.NoSuchClass",
    };
    for (const char* line : script)
        ASSERT_TRUE(host.WriteLine(line));
    host.CloseInput();
    const std::vector<std::string> expected {
        "0x00000000 ",
        "0x00000000 ",
        "0x00000000 -536870909",
        "0x00000000 ",
        "0x80020009 GetParamNm: Invalid argument",
        "0x8002000E ",
        "0x80020006 ",
        "0x800401F3 ",
    };
    EXPECT_EQ(expected, host.ReadAll());
    EXPECT_EQ(0, host.Wait());
}
