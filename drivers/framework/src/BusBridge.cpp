// The two bus bridges and their pin ports, register by register.
#include <chips/BusBridgeRegisters.h>
#include <framework/BusBridge.h>
#include <framework/Support.h>

namespace fw {

using namespace pcibridge;
using namespace regblock;

namespace {

// The last register each bridge touches, which window 0 must hold before Init succeeds.
constexpr ULONG kPciBridgeSpan = static_cast<ULONG>(PB_REG_CONFIG_DATA) + 4;
constexpr ULONG kRegisterBlockSpan = static_cast<ULONG>(RB_REG_DMA_THRESHOLDS) + 4;

// Every register access in both bridges comes through this bounds test. A null result means the
// windows were not given or four bytes at the offset do not fit window 0; callers then read 0 or
// drop the write, so no access goes beyond the mapping.
volatile ULONG* WindowRegister(const BoardWindows* windows, ULONG offset)
{
    if (windows == nullptr)
        return nullptr;
    const BoardWindow& window = windows->window[0];
    if (!window.Holds(offset, 4))
        return nullptr;
    return window.Register(offset);
}

bool Window0Holds(const BoardWindows* windows, ULONG span)
{
    return windows != nullptr && windows->window[0].Holds(0, span);
}

} // namespace

// ---------------------------------------------------------------- base

volatile ULONG* CBridgePinPort::Register() const
{
    return WindowRegister(windows_, register_);
}

// A write with no register behind it is dropped without a report. The barrier keeps later memory
// accesses from being moved ahead of this one, so pin edges made by successive calls are issued in
// the order the caller made them.
void CBridgePinPort::Write(ULONG value) const
{
    volatile ULONG* reg = Register();
    if (reg == nullptr)
        return;
    WRITE_REGISTER_ULONG(reg, value);
    KeMemoryBarrier();
}

volatile ULONG* CBusBridge::Register(ULONG offset) const
{
    return WindowRegister(windows_, offset);
}

// A register outside the window reads as 0, which the caller cannot tell from a register that
// holds 0.
ULONG CBusBridge::Read(ULONG offset) const
{
    volatile ULONG* reg = Register(offset);
    return reg != nullptr ? READ_REGISTER_ULONG(reg) : 0;
}

void CBusBridge::Write(ULONG offset, ULONG value) const
{
    volatile ULONG* reg = Register(offset);
    if (reg == nullptr)
        return;
    WRITE_REGISTER_ULONG(reg, value);
    KeMemoryBarrier();
}

// ---------------------------------------------------------------- PCI bridge

void CPciBridgePinPort::SetChipSelect(ULONG level)
{
    // On this bridge a pin is moved by writing one whole constant per level, with no read first;
    // the register block's port has to read, change and write back instead.
    Write(level != 0 ? PB_PIN_SELECT_HIGH : PB_PIN_SELECT_LOW);
}

void CPciBridgePinPort::SetClock(ULONG level)
{
    Write(level != 0 ? PB_PIN_CLOCK_HIGH : PB_PIN_CLOCK_LOW);
}

void CPciBridgePinPort::SetDataIn(ULONG level)
{
    Write(level != 0 ? PB_PIN_DATA_IN_HIGH : PB_PIN_DATA_IN_LOW);
}

ULONG CPciBridgePinPort::ReadDataOut()
{
    // The test here cannot be left to Write: Write drops a missing register quietly, but the read
    // below would go through the null pointer. The sample command must come before the read, since
    // the data bit is taken from the same register afterwards.
    volatile ULONG* reg = Register();
    if (reg == nullptr)
        return 0;
    Write(PB_PIN_SAMPLE);
    return (READ_REGISTER_ULONG(reg) & PB_PIN_DATA_OUT) != 0 ? 1 : 0;
}

// The ports are built without windows because none exist yet; Init binds them once window 0 has
// passed the size test. Port 0 works through the control register, port 1 through the version
// register.
CPciBridge::CPciBridge()
    : port0_(nullptr, static_cast<ULONG>(PB_REG_CONTROL))
    , port1_(nullptr, static_cast<ULONG>(PB_REG_VERSION))
{
}

bool CPciBridge::Init(const BoardWindows* windows)
{
    // A window too small for the bridge's registers is not this bridge: refused
    // before a register is touched.
    if (!Window0Holds(windows, kPciBridgeSpan)) {
        DbgPrint("FATAL ERROR: Bridge registers not mapped.\n");
        return false;
    }
    // ReadVersion goes through windows_, so this must be set before the version test; with it
    // still null the version would read as 0. A mismatch returns before ResetBridge, so no
    // register of an unknown bridge is written.
    windows_ = windows;
    port0_.Bind(windows);
    port1_.Bind(windows);
    const ULONG version = ReadVersion();
    if ((version & PB_VERSION_MASK) != PB_VERSION) {
        DbgPrint("FATAL ERROR: Unsupported bridge version (0x%02x instead of 0x%02x).\n",
            version & PB_VERSION_MASK, PB_VERSION);
        return false;
    }
    ResetBridge();
    return true;
}

// Interrupts and both DMA channels are quieted before the start pulse, so nothing from an earlier
// run is under way while the FPGA loads. The config end line goes low after the pulse and stays
// low until EndFpgaConfig raises it.
void CPciBridge::StartFpgaConfig()
{
    ResetInterrupts();
    ResetDmaChannel(0);
    ResetDmaChannel(1);
    SetStatusOutputA(1);
    SetStatusOutputB(1);
    PulseConfigStart();
    SetConfigEndLine(0);
    SleepMs(10);
}

void CPciBridge::EndFpgaConfig(ULONG waitUs)
{
    // The end line is raised first and the wait follows; the register block does these in the
    // opposite order.
    KeStallExecutionProcessor(1);
    SetConfigEndLine(1);
    // Microseconds are rounded up to whole milliseconds: 1500 gives 2499 / 1000 = 2, 1000 gives 1
    // and 0 gives 0. The sum is made in 64 bits so that a wait near the ULONG limit does not wrap
    // to a tiny one when 999 is added.
    SleepMs(static_cast<ULONG>((static_cast<ULONGLONG>(waitUs) + 999) / 1000));
}

// The data register lies in window 0, so the register offset and board window that the other
// bridge needs are ignored here.
void CPciBridge::WriteConfigByte(UCHAR byte, ULONG, const BoardWindow*)
{
    Write(static_cast<ULONG>(PB_REG_CONFIG_DATA), byte);
}

// Asking also drives the status outputs. Together with the other callers the pair A/B reads 0/0
// after ResetBridge, 1/1 once configuration starts, 1/0 when polled and not done, and 0/1 when
// done.
bool CPciBridge::IsFpgaDone()
{
    const bool done = (Read(static_cast<ULONG>(PB_REG_CONTROL)) & PB_CTRL_FPGA_DONE) != 0;
    SetStatusOutputA(done ? 0 : 1);
    SetStatusOutputB(done ? 1 : 0);
    return done;
}

void CPciBridge::SetDma1OnDemand(bool onDemand, bool)
{
    if (onDemand)
        DbgPrint("FATAL ERROR: This bridge does not support On Demand mode on DMA1\n");
    Write(static_cast<ULONG>(PB_REG_INTERRUPT), PB_INT_DMA1_ON_DEMAND);
}

// Empty, so code that sets thresholds without knowing which bridge it has changes nothing on this
// one.
void CPciBridge::SetDmaThresholds(ULONG, ULONG, ULONG, ULONG) { }

void CPciBridge::SetDmaDirection(ULONG address, ULONG channel, ULONG flag)
{
    if (channel == 0) {
        if (flag == 0)
            DbgPrint("FATAL ERROR: This bridge does not support this direction for DMA0\n");
        Write(static_cast<ULONG>(PB_REG_DMA_CONTROL), PB_DMA0_TO_HOST);
    } else if (channel == 1) {
        if (flag != 0)
            DbgPrint("FATAL ERROR: This bridge does not support this direction for DMA1\n");
        // The address goes in before the control word, so the channel does not get its direction
        // while the register still holds the previous address.
        Write(static_cast<ULONG>(PB_REG_DMA1_ADDRESS), address);
        Write(static_cast<ULONG>(PB_REG_DMA_CONTROL), PB_DMA1_FROM_HOST);
    }
}

// Each channel has a reset word in the DMA control register and another in the interrupt register,
// and both are written. Any channel other than 0 is treated as channel 1.
void CPciBridge::ResetDmaChannel(ULONG channel)
{
    Write(static_cast<ULONG>(PB_REG_DMA_CONTROL), channel != 0 ? PB_DMA1_RESET : PB_DMA0_RESET);
    Write(static_cast<ULONG>(PB_REG_INTERRUPT), channel != 0 ? PB_INT_DMA1_RESET : PB_INT_DMA0_RESET);
}

// Only channel 1 is looked up. For any other number the register is not read and the answer is
// false, so false for channel 0 says nothing about its state.
bool CPciBridge::DmaChannelActive(ULONG channel)
{
    return channel == 1 && (Read(static_cast<ULONG>(PB_REG_DMA_CONTROL)) & PB_DMA1_ACTIVE) != 0;
}

// Turns the bridge's own bits into the flags both bridges share: 1 board, 2 DMA0 done, 4 DMA1
// done, and 8 for other DMA causes, which the register block does not report. The causes are
// acknowledged before returning, so the caller must act on every flag it gets.
ULONG CPciBridge::GetInterruptStatus()
{
    const ULONG v = Read(static_cast<ULONG>(PB_REG_INTERRUPT));
    // The acknowledge word is built from the value just read, so a cause that comes up between the
    // read and this write is not acknowledged unseen.
    Write(static_cast<ULONG>(PB_REG_INTERRUPT), (v & PB_INT_ACK_MASK) << PB_INT_ACK_SHIFT);
    ULONG flags = 0;
    if (v & PB_INT_BOARD)
        flags |= 1;
    if (v & PB_INT_DMA0_DONE)
        flags |= 2;
    if (v & PB_INT_DMA1_DONE)
        flags |= 4;
    if (v & PB_INT_DMA_OTHER)
        flags |= 8;
    return flags;
}

void CPciBridge::ResetInterrupts()
{
    Write(static_cast<ULONG>(PB_REG_INTERRUPT), PB_INT_RESET);
}

// The pointer is to a member of the bridge, so it lives as long as the bridge and must not be
// freed. Numbers above 1 give null, which callers must test, since BridgeEepromPin uses its port
// unchecked.
CBridgePinPort* CPciBridge::GetPinPort(ULONG n)
{
    if (n == 0)
        return &port0_;
    if (n == 1)
        return &port1_;
    return nullptr;
}

ULONG CPciBridge::ReadVersion()
{
    return Read(static_cast<ULONG>(PB_REG_VERSION));
}

void CPciBridge::PulseConfigStart()
{
    Write(static_cast<ULONG>(PB_REG_CONTROL), PB_CTRL_CONFIG_START_PULSE);
    // A busy wait that keeps the processor, which sets the least time between the start word and
    // the release word.
    KeStallExecutionProcessor(static_cast<ULONG>(PB_CONFIG_START_PULSE_US));
    Write(static_cast<ULONG>(PB_REG_CONTROL), PB_CTRL_CONFIG_START_RELEASE);
}

void CPciBridge::SetConfigEndLine(ULONG level)
{
    Write(static_cast<ULONG>(PB_REG_CONTROL), level != 0 ? PB_CTRL_CONFIG_END_HIGH : PB_CTRL_CONFIG_END_LOW);
}

void CPciBridge::SetStatusOutputA(ULONG level)
{
    Write(static_cast<ULONG>(PB_REG_CONTROL), level != 0 ? PB_CTRL_STATUS_A_HIGH : PB_CTRL_STATUS_A_LOW);
}

void CPciBridge::SetStatusOutputB(ULONG level)
{
    Write(static_cast<ULONG>(PB_REG_CONTROL), level != 0 ? PB_CTRL_STATUS_B_HIGH : PB_CTRL_STATUS_B_LOW);
}

void CPciBridge::ResetBridge()
{
    SetStatusOutputA(0);
    SetStatusOutputB(0);
    ResetInterrupts();
    ResetDmaChannel(0);
    ResetDmaChannel(1);
}

// ---------------------------------------------------------------- register block

void CRegisterBlockPinPort::Change(ULONG clear, ULONG set) const
{
    volatile ULONG* reg = Register();
    if (reg == nullptr)
        return;
    // Clear is applied before set, so a bit named in both ends up set. The read and the write are
    // separate and no lock is taken here: port 0 shares the control register with the
    // configuration pulses, so callers must not let the two overlap.
    Write((READ_REGISTER_ULONG(reg) & ~clear) | set);
}

void CRegisterBlockPinPort::SetChipSelect(ULONG level)
{
    Change(RB_PIN_SELECT, level != 0 ? RB_PIN_SELECT : 0);
}

void CRegisterBlockPinPort::SetClock(ULONG level)
{
    Change(RB_PIN_CLOCK, level != 0 ? RB_PIN_CLOCK : 0);
}

void CRegisterBlockPinPort::SetDataIn(ULONG level)
{
    // Read enable goes away in the same write that lowers the data bit, and a second write raises
    // the bit if asked. Sending a 1 thus passes through 0 first, so the clock must not move
    // between the two.
    Change(RB_PIN_READ_ENABLE | RB_PIN_DATA_IN, 0);
    Change(0, level != 0 ? RB_PIN_DATA_IN : 0);
}

ULONG CRegisterBlockPinPort::ReadDataOut()
{
    volatile ULONG* reg = Register();
    if (reg == nullptr)
        return 0;
    // Read enable must be set before the sample is taken. It stays set until the next SetDataIn
    // clears it.
    Change(0, RB_PIN_READ_ENABLE);
    return (READ_REGISTER_ULONG(reg) & RB_PIN_DATA_OUT) != 0 ? 1 : 0;
}

CBridgeRegisterBlock::CBridgeRegisterBlock()
    : port0_(nullptr, static_cast<ULONG>(RB_REG_CONTROL))
{
}

bool CBridgeRegisterBlock::Init(const BoardWindows* windows)
{
    // Unlike the PCI bridge there is no version test and no reset: a large enough window is
    // accepted, and the hardware is left as found.
    if (!Window0Holds(windows, kRegisterBlockSpan)) {
        DbgPrint("FATAL ERROR: Bridge registers not mapped.\n");
        return false;
    }
    windows_ = windows;
    port0_.Bind(windows);
    return true;
}

void CBridgeRegisterBlock::StartFpgaConfig()
{
    ResetInterrupts();
    ClearDmaChannel(0);
    ClearDmaChannel(1);
    Write(static_cast<ULONG>(RB_REG_DMA0_MODE), 0);
    Write(static_cast<ULONG>(RB_REG_DMA1_MODE), 0);
    // Bit 29 is lowered here so that PulseControlBit29 below makes a real rising edge; were the
    // bit already high, setting it would change nothing.
    Change(static_cast<ULONG>(RB_REG_CONTROL), RB_CTRL_PULSE_29,
        RB_CTRL_CONFIG_STATUS_A | RB_CTRL_CONFIG_STATUS_B);
    PulseControlBit30();
    PulseControlBit29();
    LowerConfigLine();
}

void CBridgeRegisterBlock::EndFpgaConfig(ULONG waitUs)
{
    // The wait, rounded up to milliseconds, comes before the line is raised: 2500 microseconds
    // gives 3499 / 1000 = 3.
    SleepMs(static_cast<ULONG>((static_cast<ULONGLONG>(waitUs) + 999) / 1000));
    RaiseConfigLine();
}

void CBridgeRegisterBlock::WriteConfigByte(UCHAR byte, ULONG configRegister, const BoardWindow* boardWindow)
{
    // The board register window is the caller's; a register outside it is dropped.
    if (boardWindow == nullptr || !boardWindow->Holds(configRegister, 4))
        return;
    // The register is written as a full 32-bit word with the byte in its low 8 bits and zeros
    // above.
    WRITE_REGISTER_ULONG(boardWindow->Register(configRegister), byte);
    KeMemoryBarrier();
}

void CBridgeRegisterBlock::SetDma1OnDemand(bool onDemand, bool wide)
{
    // The wide choice applies to both channels, while onDemand affects channel 1 alone: channel 0
    // gets on-demand mode either way. The interrupt register is then written whole, replacing the
    // enables it held.
    const ULONG mode = wide ? RB_DMA_MODE_WIDE : RB_DMA_MODE;
    Write(static_cast<ULONG>(RB_REG_DMA0_MODE), mode | RB_DMA_MODE_ON_DEMAND);
    Write(static_cast<ULONG>(RB_REG_DMA1_MODE), onDemand ? mode | RB_DMA_MODE_ON_DEMAND : mode);
    Write(static_cast<ULONG>(RB_REG_INTERRUPT), RB_INT_ON_DEMAND);
    Write(static_cast<ULONG>(RB_REG_MODE), RB_MODE_VALUE);
}

void CBridgeRegisterBlock::SetDmaThresholds(ULONG a, ULONG b, ULONG c, ULONG d)
{
    // Each size as a nibble of size / 16 - 1, in the order the register packs them.
    const auto n = [](ULONG size) { return ((size / 16) - 1) & 0xF; };
    // The first entry ends in the top nibble. With a = 16, b = 32, c = 64 and d = 256 the nibbles
    // are 3, F, F, 3, 0, 1, 1, 0 and the register gets 0x3FF30110. Sizes should be multiples of 16
    // from 16 to 256: others are cut or wrap, and 0 gives F just as 256 does.
    const ULONG nibbles[8] = { n(c), n(d), n(d), n(c), n(a), n(b), n(b), n(a) };
    ULONG value = 0;
    for (ULONG nibble : nibbles)
        value = value << 4 | nibble;
    Write(static_cast<ULONG>(RB_REG_DMA_THRESHOLDS), value);
}

void CBridgeRegisterBlock::SetDmaDirection(ULONG value, ULONG channel, ULONG flag)
{
    // The direction is ORed into the value, so its bits must be clear on entry. Enable and start
    // follow as separate commands, after the register is ready. The channel must be 0 or 1: this
    // choice tests for 1, while WriteCommand tests for nonzero.
    const ULONG reg = static_cast<ULONG>(channel == 1 ? RB_REG_DMA1_DIRECTION : RB_REG_DMA0_DIRECTION);
    Write(reg, value | (flag != 0 ? RB_DMA_DIRECTION_FROM_HOST : RB_DMA_DIRECTION_TO_HOST));
    WriteCommand(channel, RB_DMA_CMD_ENABLE);
    WriteCommand(channel, RB_DMA_CMD_START);
}

void CBridgeRegisterBlock::ResetDmaChannel(ULONG channel)
{
    // The channel's interrupt enable is taken away before its command byte is cleared; the other
    // bits are written back as read.
    Change(static_cast<ULONG>(RB_REG_INTERRUPT), channel != 0 ? RB_INT_DMA1_ENABLE : RB_INT_DMA0_ENABLE, 0);
    ClearDmaChannel(channel);
}

bool CBridgeRegisterBlock::DmaChannelActive(ULONG channel)
{
    return channel == 1 && (Read(static_cast<ULONG>(RB_REG_DMA_COMMAND)) & RB_DMA1_ACTIVE) != 0;
}

// Each finished DMA channel is acknowledged as it is reported. The board's flag is only passed on,
// with no acknowledge here.
ULONG CBridgeRegisterBlock::GetInterruptStatus()
{
    const ULONG v = ReadInterruptControl();
    ULONG flags = 0;
    if (v & RB_INT_BOARD)
        flags |= 1;
    if (v & RB_INT_DMA0_DONE) {
        flags |= 2;
        AcknowledgeDmaChannel(0);
    }
    if (v & RB_INT_DMA1_DONE) {
        flags |= 4;
        AcknowledgeDmaChannel(1);
    }
    return flags;
}

void CBridgeRegisterBlock::ResetInterrupts()
{
    Write(static_cast<ULONG>(RB_REG_INTERRUPT), 0);
}

CBridgePinPort* CBridgeRegisterBlock::GetPinPort(ULONG n)
{
    return n == 0 ? &port0_ : nullptr;
}

void CBridgeRegisterBlock::LowerConfigLine()
{
    Change(static_cast<ULONG>(RB_REG_CONFIG), RB_CONFIG_LINE, 0);
}

void CBridgeRegisterBlock::RaiseConfigLine()
{
    Change(static_cast<ULONG>(RB_REG_CONFIG), 0, RB_CONFIG_LINE);
}

ULONG CBridgeRegisterBlock::ReadInterruptControl()
{
    return Read(static_cast<ULONG>(RB_REG_INTERRUPT));
}

void CBridgeRegisterBlock::AcknowledgeDmaChannel(ULONG channel)
{
    // Keeping the enable bit lets the channel stay usable after the acknowledge; the other bits
    // read back are not repeated as commands.
    WriteCommand(channel, static_cast<UCHAR>((ReadCommand(channel) & RB_DMA_CMD_ENABLE) | RB_DMA_CMD_ACK));
}

void CBridgeRegisterBlock::ClearDmaChannel(ULONG channel)
{
    // Zero first takes the enable away, so the clear command reaches a disabled channel.
    WriteCommand(channel, 0);
    WriteCommand(channel, RB_DMA_CMD_CLEAR);
}

// Waits after both edges, so bit 30 has been low for a full pulse time before the next step,
// whereas PulseControlBit29 returns right after its falling edge.
void CBridgeRegisterBlock::PulseControlBit30()
{
    Change(static_cast<ULONG>(RB_REG_CONTROL), 0, RB_CTRL_PULSE_30);
    SleepMs(static_cast<ULONG>(RB_CONTROL_PULSE_MS));
    Change(static_cast<ULONG>(RB_REG_CONTROL), RB_CTRL_PULSE_30, 0);
    SleepMs(static_cast<ULONG>(RB_CONTROL_PULSE_MS));
}

void CBridgeRegisterBlock::PulseControlBit29()
{
    Change(static_cast<ULONG>(RB_REG_CONTROL), 0, RB_CTRL_PULSE_29);
    SleepMs(static_cast<ULONG>(RB_CONTROL_PULSE_MS));
    Change(static_cast<ULONG>(RB_REG_CONTROL), RB_CTRL_PULSE_29, 0);
}

void CBridgeRegisterBlock::Change(ULONG offset, ULONG clear, ULONG set) const
{
    volatile ULONG* reg = Register(offset);
    if (reg == nullptr)
        return;
    Write(offset, (READ_REGISTER_ULONG(reg) & ~clear) | set);
}

// The command bytes sit in one register, a byte per channel.
void CBridgeRegisterBlock::WriteCommand(ULONG channel, UCHAR command) const
{
    volatile ULONG* reg = Register(static_cast<ULONG>(RB_REG_DMA_COMMAND));
    if (reg == nullptr)
        return;
    // The access is one byte wide on purpose: a 32-bit read and write back would also rewrite the
    // other channel's command. Byte 0 is channel 0, and any other number uses byte 1.
    WRITE_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(reg) + (channel != 0 ? 1 : 0), command);
    KeMemoryBarrier();
}

UCHAR CBridgeRegisterBlock::ReadCommand(ULONG channel) const
{
    volatile ULONG* reg = Register(static_cast<ULONG>(RB_REG_DMA_COMMAND));
    if (reg == nullptr)
        return 0;
    return READ_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(reg) + (channel != 0 ? 1 : 0));
}

// ---------------------------------------------------------------- EEPROM pins

LONG BridgeEepromPin(const SerialEepromPinOperation& operation)
{
    // The cast is unchecked, so the operation must carry a non-null pin port, such as one from
    // GetPinPort. Data out answers 0 or 1, the other known operations 0, and an unknown one -1, so
    // -1 cannot be mistaken for a level.
    auto* port = static_cast<CBridgePinPort*>(operation.port);
    switch (operation.operation) {
    case kEepromPinChipSelect:
        port->SetChipSelect(operation.level);
        return 0;
    case kEepromPinClock:
        port->SetClock(operation.level);
        return 0;
    case kEepromPinDataIn:
        port->SetDataIn(operation.level);
        return 0;
    case kEepromPinDataOut:
        return static_cast<LONG>(port->ReadDataOut());
    case kEepromPinBegin:
    case kEepromPinEnd:
        return 0;
    default:
        return -1;
    }
}

} // namespace fw
