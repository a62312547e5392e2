// The framework's serial test driver, on the UART test board: a board on the
// framework's board device with one Camera Link port, whose port class runs the
// board's UART the way the second-generation boards run theirs. Prints
// "FWSERIAL: port start failed <status>" when the port cannot be built, "FWSERIAL:
// last close" when the board's last handle closes. A board started while the registry
// names a firmware file ("KPX") has no firmware: a port open loads it first.
#include <kernel/ntddk.h>
#include <testboard/TestBoardRegisters.h>

#include <chips/UartRegisters.h>

#include <framework/BoardDevice.h>
#include <framework/Deferred.h>
#include <framework/DriverTraits.h>
#include <framework/FirmwareFile.h>
#include <framework/Pool.h>
#include <framework/SerialPortDevice.h>

#include <ferrox2g/RequestRules.h>
#include <lumaproto/BoardProtocol.h>

using namespace fw;

namespace {

using namespace uart;
using namespace lumaproto;

// Declared ahead because CSerialTestBoard's constructor needs kFamily, while the tables behind it
// are built from handlers that need the complete class.
extern const IoctlTables kTables;
extern const BoardFamily kFamily;

// The rates the UART runs, in the order of its table.
constexpr ULONG kRates[]
    = { 600, 1200, 1800, 2400, 3600, 4800, 7200, 9600, 14400, 19200, 28800, 38400, 57600, 115200, 230400 };

// The UART side of the port. The base class's requests arrive through the overrides; the hardware
// arrives through ServiceInterrupt, which the board's DPC calls. Both sides meet in
// pendingDivisor_ and on_, which the port lock guards.
class CTestUart : public CSerialPortDevice {
public:
    CTestUart(const KmDeviceBirth& birth, CBoardDevice* board, ULONG index, PUCHAR window)
        : CSerialPortDevice(birth, board, index)
        , window_(window)
    {
    }

    // Only an exact match with the table counts: 9600 gives a divisor, 9601 returns false and
    // leaves *divisor as it was.
    static bool ComputeDivisor(ULONG rate, ULONG* divisor)
    {
        for (ULONG known : kRates) {
            if (known == rate) {
                *divisor = UartDivisor(UART_TEST_CLOCK_PERIOD_NS, rate);
                return true;
            }
        }
        return false;
    }

    void FillProperties(SERIAL_COMMPROP* p) override
    {
        p->PacketLength = sizeof(SERIAL_COMMPROP);
        p->PacketVersion = 2;
        p->ServiceMask = 1; // a serial communications port
        p->MaxBaud = 230400;
        p->ProvSubType = 1; // RS-232
        p->ProvCapabilities = 0xC0;
        p->SettableParams = 2;
        p->SettableBaud = 0x67FE0;
        p->SettableData = 8;
        p->SettableStopParity = 0x101;
    }

    NTSTATUS SetBaudRate(PIRP irp) override
    {
        ULONG rate = 0;
        RtlCopyMemory(&rate, irp->AssociatedIrp.SystemBuffer, sizeof rate);
        ULONG divisor = 0;
        if (!ComputeDivisor(rate, &divisor))
            return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
        // Stored only once the rate is known to be valid, so a refused request keeps the previous
        // rate. InitUart later programs the UART from this stored value.
        SetStoredBaudRate(rate);
        return QueueBaudChange(irp, divisor);
    }

    NTSTATUS SetLineControl(PIRP irp) override
    {
        SERIAL_LINE_CONTROL line {};
        RtlCopyMemory(&line, irp->AssociatedIrp.SystemBuffer, sizeof line);
        // The line format is fixed, so no register is written: 8 data bits, no parity and 1 stop
        // bit succeed, and anything else, such as 7 data bits, is refused.
        const bool eightNoneOne
            = line.StopBits == STOP_BIT_1 && line.Parity == NO_PARITY && line.WordLength == 8;
        return CompleteIrp(irp, eightNoneOne ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    }

    // Only notes the divisor; ServiceInterrupt writes it once the transmitter is ready. It takes
    // no lock itself, so the caller must hold the port lock.
    void SetPendingDivisor(ULONG divisor) override { pendingDivisor_ = divisor; }

    // Takes no lock either. on_ has to be set along with the register, or the next
    // ServiceInterrupt would leave the UART masked.
    void EnableInterrupts() override
    {
        on_ = true;
        WriteRegister(UART_TEST_REG_CONTROL, UART_CONTROL_RUN);
    }

    NTSTATUS InitUart(PIRP irp) override
    {
        ULONG divisor = 0;
        KIRQL irql;
        LockPort(&irql);
        // A stored rate outside the table leaves the divisor register alone, and the request still
        // succeeds. The divisor goes in before the UART is set running.
        if (ComputeDivisor(StoredBaudRate(), &divisor))
            WriteRegister(UART_TEST_REG_DIVISOR, divisor);
        on_ = true;
        WriteRegister(UART_TEST_REG_CONTROL, UART_CONTROL_RUN);
        UnlockPort(irql);
        return CompleteIrp(irp, STATUS_SUCCESS);
    }

    void DisableUart() override
    {
        // Dropping the divisor loses no rate, since SetBaudRate has stored it for the next
        // InitUart. With on_ false, a DPC that is still to finish does not switch the UART back
        // on.
        pendingDivisor_ = 0;
        on_ = false;
        WriteRegister(UART_TEST_REG_CONTROL, UART_CONTROL_OFF);
    }

    // Serves one interrupt with the UART masked by Isr: receive first, then line errors, a waiting
    // baud change, transmission and waits, and last the control write that lifts the mask. The
    // port lock is held only around the divisor and control steps, not across the calls into the
    // base class.
    void ServiceInterrupt() override
    {
        const ULONG status = ReadRegister(UART_TEST_REG_STATUS);
        WriteRegister(UART_TEST_REG_STATUS, status);
        // The first pass uses the status already read, later ones read it afresh, so words that
        // arrive meanwhile are taken in the same DPC. Each word is read before it is marked as
        // taken; a true result from ReceiveWord ends the loop early.
        for (ULONG s = status; s & UART_STATUS_RX_READY; s = ReadRegister(UART_TEST_REG_STATUS)) {
            const auto word = static_cast<USHORT>(ReadRegister(UART_TEST_REG_DATA) & UART_DATA_MASK);
            WriteRegister(UART_TEST_REG_STATUS, UART_STATUS_RX_TAKEN);
            if (ReceiveWord(word))
                break;
        }
        // Judged from the first status read, because the register has been written back since
        // then.
        NoteLineErrors((status & UART_STATUS_OVERRUN) != 0, (status & UART_STATUS_FRAMING) != 0);

        KIRQL irql;
        LockPort(&irql);
        const bool ready = (ReadRegister(UART_TEST_REG_STATUS) & UART_STATUS_TX_READY) != 0;
        // Zero means that no change is pending. A divisor found while TX_READY is clear stays
        // pending for a later interrupt.
        const bool rateApplied = pendingDivisor_ != 0 && ready;
        if (rateApplied) {
            WriteRegister(UART_TEST_REG_DIVISOR, pendingDivisor_);
            pendingDivisor_ = 0;
        }
        UnlockPort(irql);
        // The flag carries the outcome out of the lock, so BaudChangeApplied runs without it held.
        if (rateApplied)
            BaudChangeApplied();
        // Read again instead of reusing ready, which was taken before the divisor write and
        // BaudChangeApplied.
        if ((ReadRegister(UART_TEST_REG_STATUS) & UART_STATUS_TX_READY) != 0)
            TransmitReady(UART_TX_RUN);
        ServiceWait();

        LockPort(&irql);
        // Lifts the mask Isr set, unless DisableUart has cleared on_. Receive-only needs both an
        // idle transmitter and no pending divisor: with nothing to send but a divisor still
        // waiting, RUN is written, because that change depends on a later pass seeing TX_READY.
        if (on_)
            WriteRegister(UART_TEST_REG_CONTROL,
                TransmitterIdle() && pendingDivisor_ == 0 ? UART_CONTROL_RECEIVE_ONLY : UART_CONTROL_RUN);
        UnlockPort(irql);
    }

    void WriteTransmitWord(USHORT word) override { WriteRegister(UART_TEST_REG_DATA, word); }
    ULONG OpenSettleMs() const override { return 50; }
    ULONG BaudRateMask() const override { return 63; }

private:
    ULONG ReadRegister(ULONG offset)
    {
        return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window_ + offset));
    }
    void WriteRegister(ULONG offset, ULONG value)
    {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window_ + offset), value);
        // Keeps this write ahead of the register accesses that follow; InitUart and
        // ServiceInterrupt depend on their order.
        KeMemoryBarrier();
    }

    // Borrowed from the board, which unmaps it only after removing the port.
    PUCHAR window_;
    ULONG pendingDivisor_ = 0; // under the port lock
    bool on_ = false; // under the port lock
};

// Owns the register mapping, the interrupt, the DPC and the single port. An interrupt runs from
// Isr through OnUartDpc to the port's ServiceInterrupt; a request runs from kTables through a
// Serial handler to the same port.
class CSerialTestBoard : public CBoardDevice {
public:
    explicit CSerialTestBoard(const KmDeviceBirth& birth)
        : CBoardDevice(birth, kFamily)
    {
    }

    CSerialPortDevice* Port() const { return port_; }

    bool FirmwareApplied() const override { return firmwareApplied_; }
    NTSTATUS ApplyFirmwareImage(PVOID, ULONG length) override
    {
        DbgPrint("FWSERIAL: firmware %u\n", length);
        // Only the length is judged, not the content: an empty image fails and also marks the
        // board as having no firmware.
        firmwareApplied_ = length != 0;
        return firmwareApplied_ ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    NTSTATUS Read(PVOID, PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS Write(PVOID, PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS Flush(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS InternalDeviceControl(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS QueryInformation(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS SetInformation(PIRP irp) override { return CompleteNotImplemented(irp); }

protected:
    void OnLastClose() override { DbgPrint("FWSERIAL: last close\n"); }
    void OnGone() override
    {
        if (port_ != nullptr)
            port_->SurpriseRemove();
    }

private:
    // Whether the registry names a firmware file for this driver.
    static bool FirmwareFileNamed()
    {
        RegistryValue value;
        // Two entries, because the zeroed second one ends the table.
        RTL_QUERY_REGISTRY_TABLE table[2] {};
        table[0].QueryRoutine = QueryRegistryValueCallback;
        table[0].Name = const_cast<PWSTR>(u"KPX");
        table[0].EntryContext = &value;
        RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, g_driverTraits->firmwareKey, table, nullptr, nullptr);
        // The query's own status is not needed: the value's type tells whether a string was found.
        const bool named = value.type == REG_SZ;
        FreePool(value.string);
        return named;
    }

    // Builds the port in storage that StartSerialPort was told to size for CTestUart. uart_ must
    // be mapped by then, as the port copies the pointer.
    static CSerialPortDevice* ConstructPort(
        const KmDeviceBirth& birth, CBoardDevice* board, ULONG index, PVOID)
    {
        auto* self = static_cast<CSerialTestBoard*>(board);
        return new (birth.storage) CTestUart(birth, board, index, self->uart_);
    }

    // Each failing step returns at once and leaves the earlier ones in place; ReleaseHardware
    // finds out from the members what there is to undo.
    NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) override
    {
        if (translated == nullptr || translated->Count == 0)
            return STATUS_INSUFFICIENT_RESOURCES;
        PCM_PARTIAL_RESOURCE_LIST list = &translated->List[0].PartialResourceList;
        ULONG memoryRanges = 0;
        bool haveInterrupt = false;
        ULONG vector = 0;
        KIRQL level = 0;
        for (ULONG i = 0; i < list->Count; ++i) {
            PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
            if (d->Type == CmResourceTypeInterrupt) {
                vector = d->u.Interrupt.Vector;
                level = static_cast<KIRQL>(d->u.Interrupt.Level);
                // The counter advances on memory descriptors only, so in a list of memory,
                // interrupt, memory the last one is range 1, not 2. A window that is too short is
                // not mapped, and the start then fails on the null uart_.
                haveInterrupt = true;
            } else if (d->Type == CmResourceTypeMemory && memoryRanges++ == UART_TEST_BAR
                && d->u.Memory.Length >= UART_TEST_WINDOW_SIZE) {
                uartLength_ = d->u.Memory.Length;
                uart_ = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, uartLength_, MmNonCached));
            }
        }
        if (uart_ == nullptr || !haveInterrupt)
            return STATUS_DEVICE_NOT_READY;
        firmwareApplied_ = !FirmwareFileNamed();
        dpc_ = new CDpc(this, OnUartDpc);
        if (dpc_ == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Connected only after the window is mapped and the DPC exists, because Isr may run at
        // once and uses both. The line is connected as shared.
        NTSTATUS status = IoConnectInterrupt(
            &interrupt_, Isr, this, nullptr, vector, level, level, LevelSensitive, TRUE, 1, FALSE);
        if (!NT_SUCCESS(status))
            return status;
        status = CreateLink();
        if (!NT_SUCCESS(status))
            return status;
        SetStarted(true);
        status = StartSerialPort(this, 0, sizeof(CTestUart), ConstructPort, nullptr, &port_);
        if (!NT_SUCCESS(status))
            DbgPrint("FWSERIAL: port start failed %08x\n", static_cast<ULONG>(status));
        return status;
    }

    void ReleaseHardware() override
    {
        SetStarted(false);
        // The interrupt goes first, so that Isr can no longer queue the DPC deleted next.
        if (interrupt_ != nullptr)
            IoDisconnectInterrupt(interrupt_);
        interrupt_ = nullptr;
        if (dpc_ != nullptr)
            dpc_->ScalarDelete(CPoolObject::kDeleteMemory);
        dpc_ = nullptr;
        // The port goes once neither the interrupt nor its DPC can reach it.
        RemoveSerialPort(port_);
        port_ = nullptr;
        // Unmapped after the port is gone, since the port reaches its registers through this
        // window. uart_ must return to null: StartHardware takes a non-null value as proof of a
        // mapping.
        if (uart_ != nullptr)
            MmUnmapIoSpace(uart_, uartLength_);
        uart_ = nullptr;
        ReleaseAllObjects();
        DeleteLink();
    }

    // The UART asks: masked (1) until its DPC has served it.
    static BOOLEAN Isr(PKINTERRUPT, PVOID context)
    {
        auto* self = static_cast<CSerialTestBoard*>(context);
        auto reg = [self](ULONG offset) { return reinterpret_cast<volatile ULONG*>(self->uart_ + offset); };
        // On a shared line, FALSE lets the other devices' handlers be asked.
        if ((READ_REGISTER_ULONG(reg(UART_TEST_REG_INT_STATUS)) & UART_TEST_INT_UART) == 0)
            return FALSE;
        // Masking must come before queueing: a DPC on another processor could otherwise finish and
        // enable the UART first, and this write would then leave it masked with no DPC to come.
        WRITE_REGISTER_ULONG(reg(UART_TEST_REG_CONTROL), UART_CONTROL_MASKED);
        self->dpc_->Queue(0);
        return TRUE;
    }

    static void OnUartDpc(PVOID owner, ULONG, PVOID, PVOID)
    {
        auto* self = static_cast<CSerialTestBoard*>(owner);
        // The interrupt is connected before StartSerialPort sets port_, so the DPC can run while
        // there is no port.
        if (self->port_ != nullptr)
            self->port_->ServiceInterrupt();
    }

    PUCHAR uart_ = nullptr;
    ULONG uartLength_ = 0;
    PKINTERRUPT interrupt_ = nullptr;
    CDpc* dpc_ = nullptr;
    CSerialPortDevice* port_ = nullptr;
    bool firmwareApplied_ = true;
};

// The port a board request names; null for one past the board's ports.
CSerialPortDevice* NamedPort(CBoardDevice* board, PVOID in, ULONG inLength)
{
    // The board has one port, so only index 0 names it. The result is also null while the port has
    // not been built.
    if (SerialPortIndexOf(in, inLength) != 0)
        return nullptr;
    return static_cast<CSerialTestBoard*>(board)->Port();
}

NTSTATUS SerialInit(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp& irp)
{
    CSerialPortDevice* port = NamedPort(board, in, inLength);
    if (port == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Runs after the port check, so a request naming a wrong port loads nothing. A failed load is
    // returned as it is, and the port is not opened.
    const NTSTATUS status = ReadLcaFromFile(board);
    return NT_SUCCESS(status) ? PassSerialInit(port, irp) : status;
}

NTSTATUS SerialWrite(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp& irp)
{
    CSerialPortDevice* port = NamedPort(board, in, inLength);
    return port != nullptr ? PassSerialWrite(port, irp) : STATUS_UNSUCCESSFUL;
}

NTSTATUS SerialRead(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp& irp)
{
    CSerialPortDevice* port = NamedPort(board, in, inLength);
    return port != nullptr ? PassSerialRead(port, irp) : STATUS_UNSUCCESSFUL;
}

NTSTATUS SerialReset(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp& irp)
{
    CSerialPortDevice* port = NamedPort(board, in, inLength);
    return port != nullptr ? SendSerialReset(port, irp) : STATUS_UNSUCCESSFUL;
}

constexpr IoctlTables MakeTables()
{
    // A code's slot is its distance from kHighFirst: a code three above it lands in high[3]. Slots
    // not set here stay zeroed.
    IoctlTables tables {};
    tables.high[kSerialInit - kHighFirst] = SerialInit;
    tables.high[kSerialWrite - kHighFirst] = SerialWrite;
    tables.high[kSerialRead - kHighFirst] = SerialRead;
    tables.high[kSerialReset - kHighFirst] = SerialReset;
    return tables;
}

const IoctlTables kTables = MakeTables();
// Its requests are the second generation's, with their rules.
const BoardFamily kFamily { .tables = &kTables, .rules = &fx2g::kRequestRules };

NTSTATUS ConstructBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT, ULONG)
{
    // Constructs in place, so the size given in kTraits must stay that of this class. No hardware
    // is touched until StartHardware.
    new (birth.storage) CSerialTestBoard(birth);
    return STATUS_SUCCESS;
}

constexpr DriverTraits kTraits[] = {
    { "fwserial", u"\\Device\\fwserial", u"\\DosDevices\\fwserial", sizeof(CSerialTestBoard), ConstructBoard,
        "FWSERIAL: ", u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\fwserial\\Parameters",
        0x10000, "FWSERIAL.SYS: " },
};

} // namespace

// FirmwareFileNamed reads the registry key through this pointer.
const DriverTraits* const fw::g_driverTraits = &SelectDriverTraits(kTraits, LUMAGRAB_DRIVER_MODULE);
