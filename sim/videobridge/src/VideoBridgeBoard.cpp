// The simulated video-bridge board: its windows, its chips and the causes of its line.
#include "simvideobridge/VideoBridgeBoard.h"

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <chips/IsspRegisters.h>

#include <algorithm>

namespace simvb {

using namespace vbr;
using simpci::Behaviour;
using simpci::Register;

namespace {

// Board behaviour is modelled here as register hooks in three windows that pass each access on to
// a chip model. Whatever a hook changes is folded by Recompute into status_, which feeds the
// bridge's line and so the interrupt level. FpgaChanged switches window 1 between live registers
// and a lone configuration port, and stops running work when the part goes blank. Slow work
// finishes through ScheduleAfter, and its completion has to lead to Recompute itself when a cause
// may have changed. The public knobs enter through RunLocked, because the private helpers expect
// the lock to be held.
constexpr std::uint32_t kPageBytes = 4096;
constexpr std::uint32_t kIsspPins = 0x3F0000; // every pin bit of the request register
constexpr std::uint32_t kCheckLow = 0x0042; // the low half of a sound local-bus check
// What the idle loop's descriptor moves at most per step: a line of the null page.
constexpr std::uint32_t kWalkMoveLimit = 0x10000;
constexpr std::uint32_t kDescriptorCountMask = 0xFFFFFF;
// Offset of the Interrupt Line byte in the standard PCI configuration header.
constexpr std::uint32_t kPciInterruptLine = 0x3C;

// The cause of each source register of the board status register.
struct CauseSource {
    std::uint64_t offset;
    // Zero marks a source that is latched and acknowledged like the others but never shows in the
    // status register.
    std::uint32_t cause;
    const char* name;
};
// Three places rely on this table: BoardTable makes a register of each row, Recompute derives the
// status from them, and RaiseCause accepts no other offset. A new cause therefore needs just a row
// here.
constexpr CauseSource kCauseSources[] = {
    { VB_REG_IO_EVENTS, VB_INT_IO_LINES, "IO_EVENTS" },
    { VB_REG_GROUP_STOP, VB_INT_GROUP_STOP, "GROUP_STOP" },
    { VB_REG_FRAME, VB_INT_FRAME, "FRAME" },
    { VB_REG_SECONDARY, VB_INT_SECONDARY, "SECONDARY" },
    { VB_REG_PROCESSOR_EVENTS, VB_INT_PROCESSOR, "PROCESSOR_EVENTS" },
    { VB_REG_FAILURE, VB_INT_FAILURE, "FAILURE" },
    { VB_REG_BOARD_EVENT, VB_INT_BOARD_EVENT, "BOARD_EVENT" },
    // End requests come with frame events and have no cause of their own.
    { VB_REG_END_REQUEST, 0, "END_REQUEST" },
};

simpci::Identity IdentityOf(const BuildRow& build)
{
    return simpci::Identity { VB_VENDOR_ID, build.deviceId, VB_SUBSYSTEM_VENDOR_ID, VB_SUBSYSTEM_ID, 0x01,
        0x048000 };
}

// The two targets share one status register and differ in data register and ready bit. The index
// goes straight into two arrays, so it must be 0 or 1.
simchips::LocalBusMailbox::Layout TargetLayout(unsigned target)
{
    return { VB_REG_LOCAL_BUS_STATUS, VB_REG_LOCAL_BUS_DATA[target], VB_LOCAL_BUS_READY[target] };
}

} // namespace

// The build row is kept by reference and must outlive the board. The order of the body matters
// too: the engine and the mailboxes are tied to window 1, which exists only once its BAR has been
// added.
VideoBridgeBoard::VideoBridgeBoard(const BuildRow& build)
    : simpci::Function(IdentityOf(build))
    , build_(build)
    , engine_(
          [this](std::int64_t delay, std::function<void()> action) {
              ScheduleAfter(delay, "block-write engine", std::move(action));
          },
          [this] { Recompute(); })
    , bridgeModel_(simchips::BusBridgeModel::Kind::RegisterBlock)
    , targets_ { simchips::LocalBusMailbox(TargetLayout(0)), simchips::LocalBusMailbox(TargetLayout(1)) }
{
    engine_.SetMemory(
        [this](std::uint32_t address, std::uint32_t word) { return WriteMemory(address, word); });
    WireBridge();
    // The flash image is just long enough to hold the four bytes of the firmware id, which Answer
    // later reports through the PSoC model.
    std::vector<std::uint8_t> firmware(simchips::PsocIssp::kFirmwareIdOffset + 4, 0);
    firmware[simchips::PsocIssp::kFirmwareIdOffset] = 0x01; // id 1, little-endian
    psoc_.SetFlash(firmware);
    bridge_ = &AddMemoryBar(VB_WINDOW_BRIDGE, VB_WINDOW0_SIZE, bridgeModel_.Table());
    registers_ = &AddMemoryBar(VB_WINDOW_REGISTERS, VB_WINDOW1_SIZE, BoardTable());
    fifo_ = &AddMemoryBar(VB_WINDOW_FIFO, VB_WINDOW2_SIZE, engine_.DataPortTable());
    engine_.Bind(registers_);
    for (unsigned t = 0; t < 2; ++t)
        targets_[t].Wire(
            registers_,
            [this](std::int64_t delay, std::function<void()> action) {
                // The event id is handed back so that the mailbox can cancel an answer still on
                // its way.
                return ScheduleAfter(delay, "local-bus answer", std::move(action));
            },
            [this](std::uint64_t id) { CancelEvent(id); },
            [this, t](std::uint32_t word) { return Answer(t, word); }, [this] { Recompute(); });
    for (simpci::Window* window : { bridge_, registers_, fifo_ })
        window->AnswerUnlisted(true);
    // Firmware left memory decoding and bus mastering on, as the boards' BIOS does.
    WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
    // Brings window 1 into step with the FPGA's starting state. It runs last because it touches
    // the window, the engine and both mailboxes.
    RunLocked([this] { FpgaChanged(); });
}

VideoBridgeBoard::~VideoBridgeBoard() = default;

bool VideoBridgeBoard::HasRom() const
{
    return build_.readsBoardId;
}

// ---- window 0: the register block ----------------------------------------------------

void VideoBridgeBoard::WireBridge()
{
    bridgeModel_.SetPins(0, [this](bool select, bool clock, bool dataIn) {
        // The pins are applied before the output is sampled, so the bit returned already reflects
        // this clock edge.
        eeprom_.SetPins(select, clock, dataIn);
        return eeprom_.DataOut();
    });
    bridgeModel_.SetDoneSource([this] { return fpga_.Done(); });
    bridgeModel_.SetDoneOnControl(true);
    // The bridge asks for this level while it works out its own line, so status_ has to be current
    // before LineAsserted is called.
    bridgeModel_.SetBoardLine([this] { return status_ != 0; });
    bridgeModel_.SetConfigLines([this](bool start, bool end) { OnConfigLines(start, end); });
    bridgeModel_.SetResetHook([this] { OnBridgeReset(); });
    bridgeModel_.SetEventsChanged([this] { Recompute(); });
    bridgeModel_.SetSchedule([this](std::int64_t delay, std::function<void()> action) {
        // A timed action is not a register access, so AfterAccess does not follow it. The wrapper
        // recomputes instead, or a finished DMA would not move the interrupt line.
        ScheduleAfter(delay, "bridge DMA", [this, action = std::move(action)] {
            action();
            Recompute();
        });
    });
    // DMA channel 0 walks descriptors in board memory: {host address, board word,
    // count (low 24 bits), next | 8}. The idle descriptor links to itself, so the walk
    // moves it once and parks there until the next start or abort.
    simchips::BusBridgeModel::ChainHooks chain;
    chain.read = [this](std::uint32_t pointer, std::uint32_t* words) {
        // The pointer carries flag bits beside the address; they are masked off to find the
        // descriptor's first word. One word outside board memory fails the whole read.
        const std::uint32_t at = pointer & ~regblock::RB_DESC_FLAGS;
        for (unsigned w = 0; w < regblock::RB_DESC_WORDS; ++w)
            if (!ReadMemory(at + 4 * w, &words[w]))
                return false;
        return true;
    };
    chain.decode = [](const std::uint32_t* words) {
        simchips::BusBridgeModel::Descriptor d = simchips::BusBridgeModel::Decode(words);
        // The upper eight bits of the count word are not length: 0x01000010 means 0x10 bytes.
        d.length = words[2] & kDescriptorCountMask;
        // No descriptor ends the chain or asks for an interrupt here, whatever its words say, so
        // the walk goes on by the next pointer alone.
        d.last = false;
        d.notify = false;
        return d;
    };
    chain.move = [this](unsigned, const simchips::BusBridgeModel::Descriptor& d) {
        if (!d.toHost)
            return true;
        // Zeros are written to the host, not the contents of board memory, and a large count is
        // cut: 0x20000 writes 0x10000 bytes. A count of zero succeeds without any DMA.
        const std::vector<std::uint8_t> blank(std::min(d.length, kWalkMoveLimit), 0);
        return blank.empty() || DmaWrite(d.bus, blank.data(), blank.size());
    };
    bridgeModel_.SetChain(0, std::move(chain));
}

// Acts on the start line's rise, found by comparing with program_. Levels 1, 1, 0, 1 blank the
// part on the first and the last call only. The window is brought up to date afterwards, since
// either line can change whether the part is configured.
void VideoBridgeBoard::OnConfigLines(bool start, bool end)
{
    // The start pulse's rise blanks the part and opens a configuration; the end line's
    // rise closes it.
    if (start && !program_)
        fpga_.Program();
    program_ = start;
    fpga_.SetEndLine(end);
    FpgaChanged();
}

void VideoBridgeBoard::OnBridgeReset()
{
    // The reset reaches the board's logic and clobbers the interrupt line byte the
    // firmware set, as this board's bridge does.
    ++resets_;
    // A driver that reads this byte after the reset finds 0, so it has to save and restore the
    // value itself.
    WriteOwnConfigLocked(kPciInterruptLine, 1, 0);
    // Engine and mailboxes drop their work, but the FPGA stays configured and armed_ keeps its
    // state.
    engine_.Reset();
    for (simchips::LocalBusMailbox& target : targets_)
        target.Reset();
}

// ---- window 1: the board's registers -------------------------------------------------

std::vector<Register> VideoBridgeBoard::BoardTable()
{
    std::vector<Register> table = {
        { "CONTROL", VB_REG_CONTROL },
        { "INT_STATUS", VB_REG_INT_STATUS, 4, 0, 0, Behaviour::ReadOnly },
        { "IO_ENABLE", VB_REG_IO_ENABLE },
        { "MODE", VB_REG_MODE },
        { "DESCRIPTOR_ALL", VB_REG_DESCRIPTOR_ALL },
        { "DESCRIPTOR_CONTROL0", VB_REG_DESCRIPTOR_CONTROL0 },
        { "DESCRIPTOR_CONTROL1", VB_REG_DESCRIPTOR_CONTROL1 },
        { "IDLE_POINTER", VB_REG_IDLE_POINTER },
        { "FIFO_STATUS", VB_REG_FIFO_STATUS, 4, VB_FIFO_TAKEN, 0, Behaviour::ReadOnly },
        { "LOCAL_BUS_REQUEST", VB_REG_LOCAL_BUS_REQUEST, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "LOCAL_BUS_STATUS", VB_REG_LOCAL_BUS_STATUS, 4, 0, 0, Behaviour::ReadOnly },
        { "LOCAL_BUS_DATA0", VB_REG_LOCAL_BUS_DATA[0], 4, 0, 0, Behaviour::ReadOnly },
        { "LOCAL_BUS_DATA1", VB_REG_LOCAL_BUS_DATA[1], 4, 0, 0, Behaviour::ReadOnly },
        { "RUN_CONTROL0", VB_REG_RUN_CONTROL0 },
        { "RUN_CONTROL1", VB_REG_RUN_CONTROL1 },
        { "STOPPED", VB_REG_STOPPED, 4, 0, 0, Behaviour::ReadOnly },
        { "STOPPED_HIGH", VB_REG_STOPPED_HIGH, 4, 0, 0, Behaviour::ReadOnly },
        { "RUN_CONTROL_HIGH", VB_REG_RUN_CONTROL_HIGH },
        { "LOCAL_BUS_CHECK", VB_REG_LOCAL_BUS_CHECK, 4, VB_LOCAL_BUS_CHECK_MARK | kCheckLow, 0,
            Behaviour::ReadOnly },
        { "LOOPBACK", VB_REG_LOOPBACK },
        { "COMMAND_FIFO", VB_REG_COMMAND_FIFO, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "CONFIG_DATA", VB_REG_CONFIG_DATA, 4, 0, 0xFF, Behaviour::Doorbell },
        { "DESIGN_ID", VB_REG_DESIGN_ID, 4, 0, 0, Behaviour::ReadOnly },
    };
    // Write-one-to-clear lets the driver write back the value it read: bits read are cleared, and
    // one raised in between stays pending.
    for (const CauseSource& source : kCauseSources)
        table.push_back({ source.name, source.offset, 4, 0, 0xFFFFFFFF, Behaviour::WriteOneToClear });
    // Hooks are attached by offset before the engine's registers join the table, so this switch
    // never touches those, which bring their own.
    for (Register& r : table) {
        switch (r.offset) {
        case VB_REG_INT_STATUS:
            // The 1-Wire ROM's line shares the register: bit 26 pulled low or read.
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                if (HasRom())
                    rom_.OnLineWrite(written);
            };
            r.onRead = [this](std::uint32_t stored) { return HasRom() ? rom_.LineRead(stored) : stored; };
            break;
        case VB_REG_LOCAL_BUS_REQUEST:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnRequest(written); };
            // Reading the request register does not return what was written; it shows the level of
            // the PSoC's data pin.
            r.onRead = [this](std::uint32_t) { return psoc_.DataLevel() ? issp::ISSP_SDATA_LEVEL : 0u; };
            break;
        case VB_REG_LOCAL_BUS_STATUS:
            // Both targets share the status register, a ready bit each.
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                for (unsigned t = 0; t < 2; ++t)
                    if (written & VB_LOCAL_BUS_READY[t])
                        targets_[t].OnStatusWrite(VB_LOCAL_BUS_READY[t]);
            };
            // The ready bits are gathered from the mailboxes at each read, so the stored register
            // value plays no part.
            r.onRead = [this](std::uint32_t) {
                std::uint32_t ready = 0;
                for (unsigned t = 0; t < 2; ++t)
                    if (targets_[t].Ready())
                        ready |= VB_LOCAL_BUS_READY[t];
                return ready;
            };
            break;
        case VB_REG_LOCAL_BUS_DATA[0]:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { targets_[0].OnDataWrite(written); };
            break;
        case VB_REG_LOCAL_BUS_DATA[1]:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { targets_[1].OnDataWrite(written); };
            break;
        case VB_REG_LOCAL_BUS_CHECK:
            // Flips the top byte and leaves the low half as it was.
            r.onRead = [this](std::uint32_t stored) { return checkWrong_ ? stored ^ 0xFF000000 : stored; };
            break;
        case VB_REG_LOOPBACK:
            // Flips bit 4, so 0x55 written reads back as 0x45.
            r.onRead = [this](std::uint32_t stored) { return loopbackWrong_ ? stored ^ 0x10 : stored; };
            break;
        case VB_REG_COMMAND_FIFO:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnFifoWord(written); };
            break;
        case VB_REG_CONFIG_DATA:
            // One byte is taken per write, from the low eight bits. Any of them may change the
            // part's state, so the window is checked after each.
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                fpga_.WriteByte(static_cast<std::uint8_t>(written));
                FpgaChanged();
            };
            break;
        default:
            break;
        }
    }
    for (Register& r : engine_.RegisterTable())
        table.push_back(std::move(r));
    return table;
}

// Bits are handled in a fixed order, which settles writes that combine them: acknowledge wins over
// ask, and run wins over program. Arming does not send a word to a target; it only lets that
// target's ready state raise an interrupt.
void VideoBridgeBoard::OnRequest(std::uint32_t written)
{
    for (unsigned t = 0; t < 2; ++t) {
        if (written & VB_LOCAL_BUS_ASK[t])
            armed_[t] = true;
        if (written & VB_LOCAL_BUS_ACK[t])
            armed_[t] = false;
    }
    if (written & VB_PSOC_PROGRAM)
        psocRunning_ = false;
    if (written & VB_PSOC_RUN)
        psocRunning_ = true;
    // Programming pins come after the mode bits, so one write can stop the PSoC and drive its
    // pins. While it runs, they are ignored.
    if (const std::uint32_t pins = written & kIsspPins; pins != 0 && !psocRunning_)
        psoc_.WritePins(pins);
}

// Words listed by the test win, even over the PSoC id. An empty result means the target does not
// answer at all, which differs from the answer 0 given to unknown words.
std::optional<std::uint16_t> VideoBridgeBoard::Answer(unsigned target, std::uint32_t word) const
{
    auto it = words_[target].find(word);
    if (it != words_[target].end())
        return it->second;
    if (target == 1 && word == VB_LOCAL_BUS_PSOC_ID) {
        // A PSoC held for programming runs no firmware that could report an id.
        if (!psocRunning_)
            return std::nullopt;
        const std::optional<std::uint32_t> id = psoc_.FirmwareId();
        if (!id)
            return std::nullopt;
        return static_cast<std::uint16_t>(*id);
    }
    return std::uint16_t { 0 };
}

void VideoBridgeBoard::OnFifoWord(std::uint32_t word)
{
    fifoWords_.push_back(word);
    // Testing for equality counts an overlong block once: the first word past the depth adds one,
    // later ones add nothing until the FIFO is emptied.
    if (++fifoPending_ == VB_COMMAND_FIFO_WORDS + 1)
        ++fifoOverflows_; // words past the depth are lost: the driver's error
    registers_->ClearBits(VB_REG_FIFO_STATUS, VB_FIFO_TAKEN);
    // Each word restarts the wait. Words at 0, 2 and 4 us are taken at 9 us, 5 us after the last.
    if (fifoEvent_)
        CancelEvent(*fifoEvent_);
    fifoEvent_.reset();
    if (fifoNeverTakes_)
        return;
    fifoEvent_ = ScheduleAfter(kFifoTakeNs, "command FIFO took the block", [this] {
        // The id is forgotten as soon as the event fires, so that a later word does not try to
        // cancel it.
        fifoEvent_.reset();
        fifoPending_ = 0;
        registers_->SetBits(VB_REG_FIFO_STATUS, VB_FIFO_TAKEN);
    });
}

// Safe to call after every step, because nothing is torn down unless the part's state and the
// window's disagree. When both are live, only the design id is refreshed.
void VideoBridgeBoard::FpgaChanged()
{
    const bool live = fpga_.Done();
    if (live == !registers_->Offline()) {
        if (live)
            registers_->SetValue(VB_REG_DESIGN_ID, fpga_.DesignId());
        return;
    }
    if (live) {
        // Registers are reset before the design id is stored, or the reset would wipe it, and the
        // window opens once both are in place.
        registers_->ResetRegisters();
        registers_->SetValue(VB_REG_DESIGN_ID, fpga_.DesignId());
        registers_->SetOffline(false);
        return;
    }
    // A blank FPGA answers nothing but its configuration port, and what ran in it stops.
    registers_->SetOffline(true, 0, { VB_REG_CONFIG_DATA });
    // Stops what ran in the part: a pending FIFO event would otherwise set a bit in a window that
    // is offline. The word log, the overflow count and the listed answers are kept.
    engine_.Reset();
    for (unsigned t = 0; t < 2; ++t) {
        targets_[t].Reset();
        armed_[t] = false;
    }
    if (fifoEvent_) {
        CancelEvent(*fifoEvent_);
        fifoEvent_.reset();
    }
    fifoPending_ = 0;
}

// Rebuilds the status from nothing each time, so a cause disappears once its source is cleared.
// With the FPGA blank the status is 0, whatever the registers hold.
void VideoBridgeBoard::Recompute()
{
    std::uint32_t status = 0;
    if (!registers_->Offline()) {
        for (const CauseSource& source : kCauseSources)
            if (registers_->Value(source.offset) != 0)
                status |= source.cause;
        // Line events latch whether or not their line is enabled; only enabled ones ask.
        if ((registers_->Value(VB_REG_IO_EVENTS) & registers_->Value(VB_REG_IO_ENABLE)) == 0)
            status &= ~VB_INT_IO_LINES;
        if (engine_.InterruptAsserted())
            status |= VB_INT_TRANSFER;
        for (unsigned t = 0; t < 2; ++t)
            if (armed_[t] && targets_[t].Ready())
                status |= VB_INT_LOCAL_BUS[t];
        if (registers_->Value(VB_REG_INT_STATUS) != status)
            registers_->SetValue(VB_REG_INT_STATUS, status);
    }
    // Must be stored before the next line, where the bridge asks whether status_ is nonzero.
    status_ = status;
    SetInterruptLevel(bridgeModel_.LineAsserted());
}

bool VideoBridgeBoard::WriteMemory(std::uint32_t address, std::uint32_t word)
{
    // The distance from the base is compared with the size, so no sum can overflow 32 bits.
    // Alignment to 4 also means that a word never crosses a page.
    if (address < VB_BOARD_MEMORY_BASE || address - VB_BOARD_MEMORY_BASE >= BoardMemoryBytes(build_)
        || address % 4 != 0)
        return false;
    // The lookup creates the page on first use, and it is filled with zeros. Address 0x1FFC would
    // be page 1, offset 0xFFC.
    std::vector<std::uint8_t>& page = memory_[address / kPageBytes];
    if (page.empty())
        page.assign(kPageBytes, 0);
    // Bytes are stored low end first: 0x11223344 becomes 44 33 22 11. ReadMemory puts them
    // together the same way.
    for (unsigned b = 0; b < 4; ++b)
        page[address % kPageBytes + b] = static_cast<std::uint8_t>(word >> (8 * b));
    return true;
}

bool VideoBridgeBoard::ReadMemory(std::uint32_t address, std::uint32_t* word) const
{
    *word = 0;
    if (address < VB_BOARD_MEMORY_BASE || address - VB_BOARD_MEMORY_BASE >= BoardMemoryBytes(build_)
        || address % 4 != 0)
        return false;
    // Uses find, not the index operator, so reading creates no page. Valid memory that was never
    // written succeeds with 0.
    auto it = memory_.find(address / kPageBytes);
    if (it == memory_.end())
        return true;
    for (unsigned b = 0; b < 4; ++b)
        *word |= static_cast<std::uint32_t>(it->second[address % kPageBytes + b]) << (8 * b);
    return true;
}

void VideoBridgeBoard::OnPowerState(int deviceState)
{
    powerLog_.push_back(deviceState);
    // State 3 is D3. Returning to D0 does not restore the part, so the driver has to load the
    // bitstream again.
    if (deviceState == 3) {
        // Power is cut: the FPGA loses its configuration.
        fpga_.Blank();
        FpgaChanged();
        Recompute();
    }
}

// ---- knobs and looks -----------------------------------------------------------------

void VideoBridgeBoard::WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use)
{
    // The chip is used inside the lock, so the callback must not call another knob of this board.
    RunLocked([&] { use(eeprom_); });
}

void VideoBridgeBoard::WithRom(const std::function<void(simchips::OneWireRom&)>& use)
{
    RunLocked([&] { use(rom_); });
}

void VideoBridgeBoard::WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use)
{
    RunLocked([&] {
        // The callback may have configured or blanked the part, so the window is updated first and
        // the line worked out from it.
        use(fpga_);
        FpgaChanged();
        Recompute();
    });
}

void VideoBridgeBoard::WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use)
{
    RunLocked([&] {
        use(bridgeModel_);
        Recompute();
    });
}

void VideoBridgeBoard::WithPsoc(const std::function<void(simchips::PsocIssp&)>& use)
{
    // No recompute follows, as the PSoC is not among the inputs of the status.
    RunLocked([&] { use(psoc_); });
}

bool VideoBridgeBoard::FpgaConfigured()
{
    bool done = false;
    RunLocked([&] { done = fpga_.Done(); });
    return done;
}

bool VideoBridgeBoard::PsocRunning()
{
    bool running = false;
    RunLocked([&] { running = psocRunning_; });
    return running;
}

void VideoBridgeBoard::SetLocalBusWord(unsigned target, std::uint32_t word, std::uint16_t value)
{
    // Masking with 1 keeps the index inside the two-element array, so target 3 means target 1.
    // Listing a word again replaces its answer.
    RunLocked([&] { words_[target & 1][word] = value; });
}

void VideoBridgeBoard::SetLocalBusSilent(unsigned target, bool on)
{
    RunLocked([&] { targets_[target & 1].SetSilent(on); });
}

std::vector<std::uint32_t> VideoBridgeBoard::LocalBusWords(unsigned target)
{
    std::vector<std::uint32_t> words;
    // A copy is taken under the lock, so the caller's list does not change while the board runs
    // on.
    RunLocked([&] { words = targets_[target & 1].Carried(); });
    return words;
}

std::vector<std::uint32_t> VideoBridgeBoard::FifoWords()
{
    std::vector<std::uint32_t> words;
    RunLocked([&] { words = fifoWords_; });
    return words;
}

std::size_t VideoBridgeBoard::FifoOverflows()
{
    std::size_t overflows = 0;
    RunLocked([&] { overflows = fifoOverflows_; });
    return overflows;
}

void VideoBridgeBoard::SetFifoNeverTakes(bool on)
{
    // A take already scheduled still happens, as the flag is looked at only when a word arrives.
    RunLocked([&] { fifoNeverTakes_ = on; });
}

std::vector<simchips::BlockWriteEngine::Block> VideoBridgeBoard::EngineBlocks()
{
    std::vector<simchips::BlockWriteEngine::Block> blocks;
    RunLocked([&] { blocks = engine_.Blocks(); });
    return blocks;
}

std::uint32_t VideoBridgeBoard::MemoryWord(std::uint32_t address)
{
    std::uint32_t word = 0;
    // The result of the read is dropped, so an address outside board memory gives 0, just like one
    // never written.
    RunLocked([&] { ReadMemory(address, &word); });
    return word;
}

std::size_t VideoBridgeBoard::EngineStray()
{
    std::size_t stray = 0;
    RunLocked([&] { stray = engine_.Stray(); });
    return stray;
}

void VideoBridgeBoard::HoldEngine(bool on)
{
    RunLocked([&] { engine_.Hold(on); });
}

void VideoBridgeBoard::SetLocalBusCheckWrong(bool on)
{
    RunLocked([&] { checkWrong_ = on; });
}

void VideoBridgeBoard::SetLoopbackWrong(bool on)
{
    RunLocked([&] { loopbackWrong_ = on; });
}

bool VideoBridgeBoard::RaiseCause(std::uint64_t source, std::uint32_t bits)
{
    // Needs no lock, since the table is constant.
    const bool known = std::any_of(std::begin(kCauseSources), std::end(kCauseSources),
        [source](const CauseSource& s) { return s.offset == source; });
    bool raised = false;
    RunLocked([&] {
        if (!known || registers_->Offline())
            return;
        // Bits are added to those still pending. True means they were latched, not that the line
        // rose: a disabled line event or an end request raises nothing.
        registers_->SetBits(source, bits);
        Recompute();
        raised = true;
    });
    return raised;
}

void VideoBridgeBoard::RaiseBridgeDma1Done()
{
    RunLocked([&] {
        bridgeModel_.RaiseDmaEvents(regblock::RB_INT_DMA1_DONE);
        Recompute();
    });
}

std::uint32_t VideoBridgeBoard::InterruptStatus()
{
    std::uint32_t status = 0;
    RunLocked([&] { status = status_; });
    return status;
}

std::uint32_t VideoBridgeBoard::BridgeInterrupt()
{
    std::uint32_t value = 0;
    // Reads through the window as a driver would, so the value is composed by the bridge's own
    // hooks and not taken from status_.
    bridge_->Read(regblock::RB_REG_INTERRUPT, 4, value);
    return value;
}

std::vector<int> VideoBridgeBoard::PowerLog()
{
    std::vector<int> log;
    RunLocked([&] { log = powerLog_; });
    return log;
}

unsigned VideoBridgeBoard::Resets()
{
    unsigned resets = 0;
    RunLocked([&] { resets = resets_; });
    return resets;
}

} // namespace simvb
