// Loading a framework driver: its dispatch table, the names and indexes AddDevice
// gives its boards, and what a failed AddDevice leaves.
#include "FrameworkFixture.h"

#include <kernel/Verifier.h>

#include <cstdint>
#include <cstdio>

namespace framework::test {
namespace {

using DeviceLoading = BoardsTest;

TEST_F(DeviceLoading, RoutesThirteenMajorFunctionsAndStartIoButNotTheOthers)
{
    LoadOver("fwtest", 1);
    PDRIVER_OBJECT driver = host.Driver("fwtest");
    ASSERT_NE(driver, nullptr);
    const int routed[] = { IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_QUERY_INFORMATION,
        IRP_MJ_SET_INFORMATION, IRP_MJ_FLUSH_BUFFERS, IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL,
        IRP_MJ_CLEANUP, IRP_MJ_POWER, IRP_MJ_SYSTEM_CONTROL, IRP_MJ_PNP };
    // What the system leaves in a slot the driver did not set.
    const PDRIVER_DISPATCH unset = driver->MajorFunction[IRP_MJ_SHUTDOWN];
    for (int major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major) {
        bool expected = false;
        for (int r : routed)
            expected = expected || r == major;
        EXPECT_EQ(driver->MajorFunction[major] != unset, expected) << "major " << major;
    }
    EXPECT_NE(driver->DriverStartIo, nullptr);
    EXPECT_NE(driver->DriverUnload, nullptr);
    EXPECT_NE(driver->DriverExtension->AddDevice, nullptr);
}

TEST_F(DeviceLoading, EachRequestReachesTheOperationOfItsName)
{
    LoadOver("fwtest", 1);
    HANDLE device = Open("fwtest0");
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    char byte = 0;
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(device, &byte, 1, &done, nullptr));
    EXPECT_TRUE(WriteFile(device, &byte, 1, &done, nullptr));
    EXPECT_TRUE(FlushFileBuffers(device));
    std::uint64_t id = 0;
    EXPECT_TRUE(DeviceIoControl(device, 0x222000, nullptr, 0, &id, sizeof id, &done, nullptr));
    CloseHandle(device);
    // Open, close, cleanup and device control are the board device's own.
    const std::vector<std::string> expected = { "op Read", "op Write", "op Flush" };
    EXPECT_EQ(LinesStarting("op "), expected);
    EXPECT_EQ(LinesStarting("call 800 ").size(), 1u);
    EXPECT_EQ(LinesStarting("release channels ").size(), 1u);
    EXPECT_EQ(LinesStarting("last close").size(), 1u);
}

TEST_F(DeviceLoading, BoardsGetCountedNamesAndLinksAndPrintTheirBirth)
{
    LoadOver("fwtest", 3);
    ASSERT_EQ(host.DeviceCount("fwtest"), 3u);
    const std::vector<std::string> names = LinesStarting("names ");
    const std::vector<std::string> expected = { "names \\Device\\fwtest0 \\DosDevices\\fwtest0",
        "names \\Device\\fwtest1 \\DosDevices\\fwtest1", "names \\Device\\fwtest2 \\DosDevices\\fwtest2" };
    EXPECT_EQ(names, expected);
    const std::vector<std::string> births = LinesStarting("FWTEST: Device ");
    ASSERT_EQ(births.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        int index = -1;
        unsigned address = 0;
        ASSERT_EQ(
            std::sscanf(births[i].c_str(), "FWTEST: Device %d successfully created @%x", &index, &address), 2)
            << births[i];
        EXPECT_EQ(index, i);
    }
    for (const char* name : { "fwtest0", "fwtest1", "fwtest2" }) {
        HANDLE device = Open(name);
        EXPECT_NE(device, INVALID_HANDLE_VALUE) << name;
        CloseHandle(device);
    }
    EXPECT_EQ(Open("fwtest3"), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceLoading, ARemovedBoardsIndexIsNotGivenAgain)
{
    LoadOver("fwtest", 2);
    ASSERT_EQ(host.Remove("fwtest", 0), STATUS_SUCCESS);
    EXPECT_EQ(Open("fwtest0"), INVALID_HANDLE_VALUE);
    HANDLE device = Open("fwtest1");
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    CloseHandle(device);
}

TEST_F(DeviceLoading, NamesLongerThanARecordHoldsAreCutTo79Characters)
{
    LoadOver("fwtestlong", 1);
    const std::vector<std::string> names = LinesStarting("names ");
    ASSERT_EQ(names.size(), 1u);
    char device[200] = {}, link[200] = {};
    ASSERT_EQ(std::sscanf(names[0].c_str(), "names %199s %199s", device, link), 2);
    EXPECT_EQ(std::string(device),
        std::string("\\Device\\fwtest_a_device_prefix_far_longer_than_any_name_a_device_record_can_hold_")
            .substr(0, 79));
    EXPECT_EQ(std::string(link).size(), 79u);
    EXPECT_EQ(std::string(link).substr(0, 20), "\\DosDevices\\fwtest_a");
}

// Board 1's port 0 is "\Device\fwtestp10", the name board 10 would get: board 10 is
// skipped while that port lives, and the serial library still finds both by name.
TEST_F(DeviceLoading, AnIndexTakenByALiveBoardsPortIsSkipped)
{
    LoadOver("fwtestport", 12);
    ASSERT_EQ(host.DeviceCount("fwtestport"), 12u);
    const std::vector<std::string> names = LinesStarting("names ");
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[9], "names \\Device\\fwtestp9 \\DosDevices\\fwtestp9");
    EXPECT_EQ(names[10], "names \\Device\\fwtestp11 \\DosDevices\\fwtestp11");
    EXPECT_EQ(names[11], "names \\Device\\fwtestp12 \\DosDevices\\fwtestp12");
    const std::vector<std::string> ports = LinesStarting("port ");
    ASSERT_EQ(ports.size(), 12u);
    EXPECT_EQ(ports[1], "port \\Device\\fwtestp10");
    HANDLE port = Open("fwtestp10");
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << "board 1's port keeps its name";
    CloseHandle(port);
}

TEST_F(DeviceLoading, AFailedAddDeviceLeavesNoDeviceNoNameNoPool)
{
    LoadOver("fwtestbad", 3);
    // The second board's object could not be built: its index is not used up.
    EXPECT_EQ(host.DeviceCount("fwtestbad"), 2u);
    const std::vector<std::string> expected = { "names \\Device\\fwtestbad0 \\DosDevices\\fwtestbad0",
        "names \\Device\\fwtestbad1 \\DosDevices\\fwtestbad1" };
    EXPECT_EQ(LinesStarting("names "), expected);
    // Unloading checks that nothing is left: no device, link or pool block.
    kernel::FaultRecorder recorder;
    host.Unload("fwtestbad");
    loaded.clear();
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

using BoardPnp = BoardsTest;

// The framework answers PnP for every family: a stop or removal that would free what
// an open handle uses is refused, and the family's release runs on STOP.
TEST_F(BoardPnp, StopIsRefusedWhileAHandleIsOpenAndReleasesTheBoardOnceClosed)
{
    LoadOver("fwtest", 1);
    HANDLE device = Open("fwtest0");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(host.Stop("fwtest", 0), STATUS_DEVICE_BUSY);
    EXPECT_TRUE(host.IsStarted("fwtest", 0));
    std::uint64_t id = 0;
    DWORD done = 0;
    EXPECT_TRUE(DeviceIoControl(device, 0x222000, nullptr, 0, &id, sizeof id, &done, nullptr))
        << "the open handle still works";
    CloseHandle(device);

    ASSERT_EQ(host.Stop("fwtest", 0), STATUS_SUCCESS);
    EXPECT_EQ(Open("fwtest0"), INVALID_HANDLE_VALUE) << "a stopped board takes no open";
    ASSERT_EQ(host.Start("fwtest", 0), STATUS_SUCCESS);
    device = Open("fwtest0");
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    CloseHandle(device);
    EXPECT_TRUE(LinesStarting("gone").empty());
}

// SURPRISE_REMOVAL marks the board gone, once: its open handle's requests and any new
// open are refused, and the REMOVE at the last close does not run the departure again.
TEST_F(BoardPnp, ASurpriseRemovedBoardIsGoneOnceAndRefusesRequests)
{
    LoadOver("fwtest", 1);
    HANDLE device = Open("fwtest0");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(host.SurpriseRemove("fwtest", 0), STATUS_SUCCESS);
    EXPECT_EQ(LinesStarting("gone").size(), 1u);
    std::uint64_t id = 0;
    DWORD done = 0;
    EXPECT_FALSE(DeviceIoControl(device, 0x222000, nullptr, 0, &id, sizeof id, &done, nullptr));
    EXPECT_EQ(GetLastError(), RtlNtStatusToDosError(STATUS_NO_SUCH_DEVICE));
    EXPECT_TRUE(LinesStarting("call 800 ").empty()) << "no handler ran";
    EXPECT_EQ(Open("fwtest0"), INVALID_HANDLE_VALUE);
    CloseHandle(device); // the REMOVE follows the last close
    EXPECT_EQ(host.DeviceCount("fwtest"), 1u);
    EXPECT_EQ(LinesStarting("gone").size(), 1u);
}

// A device state of D3 is the family's power-down; a system state reaches the family
// as it is, and one the power manager never sends reaches no device.
TEST_F(BoardPnp, PowerStatesReachTheFamilysHooks)
{
    LoadOver("fwtest", 2);
    ASSERT_EQ(host.SetPower("fwtest", 0, PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(host.SetPower("fwtest", 0, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(LinesStarting("power down").size(), 1u);

    ASSERT_EQ(host.SetSystemPower(PowerSystemShutdown), STATUS_SUCCESS);
    EXPECT_EQ(
        LinesStarting("system power "), (std::vector<std::string> { "system power 6", "system power 6" }))
        << "every board hears it";
    for (SYSTEM_POWER_STATE refused : { PowerSystemUnspecified, PowerSystemMaximum })
        EXPECT_EQ(host.SetSystemPower(refused), STATUS_INVALID_PARAMETER) << refused;
    EXPECT_EQ(LinesStarting("system power ").size(), 2u);
    EXPECT_EQ(LinesStarting("power down").size(), 1u) << "a system state is not a device state";
}

} // namespace
} // namespace framework::test
