/*
 * Brings a board up through its configuration space: the bus-master bit is written there, and the
 * ids read from it choose which device the host loads the module for.
 */
#include <drivertesting/DriverOnBoard.h>

#include <kernel/Hardware.h>
#include <win32/Library.h>

#include <filesystem>

namespace drivertesting {

void FindDriverModules()
{
    // Programs sit in the build's bin folder or one beside it (fuzzers); the modules in bin.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    // A program at build/fuzz/x gives build/bin here; one already in build/bin gives its own
    // folder.
    win32::SetLibrarySearchFolder((self.parent_path().parent_path() / "bin").string());
    win32::SetLibrarySearchFolder(self.parent_path().string());
}

kernel::PciMatch MatchOf(simpci::Function& board, bool withSubsystem)
{
    std::uint32_t ids = 0;
    // One 32-bit read holds both ids: 0x036E109E gives vendor 0x109E and device 0x036E.
    board.ReadConfig(kernel::PCI_CFG_VENDOR_ID, 4, ids);
    kernel::PciMatch match;
    match.vendor = static_cast<std::uint16_t>(ids);
    match.device = static_cast<std::uint16_t>(ids >> 16);
    if (withSubsystem) {
        std::uint32_t subsystem = 0;
        board.ReadConfig(kernel::PCI_CFG_SUBSYSTEM_VENDOR_ID, 4, subsystem);
        match.subsystemVendor = static_cast<std::uint16_t>(subsystem);
        match.subsystem = static_cast<std::uint16_t>(subsystem >> 16);
    }
    return match;
}

void SetBusMaster(simpci::Function& board, bool on)
{
    std::uint32_t command = 0;
    // Two bytes only, so the write back keeps the other command bits and leaves the neighbouring
    // status register alone.
    board.ReadConfig(kernel::PCI_CFG_COMMAND, 2, command);
    command = on ? command | kernel::PCI_COMMAND_BUS_MASTER : command & ~kernel::PCI_COMMAND_BUS_MASTER;
    board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, command);
}

NTSTATUS PlugAndLoad(simpci::Bus& bus, simpci::Function& board, kernel::KernelHost& host,
    const std::string& module, std::string* error, const Placement& at)
{
    bus.Plug(board, at.slot, 0, at.slot + 2);
    SetBusMaster(board, at.busMaster);
    // Matches on vendor and device alone; a failed load leaves the board plugged.
    return host.Load(module, { MatchOf(board) }, error);
}

} // namespace drivertesting
