// A driver of the test board loaded by the host, filling a user buffer by DMA: the
// whole road from DeviceIoControl through the I/O manager's MDL, the driver's DMA
// adapter and mapped windows, to the board's engine writing by bus address.
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/PhysicalMemory.h>
#include <kernel/Verifier.h>
#include <simpci/Bus.h>
#include <simpci/TestBoard.h>
#include <win32/Clock.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "drivers/DmaTestProtocol.h"

namespace {

using namespace simpci;
using namespace testboard;

// The driver relies on the IRP lifetimes every PnP driver relies on: a synchronous
// request completed inside IoCallDriver, a START completed again by its FDO after a
// completion routine kept it, a device deleted in its own REMOVE dispatch.
class DmaDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = kernel::PhysicalMemory::Instance().Policy();
        kernel::MemoryPolicy policy;
        policy.layout = kernel::FrameLayout::Scattered;
        policy.above4GiB = true;
        policy.seed = 77;
        bus.SetMemoryPolicy(policy);
        bus.Plug(board, 4, 0, 10);
        std::string error;
        kernel::PciMatch match;
        match.vendor = TB_VENDOR_ID;
        match.device = TB_DEVICE_ID;
        ASSERT_EQ(host.Load("kdmatest", { match }, &error), STATUS_SUCCESS) << error;
        ASSERT_EQ(host.DeviceCount("kdmatest"), 1u);
    }
    void TearDown() override
    {
        host.Unload("kdmatest");
        kernel::PhysicalMemory::Instance().SetPolicy(saved);
    }

    // The (bus address, length) pairs the driver printed as "<label> <address> <length>".
    std::vector<std::pair<unsigned long long, unsigned>> Printed(const std::string& label) const
    {
        const std::string format = label + " %llx %u";
        std::vector<std::pair<unsigned long long, unsigned>> printed;
        for (const std::string& line : debug.Lines()) {
            unsigned long long address = 0;
            unsigned size = 0;
            if (std::sscanf(line.c_str(), format.c_str(), &address, &size) == 2)
                printed.emplace_back(address, size);
        }
        return printed;
    }

    kernel::MemoryPolicy saved;
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    kernel::DebugCapture debug;
    Bus bus;
    TestBoard board;
    kernel::KernelHost host;
};

TEST_F(DmaDriver, FillsAUserBufferOnScatteredFramesAboveFourGiB)
{
    EXPECT_TRUE(board.Command() & kernel::PCI_COMMAND_BUS_MASTER) << "the driver turned bus mastering on";
    HANDLE device
        = CreateFileA("\\\\.\\KDma0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();

    const std::size_t pages = 4;
    void* region
        = mmap(nullptr, pages * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(region);
    const DWORD offset = 0x321, length = 3 * PAGE_SIZE - 0x100; // touches all four pages
    ULONG seed = 0x40;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(
        device, IOCTL_KDMA_FILL, &seed, sizeof seed, bytes + offset, length, &returned, nullptr))
        << GetLastError();
    EXPECT_EQ(returned, length);
    for (DWORD i = 0; i < length; ++i)
        ASSERT_EQ(bytes[offset + i], static_cast<unsigned char>(seed + i)) << "byte " << i;
    EXPECT_EQ(bytes[offset - 1], 0);
    EXPECT_EQ(bytes[offset + length], 0);

    // One piece per page (no two frames are neighbours), all above 4 GiB, in order.
    const std::vector<std::pair<unsigned long long, unsigned>> pieces = Printed("piece");
    ASSERT_EQ(pieces.size(), pages);
    DWORD total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_GE(pieces[i].first, kernel::kFourGiB);
        EXPECT_EQ(pieces[i].first & (PAGE_SIZE - 1), i == 0 ? offset : 0u);
        total += pieces[i].second;
    }
    EXPECT_EQ(total, length);

    CloseHandle(device);
    munmap(region, pages * PAGE_SIZE);
}

// The same road through a scatter/gather list: its elements are the frames, and once
// the driver put the list the board can no longer reach them.
TEST_F(DmaDriver, FillsAUserBufferThroughAScatterGatherList)
{
    HANDLE device
        = CreateFileA("\\\\.\\KDma0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    const std::size_t pages = 3;
    void* region
        = mmap(nullptr, pages * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(region);
    const DWORD offset = 0x80, length = 2 * PAGE_SIZE + 0x100; // all three pages
    ULONG seed = 0x11;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(
        device, IOCTL_KDMA_FILL_SG, &seed, sizeof seed, bytes + offset, length, &returned, nullptr))
        << GetLastError();
    EXPECT_EQ(returned, length);
    for (DWORD i = 0; i < length; ++i)
        ASSERT_EQ(bytes[offset + i], static_cast<unsigned char>(seed + i)) << "byte " << i;
    EXPECT_EQ(bytes[offset + length], 0);

    const std::vector<std::pair<unsigned long long, unsigned>> elements = Printed("element");
    ASSERT_EQ(elements.size(), pages) << "one element per frame: none are neighbours";
    for (const auto& [address, size] : elements)
        EXPECT_GE(address, kernel::kFourGiB);

    // The list is put: the engine aimed at one of its elements is refused.
    kernel::FaultRecorder recorder;
    kernel::RegisterWindow* regs = board.Window(0);
    regs->Write(TB_REG_DMA_ADDRESS_LOW, 4, static_cast<std::uint32_t>(elements[1].first));
    regs->Write(TB_REG_DMA_ADDRESS_HIGH, 4, static_cast<std::uint32_t>(elements[1].first >> 32));
    regs->Write(TB_REG_DMA_LENGTH, 4, 16);
    regs->Write(TB_REG_DOORBELL, 4, TB_DOORBELL_DMA_TO_HOST);
    clock.AdvanceBy(TB_DMA_TIME_NS);
    kernel::HardwareBus::Instance().RunDue(clock.Now());
    EXPECT_EQ(regs->Read(TB_REG_DMA_STATUS, 4), TB_DMA_DONE | TB_DMA_ERROR);
    EXPECT_EQ(recorder.Count("DMA_NOT_MAPPED"), 1u);
    regs->Write(TB_REG_INT_STATUS, 4, TB_INT_DMA_DONE);

    CloseHandle(device);
    munmap(region, pages * PAGE_SIZE);
}

TEST_F(DmaDriver, BadUserBufferNeverReachesTheDriver)
{
    HANDLE device
        = CreateFileA("\\\\.\\KDma0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    void* region = mmap(nullptr, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ULONG seed = 1;
    DWORD returned = 0;
    EXPECT_FALSE(
        DeviceIoControl(device, IOCTL_KDMA_FILL, &seed, sizeof seed, region, 64, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_TRUE(debug.Lines().empty() || !debug.Contains("piece ")) << "the driver saw no request";
    CloseHandle(device);
    munmap(region, PAGE_SIZE);
}

} // namespace
