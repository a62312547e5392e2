// A simulated PCI function: configuration space, BARs, power and its interrupt line.
#include "simpci/Function.h"

#include "simpci/Bus.h"

#include <kernel/PhysicalMemory.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace simpci {

using namespace kernel;

namespace {

// Command bits a driver may change: I/O, memory, bus master, parity and SERR
// responses, INTx disable.
constexpr std::uint32_t kCommandWritable = 0x0547;

// Width 2 gives 0xFFFF. Width 4 is handled apart because shifting a 32-bit value by 32 is
// undefined.
std::uint32_t WidthMask(unsigned width)
{
    return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
}

} // namespace

Function::Function(const Identity& identity)
    : identity_(identity)
{
    auto put16 = [&](std::uint32_t at, std::uint16_t v) { std::memcpy(&config_[at], &v, 2); };
    put16(PCI_CFG_VENDOR_ID, identity.vendorId);
    put16(PCI_CFG_DEVICE_ID, identity.deviceId);
    config_[PCI_CFG_REVISION_ID] = identity.revisionId;
    // The class code is stored low byte first: 0x048000 becomes 0x00, 0x80, 0x04.
    config_[PCI_CFG_CLASS_CODE] = static_cast<std::uint8_t>(identity.classCode);
    config_[PCI_CFG_CLASS_CODE + 1] = static_cast<std::uint8_t>(identity.classCode >> 8);
    config_[PCI_CFG_CLASS_CODE + 2] = static_cast<std::uint8_t>(identity.classCode >> 16);
    put16(PCI_CFG_SUBSYSTEM_VENDOR_ID, identity.subsystemVendorId);
    put16(PCI_CFG_SUBSYSTEM_ID, identity.subsystemId);
    windows_.resize(PCI_MAX_BARS);
}

Function::~Function()
{
    // Unplugging also cancels the queued events, whose actions hold a pointer to this function.
    if (bus_)
        bus_->Unplug(*this);
}

simpci::Window& Function::AddMemoryBar(
    unsigned index, std::uint64_t size, std::vector<Register> table, bool is64Bit, bool prefetchable)
{
    // The size must be a power of two, as the sizing mask and the placement arithmetic depend on
    // it, and at least 16 because the low four bits hold flags. A 64-bit BAR also takes the next
    // slot, so it cannot sit in the last one.
    if (index >= PCI_MAX_BARS || (is64Bit && index + 1 >= PCI_MAX_BARS) || size < 16
        || (size & (size - 1)) != 0 || bars_[index].size != 0 || bars_[index].upperHalf
        || (is64Bit && bars_[index + 1].size != 0))
        throw std::invalid_argument("bad BAR declaration");
    bars_[index].size = size;
    bars_[index].is64Bit = is64Bit;
    bars_[index].prefetchable = prefetchable;
    // Memory space (bit 0 clear), type in bits 1..2, prefetchable in bit 3.
    std::uint32_t low = (is64Bit ? 0x4 : 0x0) | (prefetchable ? 0x8 : 0x0);
    std::memcpy(&config_[PCI_CFG_BAR0 + 4 * index], &low, 4);
    // The upper slot keeps size 0, so placement and Bar pass over it, while ConfigWritableMask
    // treats it as plain address bits.
    if (is64Bit)
        bars_[index + 1].upperHalf = true;
    windows_[index] = std::make_unique<simpci::Window>(*this, index, size, std::move(table));
    return *windows_[index];
}

simpci::Window& Function::AddIoBar(unsigned index, std::uint64_t size, std::vector<Register> table)
{
    // The lower bound is 4 here because an I/O BAR has only two flag bits below its address.
    if (index >= PCI_MAX_BARS || size < 4 || size > 256 || (size & (size - 1)) != 0 || bars_[index].size != 0
        || bars_[index].upperHalf)
        throw std::invalid_argument("bad BAR declaration");
    bars_[index].size = size;
    bars_[index].io = true;
    const std::uint32_t low = 0x1; // I/O space; bit 1 reserved
    std::memcpy(&config_[PCI_CFG_BAR0 + 4 * index], &low, 4);
    windows_[index] = std::make_unique<simpci::Window>(*this, index, size, std::move(table));
    return *windows_[index];
}

// Gives the bits the host may change in the dword that holds the offset. A result of 0 means
// writes there are dropped without an error.
std::uint32_t Function::ConfigWritableMask(std::uint32_t offset) const
{
    switch (offset & ~3u) {
    case PCI_CFG_COMMAND:
        return kCommandWritable; // the status half is read-only here
    case PCI_CFG_CACHE_LINE_SIZE:
        return 0x0000FFFF; // cache line size, latency timer
    case PCI_CFG_INTERRUPT_LINE:
        return 0x000000FF;
    default:
        break;
    }
    if (msiOffset_ != 0) {
        const std::uint32_t at = offset & ~3u;
        // The MSI control word is the upper half of the capability's first dword, hence the shift
        // by 16. Only the enable bit and the granted count can be changed; the count asked for
        // stays as declared.
        if (at == msiOffset_)
            return (static_cast<std::uint32_t>(PCI_MSI_ENABLE) | (7u << PCI_MSI_GRANTED_SHIFT)) << 16;
        if (at == msiOffset_ + PCI_MSI_ADDRESS)
            return 0xFFFFFFFCu;
        if (at == msiOffset_ + PCI_MSI_DATA)
            return 0x0000FFFFu;
    }
    std::uint32_t dword = offset & ~3u;
    if (dword >= PCI_CFG_BAR0 && dword < PCI_CFG_BAR0 + 4 * PCI_MAX_BARS) {
        const BarSlot& slot = bars_[(dword - PCI_CFG_BAR0) / 4];
        if (slot.upperHalf)
            return 0xFFFFFFFF;
        if (slot.size == 0)
            return 0;
        // This is what makes BAR sizing work: for a 0x1000-byte memory BAR the mask is 0xFFFFF000,
        // so after writing all ones the host reads back 0xFFFFF000 plus the type bits and can work
        // out the size.
        return static_cast<std::uint32_t>(~(slot.size - 1)) & (slot.io ? 0xFFFFFFFCu : 0xFFFFFFF0u);
    }
    return 0;
}

bool Function::ReadConfig(std::uint32_t offset, unsigned width, std::uint32_t& value)
{
    // The width is checked first, so the modulo never divides by zero. Natural alignment also
    // keeps an access inside one dword, which WriteConfig relies on.
    if ((width != 1 && width != 2 && width != 4) || offset % width != 0 || offset + width > PCI_CFG_SIZE)
        return false;
    std::lock_guard<BoardLock> guard(lock_);
    // A removed function reads as all ones and still reports success, as an empty slot on a real
    // bus does.
    if (Removed()) {
        value = WidthMask(width);
        return true;
    }
    // Status is worked out for each read on a copy and is not stored. The interrupt bit follows
    // wanted_, so it shows a pending interrupt even while INTx is disabled or MSI is in use.
    std::array<std::uint8_t, PCI_CFG_SIZE> view = config_;
    std::uint16_t status = static_cast<std::uint16_t>(
        (wanted_ ? PCI_STATUS_INTERRUPT : 0) | (msiOffset_ != 0 ? PCI_STATUS_CAPABILITIES_LIST : 0));
    std::memcpy(&view[PCI_CFG_STATUS], &status, 2);
    value = 0;
    std::memcpy(&value, &view[offset], width);
    return true;
}

bool Function::WriteConfig(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    if ((width != 1 && width != 2 && width != 4) || offset % width != 0 || offset + width > PCI_CFG_SIZE)
        return false;
    {
        std::lock_guard<BoardLock> guard(lock_);
        if (Removed())
            return true; // nobody takes it
        const std::uint32_t dword = offset & ~3u;
        const unsigned shift = (offset - dword) * 8;
        // Narrow writes are merged into their dword. Writing 0x04 to the byte at offset 5 gives
        // shift 8 and mask 0x0547 & 0xFF00 = 0x0500, so bit 10 is set, bit 8 is cleared and the
        // low command byte stays as it was.
        const std::uint32_t mask = ConfigWritableMask(dword) & (WidthMask(width) << shift);
        std::uint32_t current;
        std::memcpy(&current, &config_[dword], 4);
        current = (current & ~mask) | ((value << shift) & mask);
        std::memcpy(&config_[dword], &current, 4);
    }
    UpdateLine(); // INTx disable or MSI enable may have changed
    return true;
}

void Function::DeclareMsi(unsigned messages)
{
    // The capability stores the count as a power of two, so 8 messages become 3. A count of 6 also
    // stops at 3, but 1 << 3 is not 6 and it is refused; the largest count accepted is 32.
    unsigned log2 = 0;
    while ((1u << log2) < messages)
        ++log2;
    if (messages == 0 || (1u << log2) != messages || log2 > 5 || msiOffset_ != 0)
        throw std::invalid_argument("bad MSI declaration");
    // A nonzero offset is also the mark, tested by the other methods, that the function has MSI.
    msiOffset_ = 0x50;
    config_[PCI_CFG_CAPABILITIES] = static_cast<std::uint8_t>(msiOffset_);
    config_[msiOffset_] = PCI_CAPABILITY_ID_MSI;
    config_[msiOffset_ + 1] = 0; // the last capability
    const auto control = static_cast<std::uint16_t>(log2 << PCI_MSI_CAPABLE_SHIFT);
    std::memcpy(&config_[msiOffset_ + PCI_MSI_CONTROL], &control, 2);
}

bool Function::MsiEnabledLocked() const
{
    if (msiOffset_ == 0)
        return false;
    std::uint16_t control;
    std::memcpy(&control, &config_[msiOffset_ + PCI_MSI_CONTROL], 2);
    return (control & PCI_MSI_ENABLE) != 0;
}

// Only queues the message, and needs the board lock held. RefreshLine delivers it once the lock is
// free. False tells the caller that nothing was queued, so it can choose another id.
bool Function::SignalMessage(std::uint32_t id)
{
    if (!MsiEnabledLocked() || Removed())
        return false;
    std::uint16_t control;
    std::memcpy(&control, &config_[msiOffset_ + PCI_MSI_CONTROL], 2);
    // The host grants no more than asked; a larger grant counts as the count asked.
    const unsigned asked = (control >> PCI_MSI_CAPABLE_SHIFT) & 7;
    // Both fields are powers of two. Asked 2 and granted 4 gives 2, so ids 0 to 3 are accepted.
    const unsigned granted = std::min(asked, static_cast<unsigned>((control >> PCI_MSI_GRANTED_SHIFT) & 7));
    if (id >= (1u << granted))
        return false;
    pendingMessages_.push_back(id);
    return true;
}

void Function::SetMessageReceiver(MessageReceiver receiver)
{
    std::lock_guard<BoardLock> guard(lock_);
    messageReceiver_ = std::move(receiver);
}

// Reads the address from configuration space each time, so a BAR moved by the host is seen at its
// new place.
std::uint64_t Function::BarAddressLocked(unsigned index) const
{
    std::uint32_t low;
    std::memcpy(&low, &config_[PCI_CFG_BAR0 + 4 * index], 4);
    std::uint64_t address = low & (bars_[index].io ? 0xFFFFFFFCu : 0xFFFFFFF0u);
    if (bars_[index].is64Bit) {
        std::uint32_t high;
        std::memcpy(&high, &config_[PCI_CFG_BAR0 + 4 * (index + 1)], 4);
        address |= static_cast<std::uint64_t>(high) << 32;
    }
    return address;
}

BarInfo Function::Bar(unsigned index) const
{
    BarInfo info;
    // The upper half of a 64-bit BAR has size 0 too, so it is reported like an unused slot.
    if (index >= PCI_MAX_BARS || bars_[index].size == 0)
        return info;
    std::lock_guard<BoardLock> guard(lock_);
    info.kind = bars_[index].io ? BarKind::Io : bars_[index].is64Bit ? BarKind::Memory64 : BarKind::Memory32;
    info.size = bars_[index].size;
    info.prefetchable = bars_[index].prefetchable;
    info.busAddress = BarAddressLocked(index);
    return info;
}

kernel::RegisterWindow* Function::Window(unsigned index)
{
    return WindowAt(index);
}

void Function::SetPowerState(int deviceState)
{
    {
        std::lock_guard<BoardLock> guard(lock_);
        power_ = deviceState;
        // The hook runs under the board lock and may change the wanted interrupt level; UpdateLine
        // passes that on after the lock is released.
        OnPowerState(deviceState);
    }
    UpdateLine();
}

int Function::PowerState() const
{
    std::lock_guard<BoardLock> guard(lock_);
    return power_;
}

std::uint16_t Function::Command() const
{
    std::lock_guard<BoardLock> guard(lock_);
    std::uint16_t command;
    std::memcpy(&command, &config_[PCI_CFG_COMMAND], 2);
    return command;
}

std::string Function::Describe() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%04x:%04x at 00:%02x.%x", identity_.vendorId, identity_.deviceId,
        device_, function_);
    return text;
}

// Runs work under the board lock and brings the line up to date afterwards. Scheduled events come
// through here, so their actions may change registers and the interrupt level without touching the
// line themselves.
void Function::RunLocked(const std::function<void()>& work)
{
    {
        std::lock_guard<BoardLock> guard(lock_);
        work();
    }
    UpdateLine();
}

void Function::SurpriseRemove()
{
    {
        std::lock_guard<BoardLock> guard(lock_);
        // The function stays plugged and its queued events still run, but from here on its DMA is
        // dropped and its messages are refused.
        removed_.store(true, std::memory_order_release);
        for (auto& window : windows_)
            if (window)
                window->RepublishQuickWords();
        // With the function removed the level comes out false, so an asserted line is let go by
        // the refresh below.
        SyncDrivenLocked();
    }
    RefreshLine();
}

std::size_t Function::DroppedDma() const
{
    std::lock_guard<BoardLock> guard(lock_);
    return droppedDma_;
}

// Only records what the device wants. The line follows when SyncDrivenLocked has worked out the
// level and RefreshLine has run.
void Function::SetInterruptLevel(bool asserted)
{
    wanted_ = asserted;
}

// Works out the level under the board lock and returns whether the caller must call RefreshLine
// after releasing it. The two steps are split so that listeners run without the lock.
bool Function::SyncDrivenLocked()
{
    std::uint16_t command;
    std::memcpy(&command, &config_[PCI_CFG_COMMAND], 2);
    // A function with MSI enabled signals messages and leaves its line alone.
    const bool level = wanted_ && !(command & PCI_COMMAND_INTX_DISABLE) && !MsiEnabledLocked() && !Removed();
    if (!pendingMessages_.empty()) {
        driven_.store(level);
        return true; // the caller's refresh delivers them
    }
    // Only the thread that changes the level refreshes the line: a refresh reads every
    // driver's present level, so the last change is always told.
    // driven_ is only written under the board lock: a plain compare spares a locked exchange.
    if (driven_.load(std::memory_order_relaxed) == level)
        return false;
    driven_.store(level);
    return true;
}

// Call without the board lock: line listeners and the message receiver run from here and may come
// back into the function.
void Function::RefreshLine()
{
    if (line_)
        line_->Refresh();
    std::vector<std::uint32_t> messages;
    MessageReceiver receiver;
    {
        std::lock_guard<BoardLock> guard(lock_);
        if (pendingMessages_.empty())
            return;
        // Swapping the list out under the lock means each message is delivered once, even if two
        // threads refresh together. Without a receiver the messages taken here are dropped.
        messages.swap(pendingMessages_);
        receiver = messageReceiver_;
    }
    if (receiver)
        for (std::uint32_t id : messages)
            receiver(id);
}

// Refreshes whatever SyncDrivenLocked returns; Line::Refresh ends at once when the level is the
// one last told.
void Function::UpdateLine()
{
    {
        std::lock_guard<BoardLock> guard(lock_);
        SyncDrivenLocked();
    }
    RefreshLine();
}

// The two refusals differ: DMA after removal is only counted, while DMA with bus mastering off is
// reported as a driver error and not counted.
bool Function::DmaAllowedLocked(const char* verb, std::uint64_t busAddress, std::size_t length)
{
    if (Removed()) {
        ++droppedDma_; // off the bus: nothing reaches host memory
        return false;
    }
    std::uint16_t command;
    std::memcpy(&command, &config_[PCI_CFG_COMMAND], 2);
    if (!(command & PCI_COMMAND_BUS_MASTER)) {
        char detail[160];
        std::snprintf(detail, sizeof detail,
            "%s %s 0x%zx bytes at bus 0x%" PRIx64 " with bus mastering off (driver error, skipped)",
            Describe().c_str(), verb, length, busAddress);
        ReportMemoryFault(false, "DMA_BUS_MASTER_OFF", detail);
        return false;
    }
    return true;
}

bool Function::DmaRead(std::uint64_t busAddress, void* buffer, std::size_t length)
{
    return DmaAllowedLocked("read", busAddress, length)
        && PhysicalMemory::Instance().DmaRead(this, busAddress, buffer, length);
}

bool Function::DmaWrite(std::uint64_t busAddress, const void* data, std::size_t length)
{
    return DmaAllowedLocked("wrote", busAddress, length)
        && PhysicalMemory::Instance().DmaWrite(this, busAddress, data, length);
}

std::size_t Function::DmaWriteGather(const DmaPiece* pieces, std::size_t count)
{
    // Removal and the command register change only under the board lock, which the
    // caller holds: what holds for the first piece holds for all of them.
    if (count == 0)
        return 0;
    if (!DmaAllowedLocked("wrote", pieces[0].busAddress, pieces[0].length)) {
        // Called for its side effects, so that every refused piece is counted or reported; the
        // first was handled by the test above.
        for (std::size_t i = 1; i < count; ++i)
            DmaAllowedLocked("wrote", pieces[i].busAddress, pieces[i].length);
        return count;
    }
    return PhysicalMemory::Instance().DmaWriteGather(this, pieces, count);
}

std::uint64_t Function::ScheduleAfter(std::int64_t delay, std::string name, std::function<void()> action)
{
    if (!bus_)
        throw std::logic_error("a function schedules events only while plugged");
    // The action needs its own id, which is known only once the event has been queued, so both
    // sides share a cell that is filled in afterwards.
    auto id = std::make_shared<std::uint64_t>(0);
    // The log names the function too: two boards of one model queue the same events.
    *id = bus_->Events().ScheduleAfter(
        delay, Describe() + " " + name, [this, id, action = std::move(action)] {
            RunLocked([&] {
                pendingEvents_.erase(
                    std::remove(pendingEvents_.begin(), pendingEvents_.end(), *id), pendingEvents_.end());
                action();
            });
        });
    // pendingEvents_ belongs to the board lock, which this method does not take, so the caller
    // must hold it. That also makes an event that is due at once wait until its id has been
    // recorded here.
    pendingEvents_.push_back(*id);
    return *id;
}

// The id stays in pendingEvents_ after a cancel. Detach will try it again, which finds nothing
// because ids are not reused.
bool Function::CancelEvent(std::uint64_t id)
{
    return bus_ && bus_->Events().Cancel(id);
}

bool Function::WriteOwnConfigLocked(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    if ((width != 1 && width != 2 && width != 4) || offset % width != 0 || offset + width > PCI_CFG_SIZE)
        return false;
    // The ids, command and status, and the BARs stay the host's and the bus's to place.
    const auto overlaps
        = [&](std::uint32_t from, std::uint32_t to) { return offset < to && offset + width > from; };
    // Ranges are half-open: a 4-byte write at 0x0C ends at 0x10, where the BARs begin, and is
    // allowed.
    if (overlaps(0, PCI_CFG_CACHE_LINE_SIZE) || overlaps(PCI_CFG_BAR0, PCI_CFG_BAR0 + 4 * PCI_MAX_BARS))
        return false;
    if (Removed())
        return true;
    // Bypasses ConfigWritableMask, so the device can set fields that are read-only to the host.
    std::memcpy(&config_[offset], &value, width);
    return true;
}

void Function::Attach(Bus* bus, std::uint32_t device, std::uint32_t function, simpci::Line* line)
{
    bus_ = bus;
    busNumber_ = bus ? bus->Number() : 0;
    device_ = device;
    function_ = function;
    line_ = line;
    // The line keeps the address of driven_, so Detach must disconnect it before the function goes
    // away.
    if (line_)
        line_->Connect(&driven_);
}

void Function::Detach()
{
    std::vector<std::uint64_t> pending;
    {
        std::lock_guard<BoardLock> guard(lock_);
        // Taken under the lock because a running event removes its own id from the same list.
        pending.swap(pendingEvents_);
    }
    for (std::uint64_t id : pending)
        bus_->Events().Cancel(id);
    // Disconnecting refreshes the line, so listeners see it drop if this was the last function
    // holding it. bus_ is cleared last because the cancels above need it.
    if (line_)
        line_->Disconnect(&driven_);
    line_ = nullptr;
    bus_ = nullptr;
}

} // namespace simpci
