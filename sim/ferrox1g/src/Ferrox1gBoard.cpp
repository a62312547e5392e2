// The simulated first-generation board: its windows, its chips and the causes of its line.
#include "simferrox1g/Ferrox1gBoard.h"

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <kernel/Hardware.h>

#include <cstdio>

namespace simfx1g {

using namespace fx1g;
using namespace regblock;
using simpci::Behaviour;
using simpci::Register;

namespace {

// ReadDescriptor and WriteMemory both check against this one size, so the walk can't fetch from an
// address the board write engine couldn't have filled.
constexpr std::uint32_t kMemoryBytes = FX1G_DESCRIPTOR_ENTRIES * FX1G_DESCRIPTOR_BYTES;
constexpr std::uint64_t kListPortDepth = 4096;
constexpr std::uint8_t kIdleByte = 0x1D;
// Configuration space: the interrupt line byte the bridge's reset clears.
constexpr std::uint32_t kConfigInterruptLine = 0x3C;

simpci::Identity IdentityOf(const ModelRow& model)
{
    return simpci::Identity { model.vendorId, model.deviceId, model.subsystemVendorId, model.subsystemId,
        0x01, 0x048000 };
}

const BuildRow& BuildOf(const ModelRow& model)
{
    // Every model row names a build: RowsConsistent holds it at compile time.
    return *FindBuild(model.driver);
}

} // namespace

// The engine's callbacks capture this while the members are still being built. Recompute
// dereferences registers_, which is set in the body below, so nothing may ask the engine for work
// before that.
Ferrox1gBoard::Ferrox1gBoard(const ModelRow& model)
    : simpci::Function(IdentityOf(model))
    , model_(model)
    , build_(BuildOf(model))
    , engine_(
          [this](std::int64_t delay, std::function<void()> action) {
              ScheduleAfter(delay, "board write engine", std::move(action));
          },
          [this] { Recompute(); }, bwe::BWE_ASK_READY)
{
    // WriteMemory's false tells the engine that an address lies outside descriptor memory; the
    // tests see such a word counted as stray.
    engine_.SetMemory(
        [this](std::uint32_t address, std::uint32_t word) { return WriteMemory(address, word); });
    WireBridge();
    bridge_ = &AddMemoryBar(FX1G_WINDOW_BRIDGE, FX1G_WINDOW0_SIZE, bridgeModel_.Table());
    registers_ = &AddMemoryBar(FX1G_WINDOW_REGISTERS, FX1G_WINDOW1_SIZE, BoardTable());
    data_ = &AddMemoryBar(FX1G_WINDOW_DATA, FX1G_WINDOW2_SIZE, engine_.DataPortTable());
    // The engine's own registers sit in the table BoardTable returned, and the window that holds
    // them exists only once AddMemoryBar has run, hence the late binding.
    engine_.Bind(registers_);
    for (simpci::Window* window : { bridge_, registers_, data_ })
        window->AnswerUnlisted(true);
    // On PCI, a function decodes its memory windows only with the first of these bits set and
    // masters DMA only with the second. Setting both here lets a test use the board without
    // writing the command register.
    WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER);
    // The logic has no bitstream yet, so this first call takes window 1 offline, leaving only the
    // configuration port. It needs registers_ and the bound engine, so it comes last.
    RunLocked([this] { FpgaChanged(); });
}

Ferrox1gBoard::~Ferrox1gBoard() = default;

// ---- window 0: the register block ------------------------------------------------------

void Ferrox1gBoard::WireBridge()
{
    // The callback applies the pin levels first and then returns the data-out level that results
    // from them. While the part is absent its pins aren't driven at all, so it keeps the state it
    // had.
    bridgeModel_.SetPins(0, [this](bool select, bool clock, bool dataIn) {
        if (eepromAbsent_)
            return true; // nothing drives data out: the pull-up
        eeprom_.SetPins(select, clock, dataIn);
        return eeprom_.DataOut();
    });
    // Comparing two bools for inequality flips the first when the second is set: done with
    // inversion reads false, and a blank part with inversion reads true.
    bridgeModel_.SetDoneSource([this] { return fpga_.Done() != doneInverted_; });
    bridgeModel_.SetDoneOnControl(build_.doneActiveHigh);
    // The hook reads the cached status_, not the register, so it is only as fresh as the last
    // Recompute.
    bridgeModel_.SetBoardLine([this] { return status_ != 0; });
    bridgeModel_.SetResetHook([this] { OnReset(); });
    bridgeModel_.SetEventsChanged([this] { Recompute(); });
    bridgeModel_.SetSchedule([this](std::int64_t delay, std::function<void()> action) {
        // A finished step may have raised a DMA event in the bridge, and the line follows only
        // when it is recomputed. So each scheduled action is wrapped to end in Recompute.
        ScheduleAfter(delay, "bridge DMA 0", [this, action = std::move(action)] {
            action();
            Recompute();
        });
    });
    simchips::BusBridgeModel::ChainHooks chain;
    chain.read
        = [this](std::uint32_t pointer, std::uint32_t* words) { return ReadDescriptor(pointer, words); };
    // The channel number is dropped because this chain is installed for channel 0 alone.
    chain.move = [this](unsigned, const simchips::BusBridgeModel::Descriptor& descriptor) {
        return MoveDescriptor(descriptor);
    };
    bridgeModel_.SetChain(0, std::move(chain));
}

void Ferrox1gBoard::OnReset()
{
    // The logic goes blank and listens for a new bitstream, what ran on DMA stops,
    // and the bridge's reset clears the interrupt line byte the firmware set.
    ++resets_;
    fpga_.Program();
    bridgeModel_.StopWalk(0);
    bridgeModel_.StopWalk(1);
    WriteOwnConfigLocked(kConfigInterruptLine, 1, 0);
    // Program has just taken done away, so a window that was live goes offline here, and the
    // engine and the pending causes are cleared with it. On a board that was already blank this
    // does nothing.
    FpgaChanged();
}

bool Ferrox1gBoard::ReadDescriptor(std::uint32_t pointer, std::uint32_t* words)
{
    // The low four bits of a pointer carry flags such as RB_DESC_TO_HOST, not address, so they are
    // masked off: a pointer ending in 0x2F fetches the descriptor at 0x20.
    const std::uint32_t at = pointer & ~0xFu;
    // Checking the distance from the base, instead of comparing with base plus size, leaves no sum
    // that could overflow 32 bits. False refuses the fetch.
    if (at < FX1G_DESCRIPTOR_BASE || at - FX1G_DESCRIPTOR_BASE >= kMemoryBytes)
        return false;
    for (unsigned w = 0; w < regblock::RB_DESC_WORDS; ++w)
        words[w] = memory_.Read(at + 4 * w);
    return true;
}

// Carries out one descriptor for the walk. Only the host address and the length matter, as the
// bytes sent are a constant fill, not anything read from board memory. False means that nothing
// was recorded in moves_.
bool Ferrox1gBoard::MoveDescriptor(const simchips::BusBridgeModel::Descriptor& descriptor)
{
    if (!descriptor.toHost)
        return false; // the walk only ever moves the board's bytes to the host
    // The logic's idle words: what it sends while no camera line is due.
    const std::vector<std::uint8_t> bytes(descriptor.length, kIdleByte);
    // A zero length skips the DMA but still counts as a move. A failed DMA returns before the
    // record, so Dma0Moves lists only transfers that went through.
    if (descriptor.length != 0 && !DmaWrite(descriptor.bus, bytes.data(), bytes.size()))
        return false;
    moves_.push_back({ descriptor.bus, descriptor.length });
    return true;
}

// ---- window 1: the board's registers ---------------------------------------------------

std::vector<Register> Ferrox1gBoard::BoardTable()
{
    // INT_STATUS has no writable bits for the host; Recompute sets its value from inside. The same
    // holds for both line counters below, which SetLineCounter sets.
    std::vector<Register> table = {
        { "CONTROL", FX1G_REG_CONTROL, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "LINE_CONTROL", FX1G_REG_LINE_CONTROL, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "CHANNEL_CONTROL", FX1G_REG_CHANNEL_CONTROL, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "INT_STATUS", FX1G_REG_INT_STATUS, 4, 0, 0, Behaviour::ReadOnly },
        { "DESCRIPTOR_BASE", FX1G_REG_DESCRIPTOR_BASE, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "EVENT_ROUTING", FX1G_REG_EVENT_ROUTING, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "EVENT_WORD", FX1G_REG_EVENT_WORD, 4, 0, 0xFFFFFFFF, Behaviour::WriteOneToClear },
        { "SERIAL1", FX1G_REG_SERIAL1, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "SERIAL0", FX1G_REG_SERIAL0, 4, 0, 0xFFFFFFFF, Behaviour::Plain },
        { "STATUS_B", FX1G_REG_STATUS_B, 4, 0, 0, Behaviour::ReadOnly },
        { "STATUS_A", FX1G_REG_STATUS_A, 4, 0, 0, Behaviour::ReadOnly },
        { "CONFIG_PORT", FX1G_REG_CONFIG_PORT, 4, 0, 0xFF, Behaviour::Doorbell },
        { "LIST_PORT", FX1G_REG_LIST_PORT, 4, 0, 0xFFFFFFFF, Behaviour::Fifo, 0, kListPortDepth },
    };
    static const char* const kNames[FX1G_CHANNELS][5] = {
        { "PROGRAM_START_0", "LINE_GAP_0", "SECOND_START_0", "CHANNEL_FLAGS_0", "LINE_COUNTER_0" },
        { "PROGRAM_START_1", "LINE_GAP_1", "SECOND_START_1", "CHANNEL_FLAGS_1", "LINE_COUNTER_1" },
    };
    for (unsigned c = 0; c < FX1G_CHANNELS; ++c) {
        // Both channels share one register layout, FX1G_CHANNEL_STRIDE apart: channel 0 adds
        // nothing and channel 1 adds one stride.
        const std::uint64_t at = c * FX1G_CHANNEL_STRIDE;
        table.push_back({ kNames[c][0], FX1G_REG_PROGRAM_START + at });
        table.push_back({ kNames[c][1], FX1G_REG_LINE_GAP + at });
        table.push_back({ kNames[c][2], FX1G_REG_SECOND_START + at });
        table.push_back({ kNames[c][3], FX1G_REG_CHANNEL_FLAGS + at, 4, 0, 0, Behaviour::ReadOnly });
        table.push_back({ kNames[c][4], FX1G_REG_LINE_COUNTER + at, 4, 0, 0, Behaviour::ReadOnly });
    }
    // The hooks go on before the engine's registers are appended, so this switch sees only the
    // board's own entries. The engine's entries come with whatever its RegisterTable gave them.
    for (Register& r : table) {
        switch (r.offset) {
        case FX1G_REG_CONTROL:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { controlWrites_.push_back(written); };
            break;
        case FX1G_REG_LINE_CONTROL:
            rom_.AttachLine(r);
            break;
        case FX1G_REG_SERIAL0:
        case FX1G_REG_SERIAL1: {
            const unsigned port = r.offset == FX1G_REG_SERIAL0 ? 0 : 1;
            r.onWrite = [this, port](std::uint32_t written, std::uint32_t) {
                // Bit 0 of the written word picks which cause is acknowledged, and the port shifts
                // it. Writing 1 to SERIAL1 clears FX1G_INT_SERIAL0 << 1, while writing 0 there
                // clears FX1G_INT_SERIAL0_DONE << 1. One write can't clear both.
                causes_ &= ~((written & 1) ? FX1G_INT_SERIAL0 << port : FX1G_INT_SERIAL0_DONE << port);
            };
            break;
        }
        case FX1G_REG_STATUS_A:
        case FX1G_REG_STATUS_B:
            statusWords_.Attach(r, r.offset == FX1G_REG_STATUS_A ? FX1G_INT_STATUS_A : FX1G_INT_STATUS_B);
            break;
        case FX1G_REG_CONFIG_PORT:
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                fpga_.WriteByte(static_cast<std::uint8_t>(written));
                // Any byte may be the one that completes the stream, so done is looked at after
                // each of them.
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

// Shared by RaiseStatusA and RaiseStatusB, which call it inside RunLocked. The offset and cause
// must be the same pair that BoardTable attached for that register.
void Ferrox1gBoard::RaiseStatus(std::uint64_t offset, std::uint32_t cause, std::uint32_t value)
{
    if (statusWords_.Raise(offset, cause, value))
        Recompute();
}

void Ferrox1gBoard::FpgaChanged()
{
    const bool live = fpga_.Done();
    // True when the window already matches the logic, so only a change acts. Without this, every
    // further configuration byte written to a live part would reset the registers again.
    if (live == !registers_->Offline())
        return;
    if (live) {
        // Registers are reset before the window comes back online, so the host can't read values
        // left from before the logic was blanked.
        registers_->ResetRegisters();
        registers_->SetOffline(false);
    } else {
        // A blank FPGA answers nothing but its configuration port; its engine stops.
        registers_->SetOffline(true, 0, { FX1G_REG_CONFIG_PORT });
        engine_.Reset();
        causes_ = 0;
    }
}

// Rebuilds the status word from its sources, the latched causes, the event bytes and the engine,
// then drives the interrupt line. Whatever changes one of these has to be followed by a call, or
// register, bridge and line drift apart.
void Ferrox1gBoard::Recompute()
{
    std::uint32_t status = 0;
    if (!registers_->Offline()) {
        status = causes_;
        const std::uint32_t events = registers_->Value(FX1G_REG_EVENT_WORD);
        // Each byte of the event word folds into one status bit. With 0x08 in byte 1 the word is
        // 0x0800; shifted by 8 it is nonzero, so bit 1 is set and status becomes 0x2.
        for (unsigned s = 0; s < 4; ++s)
            if ((events >> (8 * s)) & 0xFF)
                status |= 1u << s;
        if (engine_.InterruptAsserted())
            status |= FX1G_INT_BOARD_WRITE;
        if (registers_->Value(FX1G_REG_INT_STATUS) != status)
            registers_->SetValue(FX1G_REG_INT_STATUS, status);
    }
    // Must be stored before the next line, because LineAsserted may ask the board-line hook, which
    // reads status_. An offline window leaves it at 0, yet the bridge's own events can still hold
    // the line up.
    status_ = status;
    SetInterruptLevel(bridgeModel_.LineAsserted());
}

bool Ferrox1gBoard::WriteMemory(std::uint32_t address, std::uint32_t word)
{
    // With the address a multiple of 4 and its distance below the size, the whole word fits; the
    // last one accepted starts 4 bytes before the end.
    if (address < FX1G_DESCRIPTOR_BASE || address - FX1G_DESCRIPTOR_BASE >= kMemoryBytes || address % 4 != 0)
        return false;
    memory_.Write(address, word);
    return true;
}

// ---- knobs and looks -------------------------------------------------------------------

void Ferrox1gBoard::WithEeprom(const std::function<void(simchips::SerialEeprom&)>& use)
{
    RunLocked([&] { use(eeprom_); });
}

void Ferrox1gBoard::WithRom(const std::function<void(simchips::OneWireRom&)>& use)
{
    RunLocked([&] { use(rom_); });
}

void Ferrox1gBoard::WithFpga(const std::function<void(simchips::FpgaConfigPort&)>& use)
{
    RunLocked([&] {
        use(fpga_);
        // The caller may have programmed or blanked the part directly, so the window has to be
        // brought in line before the lock is released.
        FpgaChanged();
    });
}

void Ferrox1gBoard::WithBridge(const std::function<void(simchips::BusBridgeModel&)>& use)
{
    RunLocked([&] { use(bridgeModel_); });
}

bool Ferrox1gBoard::FpgaConfigured()
{
    bool done = false;
    RunLocked([&] { done = fpga_.Done(); });
    return done;
}

void Ferrox1gBoard::SetDoneNever(bool on)
{
    RunLocked([&] { fpga_.SetNeverDone(on); });
}

void Ferrox1gBoard::SetDoneInverted(bool on)
{
    // Turns only the done bit that the bridge shows. FpgaConfigured and FpgaChanged ask the part
    // itself, so a configured window stays live.
    RunLocked([&] { doneInverted_ = on; });
}

void Ferrox1gBoard::SetEepromAbsent(bool on)
{
    RunLocked([&] { eepromAbsent_ = on; });
}

void Ferrox1gBoard::SetRomAbsent(bool on)
{
    RunLocked([&] { rom_.SetAbsent(on); });
}

void Ferrox1gBoard::HoldEngine(bool on)
{
    RunLocked([&] { engine_.Hold(on); });
}

std::uint32_t Ferrox1gBoard::MemoryWord(std::uint32_t address)
{
    std::uint32_t word = 0;
    // Rounds down to the word that holds the address: an address ending in 0xE reads the word at
    // 0xC. There is no range check here as there is in WriteMemory.
    RunLocked([&] { word = memory_.Read(address & ~3u); });
    return word;
}

std::vector<simchips::BlockWriteEngine::Block> Ferrox1gBoard::EngineBlocks()
{
    std::vector<simchips::BlockWriteEngine::Block> blocks;
    RunLocked([&] { blocks = engine_.Blocks(); });
    return blocks;
}

std::size_t Ferrox1gBoard::EngineStray()
{
    std::size_t stray = 0;
    RunLocked([&] { stray = engine_.Stray(); });
    return stray;
}

std::vector<std::uint32_t> Ferrox1gBoard::TakeListWords()
{
    std::vector<std::uint32_t> words;
    RunLocked([&] {
        // Pops until the port is empty, so each word is handed out once and a second call returns
        // only what was written since. ControlWrites, by contrast, copies its record and keeps it.
        while (std::optional<std::uint32_t> word = registers_->PopFromHost(FX1G_REG_LIST_PORT))
            words.push_back(*word);
    });
    return words;
}

std::vector<std::uint32_t> Ferrox1gBoard::ControlWrites()
{
    std::vector<std::uint32_t> writes;
    RunLocked([&] { writes = controlWrites_; });
    return writes;
}

std::vector<Ferrox1gBoard::Move> Ferrox1gBoard::Dma0Moves()
{
    std::vector<Move> moves;
    RunLocked([&] { moves = moves_; });
    return moves;
}

unsigned Ferrox1gBoard::Resets()
{
    unsigned resets = 0;
    RunLocked([&] { resets = resets_; });
    return resets;
}

void Ferrox1gBoard::RaiseSourceEvents(unsigned source, std::uint8_t bits)
{
    RunLocked([&] {
        // Events are dropped while the logic is blank. The source number wraps at four, so source
        // 5 lands in byte 1, at bits 8 to 15.
        if (!registers_->Offline())
            registers_->SetBits(FX1G_REG_EVENT_WORD, std::uint32_t { bits } << (8 * (source & 3)));
        Recompute();
    });
}

void Ferrox1gBoard::RaiseSerial(unsigned port)
{
    RunLocked([&] {
        causes_ |= FX1G_INT_SERIAL0 << (port & 1);
        Recompute();
    });
}

void Ferrox1gBoard::RaiseSerialDone(unsigned port)
{
    RunLocked([&] {
        causes_ |= FX1G_INT_SERIAL0_DONE << (port & 1);
        Recompute();
    });
}

void Ferrox1gBoard::RaiseStatusA(std::uint32_t value)
{
    RunLocked([&] { RaiseStatus(FX1G_REG_STATUS_A, FX1G_INT_STATUS_A, value); });
}

void Ferrox1gBoard::RaiseStatusB(std::uint32_t value)
{
    RunLocked([&] { RaiseStatus(FX1G_REG_STATUS_B, FX1G_INT_STATUS_B, value); });
}

void Ferrox1gBoard::RaiseDma0Done()
{
    RunLocked([&] {
        // Raises the done event straight in the bridge without running a walk. It isn't part of
        // status_, so it reaches the line through LineAsserted alone.
        bridgeModel_.RaiseDmaEvents(RB_INT_DMA0_DONE);
        Recompute();
    });
}

void Ferrox1gBoard::SetLineCounter(unsigned channel, std::uint32_t value)
{
    RunLocked(
        [&] { registers_->SetValue(FX1G_REG_LINE_COUNTER + (channel & 1) * FX1G_CHANNEL_STRIDE, value); });
}

std::uint32_t Ferrox1gBoard::InterruptStatus()
{
    std::uint32_t status = 0;
    // Returns the cached word, which a test can read without going through the window.
    RunLocked([&] { status = status_; });
    return status;
}

} // namespace simfx1g
