// The framework's test driver, on the simulated test board: a board class built on
// the framework's board device, one module per row of the traits table below.
// Prints "op <name>" for each operation it serves itself, "names <device> <link>" at
// START, "call <function> owner <id> in <length> out <length>" for each request a
// stand-in serves (the rows of later Parts: they apply the rule and record the call),
// "release channels <owner>" and "last close" for the board steps, and "reset board",
// "fpga entry <bytes>", "psoc entry <0|1>" for a firmware container's steps. A board
// with a bus bridge in its third window serves the EEPROM through the bridge's pin port
// 0, the flash requests through pin port 1 and single bridge operations for the tests.
#include <kernel/ntddk.h>
#include <testboard/TestBoardRegisters.h>

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <chips/SerialEepromRegisters.h>

#include <chips/IsspRegisters.h>
#include <chips/OneWireRegisters.h>
#include <framework/BoardDevice.h>
#include <framework/BusBridge.h>
#include <framework/Deferred.h>
#include <framework/DriverTraits.h>
#include <framework/FirmwareFile.h>
#include <framework/Issp.h>
#include <framework/Kpx.h>
#include <framework/OneWire.h>
#include <framework/Pool.h>
#include <framework/RequestEngine.h>
#include <framework/SpiFlash.h>

#include "FrameworkTestProtocol.h"

using namespace fw;

namespace {

using namespace testboard;
using namespace lumaproto;

using namespace seeprom;

class CTestPort;
class CTestBoard;
// Declared ahead of the classes because CTestBoard's constructor names the two families, while the
// tables behind them hold handlers that in turn need the complete CTestBoard.
extern const IoctlTables kTables;
extern const BoardFamily kFamily;
extern const BoardFamily kPortFamily;

// The EEPROM's pins in one register of the board's third window: the routine keeps
// the driven pins so that each change is a single write.
struct TestEepromPins {
    // Points into the mapped third window. Null means that this board has no pin register, and
    // EepromPins, OneWireLine and ApplyKpxEntry all test it for that.
    volatile ULONG* reg = nullptr;
    // The output pins as last written. Each new level is worked out from this copy, so the
    // register is never read back to find what is being driven.
    ULONG driven = 0;
};

// Pin routine handed to the EEPROM code by CTestBoard::EepromPins; operation.port is the board's
// TestEepromPins. It returns the pin level (0 or 1) for a data-out read, 0 for a pin that was set
// and for begin and end, and -1 for an unknown operation, which touches no register.
LONG TestEepromPin(const SerialEepromPinOperation& operation)
{
    auto* pins = static_cast<TestEepromPins*>(operation.port);
    ULONG bit = 0;
    switch (operation.operation) {
    case kEepromPinChipSelect:
        bit = SEEPROM_PIN_CS;
        break;
    case kEepromPinClock:
        bit = SEEPROM_PIN_SK;
        break;
    case kEepromPinDataIn:
        bit = SEEPROM_PIN_DI;
        break;
    case kEepromPinDataOut:
        // Data out is driven by the EEPROM, so it comes from the register and not from the driven
        // copy.
        return (READ_REGISTER_ULONG(pins->reg) & SEEPROM_PIN_DO) != 0 ? 1 : 0;
    case kEepromPinBegin:
    case kEepromPinEnd:
        return 0;
    default:
        return -1;
    }
    // Only the named pin changes and the others keep their level. With chip select already high,
    // raising the clock writes SEEPROM_PIN_CS | SEEPROM_PIN_SK, and lowering it again writes
    // SEEPROM_PIN_CS alone.
    pins->driven = operation.level != 0 ? pins->driven | bit : pins->driven & ~bit;
    WRITE_REGISTER_ULONG(pins->reg, pins->driven);
    return 0;
}

// A serial-port-like device of a board, named after the board with the port's number.
class CTestPort : public CKmDevice {
public:
    explicit CTestPort(const KmDeviceBirth& birth)
        : CKmDevice(birth)
    {
    }
    NTSTATUS Remove() override { return STATUS_SUCCESS; }
    NTSTATUS Create(PVOID, PIRP irp) override { return CompleteIrp(irp, STATUS_SUCCESS); }
    NTSTATUS Close(PVOID, PIRP irp) override { return CompleteIrp(irp, STATUS_SUCCESS); }
    // Serial requests passed on by the board: answered as the port's own.
    NTSTATUS DeviceControl(PVOID, PVOID, PIRP irp) override
    {
        DbgPrint("port request\n");
        // The distinct status lets a caller see that the request reached the port and was not
        // answered by the board's own handler.
        return CompleteIrp(irp, kFwTestPortStatus, 0);
    }
    NTSTATUS Read(PVOID, PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS Write(PVOID, PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS Power(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS Pnp(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS Cleanup(PIRP irp) override { return CompleteIrp(irp, STATUS_SUCCESS); }
    NTSTATUS Flush(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS InternalDeviceControl(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS QueryInformation(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS SetInformation(PIRP irp) override { return CompleteNotImplemented(irp); }
    NTSTATUS SystemControl(PIRP irp) override { return CompleteNotImplemented(irp); }
    void StartIo(PIRP irp) override { CompleteNotImplemented(irp); }
};

// The board under test. StartHardware gives the memory windows their roles by their order, and the
// combination found decides what else exists: a bridge, an EEPROM pin register or a block write
// engine. The accessors report a missing part as null or false, so the request handlers can refuse
// a board that lacks it. ReleaseHardware undoes all of it.
class CTestBoard : public CBoardDevice, public CKpxBoard {
public:
    CTestBoard(const KmDeviceBirth& birth, bool withPort)
        : CBoardDevice(birth, withPort ? kPortFamily : kFamily)
        , withPort_(withPort)
    {
    }

    // Null on a board built without a port, and on any board before StartHardware makes the port
    // or after ReleaseHardware deletes it.
    CTestPort* Port() const { return port_; }

    NTSTATUS Read(PVOID, PIRP irp) override { return Served("Read", irp); }
    NTSTATUS Write(PVOID, PIRP irp) override { return Served("Write", irp); }
    NTSTATUS Flush(PIRP irp) override { return Served("Flush", irp); }
    NTSTATUS InternalDeviceControl(PIRP irp) override { return Served("InternalDeviceControl", irp); }
    NTSTATUS QueryInformation(PIRP irp) override { return Served("QueryInformation", irp); }
    NTSTATUS SetInformation(PIRP irp) override { return Served("SetInformation", irp); }

    // A bridge's pin port 0 is preferred to the plain pin register. On false neither output is
    // written. The port handed out stays the board's own and is only good until ReleaseHardware.
    bool EepromPins(SerialEepromPinRoutine* routine, PVOID* port) override
    {
        if (bridge_ != nullptr && bridge_->GetPinPort(0) != nullptr) {
            *routine = BridgeEepromPin;
            *port = bridge_->GetPinPort(0);
            return true;
        }
        if (eepromPins_.reg == nullptr)
            return false;
        *routine = TestEepromPin;
        *port = &eepromPins_;
        return true;
    }

    volatile ULONG* OneWireLine() const override
    {
        // The line register shares the third window with the EEPROM pins, so a set pin register
        // also proves that the window is mapped and belongs to neither a bridge nor a block write
        // engine.
        if (eepromPins_.reg == nullptr)
            return nullptr;
        return reinterpret_cast<volatile ULONG*>(engineWindow_ + onewire::ONEWIRE_REG_LINE);
    }

    // Firmware: a container's FPGA entries are only recorded; its PSoC entries program
    // the PSoC of the EEPROM board.
    bool FirmwareApplied() const override { return firmwareApplied_; }
    NTSTATUS ApplyFirmwareImage(PVOID image, ULONG length) override
    {
        // The device lock is held across the whole load, so two callers cannot both find the flag
        // clear and program the board twice. The Kpx overrides below that ApplyKpxImage calls
        // therefore run with this lock held.
        LockDevice();
        NTSTATUS status = STATUS_SUCCESS;
        if (!firmwareApplied_) {
            // Null or empty input counts as a failed load. The flag stays false after any failure,
            // so the next call tries again; once it is true, later calls return success without
            // looking at their image until OnLastClose clears it.
            firmwareApplied_ = image != nullptr && length != 0 && ApplyKpxImage(*this, image, length);
            status = firmwareApplied_ ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        }
        UnlockDevice();
        return status;
    }
    ULONG KpxPciIds() const override { return pciIds_; }
    ULONG KpxSubsystemIds() const override { return subsystemIds_; }
    ULONG KpxVariant() const override { return 0; }
    ULONGLONG KpxWindowLength(ULONG window) const override
    {
        // The order is that of the windows as StartHardware maps them: 0 the registers, 1 the
        // memory, 2 the third window. A data port window is not reported, and any index from 3 up
        // gives 0.
        const ULONG lengths[] = { registersLength_, memoryLength_, engineWindowLength_ };
        return window < 3 ? lengths[window] : 0;
    }
    void KpxResetBoard() override { DbgPrint("reset board\n"); }
    bool ApplyKpxEntry(const KpxEntry& entry) override
    {
        if (entry.kind == kKpxKindFpga) {
            DbgPrint("fpga entry %u\n", entry.payloadSize);
            return true;
        }
        // Entries of any other kind fail, and so does a PSoC entry on a board without the pin
        // register, because the programming pins lie in that same third window.
        if (entry.kind != kKpxKindPsoc || eepromPins_.reg == nullptr)
            return false;
        CIsspPins pins(reinterpret_cast<volatile ULONG*>(engineWindow_ + issp::ISSP_TEST_REG_PINS));
        CIsspProgrammer programmer(&pins, 0, 0);
        // The payload is passed as hex text with its size. The pins and the programmer live on the
        // stack, so nothing of them outlasts this entry.
        const bool programmed
            = programmer.ProgramHexText(reinterpret_cast<const char*>(entry.payload), entry.payloadSize);
        DbgPrint("psoc entry %d\n", programmed ? 1 : 0);
        return programmed;
    }

    // -1 stands for a channel bound to no queue. The port family names three channels but only two
    // can be bound, so its channel 2 is always unbound and exercises the family's
    // unboundSignalValue.
    LONG ChannelSignalQueue(ULONG channel) override { return channel < 2 ? channelQueue_[channel] : -1; }
    void BindChannel(ULONG channel, LONG queue)
    {
        // A channel outside the table is ignored without an error, so the request that binds it
        // still succeeds.
        if (channel < 2)
            channelQueue_[channel] = queue;
    }

protected:
    void ReleaseOwnerChannels(ULONG owner) override { DbgPrint("release channels %u\n", owner); }
    void OnStartFailed(NTSTATUS status) override
    {
        DbgPrint("start failed %08x\n", static_cast<ULONG>(status));
    }
    void OnGone() override { DbgPrint("gone\n"); }
    void OnPowerDown() override { DbgPrint("power down\n"); }
    void OnSystemPower(SYSTEM_POWER_STATE state) override
    {
        DbgPrint("system power %u\n", static_cast<ULONG>(state));
    }
    void OnLastClose() override
    {
        DbgPrint("last close\n");
        // Firmware counts as loaded only while someone has the board open; the next opener's load
        // is applied afresh.
        firmwareApplied_ = false;
    }

private:
    NTSTATUS Served(const char* operation, PIRP irp)
    {
        DbgPrint("op %s\n", operation);
        return CompleteIrp(irp, STATUS_SUCCESS, 0);
    }

    NTSTATUS StartHardware(PCM_RESOURCE_LIST translated) override
    {
        if (translated == nullptr || translated->Count == 0)
            return STATUS_INSUFFICIENT_RESOURCES;
        PCM_PARTIAL_RESOURCE_LIST list = &translated->List[0].PartialResourceList;
        // Descriptors may come in any order between types, but the order among the memory ones is
        // fixed by role: first the registers, second the memory, third the engine window, fourth
        // the data port. A board with three memory ranges thus has engineWindow_ set and dataPort_
        // null. Further memory ranges are ignored.
        for (ULONG i = 0; i < list->Count; ++i) {
            PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
            if (d->Type == CmResourceTypeInterrupt) {
                vector_ = d->u.Interrupt.Vector;
                level_ = static_cast<KIRQL>(d->u.Interrupt.Level);
                haveInterrupt_ = true;
            }
            if (d->Type != CmResourceTypeMemory)
                continue;
            if (registers_ == nullptr) {
                registersLength_ = d->u.Memory.Length;
                registers_
                    = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, registersLength_, MmNonCached));
            } else if (memory_ == nullptr) {
                memoryLength_ = d->u.Memory.Length;
                memory_ = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, memoryLength_, MmNonCached));
            } else if (engineWindow_ == nullptr) {
                engineWindowLength_ = d->u.Memory.Length;
                engineWindow_
                    = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, engineWindowLength_, MmNonCached));
            } else if (dataPort_ == nullptr) {
                dataPortLength_ = d->u.Memory.Length;
                dataPort_
                    = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, dataPortLength_, MmNonCached));
            }
        }
        // The id is checked before anything is written to the device, so a wrong or unresponsive
        // board is left alone. The null test must come first, as the read goes through the
        // mapping.
        if (registers_ == nullptr
            || READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(registers_ + TB_REG_ID)) != TB_ID_VALUE)
            return STATUS_DEVICE_NOT_READY;
        if (memory_ == nullptr)
            return STATUS_DEVICE_NOT_READY;
        ULONG mapRegisters = 0;
        PDMA_ADAPTER adapter = GetDmaAdapter(PhysicalDevice(), true, kMaximumTransfer, &mapRegisters);
        if (adapter == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The adapter is stored at once, so that ReleaseHardware can give it back if a later step
        // of the start fails.
        SetDmaAdapter(adapter, mapRegisters, true);
        // The board's engine reads and writes host memory itself, which a PCI device may do only
        // with bus mastering enabled.
        NTSTATUS status = EnableBusMaster();
        if (NT_SUCCESS(status))
            status = ReadIds();
        if (!NT_SUCCESS(status))
            return status;
        USHORT subsystem = 0;
        // Offset 0x2E holds the subsystem id. It tells the boards with a bridge apart and, on an
        // engine board, picks the protocol row.
        status = AccessConfig(IRP_MN_READ_CONFIG, 0x2E, &subsystem);
        if (!NT_SUCCESS(status))
            return status;
        // A third window alone is a bus bridge's registers (told by the subsystem id)
        // or the EEPROM board's pin register.
        if (engineWindow_ != nullptr && dataPort_ == nullptr) {
            // bridge_ only points at one of two member objects, so there is nothing to allocate or
            // free. An id that matches neither leaves it null, and the window is then taken as the
            // pin register.
            if (subsystem == bridgeboard::BB_SUBSYSTEM_PCI_BRIDGE)
                bridge_ = &pciBridge_;
            else if (subsystem == bridgeboard::BB_SUBSYSTEM_REGISTER_BLOCK)
                bridge_ = &registerBlock_;
            if (bridge_ != nullptr) {
                // The order matters to users of the set: BridgeOperation passes window[1], the
                // board's own registers, as the target of configuration bytes. The entries must be
                // filled before Init, which receives the set.
                windows_.window[0] = { true, engineWindow_, 0, engineWindowLength_ };
                windows_.window[1] = { true, registers_, 0, registersLength_ };
                windows_.mappedCount = 2;
                if (!bridge_->Init(&windows_))
                    return STATUS_DEVICE_NOT_READY;
            } else {
                eepromPins_ = { reinterpret_cast<volatile ULONG*>(engineWindow_ + SEEPROM_REG_PINS), 0 };
            }
        }
        if (engineWindow_ != nullptr && dataPort_ != nullptr) {
            // The engine board's subsystem id names its protocol's row.
            const ULONG row = static_cast<ULONG>(subsystem) - bwe::BWE_TEST_SUBSYSTEM_ID;
            blockWriter_ = new CBlockWriteEngine(
                engineWindow_, dataPort_, bwe::BWE_PROTOCOLS[row < bwe::BWE_PROTOCOL_COUNT ? row : 0]);
            // The request engine is built by hand in a raw pool block, which is why
            // ReleaseHardware calls its destructor and FreePool separately instead of
            // ScalarDelete.
            void* block = AllocatePool(sizeof(CRequestEngine), false);
            if (blockWriter_ == nullptr || block == nullptr) {
                // Only the raw block is freed here, since no member refers to it yet. A writer
                // that was made stays in blockWriter_ for ReleaseHardware to delete.
                FreePool(block);
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            // Stored before Start is called, so an engine that fails to start is still found and
            // destroyed by ReleaseHardware.
            requests_ = new (block) CRequestEngine(blockWriter_);
            if (!requests_->Start())
                return STATUS_INSUFFICIENT_RESOURCES;
        }
        // The interrupt is connected only after the engines and the DPC exist, because Isr uses
        // requests_, blockWriter_ and doorbellDpc_ and may run as soon as the connection is made.
        if (haveInterrupt_) {
            doorbellDpc_ = new CDpc(this, OnDoorbell);
            if (doorbellDpc_ == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            // The vector is shared, so Isr may be called for another device's interrupt and has to
            // report whether it was this board's. With no spin lock given, the kernel uses the one
            // in the interrupt object.
            status = IoConnectInterrupt(
                &interrupt_, Isr, this, nullptr, vector_, level_, level_, LevelSensitive, TRUE, 1, FALSE);
            if (!NT_SUCCESS(status))
                return status;
            // The doorbell source is enabled last. Enabled earlier, it could raise a level
            // interrupt that no routine is there to acknowledge.
            WRITE_REGISTER_ULONG(Register(TB_REG_INT_ENABLE_SET), TB_INT_SOFTWARE);
        }
        // The link comes after the hardware setup, so user mode cannot find the board by its DOS
        // name before its windows and engines are in place.
        status = CreateLink();
        if (!NT_SUCCESS(status))
            return status;
        DbgPrint("names %wZ %wZ\n", DeviceName(), LinkName());
        SetStarted(true);
        // ReleaseHardware deletes the port and clears the pointer, so a board that is started
        // again gets a new one.
        if (withPort_ && port_ == nullptr) {
            // The port's names are built from the board's device and link names with the number 0
            // after them, which is why the board's own link has to exist first.
            KmDeviceBirth birth = CreateKmDevice(
                sizeof(CTestPort), DeviceObject()->DriverObject, DeviceName()->Buffer, LinkName()->Buffer, 0);
            if (birth.storage == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            // The object is built in the storage that came with its device. port_ is set before
            // CreateLink, so a failure there leaves the port for ReleaseHardware to delete.
            port_ = new (birth.storage) CTestPort(birth);
            // User mode reaches a port only through its DOS name, as the serial library does.
            status = port_->CreateLink();
            if (!NT_SUCCESS(status))
                return status;
            // For a device created outside DriverEntry the I/O manager does not clear this flag
            // itself, and while it is set the device cannot be opened.
            birth.device->Flags &= ~DO_DEVICE_INITIALIZING;
            DbgPrint("port %wZ\n", port_->DeviceName());
        }
        return STATUS_SUCCESS;
    }

    // Takes the board apart in the reverse of its dependencies. Each part is tested and its
    // pointer cleared, so this works after a start that stopped halfway and does no harm when run
    // twice.
    void ReleaseHardware() override
    {
        SetStarted(false);
        // The source is masked first and then the interrupt disconnected. Once
        // IoDisconnectInterrupt has returned, Isr cannot run any more, so the engines and the DPC
        // that it uses may be destroyed below. The mask write needs registers_, which is therefore
        // unmapped near the end.
        if (interrupt_ != nullptr) {
            WRITE_REGISTER_ULONG(Register(TB_REG_INT_ENABLE_CLEAR), TB_INT_SOFTWARE);
            IoDisconnectInterrupt(interrupt_);
        }
        interrupt_ = nullptr;
        // Destroyed before the block writer, to which the request engine was given a pointer.
        if (requests_ != nullptr) {
            requests_->~CRequestEngine();
            FreePool(requests_);
        }
        requests_ = nullptr;
        if (blockWriter_ != nullptr)
            blockWriter_->ScalarDelete(CPoolObject::kDeleteMemory);
        blockWriter_ = nullptr;
        // Clearing the pin register, the bridge pointer and the window set before the unmapping
        // below makes the accessors report these parts as missing instead of handing out stale
        // addresses.
        eepromPins_ = {};
        bridge_ = nullptr;
        windows_ = {};
        // The pairs hold pointers to the members, so the loop can clear the members themselves.
        // The lengths must be those given to MmMapIoSpace.
        for (auto [window, length] : { std::pair { &engineWindow_, engineWindowLength_ },
                 std::pair { &dataPort_, dataPortLength_ } }) {
            if (*window != nullptr)
                MmUnmapIoSpace(*window, length);
            *window = nullptr;
        }
        if (doorbellDpc_ != nullptr)
            doorbellDpc_->ScalarDelete(CPoolObject::kDeleteMemory);
        doorbellDpc_ = nullptr;
        // The objects are released while the adapter is still set. Memory mapped through an
        // adapter must not outlive it, so the adapter goes back only afterwards.
        ReleaseAllObjects();
        if (DmaAdapter() != nullptr)
            DmaAdapter()->DmaOperations->PutDmaAdapter(DmaAdapter());
        SetDmaAdapter(nullptr, 0, false);
        if (memory_ != nullptr)
            MmUnmapIoSpace(memory_, memoryLength_);
        memory_ = nullptr;
        if (port_ != nullptr)
            port_->ScalarDelete(kDeleteMemory);
        port_ = nullptr;
        if (registers_ != nullptr)
            MmUnmapIoSpace(registers_, registersLength_);
        registers_ = nullptr;
        DeleteLink();
    }

    // Configuration space through the bus driver: memory space and bus mastering on.
    NTSTATUS EnableBusMaster()
    {
        USHORT command = 0;
        NTSTATUS status = AccessConfig(IRP_MN_READ_CONFIG, 4, &command);
        if (NT_SUCCESS(status)) {
            // Bit 1 enables memory space and bit 2 bus mastering; the other bits keep the value
            // just read. A command word of 0x0100, for example, is written back as 0x0106.
            command |= 0x6;
            status = AccessConfig(IRP_MN_WRITE_CONFIG, 4, &command);
        }
        return status;
    }

    // The ids a firmware container names the board by: device | vendor << 16.
    NTSTATUS ReadIds()
    {
        USHORT words[4] = {};
        NTSTATUS status = STATUS_SUCCESS;
        // The offsets come out as 0, 2, 0x2C and 0x2E: vendor, device, subsystem vendor,
        // subsystem. The loop stops at the first failure and leaves the remaining words 0. A
        // vendor of 0x1234 with device 0x5678 gives pciIds_ 0x12345678.
        for (ULONG i = 0; i < 4 && NT_SUCCESS(status); ++i)
            status = AccessConfig(IRP_MN_READ_CONFIG, (i < 2 ? 0 : 0x2C) + 2 * (i % 2), &words[i]);
        pciIds_ = words[1] | static_cast<ULONG>(words[0]) << 16;
        subsystemIds_ = words[3] | static_cast<ULONG>(words[2]) << 16;
        return status;
    }

    // Reads or writes one 16-bit word of configuration space by sending a PnP request to the
    // device below and waiting for it. The event, the status block and the caller's word are used
    // until completion, so it may only be called where a thread can block, at PASSIVE_LEVEL.
    NTSTATUS AccessConfig(UCHAR minor, ULONG offset, USHORT* command)
    {
        KEVENT done;
        IO_STATUS_BLOCK io;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, LowerDevice(), nullptr, 0, nullptr, &done, &io);
        if (irp == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        // PnP requests must start with this status: a driver that does not know the request passes
        // it on unchanged, and the sender can then tell that nobody handled it.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = minor;
        // 0 selects PCI configuration space.
        next->Parameters.ReadWriteConfig.WhichSpace = 0;
        next->Parameters.ReadWriteConfig.Buffer = command;
        next->Parameters.ReadWriteConfig.Offset = offset;
        next->Parameters.ReadWriteConfig.Length = sizeof *command;
        NTSTATUS status = IoCallDriver(LowerDevice(), irp);
        // io is read only after the wait, when completion has filled it in; otherwise the call's
        // own return value is the result. The wait is in KernelMode, which keeps this stack, with
        // the event on it, resident. The I/O manager frees the request on completion, so it must
        // not be freed or touched here.
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = io.Status;
        }
        return status;
    }

public:
    // The offset is in bytes from the start of the first window. The pointer is good only while
    // that window is mapped, between StartHardware and ReleaseHardware.
    volatile ULONG* Register(ULONGLONG offset) const
    {
        return reinterpret_cast<volatile ULONG*>(registers_ + offset);
    }
    PUCHAR Memory() const { return memory_; }

private:
    static constexpr ULONG kMaximumTransfer = 0x40000000;

    // The ISR, at the device's level: acknowledges the doorbell and leaves the rest to
    // the DPC.
    static BOOLEAN Isr(PKINTERRUPT, PVOID context)
    {
        auto* self = static_cast<CTestBoard*>(context);
        BOOLEAN mine = FALSE;
        // requests_ is tested first because only an engine board has a block writer to ask. Both
        // sources are checked on each call, since one interrupt may stand for both.
        if (self->requests_ != nullptr && self->blockWriter_->IsDone()) {
            self->requests_->OnDoneInterrupt();
            mine = TRUE;
        }
        if (READ_REGISTER_ULONG(self->Register(TB_REG_INT_STATUS)) & TB_INT_SOFTWARE) {
            // The source has to be acknowledged here, before returning: the interrupt is level
            // sensitive and would otherwise be raised again at once.
            WRITE_REGISTER_ULONG(self->Register(TB_REG_INT_STATUS), TB_INT_SOFTWARE);
            InterlockedIncrement(&self->doorbells_);
            self->doorbellDpc_->Queue(0);
            mine = TRUE;
        }
        // FALSE tells the kernel that the interrupt came from another device on the shared vector.
        return mine;
    }

    // The DPC: posts the doorbell's signal to every queue.
    static void OnDoorbell(PVOID owner, ULONG, PVOID, PVOID)
    {
        auto* self = static_cast<CTestBoard*>(owner);
        // The compare exchange of 0 with 0 is an atomic read that leaves the count as it was. The
        // signal carries the running total and not the number since the last signal: if two
        // doorbells ring before the DPC reads the count for the first time, it posts 2.
        self->PostToAll(kFwTestDoorbellSignal,
            static_cast<ULONG>(InterlockedCompareExchange(&self->doorbells_, 0, 0)), 0, 0);
    }

public:
    CRequestEngine* Requests() const { return requests_; }
    CBusBridge* Bridge() const { return bridge_; }
    // Non-null exactly when Bridge() is, so a handler that has checked the bridge may use the
    // windows without a second test.
    const BoardWindows* Windows() const override { return bridge_ != nullptr ? &windows_ : nullptr; }

private:
    bool withPort_;
    bool firmwareApplied_ = false; // under the device lock
    ULONG pciIds_ = 0;
    ULONG subsystemIds_ = 0;
    // Owned by the board: created in StartHardware and deleted in ReleaseHardware.
    CTestPort* port_ = nullptr;
    PUCHAR engineWindow_ = nullptr;
    ULONG engineWindowLength_ = 0;
    PUCHAR dataPort_ = nullptr;
    ULONG dataPortLength_ = 0;
    // Set together with requests_ and only on a board with four windows; it must outlive the
    // request engine.
    CBlockWriteEngine* blockWriter_ = nullptr;
    TestEepromPins eepromPins_;
    // A bridge board's: window 0 the bridge's registers, window 1 the board's own.
    BoardWindows windows_ {};
    // Both kinds of bridge are built with every board, but at most one is used, the one that
    // bridge_ points at.
    CPciBridge pciBridge_;
    CBridgeRegisterBlock registerBlock_;
    CBusBridge* bridge_ = nullptr;
    CRequestEngine* requests_ = nullptr;
    PKINTERRUPT interrupt_ = nullptr;
    CDpc* doorbellDpc_ = nullptr;
    // Raised in Isr and read in the DPC at a lower level, hence the interlocked access on both
    // sides.
    LONG volatile doorbells_ = 0;
    ULONG vector_ = 0;
    KIRQL level_ = 0;
    bool haveInterrupt_ = false;
    // The signal queue of each channel, -1 while unbound.
    LONG channelQueue_[2] = { -1, -1 };
    PUCHAR registers_ = nullptr;
    ULONG registersLength_ = 0;
    PUCHAR memory_ = nullptr;
    ULONG memoryLength_ = 0;
};

// One transfer of the board's engine from its memory to the host; polls its status.
NTSTATUS BoardToHost(CTestBoard* board, ULONGLONG bus, const UCHAR* pattern, ULONG length)
{
    WRITE_REGISTER_BUFFER_UCHAR(board->Memory() + TB_RAM, const_cast<PUCHAR>(pattern), length);
    // The 64-bit bus address goes out in two halves: 0x123456000 is written as low 0x23456000 and
    // high 1. Address and length must be in place before the doorbell, which starts the transfer.
    WRITE_REGISTER_ULONG(board->Register(TB_REG_DMA_ADDRESS_LOW), static_cast<ULONG>(bus));
    WRITE_REGISTER_ULONG(board->Register(TB_REG_DMA_ADDRESS_HIGH), static_cast<ULONG>(bus >> 32));
    WRITE_REGISTER_ULONG(board->Register(TB_REG_DMA_LENGTH), length);
    WRITE_REGISTER_ULONG(board->Register(TB_REG_DOORBELL), TB_DOORBELL_DMA_TO_HOST);
    ULONG status;
    while ((status = READ_REGISTER_ULONG(board->Register(TB_REG_DMA_STATUS))) & TB_DMA_BUSY)
        KeStallExecutionProcessor(5);
    // Polling has already seen the end of the transfer, so its done bit is cleared for the next
    // one. The status must equal TB_DMA_DONE exactly; any further bit set beside it makes the
    // transfer a failure.
    WRITE_REGISTER_ULONG(board->Register(TB_REG_INT_STATUS), TB_INT_DMA_DONE);
    return status == TB_DMA_DONE ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------- request table

ULONG FunctionOfIrp(PIRP irp)
{
    return FunctionOf(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode);
}

NTSTATUS Record(PVOID* owner, ULONG inLength, ULONG outLength, PIRP irp)
{
    DbgPrint("call %03x owner %u in %u out %u\n", FunctionOfIrp(irp), OwnerOf(owner), inLength, outLength);
    return STATUS_SUCCESS;
}

// The rows of later Parts: the dispatcher applied the row's rule; the call is recorded.
NTSTATUS StandIn(CBoardDevice*, PVOID* owner, PVOID, ULONG inLength, PVOID, ULONG outLength, IoctlIrp& irp)
{
    return Record(owner, inLength, outLength, irp.Irp());
}

// 0x800: a board with the 1-Wire ROM reads it; others answer the stand-in's id in the
// first 8 bytes and write nothing more.
NTSTATUS StandInBoardId(
    CBoardDevice* board, PVOID* owner, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp& irp)
{
    // The ROM is read by the framework's own handler, and no call line is recorded here in that
    // case.
    if (board->OneWireLine() != nullptr)
        return IoctlReadBoardId(board, owner, in, inLength, out, outLength, irp);
    const ULONGLONG id = kFwTestBoardId;
    RtlCopyMemory(out, &id, sizeof id);
    return Record(owner, inLength, outLength, irp.Irp());
}

// The serial requests go to the board's port when it has one, which completes them.
NTSTATUS StandInSerial(
    CBoardDevice* board, PVOID* owner, PVOID, ULONG inLength, PVOID, ULONG outLength, IoctlIrp& irp);

// Test-only functions of this family: hold and let go of the program gate.
NTSTATUS HoldGate(
    CBoardDevice* board, PVOID* owner, PVOID, ULONG inLength, PVOID, ULONG outLength, IoctlIrp& irp)
{
    // The call is recorded before the gate is entered, so the line appears even if entering fails
    // or has to wait.
    Record(owner, inLength, outLength, irp.Irp());
    // On success the gate stays held after the request has ended, so that a test can try other
    // requests against it. Each successful hold needs one LetGateGo.
    return board->ProgramGate().EnterShared() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Fills part of a DMA buffer with a counting pattern through the board's engine, which shows that
// the bus addresses from GetPhysicalRange really reach the buffer. Each pass asks for the range at
// the current offset and transfers at most that much.
NTSTATUS FillBuffer(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    FwTestFillIn request;
    if (inLength < sizeof request)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(&request, in, sizeof request);
    // Reference keeps the buffer alive during the transfers even if another request releases it
    // meanwhile. From here on every path must reach the Release at the end, so a failure leaves
    // the loop by break and not by return.
    auto* buffer = static_cast<CDmaMemory*>(board->DmaBuffers().Reference(request.index));
    if (buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    UCHAR pattern[TB_BAR1_SIZE];
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG done = 0; done < request.length && NT_SUCCESS(status);) {
        ULONGLONG bus = 0;
        ULONG contiguous = 0;
        if (!buffer->GetPhysicalRange(request.offset + done, &bus, &contiguous, false, 4)) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        ULONG chunk = request.length - done;
        chunk = chunk < contiguous ? chunk : contiguous;
        // The chunk is the smallest of three limits: what is left, what is contiguous on the bus,
        // and the pattern array. With 0x1800 bytes left and 0x1000 contiguous, one pass moves at
        // most 0x1000 and the next asks for a new address.
        chunk = chunk < TB_BAR1_SIZE ? chunk : static_cast<ULONG>(TB_BAR1_SIZE);
        for (ULONG b = 0; b < chunk; ++b)
            pattern[b] = static_cast<UCHAR>(request.seed + done + b);
        status = BoardToHost(static_cast<CTestBoard*>(board), bus, pattern, chunk);
        done += chunk;
    }
    buffer->Release();
    return status;
}

// Returns what GetPhysicalRange says about one offset of a buffer. Finding no range is an answer
// and not an error: the request succeeds with found at 0, so that a test can check the limits.
NTSTATUS PhysicalRange(
    CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp&)
{
    FwTestRangeIn request;
    FwTestRangeOut answer {};
    if (inLength < sizeof request || outLength < sizeof answer)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(&request, in, sizeof request);
    auto* buffer = static_cast<CDmaMemory*>(board->DmaBuffers().Reference(request.index));
    if (buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    ULONGLONG address = 0;
    ULONG length = 0;
    answer.found
        = buffer->GetPhysicalRange(request.offset, &address, &length, request.backward != 0, request.window);
    answer.address = address;
    answer.length = length;
    buffer->Release();
    RtlCopyMemory(out, &answer, sizeof answer);
    return STATUS_SUCCESS;
}

NTSTATUS BindChannel(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    // The input is the channel in bytes 0 to 3 and the queue in bytes 4 to 7. The bytes 01 00 00
    // 00 05 00 00 00 bind channel 1 to queue 5, and a queue of -1 unbinds the channel.
    if (inLength < 8)
        return STATUS_INVALID_PARAMETER;
    ULONG channel;
    LONG queue;
    RtlCopyMemory(&channel, in, sizeof channel);
    RtlCopyMemory(&queue, static_cast<PUCHAR>(in) + 4, sizeof queue);
    static_cast<CTestBoard*>(board)->BindChannel(channel, queue);
    return STATUS_SUCCESS;
}

NTSTATUS BlockWrite(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    CRequestEngine* requests = static_cast<CTestBoard*>(board)->Requests();
    // Boards without a block write engine have no request engine and refuse. The input must hold
    // the two header words and otherwise whole words only.
    if (requests == nullptr || inLength < 8 || inLength % 4 != 0)
        return STATUS_INVALID_PARAMETER;
    ULONG header[2];
    RtlCopyMemory(header, in, sizeof header);
    const auto* words = reinterpret_cast<const ULONG*>(static_cast<PUCHAR>(in) + sizeof header);
    // The first header word and a flag from the second go along with the data. An input of 16
    // bytes queues 8 bytes, that is two words; one of 8 bytes queues an empty block.
    return requests->QueueBlockWrite(header[0], words, inLength - 8, header[1] != 0);
}

// The flash requests: the address first in the input, the data in the data buffer;
// the board's flash is on its bridge's pin port 1.
NTSTATUS FlashRequest(CBoardDevice* board, PVOID in, ULONG inLength, PVOID data, ULONG length, bool program)
{
    ULONG address = 0;
    if (inLength < sizeof address)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(&address, in, sizeof address);
    CBusBridge* bridge = static_cast<CTestBoard*>(board)->Bridge();
    // Without a bridge the port is null and is passed on as such, together with the board.
    CBridgePinPort* port = bridge != nullptr ? bridge->GetPinPort(1) : nullptr;
    const bool done = program
        ? ProgramBoardFlash(board, port, address, static_cast<const UCHAR*>(data), length)
        : ReadBoardFlash(board, port, address, static_cast<PUCHAR>(data), length);
    return done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS ProgramFlash(
    CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID data, ULONG length, IoctlIrp&)
{
    return FlashRequest(board, in, inLength, data, length, true);
}

NTSTATUS ReadFlash(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID data, ULONG length, IoctlIrp&)
{
    return FlashRequest(board, in, inLength, data, length, false);
}

// Runs a single bridge call with arguments from the request. The result is always one ULONG, 0 for
// the operations that give none, so even those need room for it in the output. The error returns
// leave the output unwritten.
NTSTATUS BridgeOperation(
    CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp&)
{
    FwTestBridgeIn request;
    CBusBridge* bridge = static_cast<CTestBoard*>(board)->Bridge();
    if (bridge == nullptr || inLength < sizeof request || outLength < sizeof(ULONG))
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(&request, in, sizeof request);
    const ULONG* a = request.args;
    ULONG result = 0;
    switch (request.operation) {
    case kBridgeInit:
        result = bridge->Init(board->Windows());
        break;
    case kBridgeStartFpgaConfig:
        bridge->StartFpgaConfig();
        break;
    case kBridgeEndFpgaConfig:
        bridge->EndFpgaConfig(a[0]);
        break;
    case kBridgeWriteConfigByte:
        // The configuration byte goes through the board's own registers, which StartHardware put
        // in window 1.
        bridge->WriteConfigByte(static_cast<UCHAR>(a[0]), a[1], &board->Windows()->window[1]);
        break;
    case kBridgeIsFpgaDone:
        result = bridge->IsFpgaDone();
        break;
    case kBridgeSetDma1OnDemand:
        bridge->SetDma1OnDemand(a[0] != 0, a[1] != 0);
        break;
    case kBridgeSetDmaThresholds:
        bridge->SetDmaThresholds(a[0], a[1], a[2], a[3]);
        break;
    case kBridgeSetDmaDirection:
        bridge->SetDmaDirection(a[0], a[1], a[2]);
        break;
    case kBridgeResetDmaChannel:
        bridge->ResetDmaChannel(a[0]);
        break;
    case kBridgeGetInterruptStatus:
        result = bridge->GetInterruptStatus();
        break;
    case kBridgeResetInterrupts:
        bridge->ResetInterrupts();
        break;
    case kBridgeHasPinPort:
        result = bridge->GetPinPort(a[0]) != nullptr;
        break;
    case kBridgePin: {
        CBridgePinPort* port = bridge->GetPinPort(a[0]);
        if (port == nullptr)
            return STATUS_INVALID_PARAMETER;
        // The second argument picks the pin: 0 chip select, 1 clock, 2 data in, with the level in
        // the third. Any other value reads data out.
        if (a[1] == 0)
            port->SetChipSelect(a[2]);
        else if (a[1] == 1)
            port->SetClock(a[2]);
        else if (a[1] == 2)
            port->SetDataIn(a[2]);
        else
            result = port->ReadDataOut();
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(out, &result, sizeof result);
    return STATUS_SUCCESS;
}

// 0x80E: the board's firmware load on the request's input.
NTSTATUS LoadFirmware(CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    // An empty input fails unless firmware is already applied, in which case the input is not
    // looked at.
    return board->ApplyFirmwareImage(in, inLength);
}

NTSTATUS ReadFirmwareFile(CBoardDevice* board, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&)
{
    return ReadLcaFromFile(board);
}

NTSTATUS LetGateGo(
    CBoardDevice* board, PVOID* owner, PVOID, ULONG inLength, PVOID, ULONG outLength, IoctlIrp& irp)
{
    Record(owner, inLength, outLength, irp.Irp());
    // Does not check whether the gate is held, so the caller must have had a successful HoldGate
    // before.
    board->ProgramGate().LeaveShared();
    return STATUS_SUCCESS;
}

// Runs at compile time, as it initializes a constexpr table. An index outside low or high is
// therefore a build error and not a stray write when the driver runs.
constexpr IoctlTables MakeTables()
{
    IoctlTables tables {};
    for (const LengthRule& rule : kFwTestRules) {
        IoctlHandler& slot = rule.function >= kHighFirst ? tables.high[rule.function - kHighFirst]
                                                         : tables.low[rule.function - kLowFirst];
        slot = StandIn;
    }
    tables.low[kReadBoardId - kLowFirst] = StandInBoardId;
    tables.low[kWriteEeprom - kLowFirst] = IoctlWriteEeprom;
    tables.low[kReadEeprom - kLowFirst] = IoctlReadEeprom;
    tables.low[kLockUserBuffer - kLowFirst] = IoctlLockUserBuffer;
    tables.low[kReleaseDmaBuffer - kLowFirst] = IoctlReleaseDmaBuffer;
    tables.low[kAllocKernelBuffer - kLowFirst] = IoctlAllocKernelBuffer;
    tables.low[kQueryMapRegisters - kLowFirst] = IoctlQueryMapRegisters;
    tables.low[kLoadFirmware - kLowFirst] = LoadFirmware;
    tables.low[kFwTestReadFirmwareFile - kLowFirst] = ReadFirmwareFile;
    // These two functions also have an entry in lowStart, beside their ordinary handler in low.
    tables.lowStart[kLockUserBuffer - kLowFirst] = StartLockUserBuffer;
    tables.lowStart[kAllocKernelBuffer - kLowFirst] = StartAllocKernelBuffer;
    tables.low[kRegisterEvent - kLowFirst] = IoctlRegisterEvent;
    tables.low[kReleaseEvent - kLowFirst] = IoctlReleaseEvent;
    tables.low[kPopSignal - kLowFirst] = IoctlPopSignal;
    tables.low[kCheckEvent - kLowFirst] = IoctlCheckEvent;
    tables.low[kPostSignal - kLowFirst] = IoctlPostSignal;
    tables.high[kFwTestBindChannel - kHighFirst] = BindChannel;
    tables.high[kFwTestFill - kHighFirst] = FillBuffer;
    tables.high[kFwTestBlockWrite - kHighFirst] = BlockWrite;
    tables.high[kFwTestBridge - kHighFirst] = BridgeOperation;
    tables.low[kProgramFlash - kLowFirst] = ProgramFlash;
    tables.low[kReadFlash - kLowFirst] = ReadFlash;
    tables.high[kFwTestRange - kHighFirst] = PhysicalRange;
    tables.high[kUnsupported4 - kHighFirst] = IoctlUnsupported;
    tables.high[kUnsupported5 - kHighFirst] = IoctlUnsupported;
    tables.high[kNotImplemented - kHighFirst] = IoctlNotImplemented;
    tables.high[kSerialInit - kHighFirst] = StandInSerial;
    tables.high[kSerialWrite - kHighFirst] = StandInSerial;
    tables.high[kSerialRead - kHighFirst] = StandInSerial;
    tables.high[kFwTestHoldGate - kHighFirst] = HoldGate;
    tables.high[kFwTestLetGateGo - kHighFirst] = LetGateGo;
    return tables;
}

constexpr IoctlTables kTables = MakeTables();
constexpr BoardFamily kFamily { .tables = &kTables, .rules = &kFwTestRules };
// The port's module is a family whose post request names three channels and posts 4
// for a channel bound to no queue.
constexpr BoardFamily kPortFamily {
    .tables = &kTables, .rules = &kFwTestRules, .signalChannels = 3, .unboundSignalValue = 4
};

NTSTATUS StandInSerial(
    CBoardDevice* board, PVOID* owner, PVOID, ULONG inLength, PVOID, ULONG outLength, IoctlIrp& irp)
{
    // Recorded first, while the request is still ours: once it has been sent on, the port may
    // complete it and it must not be read again.
    Record(owner, inLength, outLength, irp.Irp());
    CTestPort* port = static_cast<CTestBoard*>(board)->Port();
    if (port == nullptr)
        return STATUS_UNSUCCESSFUL;
    // The port receives the same parameters as the board did. PassOn comes before the call because
    // the port completes the request, and nothing here may complete it a second time.
    IoCopyCurrentIrpStackLocationToNext(irp.Irp());
    irp.PassOn();
    return IoCallDriver(port->DeviceObject(), irp.Irp());
}

// Starts at 0 when the driver is loaded and is raised by failed constructions as well. With
// FailingCall 2 the first board is built, the second fails and the third is built again.
ULONG g_constructions;

constexpr PCWSTR kFwTestFirmwareKey
    = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\fwtest\\Parameters";

// `FailingCall`: the construction (counted from 1 since loading) that fails.
template <bool WithPort, ULONG FailingCall = 0>
NTSTATUS ConstructBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT, ULONG)
{
    // The default FailingCall of 0 does not fail a board, since the count is already 1 at the
    // first comparison. The increment must stay in the condition so that every call is counted.
    if (++g_constructions == FailingCall)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The object is built in place in the storage of the new device. Each row's sizeof(CTestBoard)
    // in the traits table has to match the class constructed here.
    new (birth.storage) CTestBoard(birth, WithPort);
    return STATUS_SUCCESS;
}

constexpr DriverTraits kTraits[] = {
    { "fwtest", u"\\Device\\fwtest", u"\\DosDevices\\fwtest", sizeof(CTestBoard), ConstructBoard<false>,
        "FWTEST: ", kFwTestFirmwareKey, kFwTestFirmwareLimit, "FWTEST.SYS: " },
    // Names longer than a name record holds: cut to 79 characters.
    { "fwtestlong", u"\\Device\\fwtest_a_device_prefix_far_longer_than_any_name_a_device_record_can_hold_",
        u"\\DosDevices\\fwtest_a_link_prefix_far_longer_than_any_name_a_device_record_can_hold_",
        sizeof(CTestBoard), ConstructBoard<false>, "FWTEST: ", kFwTestFirmwareKey, kFwTestFirmwareLimit,
        "FWTEST.SYS: " },
    // The second board's object cannot be built.
    { "fwtestbad", u"\\Device\\fwtestbad", u"\\DosDevices\\fwtestbad", sizeof(CTestBoard),
        ConstructBoard<false, 2>, "FWTEST: ", kFwTestFirmwareKey, kFwTestFirmwareLimit, "FWTEST.SYS: " },
    // Each board makes port 0, named after the board: board 1's is "...10".
    { "fwtestport", u"\\Device\\fwtestp", u"\\DosDevices\\fwtestp", sizeof(CTestBoard), ConstructBoard<true>,
        "FWTEST: ", kFwTestFirmwareKey, kFwTestFirmwareLimit, "FWTEST.SYS: " },
};

} // namespace

// Defined outside the unnamed namespace so that the framework can link to it. It points into
// kTraits, so that table needs static storage; LUMAGRAB_DRIVER_MODULE selects the row when each
// module is built.
const DriverTraits* const fw::g_driverTraits = &SelectDriverTraits(kTraits, LUMAGRAB_DRIVER_MODULE);
