// The generic test board: its registers, memory, ports and doorbell commands.
#include "simpci/TestBoard.h"

#include <algorithm>

using namespace testboard;

namespace simpci {

// Models a board whose register writes raise interrupts, start a timer, echo FIFO data and run
// DMA. The constructor hooks handlers into the register tables before handing them to the BAR
// calls, then keeps the windows that those handlers use. A DMA start only records the request and
// schedules its end; the data moves when that event runs, which then raises a status bit. The
// interrupt level is status masked by enable, recomputed after each change, while MSI messages are
// queued only at the moment a status bit is raised.
TestBoard::TestBoard(std::uint16_t subsystemId, bool withPorts, unsigned msiMessages)
    : Function(Identity {
        TB_VENDOR_ID, TB_DEVICE_ID, TB_SUBSYSTEM_VENDOR_ID, subsystemId, TB_REVISION_ID, 0x048000 })
{
    if (msiMessages != 0)
        DeclareMsi(msiMessages);
    using B = Behaviour;
    std::vector<Register> table = {
        { "ID", TB_REG_ID, 4, TB_ID_VALUE, 0, B::ReadOnly },
        { "SCRATCH", TB_REG_SCRATCH, 4, 0, 0xFFFFFFFF, B::Plain },
        { "CONTROL", TB_REG_CONTROL, 4, 0, 0x0000FFFF, B::Plain },
        { "INT_STATUS", TB_REG_INT_STATUS, 4, 0, TB_INT_ALL, B::WriteOneToClear },
        { "INT_ENABLE", TB_REG_INT_ENABLE, 4, 0, TB_INT_ALL, B::Plain },
        { "INT_ENABLE_SET", TB_REG_INT_ENABLE_SET, 4, 0, TB_INT_ALL, B::SetBits, TB_REG_INT_ENABLE },
        { "INT_ENABLE_CLEAR", TB_REG_INT_ENABLE_CLEAR, 4, 0, TB_INT_ALL, B::ClearBits, TB_REG_INT_ENABLE },
        { "EVENT_LATCH", TB_REG_EVENT_LATCH, 4, 0, 0, B::ReadToClear },
        { "DOORBELL", TB_REG_DOORBELL, 4, 0, 0xFFFFFFFF, B::Doorbell },
        { "DMA_ADDRESS_LOW", TB_REG_DMA_ADDRESS_LOW, 4, 0, 0xFFFFFFFF, B::Plain },
        { "DMA_ADDRESS_HIGH", TB_REG_DMA_ADDRESS_HIGH, 4, 0, 0xFFFFFFFF, B::Plain },
        { "DMA_LENGTH", TB_REG_DMA_LENGTH, 4, 0, 0xFFFFFFFF, B::Plain },
        { "DMA_STATUS", TB_REG_DMA_STATUS, 4, 0, 0, B::ReadOnly },
        { "TIMER", TB_REG_TIMER, 4, 0, 0xFFFFFFFF, B::Doorbell },
        { "FIFO", TB_REG_FIFO, 4, 0, 0xFFFFFFFF, B::Fifo, 0, TB_FIFO_DEPTH },
        { "LANES", TB_REG_LANES, 4, 0, 0xFFFFFFFF, B::Plain },
        { "HALF", TB_REG_HALF, 2, 0, 0xFFFF, B::Plain },
    };
    for (Register& r : table) {
        if (r.offset == TB_REG_DOORBELL)
            r.onWrite = [this](std::uint32_t written, std::uint32_t) { OnDoorbell(written); };
        if (r.offset == TB_REG_TIMER)
            r.onWrite = [this](std::uint32_t written, std::uint32_t) {
                // The delay is in nanoseconds, so writing 250 fires after 250 microseconds.
                // Widening before the multiplication keeps large values from overflowing 32 bits.
                // A second write queues another event and leaves the first in place.
                ScheduleAfter(static_cast<std::int64_t>(written) * 1000, "timer",
                    [this] { RaiseStatus(TB_INT_TIMER); });
            };
        if (r.offset == TB_REG_FIFO)
            r.onWrite = [this](std::uint32_t, std::uint32_t) {
                // Echoes everything the host has written until the FIFO is empty; a value of 0 is
                // still a value and does not end the loop.
                while (auto value = registers_->PopFromHost(TB_REG_FIFO))
                    registers_->PushToHost(TB_REG_FIFO, *value);
            };
    }
    registers_ = &AddMemoryBar(0, TB_BAR0_SIZE, std::move(table));
    // Direct pointers to the stored words let UpdateInterrupt read them without going through the
    // window.
    status_ = &registers_->Stored(TB_REG_INT_STATUS);
    enable_ = &registers_->Stored(TB_REG_INT_ENABLE);
    std::vector<Register> ram = { { "RAM", TB_RAM, 4, 0, 0xFFFFFFFF, Behaviour::Ram, 0, TB_BAR1_SIZE } };
    memory_ = &AddMemoryBar(1, TB_BAR1_SIZE, std::move(ram));
    if (!withPorts)
        return;
    std::vector<Register> ports = {
        { "PORT_ID", TB_PORT_ID, 4, TB_ID_VALUE, 0, B::ReadOnly },
        { "PORT_SCRATCH", TB_PORT_SCRATCH, 4, 0, 0xFFFFFFFF, B::Plain },
        { "PORT_FIFO", TB_PORT_FIFO, 4, 0, 0xFFFFFFFF, B::Fifo, 0, TB_FIFO_DEPTH },
        { "PORT_FIFO8", TB_PORT_FIFO8, 1, 0, 0xFF, B::Fifo, 0, TB_PORT_FIFO8_DEPTH },
        { "PORT_HALF", TB_PORT_HALF, 2, 0, 0xFFFF, B::Plain },
    };
    for (Register& r : ports) {
        // The offset is captured by value because the table entry is moved into the window below.
        if (r.behaviour == B::Fifo)
            r.onWrite = [this, offset = r.offset](std::uint32_t, std::uint32_t) {
                while (auto value = ports_->PopFromHost(offset))
                    ports_->PushToHost(offset, *value);
            };
    }
    ports_ = &AddIoBar(2, TB_BAR2_SIZE, std::move(ports));
}

std::vector<int> TestBoard::PowerLog() const
{
    std::lock_guard<BoardLock> guard(lock_);
    return powerLog_;
}

// A host access can clear status or change the enables without passing through RaiseStatus, so the
// level is recomputed here.
void TestBoard::AfterAccess()
{
    UpdateInterrupt();
}

void TestBoard::OnPowerState(int deviceState)
{
    // Each state set is logged, repeated ones included. SetPowerState calls this under the board
    // lock and updates the line afterwards.
    powerLog_.push_back(deviceState);
    if (deviceState == 3) {
        // Power is cut: registers come back at their reset values.
        registers_->ResetRegisters();
        UpdateInterrupt();
    }
}

void TestBoard::UpdateInterrupt()
{
    SetInterruptLevel(
        (status_->load(std::memory_order_relaxed) & enable_->load(std::memory_order_relaxed)) != 0
        || MoreInterrupts());
}

// Status is set even for bits that are not enabled, so a driver can poll for them. Needs the board
// lock, as SignalMessage does.
void TestBoard::RaiseStatus(std::uint32_t bits)
{
    registers_->SetBits(TB_REG_INT_STATUS, bits);
    UpdateInterrupt();
    if (!MsiEnabledLocked())
        return;
    // Looks at the bits raised now, not at all of status, so raising a bit that is already set
    // sends another message. Bits 0x5 with enable 0x4 signal message 2 alone.
    const std::uint32_t raised = bits & enable_->load(std::memory_order_relaxed);
    // The bit number is the message id. When fewer messages were granted, the higher bits fall
    // back to message 0: with 4 granted, bit 5 arrives as message 0.
    for (std::uint32_t bit = 0; bit < 32; ++bit)
        if ((raised >> bit) & 1u)
            if (!SignalMessage(bit))
                SignalMessage(0);
}

void TestBoard::OnDoorbell(std::uint32_t command)
{
    if (command & TB_DOORBELL_RAISE)
        RaiseStatus(TB_INT_SOFTWARE);
    if (command & TB_DOORBELL_LATCH)
        registers_->SetBits(TB_REG_EVENT_LATCH, TB_LATCH_VALUE);
    // When both DMA bits are set, the transfer to the host wins.
    if (command & TB_DOORBELL_DMA_TO_HOST)
        StartDma(true);
    else if (command & TB_DOORBELL_DMA_FROM_HOST)
        StartDma(false);
}

void TestBoard::StartDma(bool toHost)
{
    if (registers_->Value(TB_REG_DMA_STATUS) & TB_DMA_BUSY)
        return; // a second start while busy is ignored, as the engine would
    // Address and length are read at the start, so later writes to these registers do not affect a
    // transfer under way.
    const std::uint64_t address
        = (static_cast<std::uint64_t>(registers_->Value(TB_REG_DMA_ADDRESS_HIGH)) << 32)
        | registers_->Value(TB_REG_DMA_ADDRESS_LOW);
    // The engine's counter is as wide as its memory: longer lengths are clamped.
    const std::uint32_t length = std::min<std::uint32_t>(registers_->Value(TB_REG_DMA_LENGTH), TB_BAR1_SIZE);
    registers_->SetValue(TB_REG_DMA_STATUS, TB_DMA_BUSY);
    ScheduleAfter(TB_DMA_TIME_NS, toHost ? "dma to host" : "dma from host",
        [this, toHost, address, length] { FinishDma(toHost, address, length); });
}

void TestBoard::FinishDma(bool toHost, std::uint64_t address, std::uint32_t length)
{
    std::uint8_t* ram = memory_->RamBytes(TB_RAM);
    // Transfers start at the first byte of the board's RAM, and the length was already clamped to
    // its size.
    const bool done = toHost ? DmaWrite(address, ram, length) : DmaRead(address, ram, length);
    // The result is written before the interrupt is raised, so a driver that reacts to it finds
    // the final status. A failed transfer sets the done bit as well as the error bit.
    registers_->SetValue(TB_REG_DMA_STATUS, done ? TB_DMA_DONE : TB_DMA_DONE | TB_DMA_ERROR);
    RaiseStatus(TB_INT_DMA_DONE);
}

} // namespace simpci
