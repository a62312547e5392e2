// The simulated Rundel-Novik board: its windows, its chips and the causes of its line.
#include "simrundelnovik/RundelNovikBoard.h"

#include <cstdio>

namespace simrn {

using namespace rn;
using namespace regblock;
using simpci::Behaviour;
using simpci::Register;

namespace {

constexpr std::uint32_t kPageBytes = 4096;
constexpr std::uint64_t kSpareWindowSize = 0x1000; // the fourth BAR of a four-BAR shape

simpci::Identity IdentityOf(const BoardModel& model)
{
    return simpci::Identity { model.vendorId, model.deviceId, model.subsystemVendorId, model.subsystemId,
        0x01, 0x048000 };
}

} // namespace

// The board keeps only a reference to the model, so the caller's row must outlive the board. The
// two callbacks given to the engine run on this object later: the second leads to Recompute, which
// dereferences registers_, so nothing may trigger it before the register window exists.
RundelNovikBoard::RundelNovikBoard(const BoardModel& model, const BoardShape& shape)
    : simpci::Function(IdentityOf(model))
    , model_(model)
    , shape_(shape)
    , engine_(
          [this](std::int64_t delay, std::function<void()> action) {
              ScheduleAfter(delay, "block-write engine", std::move(action));
          },
          [this] { Recompute(); }, RN_BLOCK_WRITE)
{
    engine_.SetMemory(
        [this](std::uint32_t address, std::uint32_t word) { return WriteMemory(address, word); });
    WireBridge();
    bridge_ = &AddMemoryBar(RN_WINDOW_BRIDGE, RN_WINDOW0_SIZE, BridgeTable());
    // BoardTable's handlers reach registers_ through this when they are called, not when the table
    // is built, so the pointer may still be null while the table is put together. It has to be set
    // before the engine is bound to it and before the first FpgaChanged or Recompute.
    registers_ = &AddMemoryBar(RN_WINDOW_REGISTERS, RN_WINDOW1_SIZE, BoardTable());
    engine_.Bind(registers_);
    std::vector<simpci::Window*> windows = { bridge_, registers_ };
    // The two tests add up: 2 bars adds nothing here, 3 adds the data window, and 4 adds both the
    // data window and the spare one.
    if (shape_.bars >= 3)
        windows.push_back(&AddMemoryBar(RN_WINDOW_DATA, RN_WINDOW2_SIZE, engine_.DataPortTable()));
    if (shape_.bars >= 4)
        windows.push_back(&AddMemoryBar(3, kSpareWindowSize, {}));
    for (simpci::Window* window : windows)
        window->AnswerUnlisted(true);
    // Firmware left memory decoding and bus mastering on.
    WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
    // Brings the register window in line with the FPGA before the host's first access, so a part
    // that is not configured starts with the window offline. FpgaChanged expects the lock to be
    // held.
    RunLocked([this] { FpgaChanged(); });
}

RundelNovikBoard::~RundelNovikBoard() = default;

// ---- window 0: the bridge's register block ---------------------------------------------

void RundelNovikBoard::WireBridge()
{
    // The EEPROM's output is kept in eepromOut_ because a later read of the control register needs
    // it without moving the pins again.
    bridgeModel_.SetPins(0, [this](bool select, bool clock, bool dataIn) {
        eeprom_.SetPins(select, clock, dataIn);
        eepromOut_ = eeprom_.DataOut();
        return eepromOut_;
    });
    // Control bit 17 reads 1 while the FPGA is blank.
    bridgeModel_.SetDoneSource([this] { return fpga_.Done(); });
    bridgeModel_.SetDoneOnControl(false);
    // The bridge sees the status as last computed, not the causes themselves, so a changed cause
    // reaches the line only after Recompute has refreshed status_.
    bridgeModel_.SetBoardLine([this] { return status_ != 0; });
    bridgeModel_.SetEventsChanged([this] { Recompute(); });
    bridgeModel_.SetResetHook([this] {
        // The bridge's reset takes the interrupt line byte the BIOS wrote with it.
        ++bridgeResets_;
        // Channel 0's walk stops with the bridge. The hook leaves the FPGA, board memory and the
        // count of moved descriptors as they are.
        bridgeModel_.StopWalk(0);
        WriteOwnConfigLocked(RN_CONFIG_INTERRUPT_LINE, 1, 0);
    });
    bridgeModel_.SetSchedule([this](std::int64_t delay, std::function<void()> action) {
        ScheduleAfter(delay, "bridge DMA 0", std::move(action));
    });
    // DMA channel 0 walks descriptors in board memory: {host address, board address,
    // count (bit 24: a chain's last), link}; a link's low bits are flags, so the idle
    // descriptor linked to itself parks the walk.
    simchips::BusBridgeModel::ChainHooks hooks;
    // The flags are masked off here because decode passes a link on with its flag bits still in
    // it. The bytes are copied straight into the words, which gives the right values on a
    // little-endian host, as WriteMemory stores the low byte first. A pointer outside board memory
    // returns false and leaves the words untouched.
    hooks.read = [this](std::uint32_t pointer, std::uint32_t* words) {
        return ReadMemory(pointer & ~RB_DESC_FLAGS, words, RN_DESCRIPTOR_BYTES);
    };
    hooks.decode = [](const std::uint32_t* words) {
        simchips::BusBridgeModel::Descriptor d;
        d.bus = words[0];
        d.board = words[1];
        // The mark for a chain's last descriptor shares this word with the count and must not be
        // taken for length: 0x01000200 gives 0x200 bytes.
        d.length = words[2] & ~RN_DESCRIPTOR_LAST;
        d.toHost = true;
        d.next = words[3];
        d.notify = (words[3] & RB_DESC_INTERRUPT) != 0;
        return d;
    };
    hooks.move = [this](unsigned, const simchips::BusBridgeModel::Descriptor& d) { return MoveToHost(d); };
    bridgeModel_.SetChain(0, std::move(hooks));
}

std::vector<Register> RundelNovikBoard::BridgeTable()
{
    std::vector<Register> table = bridgeModel_.Table();
    // Only the control register is changed: its two handlers are wrapped, and the bridge model's
    // own ones still run inside them. The wrappers call those without a test, so the model's table
    // must supply both.
    for (Register& r : table) {
        if (r.offset != RB_REG_CONTROL)
            continue;
        // Bit 29's rise is the FPGA's program pulse: the part blanks and listens.
        auto write = std::move(r.onWrite);
        r.onWrite = [this, write = std::move(write)](std::uint32_t written, std::uint32_t stored) {
            write(written, stored);
            const bool pulse = (stored & RB_CTRL_PULSE_29) != 0;
            // Only a rise programs the part. Writes with the bit at 0, 1, 1, 0, 1 program it on
            // the second and the fifth, so rewriting the control register with the bit still set
            // does not blank an FPGA that is being loaded.
            if (pulse && !pulse29_) {
                fpga_.Program();
                FpgaChanged();
            }
            pulse29_ = pulse;
        };
        // Data out reaches bit 27 through a wired AND with data in: the part pulls the
        // line low only while it drives a 0.
        auto read = std::move(r.onRead);
        r.onRead = [this, read = std::move(read)](std::uint32_t stored) {
            const std::uint32_t value = read(stored) & ~RB_PIN_DATA_OUT;
            // The bit reads 1 only if the host last wrote data in as 1 and the part's output is 1.
            // With data in left at 0 it reads 0 whatever the part says, so the host must raise
            // data in before it reads a bit.
            return value | ((stored & RB_PIN_DATA_IN) && eepromOut_ ? RB_PIN_DATA_OUT : 0u);
        };
    }
    return table;
}

// ---- window 1: the FPGA's registers ------------------------------------------------------

std::vector<Register> RundelNovikBoard::BoardTable()
{
    std::vector<Register> table = {
        { "CONNECTOR", RN_REG_CONNECTOR, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "CONNECTOR2", RN_REG_CONNECTOR2, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "CHANNEL_CONTROL", RN_REG_CHANNEL_CONTROL, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "BOARD_STATUS", RN_REG_BOARD_STATUS, 4, 0, 0, Behaviour::ReadOnly },
        { "IDLE_HEAD", RN_REG_IDLE_HEAD, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "FLASH_ENABLE", RN_REG_FLASH_ENABLE, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "FLASH_DATA", RN_REG_FLASH_DATA, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "EVENTS", RN_REG_EVENTS, 4, 0, 0, Behaviour::ReadOnly },
        { "CONFIG_PORT", RN_REG_CONFIG_PORT, 1, 0, 0xFF, Behaviour::Doorbell },
        { "FIFO", RN_REG_FIFO, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
    };
    static const char* const kHeads[RN_CHANNELS] = { "HEAD0", "HEAD1", "HEAD2" };
    static const char* const kEvents[RN_CHANNELS]
        = { "CONNECTOR_EVENT0", "CONNECTOR_EVENT1", "CONNECTOR_EVENT2" };
    for (unsigned c = 0; c < RN_CHANNELS; ++c) {
        table.push_back(
            { kHeads[c], RN_REG_HEAD + c * RN_REGISTER_STRIDE, 4, 0, 0xFFFFFFFF, Behaviour::Plain });
        // An event word keeps its connector's status bit up until it is wholly 0: with 0x5
        // pending, writing 0x1 leaves 0x4 and the status bit stays set.
        table.push_back({ kEvents[c], RN_REG_CONNECTOR_EVENT + c * RN_REGISTER_STRIDE, 4, 0, 0xFFFFFFFF,
            Behaviour::WriteOneToClear });
    }
    // Handlers are attached by offset to the registers listed so far. The engine's registers join
    // the table after this loop and keep the handlers they came with.
    for (Register& r : table) {
        switch (r.offset) {
        case RN_REG_CONNECTOR2:
            // Also the 1-Wire line and the acknowledgement of board status bit 20.
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                // Every write goes to the 1-Wire line, an acknowledgement included. Clearing the
                // cause does not touch the status register itself; the Recompute after the access
                // does that.
                rom_.OnLineWrite(written);
                if (written & RN_CONNECTOR2_STATUS20_ACK)
                    causes_ &= ~RN_STATUS_20;
            };
            r.onRead = [this](std::uint32_t stored) { return rom_.LineRead(stored); };
            break;
        case RN_REG_CHANNEL_CONTROL:
            // The host reads back the status set through SetChannelStatus, not the word it last
            // wrote here.
            r.onRead = [this](std::uint32_t) { return channelStatus_; };
            break;
        case RN_REG_EVENTS:
            // Written back with bit 0 set: acknowledged. The load's own set-up word
            // (bit 0 clear) is nothing the model keeps.
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                if (!(written & RN_EVENTS_ACK))
                    return;
                // One acknowledgement drops everything pending, whatever other bits are written:
                // with 0x6 in the register, writing 0x1 leaves 0. The cause and the register must
                // be cleared together, since the status bit follows the cause alone.
                causes_ &= ~RN_STATUS_EVENTS;
                registers_->SetValue(RN_REG_EVENTS, 0);
            };
            break;
        case RN_REG_CONFIG_PORT:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                fpga_.WriteByte(static_cast<std::uint8_t>(written));
                // Checked after each byte, so the register window comes online within the very
                // write that completes the stream.
                FpgaChanged();
            };
            break;
        case RN_REG_FIFO:
            // The log only grows. Neither a reconfiguration nor a power cut empties it.
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { fifo_.push_back(written); };
            break;
        default:
            break;
        }
    }
    for (Register& r : engine_.RegisterTable())
        table.push_back(std::move(r));
    return table;
}

void RundelNovikBoard::FpgaChanged()
{
    // Acts only when the part and the window disagree, so it can be called after every byte or
    // pulse at no cost. It does not recompute the status; that is left to the caller or to the end
    // of the access.
    const bool live = fpga_.Done();
    if (live == !registers_->Offline())
        return;
    if (live) {
        // Registers go back to their reset values before the window opens, so a newly configured
        // FPGA shows nothing left over from the previous one.
        registers_->ResetRegisters();
        registers_->SetOffline(false);
        return;
    }
    // A blank FPGA answers nothing but its byte port, and what ran in it stops.
    registers_->SetOffline(true, 0, { RN_REG_CONFIG_PORT });
    // The engine and the causes are cleared by hand because they live outside the window's
    // registers and would otherwise show up again in the status after the next configuration.
    engine_.Reset();
    causes_ = 0;
    channelStatus_ = 0;
}

void RundelNovikBoard::Recompute()
{
    // The status is built afresh each time from its sources, so a bit falls by itself once its
    // source is gone. With status bit 20 raised and event words 0 and 2 not zero it becomes
    // 0x100005. While the FPGA is blank it is 0.
    std::uint32_t status = 0;
    if (!registers_->Offline()) {
        status = causes_;
        for (unsigned c = 0; c < RN_CHANNELS; ++c)
            if (registers_->Value(RN_REG_CONNECTOR_EVENT + c * RN_REGISTER_STRIDE) != 0)
                status |= 1u << c;
        if (engine_.InterruptAsserted())
            status |= RN_STATUS_TRANSFER;
        if (registers_->Value(RN_REG_BOARD_STATUS) != status)
            registers_->SetValue(RN_REG_BOARD_STATUS, status);
    }
    // Must come before the line is worked out, because the bridge's board line callback reads
    // status_. In the other order the interrupt level would lag one step behind.
    status_ = status;
    SetInterruptLevel(bridgeModel_.LineAsserted());
}

// ---- board memory ------------------------------------------------------------------------

bool RundelNovikBoard::WriteMemory(std::uint32_t address, std::uint32_t word)
{
    // The first test keeps the unsigned subtraction from wrapping. With 4 MiB from 0x40000000 the
    // last address taken is 0x403FFFFC. Alignment also means that a word never straddles two
    // pages.
    if (address < RN_BOARD_MEMORY_BASE || address - RN_BOARD_MEMORY_BASE > RN_BOARD_MEMORY_SIZE - 4
        || address % 4 != 0)
        return false;
    // The first write to a page creates it empty, and it is then filled with zeros to its full
    // size. ReadMemory indexes pages without a length check and relies on this.
    std::vector<std::uint8_t>& page = memory_[address / kPageBytes];
    if (page.empty())
        page.assign(kPageBytes, 0);
    for (unsigned b = 0; b < 4; ++b)
        page[address % kPageBytes + b] = static_cast<std::uint8_t>(word >> (8 * b));
    return true;
}

bool RundelNovikBoard::ReadMemory(std::uint32_t address, void* into, std::size_t length) const
{
    // The whole range is checked before a byte is copied, so a failed read leaves the target as it
    // was. The length test comes before the subtraction that would otherwise wrap.
    if (address < RN_BOARD_MEMORY_BASE || length > RN_BOARD_MEMORY_SIZE
        || address - RN_BOARD_MEMORY_BASE > RN_BOARD_MEMORY_SIZE - length)
        return false;
    auto* out = static_cast<std::uint8_t*>(into);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t at = static_cast<std::uint32_t>(address + i);
        auto it = memory_.find(at / kPageBytes);
        // Going byte by byte lets a read start at an odd address and cross pages. A page never
        // written reads as 0 and is not created.
        out[i] = it == memory_.end() ? 0 : it->second[at % kPageBytes];
    }
    return true;
}

bool RundelNovikBoard::MoveToHost(const simchips::BusBridgeModel::Descriptor& d)
{
    std::vector<std::uint8_t> bytes(d.length);
    if (!ReadMemory(d.board, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "rundel-novik board: a descriptor reads outside board memory (0x%x)\n",
            static_cast<unsigned>(d.board));
        return false;
    }
    // A descriptor of length 0 skips the transfer but still counts as moved, provided its board
    // address passes the range check. A failed one is not counted.
    if (!bytes.empty() && !DmaWrite(d.bus, bytes.data(), bytes.size()))
        return false;
    ++descriptorsMoved_;
    return true;
}

void RundelNovikBoard::OnPowerState(int deviceState)
{
    // Only D3 has an effect. Coming back from it does not restore the FPGA, so the host has to
    // load it again. Recompute then lets the board's status fall to 0.
    if (deviceState == 3) {
        // Power is cut: the FPGA loses its configuration.
        fpga_.Blank();
        FpgaChanged();
        Recompute();
    }
}

// ---- knobs and looks ---------------------------------------------------------------------

void RundelNovikBoard::WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use)
{
    // No Recompute is needed, as the EEPROM has no part in the status or the line. The control
    // register goes on showing the old output bit until the next pin change.
    RunLocked([&] { use(eeprom_); });
}

void RundelNovikBoard::WithRom(const std::function<void(simchips::OneWireRom&)>& use)
{
    RunLocked([&] { use(rom_); });
}

void RundelNovikBoard::WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use)
{
    RunLocked([&] {
        use(fpga_);
        // The window must follow the part first, because Recompute looks at whether the window is
        // offline.
        FpgaChanged();
        Recompute();
    });
}

void RundelNovikBoard::WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use)
{
    RunLocked([&] {
        use(bridgeModel_);
        Recompute();
    });
}

bool RundelNovikBoard::FpgaConfigured()
{
    bool done = false;
    RunLocked([&] { done = fpga_.Done(); });
    return done;
}

unsigned RundelNovikBoard::BridgeResets()
{
    unsigned resets = 0;
    RunLocked([&] { resets = bridgeResets_; });
    return resets;
}

std::vector<simchips::BlockWriteEngine::Block> RundelNovikBoard::EngineBlocks()
{
    std::vector<simchips::BlockWriteEngine::Block> blocks;
    RunLocked([&] { blocks = engine_.Blocks(); });
    return blocks;
}

std::uint32_t RundelNovikBoard::MemoryWord(std::uint32_t address)
{
    std::uint32_t word = 0;
    // An address outside board memory gives 0, just like memory that was never written.
    RunLocked([&] { ReadMemory(address, &word, sizeof word); });
    return word;
}

std::size_t RundelNovikBoard::EngineStray()
{
    std::size_t stray = 0;
    RunLocked([&] { stray = engine_.Stray(); });
    return stray;
}

void RundelNovikBoard::HoldEngine(bool on)
{
    RunLocked([&] {
        engine_.Hold(on);
        Recompute();
    });
}

bool RundelNovikBoard::IdleLoopParked()
{
    bool parked = false;
    RunLocked([&] { parked = bridgeModel_.Parked(0); });
    return parked;
}

std::size_t RundelNovikBoard::DescriptorsMoved()
{
    std::size_t moved = 0;
    RunLocked([&] { moved = descriptorsMoved_; });
    return moved;
}

void RundelNovikBoard::RaiseConnectorEvent(unsigned connector, std::uint32_t bits)
{
    RunLocked([&] {
        // Events are dropped, not queued, while the FPGA is blank, and so are those for a
        // connector that does not exist.
        if (registers_->Offline() || connector >= RN_CHANNELS)
            return;
        const std::uint64_t at = RN_REG_CONNECTOR_EVENT + connector * RN_REGISTER_STRIDE;
        // New bits join those still pending: 0x4 raised on connector 1 over 0x1 gives 0x5, with
        // status bit 1 set.
        registers_->SetValue(at, registers_->Value(at) | bits);
        Recompute();
    });
}

void RundelNovikBoard::RaiseEvents(std::uint32_t bits)
{
    RunLocked([&] {
        if (registers_->Offline())
            return;
        registers_->SetValue(RN_REG_EVENTS, registers_->Value(RN_REG_EVENTS) | bits);
        // The status bit comes from this cause and not from the register's value, so it rises even
        // when bits is 0, unlike a connector event.
        causes_ |= RN_STATUS_EVENTS;
        Recompute();
    });
}

void RundelNovikBoard::RaiseStatus20()
{
    RunLocked([&] {
        if (registers_->Offline())
            return;
        causes_ |= RN_STATUS_20;
        Recompute();
    });
}

void RundelNovikBoard::SetChannelStatus(std::uint32_t status)
{
    // Needs no Recompute, since this word is not part of the board status. It may be set while the
    // FPGA is blank and survives the configuration that follows, but is zeroed when the part next
    // goes blank.
    RunLocked([&] { channelStatus_ = status; });
}

std::uint32_t RundelNovikBoard::BoardStatus()
{
    std::uint32_t status = 0;
    // Taken from status_ rather than the register, which Recompute leaves alone while the window
    // is offline; a blank FPGA therefore gives 0 here.
    RunLocked([&] { status = status_; });
    return status;
}

std::vector<std::uint32_t> RundelNovikBoard::FifoWords()
{
    std::vector<std::uint32_t> words;
    RunLocked([&] { words = fifo_; });
    return words;
}

} // namespace simrn
