// Two boards opening their software keys for the first time at once each get a
// number of their own in their class.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <kernel/KernelHost.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Clock.h>
#include <win32/RegistryStore.h>

#include "drivers/KernelGapsProtocol.h"

namespace kernel::test {
namespace {

// Makes two threads open the software keys of two devices at the same moment, and checks that the
// number each device was given is its own. One driver is loaded for both boards, and its device
// extensions supply the physical device objects to open. Every round first erases the numbers from
// the registry, then releases the threads together, joins them and compares the Driver values
// written under the two device instances.
TEST(DeviceKeyConcurrency, FirstOpensAtOnceGiveDistinctSoftwareKeys)
{
    // Declared outside the inner block, so the temporary registry outlives the host and the bus.
    testsupport::TemporaryRegistryRoot registry;
    win32::RegistryStore& store = win32::RegistryStore::Instance();
    {
        win32::VirtualClock clock;
        win32::ScopedClock scoped { clock };
        simpci::Bus bus;
        simpci::TestBoard first;
        simpci::TestBoard second;
        bus.Plug(first, 3, 0, 5);
        bus.Plug(second, 4, 0, 6);
        KernelHost host;
        std::string error;
        PciMatch match { testboard::TB_VENDOR_ID, testboard::TB_DEVICE_ID, testboard::TB_SUBSYSTEM_VENDOR_ID,
            testboard::TB_SUBSYSTEM_ID };
        ASSERT_EQ(host.Load("kgapsdrv", { match }, &error), STATUS_SUCCESS) << error;
        ASSERT_EQ(host.DeviceCount("kgapsdrv"), 2u);
        PDEVICE_OBJECT pdos[2];
        for (size_t i = 0; i < 2; ++i)
            pdos[i] = static_cast<KGapsDevice*>(host.Device("kgapsdrv", i)->DeviceExtension)->pdo;

        std::vector<std::string> instances;
        const std::string enumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI";
        std::vector<std::string> ids;
        ASSERT_EQ(store.EnumerateSubkeys(enumKey, ids), 0);
        // Instances sit two levels below the PCI key, by device id and then by place, so both
        // levels are walked to find the two boards.
        for (const std::string& id : ids) {
            std::vector<std::string> places;
            store.EnumerateSubkeys(enumKey + "\\" + id, places);
            for (const std::string& place : places)
                instances.push_back(enumKey + "\\" + id + "\\" + place);
        }
        ASSERT_EQ(instances.size(), 2u);

        // An overlap depends on thread timing, so a single round could miss it.
        for (int round = 0; round < 60; ++round) {
            // Forget the numbers given so far: the next opens are first opens again.
            store.DeleteTree("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class");
            // The Driver value is what ties a device to its number; it has to go along with the
            // class tree, or the next open would not be a first one.
            for (const std::string& instance : instances)
                store.DeleteValue(instance, "Driver");
            // Starts as failure, so a slot that its thread never wrote cannot pass. Each thread
            // writes only its own slot.
            NTSTATUS statuses[2] = { STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL };
            std::atomic<int> ready { 0 };
            std::thread openers[2];
            for (size_t i = 0; i < 2; ++i) {
                openers[i] = std::thread([&, i] {
                    // Both start together, so both first opens overlap as often as can be.
                    ready.fetch_add(1);
                    // Neither thread passes until both have counted themselves in.
                    while (ready.load() < 2)
                        std::this_thread::yield();
                    HANDLE key = nullptr;
                    statuses[i] = IoOpenDeviceRegistryKey(pdos[i], PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key);
                    if (NT_SUCCESS(statuses[i]))
                        ZwClose(key);
                });
            }
            // Joined before any assertion, since an ASSERT returns from the test and destroying a
            // running std::thread would terminate the process.
            for (std::thread& opener : openers)
                opener.join();
            ASSERT_EQ(statuses[0], STATUS_SUCCESS);
            ASSERT_EQ(statuses[1], STATUS_SUCCESS);
            win32::RegistryValue a, b;
            ASSERT_EQ(store.GetValue(instances[0], "Driver", a), 0);
            ASSERT_EQ(store.GetValue(instances[1], "Driver", b), 0);
            ASSERT_NE(a.Text(), b.Text()) << "round " << round;
        }
        ASSERT_EQ(host.Unload("kgapsdrv"), STATUS_SUCCESS);
    }
}

} // namespace
} // namespace kernel::test
