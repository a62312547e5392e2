// The framework's test driver, on the simulated test board: a board class built on
// the framework's device object, one module per row of the traits table below.
// Prints "op <name>" for each operation it serves and, at START,
// "names <device> <link>".
#include <kernel/ntddk.h>
#include <simpci/TestBoardRegisters.h>

#include <framework/DriverTraits.h>
#include <framework/Pool.h>

namespace {

using namespace simpci;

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
    NTSTATUS DeviceControl(PVOID, PVOID, PIRP irp) override { return CompleteNotImplemented(irp); }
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

class CTestBoard : public CKmDevice {
public:
    CTestBoard(const KmDeviceBirth& birth, bool withPort)
        : CKmDevice(birth)
        , withPort_(withPort)
    {
    }

    NTSTATUS Remove() override
    {
        ReleaseHardware();
        return STATUS_SUCCESS;
    }

    NTSTATUS Pnp(PIRP irp) override
    {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            NTSTATUS status = ForwardIrpSynchronously(irp, LowerDevice());
            if (NT_SUCCESS(status))
                status = StartHardware(stack->Parameters.StartDevice.AllocatedResourcesTranslated);
            if (!NT_SUCCESS(status))
                ReleaseHardware();
            return CompleteIrp(irp, status, 0);
        }
        case IRP_MN_STOP_DEVICE:
            ReleaseHardware();
            break;
        case IRP_MN_REMOVE_DEVICE: {
            Remove();
            NTSTATUS status = PassIrpToLowerDevice(irp);
            Detach();
            ScalarDelete(kDeleteMemory);
            return status;
        }
        default:
            break;
        }
        return PassIrpToLowerDevice(irp);
    }

    NTSTATUS Power(PIRP irp) override
    {
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(LowerDevice(), irp);
    }

    NTSTATUS SystemControl(PIRP irp) override { return PassIrpToLowerDevice(irp); }

    NTSTATUS Create(PVOID, PIRP irp) override { return Served("Create", irp); }
    NTSTATUS Close(PVOID, PIRP irp) override { return Served("Close", irp); }
    NTSTATUS DeviceControl(PVOID, PVOID, PIRP irp) override { return Served("DeviceControl", irp); }
    NTSTATUS Read(PVOID, PIRP irp) override { return Served("Read", irp); }
    NTSTATUS Write(PVOID, PIRP irp) override { return Served("Write", irp); }
    NTSTATUS Cleanup(PIRP irp) override { return Served("Cleanup", irp); }
    NTSTATUS Flush(PIRP irp) override { return Served("Flush", irp); }
    NTSTATUS InternalDeviceControl(PIRP irp) override { return Served("InternalDeviceControl", irp); }
    NTSTATUS QueryInformation(PIRP irp) override { return Served("QueryInformation", irp); }
    NTSTATUS SetInformation(PIRP irp) override { return Served("SetInformation", irp); }
    void StartIo(PIRP irp) override { Served("StartIo", irp); }

private:
    NTSTATUS Served(const char* operation, PIRP irp)
    {
        DbgPrint("op %s\n", operation);
        return CompleteIrp(irp, STATUS_SUCCESS, 0);
    }

    NTSTATUS StartHardware(PCM_RESOURCE_LIST translated)
    {
        if (translated == nullptr || translated->Count == 0)
            return STATUS_INSUFFICIENT_RESOURCES;
        PCM_PARTIAL_RESOURCE_LIST list = &translated->List[0].PartialResourceList;
        for (ULONG i = 0; i < list->Count; ++i) {
            PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
            if (d->Type == CmResourceTypeMemory && registers_ == nullptr) {
                registersLength_ = d->u.Memory.Length;
                registers_
                    = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, registersLength_, MmNonCached));
            }
        }
        if (registers_ == nullptr
            || READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(registers_ + TB_REG_ID)) != TB_ID_VALUE)
            return STATUS_DEVICE_NOT_READY;
        NTSTATUS status = CreateLink();
        if (!NT_SUCCESS(status))
            return status;
        DbgPrint("names %wZ %wZ\n", DeviceName(), LinkName());
        if (withPort_ && port_ == nullptr) {
            KmDeviceBirth birth = CreateKmDevice(
                sizeof(CTestPort), DeviceObject()->DriverObject, DeviceName()->Buffer, LinkName()->Buffer, 0);
            if (birth.storage == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            port_ = new (birth.storage) CTestPort(birth);
            birth.device->Flags &= ~DO_DEVICE_INITIALIZING;
            DbgPrint("port %wZ\n", port_->DeviceName());
        }
        return STATUS_SUCCESS;
    }

    void ReleaseHardware()
    {
        if (port_ != nullptr)
            port_->ScalarDelete(kDeleteMemory);
        port_ = nullptr;
        if (registers_ != nullptr)
            MmUnmapIoSpace(registers_, registersLength_);
        registers_ = nullptr;
        DeleteLink();
    }

    bool withPort_;
    CTestPort* port_ = nullptr;
    PUCHAR registers_ = nullptr;
    ULONG registersLength_ = 0;
};

ULONG g_constructions;

// `FailingCall`: the construction (counted from 1 since loading) that fails.
template <bool WithPort, ULONG FailingCall = 0>
NTSTATUS ConstructBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT, ULONG)
{
    if (++g_constructions == FailingCall)
        return STATUS_INSUFFICIENT_RESOURCES;
    new (birth.storage) CTestBoard(birth, WithPort);
    return STATUS_SUCCESS;
}

constexpr DriverTraits kTraits[] = {
    { "fwtest", u"\\Device\\fwtest", u"\\DosDevices\\fwtest", sizeof(CTestBoard), ConstructBoard<false>,
        "FWTEST: " },
    // Names longer than a name record holds: cut to 79 characters.
    { "fwtestlong", u"\\Device\\fwtest_a_device_prefix_far_longer_than_any_name_a_device_record_can_hold_",
        u"\\DosDevices\\fwtest_a_link_prefix_far_longer_than_any_name_a_device_record_can_hold_",
        sizeof(CTestBoard), ConstructBoard<false>, "FWTEST: " },
    // The second board's object cannot be built.
    { "fwtestbad", u"\\Device\\fwtestbad", u"\\DosDevices\\fwtestbad", sizeof(CTestBoard),
        ConstructBoard<false, 2>, "FWTEST: " },
    // Each board makes port 0, named after the board: board 1's is "...10".
    { "fwtestport", u"\\Device\\fwtestp", u"\\DosDevices\\fwtestp", sizeof(CTestBoard), ConstructBoard<true>,
        "FWTEST: " },
};

} // namespace

const DriverTraits* const g_driverTraits = &SelectDriverTraits(kTraits, LUMAGRAB_DRIVER_MODULE);
