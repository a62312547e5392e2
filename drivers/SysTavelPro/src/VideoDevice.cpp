/*
 * Brings up the video function of a Bt878 capture board, identifies the board behind it, and
 * serves its interrupts and its register and I2C requests. A start maps the register window,
 * detects the board type, sets the PLL, connects the interrupt and then attaches to the topology;
 * stop and destruction undo this through ReleaseHardware. The interrupt handler acknowledges the
 * chip and passes work to the I2C queue, the grabber or, for line events, through a queued read
 * and a DPC to the line sink. The interrupt mask, grabber, sink and cached reads are shared with
 * that handler, so their setters go through UnderInterruptLock.
 */
#include "systavelpro/VideoDevice.h"

#include "systavelpro/Grabber.h"
#include "systavelpro/LineEvents.h"
#include "systavelpro/Topology.h"

#include <chips/Bt878Registers.h>
#include <framework/DmaBuffer.h>
#include <framework/Support.h>
#include <tavelpro/TavelModels.h>
#include <tavelpro/TavelRequests.h>

namespace tp {

using namespace bt878;
using namespace tavel;

namespace {

constexpr ULONG kPciCommand = 0x04;
constexpr USHORT kBusMaster = 0x0004;
constexpr ULONG kDmaMaximumLength = 0x40000000;
// With 20 ms of sleep per attempt, the wait in ProgramPll lasts at most about 10 seconds.
constexpr ULONG kPllAttempts = 501;
constexpr ULONG kI2cReadCountLimit = 255;
// The sources the grabber serves.
constexpr ULONG kGrabberSources = BT878_INT_FBUS | BT878_INT_FDSR | BT878_INT_FTRGT | BT878_INT_SCERR
    | BT878_INT_RISCI | BT878_INT_GPINT | BT878_INT_VSYNC;

BOOLEAN Isr(PKINTERRUPT interrupt, PVOID context)
{
    // The context has to be the CTavelDeviceBase pointer that StartHardware passes to
    // IoConnectInterrupt. A pointer to the derived class sent through PVOID would skip the address
    // adjustment a base class may need.
    return static_cast<CTavelDeviceBase*>(context)->InterruptService(interrupt);
}

// A register write under the interrupt lock: register = (value & mask) | (register & ~mask).
class CMaskedWrite final : public fw::CSyncCall {
public:
    CMaskedWrite(volatile ULONG* reg, ULONG mask, ULONG value)
        : reg_(reg)
        , mask_(mask)
        , value_(value)
    {
    }
    BOOLEAN Run() override
    {
        // The read and the write form one step under the lock, so a change the interrupt handler
        // makes to the same register cannot be lost between them. With value 0x12, mask 0x0F and a
        // register holding 0xA5, the result is 0xA2. The register is read even when the mask is
        // all ones.
        WRITE_REGISTER_ULONG(reg_, (value_ & mask_) | (READ_REGISTER_ULONG(reg_) & ~mask_));
        return TRUE;
    }

private:
    volatile ULONG* reg_;
    ULONG mask_;
    ULONG value_;
};

// A change of the interrupt mask under the interrupt lock.
template <class Work> class CMaskChange final : public fw::CSyncCall {
public:
    explicit CMaskChange(Work& work)
        : work_(work)
    {
    }
    BOOLEAN Run() override
    {
        work_();
        return TRUE;
    }

private:
    Work& work_;
};

// Runs `work` under the interrupt lock, or at once while no interrupt is connected
// (nothing else then touches what it changes).
template <class Work> void UnderInterruptLock(PKINTERRUPT interrupt, Work work)
{
    // Callers capture locals by reference and use them right afterwards, so the work has to be
    // finished on return. Code that already holds the interrupt lock, such as InterruptService,
    // must not come through here, since it would wait for itself; it calls the Locked methods
    // directly.
    CMaskChange<Work> call(work);
    if (!fw::RunSynchronized(interrupt, call))
        work();
}

constexpr ULONG kCachedReadBits = 0x0F000000; // all set: a cached I2C read
constexpr ULONG kCachedKeyMask = 0xFFFF;
constexpr ULONG kDeviceKeys = 0x100; // below: a device address; above: register << 8 | device

// Registers a request may not write: the chip's reset, its interrupt state and I2C
// master (the driver's own), and where the DMA engine starts.
constexpr ULONG kRefusedRegisters[]
    = { BT878_REG_SRESET, BT878_REG_INT_STAT, BT878_REG_INT_MASK, BT878_REG_I2C, BT878_REG_RISC_STRT_ADD };
constexpr ULONG kRefusedDmaControl = BT878_DMA_CTL_FIFO_ENABLE | BT878_DMA_CTL_RISC_ENABLE;

} // namespace

C878VideoDevice::C878VideoDevice(const TavelBirth& birth)
    : CPnpDevice(birth)
{
    // A slot counts as empty while its key is kFreeCachedRead; both the lookup and the refresh
    // rely on that marker.
    for (CachedRead& entry : cached_)
        entry = { kFreeCachedRead, 0 };
}

C878VideoDevice::~C878VideoDevice()
{
    // The release steps test for what they free, so this also serves a device that failed to start
    // or never did.
    ReleaseHardware();
}

ULONG C878VideoDevice::ReadRegister(ULONG offset) const
{
    return READ_REGISTER_ULONG(window_.Register(offset));
}

void C878VideoDevice::WriteRegister(ULONG offset, ULONG value)
{
    WRITE_REGISTER_ULONG(window_.Register(offset), value);
}

NTSTATUS C878VideoDevice::StartWithResources(const fw::PciResources& resources)
{
    // A repeated start first tears down the running one; otherwise the old mapping, interrupt and
    // DPC would be overwritten and lost.
    if (started_)
        StopDevice();
    // Starting from zero makes a configuration read that leaves the variable untouched count as a
    // missing bus master bit, which refuses the start.
    USHORT command = 0;
    ReadPciConfig(Lower(), kPciCommand, &command, sizeof command);
    if ((command & kBusMaster) == 0) {
        DbgPrint("TAVELPRO: PCI Configuration error: device cannot act as a bus master!\n");
        return STATUS_UNSUCCESSFUL;
    }
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    // This only tells the power manager the new state; it does not switch the device itself.
    PoSetPowerState(DeviceObject(), DevicePowerState, d0);
    (void)resources;
    NTSTATUS status = StartHardware();
    if (!NT_SUCCESS(status)) {
        // StartHardware returns from the middle on failure and undoes nothing, so whatever it had
        // mapped or connected is released here.
        ReleaseHardware();
        return status;
    }
    // A type no board model serves starts no board: the chip is refused.
    if (FindModel(type_) == nullptr) {
        DbgPrint("TAVELPRO: no board model serves type %u; the decoder is not started\n",
            static_cast<unsigned>(type_));
        ReleaseHardware();
        return STATUS_UNSUCCESSFUL;
    }
    // Set before the attach, because StopDevice returns at once while this is false and a failed
    // attach would then leave the hardware running.
    started_ = true;
    chip_ = TopologyAttach(this, type_, BusNumber(), DeviceNumber());
    if (chip_ == nullptr) {
        StopDevice();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS C878VideoDevice::StopDevice()
{
    if (!started_)
        return STATUS_SUCCESS;
    started_ = false;
    // The topology lets go of the device while the registers are still mapped and the interrupt is
    // still connected; the hardware follows afterwards.
    TopologyDetach(this, BusNumber(), DeviceNumber());
    chip_ = nullptr;
    ReleaseHardware();
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    PoSetPowerState(DeviceObject(), DevicePowerState, d3);
    return STATUS_SUCCESS;
}

// Quiets the chip and gives back the interrupt, DPC and DMA adapter, but leaves the register
// window mapped for ReleaseHardware to unmap. Pointers are cleared as they are released, so a
// second call finds nothing to free.
NTSTATUS C878VideoDevice::Shutdown()
{
    if (window_.mapped) {
        // Sources are masked before their status is cleared; the other way round, a new event
        // could raise the line again between the two writes.
        WriteRegister(BT878_REG_INT_MASK, 0);
        WriteRegister(BT878_REG_INT_STAT, 0xFFFFFFFF);
    }
    mask_ = 0;
    if (interrupt_ != nullptr) {
        Detach(); // fails a synchronous waiter before its interrupt goes
        IoDisconnectInterrupt(interrupt_);
        interrupt_ = nullptr;
    }
    if (dpc_ != nullptr) {
        // The DPC goes after the interrupt is disconnected, because a finished line event read
        // queues it through OnCommandDone.
        dpc_->ScalarDelete(fw::CPoolObject::kDeleteMemory);
        dpc_ = nullptr;
    }
    if (adapter_ != nullptr) {
        adapter_->DmaOperations->PutDmaAdapter(adapter_);
        adapter_ = nullptr;
    }
    return STATUS_SUCCESS;
}

void C878VideoDevice::ReleaseHardware()
{
    Shutdown();
    // Unmapped here, so a start after a stop maps the window afresh.
    if (window_.mapped)
        fw::UnmapBar(&window_);
    type_ = 0;
    // Forgetting this makes the next start pulse the GPINT arming pin again.
    gpintArmed_ = false;
    for (CachedRead& entry : cached_)
        entry = { kFreeCachedRead, 0 };
}

// Runs in a fixed order: window, reset, detection, second reset, PLL, interrupt, DMA adapter. The
// caller must call ReleaseHardware when it fails.
NTSTATUS C878VideoDevice::StartHardware()
{
    const fw::PciResources& resources = Resources();
    if (resources.vendorId == 0 || resources.rangeCount == 0)
        return STATUS_UNSUCCESSFUL;
    PHYSICAL_ADDRESS base;
    base.QuadPart = static_cast<LONGLONG>(resources.memory[0].start);
    window_.virtualAddress
        = static_cast<volatile UCHAR*>(MmMapIoSpace(base, resources.memory[0].length, MmNonCached));
    if (window_.virtualAddress == nullptr)
        return STATUS_UNSUCCESSFUL;
    window_.mapped = true;
    window_.physicalAddress = resources.memory[0].start;
    window_.length = resources.memory[0].length;
    // The size is checked before the first register access, so the later accesses at fixed offsets
    // stay inside the mapping.
    if (!window_.Holds(0, BT878_WINDOW_SIZE)) {
        DbgPrint(
            "TAVELPRO: register window of %u bytes is too small\n", static_cast<unsigned>(window_.length));
        return STATUS_UNSUCCESSFUL;
    }
    if (!resources.interruptFound)
        return STATUS_UNSUCCESSFUL;

    WriteRegister(BT878_REG_SRESET, 0xFFFFFFFF);
    fw::SleepMs(100);
    type_ = DetectType();
    if (type_ == 0) {
        DbgPrint("TAVELPRO: no Tavel board answers on this decoder\n");
        return STATUS_UNSUCCESSFUL;
    }
    // Detection has written to the I2C and perhaps the GPIO registers, so the chip is reset once
    // more before it is configured.
    WriteRegister(BT878_REG_SRESET, 0xFFFFFFFF);
    fw::SleepMs(100);
    ProgramPll();
    // No interrupt is connected yet, so this runs without the lock. It leaves mask_ at zero, and
    // InterruptService therefore claims nothing between the connection below and the enabling of
    // I2CDONE, even when another device on the shared line interrupts.
    DisableChipInterrupts(0xFFFFFFFF);

    if (!NT_SUCCESS(IoConnectInterrupt(&interrupt_, Isr, static_cast<CTavelDeviceBase*>(this), nullptr,
            resources.interruptVector, resources.interruptLevel, resources.interruptLevel, LevelSensitive,
            TRUE, static_cast<KAFFINITY>(resources.interruptAffinity), FALSE))) {
        interrupt_ = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    Attach(interrupt_);
    // The DPC exists before the first source is enabled.
    dpc_ = new fw::CDpc(static_cast<PVOID>(this), OnDeferredInterrupt);
    EnableChipInterrupts(BT878_INT_I2CDONE);
    adapter_ = fw::GetDmaAdapter(Physical(), false, kDmaMaximumLength, &mapRegisters_);
    return adapter_ != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Trusts the PCI subsystem IDs first. The Tavel vendor ID with an unknown subsystem ID gives 0
// without probing; other vendors' IDs lead to I2C probes, judged by whether a device acknowledges.
// The probes sleep and poll the status register because no interrupt is connected at this stage.
ULONG C878VideoDevice::DetectType()
{
    const fw::PciResources& resources = Resources();
    const ULONG byIds = TypeFromSubsystem(resources.subsystemVendorId, resources.subsystemId);
    if (byIds != 0 || resources.subsystemVendorId == TAVEL_SUBSYSTEM_VENDOR)
        return byIds;
    WriteRegister(BT878_REG_I2C, TAVEL_DETECT_READ_27);
    fw::SleepMs(20);
    // No acknowledge here leaves the GPIO loopback as the last test: a board that passes is
    // TAVEL_TYPE_TAVEL, and one that fails gives 0, which stops the start.
    if ((ReadRegister(BT878_REG_INT_STAT) & BT878_INT_RACK) == 0)
        return GpioProbe() ? TAVEL_TYPE_TAVEL : 0;
    WriteRegister(BT878_REG_I2C, TAVEL_DETECT_READ_26);
    fw::SleepMs(20);
    if ((ReadRegister(BT878_REG_INT_STAT) & BT878_INT_RACK) == 0)
        return TAVEL_TYPE_TP2;
    WriteRegister(BT878_REG_I2C, TAVEL_DETECT_READ_26_W3B);
    fw::SleepMs(20);
    ReadRegister(BT878_REG_INT_STAT);
    const ULONG answer = ReadRegister(BT878_REG_I2C);
    WriteRegister(BT878_REG_I2C, TAVEL_DETECT_READ_26_AGAIN);
    fw::SleepMs(20);
    ReadRegister(BT878_REG_INT_STAT);
    // Bits 8 to 11 of the word read back decide: 0xA300 leaves 0x300 and gives
    // TAVEL_TYPE_TP3I_OTHER, while 0xA000 leaves zero and gives TAVEL_TYPE_TP3I.
    return (answer & 0xF00) != 0 ? TAVEL_TYPE_TP3I_OTHER : TAVEL_TYPE_TP3I;
}

// Drives the loopback outputs low, then high, and checks that the input follows. Both levels are
// needed, since an input stuck at one level would pass half the test. The output enables and data
// are put back before the result is returned.
bool C878VideoDevice::GpioProbe()
{
    const ULONG outEn = ReadRegister(BT878_REG_GPIO_OUT_EN);
    const ULONG data = ReadRegister(BT878_REG_GPIO_DATA);
    WriteRegister(BT878_REG_GPIO_OUT_EN, (outEn | TAVEL_LOOPBACK_OUT) & ~TAVEL_LOOPBACK_IN);
    WriteRegister(BT878_REG_GPIO_DATA, data & ~TAVEL_LOOPBACK_OUT);
    fw::SleepMs(1);
    const ULONG first = ReadRegister(BT878_REG_GPIO_DATA);
    fw::SleepMs(1);
    WriteRegister(BT878_REG_GPIO_DATA, ReadRegister(BT878_REG_GPIO_DATA) | TAVEL_LOOPBACK_OUT);
    fw::SleepMs(1);
    const ULONG second = ReadRegister(BT878_REG_GPIO_DATA);
    WriteRegister(BT878_REG_GPIO_OUT_EN, outEn);
    WriteRegister(BT878_REG_GPIO_DATA, data);
    return (first & TAVEL_LOOPBACK_IN) == 0 && (second & TAVEL_LOOPBACK_IN) != 0;
}

void C878VideoDevice::ProgramPll()
{
    // The clock selection is cleared before the PLL is reprogrammed, and the PLL is selected again
    // after the wait, so the decoder does not run from it while it settles.
    WriteRegister(BT878_REG_TGCTRL, ReadRegister(BT878_REG_TGCTRL) & ~BT878_TGCTRL_TGCKI_MASK);
    WriteRegister(BT878_REG_PLL_F_HI, BT878_PLL_F_HI_VALUE);
    WriteRegister(BT878_REG_PLL_F_LO, BT878_PLL_F_LO_VALUE);
    WriteRegister(BT878_REG_PLL_XCI, BT878_PLL_XCI_VALUE);
    for (ULONG attempt = 0; attempt < kPllAttempts && (ReadRegister(BT878_REG_DSTATUS) & BT878_DSTATUS_PLOCK);
         ++attempt) {
        // The bit is cleared and looked at again after 20 ms; the loop ends at the first check
        // that finds it still clear, or when the attempts run out.
        WriteRegister(BT878_REG_DSTATUS, ReadRegister(BT878_REG_DSTATUS) & ~BT878_DSTATUS_PLOCK);
        fw::SleepMs(20);
    }
    WriteRegister(BT878_REG_TGCTRL, ReadRegister(BT878_REG_TGCTRL) | BT878_TGCTRL_TGCKI_PLL);
}

// The caller holds the interrupt lock, or no interrupt is connected. mask_ mirrors the chip's mask
// register, and a request whose bits are all set already writes nothing.
void C878VideoDevice::EnableChipInterruptsLocked(ULONG bits)
{
    if ((mask_ & bits) == bits)
        return;
    if ((bits & BT878_INT_GPINT) && !gpintArmed_ && type_ != TAVEL_TYPE_VASKEL) {
        const ULONG data = ReadRegister(BT878_REG_GPIO_DATA);
        // A low-to-high pulse arms the pin once per start, before GPINT is first unmasked;
        // TAVEL_TYPE_VASKEL goes without it.
        WriteRegister(BT878_REG_GPIO_DATA, data & ~TAVEL_GPIO_GPINT_ARM);
        WriteRegister(BT878_REG_GPIO_DATA, data | TAVEL_GPIO_GPINT_ARM);
    }
    if (bits & BT878_INT_GPINT)
        gpintArmed_ = true;
    mask_ |= bits;
    WriteRegister(BT878_REG_INT_MASK, mask_);
}

void C878VideoDevice::DisableChipInterruptsLocked(ULONG bits)
{
    // All ones gets past this shortcut, so StartHardware can force the chip's mask and status into
    // a known state while mask_ is already zero.
    if ((mask_ & bits) == 0 && bits != 0xFFFFFFFF)
        return;
    mask_ &= ~bits;
    WriteRegister(BT878_REG_INT_MASK, mask_);
    // Writing a one clears a status bit, so this drops what is pending on disabled sources and
    // leaves the enabled ones alone. With mask_ at 0x0A00 and bits 0x0200, mask_ becomes 0x0800
    // and 0xFFFFF7FF is written.
    WriteRegister(BT878_REG_INT_STAT, ~mask_);
}

void C878VideoDevice::EnableChipInterrupts(ULONG bits)
{
    if (!window_.mapped)
        return;
    UnderInterruptLock(interrupt_, [&] { EnableChipInterruptsLocked(bits); });
}

void C878VideoDevice::DisableChipInterrupts(ULONG bits)
{
    if (!window_.mapped)
        return;
    UnderInterruptLock(interrupt_, [&] { DisableChipInterruptsLocked(bits); });
}

void C878VideoDevice::SetVsyncInterrupt(bool on)
{
    if (on)
        EnableChipInterrupts(BT878_INT_VSYNC);
    else
        DisableChipInterrupts(BT878_INT_VSYNC);
}

void C878VideoDevice::SetGrabber(CGrabber* grabber)
{
    // Since the handler runs under the same lock, it is no longer inside the old grabber once this
    // returns.
    UnderInterruptLock(interrupt_, [&] { grabber_ = grabber; });
}

void C878VideoDevice::SetLineSink(ILineEventSink* sink, CCardDeviceBase* board)
{
    // Sink and board change together, so the DPC, which copies both under the lock, cannot pair
    // one sink with another's board.
    UnderInterruptLock(interrupt_, [&] {
        lineSink_ = sink;
        lineBoard_ = sink != nullptr ? board : nullptr;
    });
}

// Serves two kinds of address. With all of kCachedReadBits set, the low 16 bits are the key of a
// cached I2C read: 0x0F003442 has key 0x3442. Otherwise the address is a register offset. A
// misaligned or out-of-range offset, a key asked for the first time and a full table all give 0
// with success.
NTSTATUS C878VideoDevice::ReadRegisterCached(ULONG address, ULONG* out)
{
    *out = 0;
    if ((address & kCachedReadBits) != kCachedReadBits) {
        if ((address & 3) == 0 && window_.mapped && window_.Holds(address, 4))
            *out = ReadRegister(address);
        return STATUS_SUCCESS;
    }
    const auto key = static_cast<USHORT>(address & kCachedKeyMask);
    bool taken = false;
    UnderInterruptLock(interrupt_, [&] {
        CachedRead* free = nullptr;
        for (CachedRead& entry : cached_) {
            if (entry.key == key) {
                *out = entry.value;
                // Leaves only the lambda; taken stays false, so the VSYNC interrupt is not
                // touched.
                return;
            }
            if (entry.key == kFreeCachedRead && free == nullptr)
                free = &entry;
        }
        if (free != nullptr) {
            *free = { key, 0 };
            // Only noted here, because SetVsyncInterrupt takes the interrupt lock itself and has
            // to wait until this one is released.
            taken = true;
        }
    });
    // Its first value comes with the next field.
    if (taken)
        SetVsyncInterrupt(true);
    return STATUS_SUCCESS;
}

// Queues the reads without waiting; their bytes land directly in the cache entries later, so the
// entries must stay where they are. Key 0x0042 reads one byte from device 0x42, while key 0x3442
// first writes register number 0x34 to that device and then reads two bytes.
void C878VideoDevice::RefreshCachedReads()
{
    for (CachedRead& entry : cached_) {
        if (entry.key == kFreeCachedRead)
            continue;
        auto* value = reinterpret_cast<PUCHAR>(&entry.value);
        const auto device = static_cast<UCHAR>(entry.key);
        if (entry.key < kDeviceKeys) {
            PostRead(device, 1, value, kKindNone, nullptr);
            continue;
        }
        // The read is queued only if the register selection was; alone, it would fetch whatever
        // register the device had selected before.
        if (Post(device, static_cast<UCHAR>(entry.key >> 8), 0, 1, nullptr, kKindNone, nullptr))
            PostRead(device, 2, value, kKindNone, nullptr);
    }
}

void C878VideoDevice::OnCommandDone(Command& record)
{
    // The word travels by value as the DPC argument, so a later read may reuse lineWord_. The null
    // test covers the time before the DPC is created and after Shutdown.
    if (record.kind == kKindLineEvents && dpc_ != nullptr)
        dpc_->Queue(lineWord_);
}

// Finishes a line event outside the interrupt handler. GPINT, which the handler turned off, is
// enabled last and also when there is no sink, since it would otherwise stay off.
void C878VideoDevice::OnDeferredInterrupt(PVOID owner, ULONG value, PVOID, PVOID)
{
    auto* self = static_cast<C878VideoDevice*>(owner);
    ILineEventSink* sink = nullptr;
    CCardDeviceBase* board = nullptr;
    UnderInterruptLock(self->interrupt_, [&] {
        sink = self->lineSink_;
        board = self->lineBoard_;
    });
    // Called after the lock is released, so the sink does not run at the interrupt's level.
    if (sink != nullptr)
        sink->OnLineEvent(value, board);
    self->EnableChipInterrupts(BT878_INT_GPINT);
}

// Runs with the interrupt lock held. The line is shared, so it returns FALSE when no enabled
// source of this chip is pending, and other drivers get their turn.
BOOLEAN C878VideoDevice::InterruptService(PKINTERRUPT)
{
    if (!window_.mapped)
        return FALSE;
    const ULONG status = ReadRegister(BT878_REG_INT_STAT);
    // A chip gone from the bus reads all ones: not ours.
    if (status == 0xFFFFFFFF)
        return FALSE;
    const ULONG pending = status & mask_;
    if (pending == 0)
        return FALSE;
    // Acknowledged before the sources are served, so an event arriving meanwhile raises a new
    // interrupt instead of being wiped. The whole status is written back: with status 0x0300 and
    // mask_ 0x0100, only 0x0100 is served but both bits are cleared.
    WriteRegister(BT878_REG_INT_STAT, status);
    if (pending & BT878_INT_I2CDONE)
        OnInterrupt((status & BT878_INT_RACK) != 0);
    if ((pending & kGrabberSources) != 0 && grabber_ != nullptr)
        grabber_->OnChipInterrupt(pending, status);
    // The event pin is active low, so a GPINT with the pin high starts no read.
    if ((pending & BT878_INT_GPINT) && type_ == TAVEL_TYPE_VASKEL
        && (ReadRegister(BT878_REG_GPIO_DATA) & TAVEL_MCU_EVENT_PIN) == 0) {
        // The microcontroller has line events: read them (which takes them) and keep
        // its interrupt off until the DPC has handed them on.
        lineWord_ = 0;
        if (Post(TAVEL_I2C_MICROCONTROLLER, TAVEL_MCU_REG_EVENTS, 0, 1, nullptr, kKindNone, nullptr))
            PostRead(
                TAVEL_I2C_MICROCONTROLLER, 2, reinterpret_cast<PUCHAR>(&lineWord_), kKindLineEvents, nullptr);
        DisableChipInterruptsLocked(BT878_INT_GPINT);
        WriteRegister(BT878_REG_INT_STAT, BT878_INT_GPINT);
    }
    // Comes after the posts above, so the queue already holds them when it is kicked.
    Kick();
    return TRUE;
}

void C878VideoDevice::SetRate(ULONG hertz)
{
    // Only two speeds exist: 100000 leaves the rate bit clear, 400000 sets it. The setting is
    // stored and applied by StartTransfer, and it stays until the next call.
    rateControl_ = BT878_I2C_MODE | BT878_I2C_SCL | BT878_I2C_SDA | (hertz > 300000 ? BT878_I2C_RATE : 0u);
}

void C878VideoDevice::SetNoStop(bool on)
{
    noStop_ = on;
}

void C878VideoDevice::StartTransfer(const Command& record)
{
    ULONG control = rateControl_ | (noStop_ ? BT878_I2C_NOSTOP : 0u);
    if (type_ == TAVEL_TYPE_VASKEL)
        control |= BT878_I2C_SYNC;
    WriteRegister(BT878_REG_I2C, GroupWord(record, control));
}

UCHAR C878VideoDevice::ReadByte()
{
    return static_cast<UCHAR>(ReadRegister(BT878_REG_I2C) >> BT878_I2C_DB2_SHIFT);
}

NTSTATUS C878VideoDevice::DeviceControl(PIRP irp)
{
    // Nobody opens the video device: its requests come from the board, whole.
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// DeviceControl completes its IRPs at once, so none waits to be started.
void C878VideoDevice::StartIo(PIRP) { }

NTSTATUS C878VideoDevice::Request(
    ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information)
{
    *information = 0;
    switch (code) {
    case TP_READ_REGISTER: {
        // A ULONG of its own is needed because ULONG_PTR is wider on 64-bit systems.
        ULONG reported = 0;
        const NTSTATUS status = ReadRegisters(in, inLength, out, outLength, &reported);
        *information = reported;
        return status;
    }
    case TP_BUILD_PROGRAM:
    case TP_RELEASE_SURFACE:
        DbgPrint("TAVELPRO: request 0x%X: DMA programs are not built yet\n", static_cast<unsigned>(code));
        return STATUS_NOT_IMPLEMENTED;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// Addresses below TP_I2C_ADDRESS_LIMIT are register offsets and return 4 bytes; higher ones are
// I2C words for I2cRead. The address is taken before the output is written, so both may share a
// buffer.
NTSTATUS C878VideoDevice::ReadRegisters(
    const void* in, ULONG inLength, void* out, ULONG outLength, ULONG* outReported)
{
    *outReported = 0;
    if (in == nullptr || inLength < sizeof(ReadRegisterIn) || out == nullptr || outLength < 4)
        return STATUS_INVALID_PARAMETER;
    const ULONG address = WordAt(in, 4);
    if (address < TP_I2C_ADDRESS_LIMIT) {
        if ((address & 3) != 0 || !window_.Holds(address, 4))
            return STATUS_INVALID_PARAMETER;
        const ULONG value = ReadRegister(address);
        memcpy(out, &value, sizeof value);
        *outReported = 4;
        return STATUS_SUCCESS;
    }
    UCHAR bytes[kI2cReadCountLimit] {};
    ULONG length = outLength < kI2cReadCountLimit ? outLength : kI2cReadCountLimit;
    const NTSTATUS status = I2cRead(address, bytes, &length);
    if (NT_SUCCESS(status)) {
        memcpy(out, bytes, length);
        *outReported = length;
    }
    return status;
}

// The word holds the device in bits 0 to 7, the register in bits 8 to 15 and a third byte above
// them: 0x00013442 means device 0x42, register 0x34, third byte 1. On entry length is the room in
// out, on return the bytes delivered, or 0 on failure.
NTSTATUS C878VideoDevice::I2cRead(ULONG word, PUCHAR out, ULONG* length)
{
    const auto device = static_cast<UCHAR>(word);
    const auto reg = static_cast<UCHAR>(word >> 8);
    const auto third = static_cast<UCHAR>(word >> 16);
    const ULONG count = third != 0 ? 2 : 1;
    if (*length < count) {
        *length = 0;
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR ok = 0;
    if (device == TAVEL_I2C_REGISTER_DEVICE) {
        SetRate(100000);
        // WriteSync waits for its transfer, so the flag covers the register selection and is off
        // again before the read. The bus is thus held between the two.
        SetNoStop(true);
        ok = WriteSync(device, reg, 0, 1, nullptr, 0);
        SetNoStop(false);
        ok = ok && ReadSync(device, count, out);
        *length = count;
    } else if (device == TAVEL_I2C_MICROCONTROLLER) {
        // The third byte is a length the caller's buffer must hold, though two bytes are read
        // whatever it says.
        if (*length < 2 || *length < third) {
            *length = 0;
            return STATUS_INVALID_PARAMETER;
        }
        SetRate(100000);
        UCHAR pair[2] {};
        ok = WriteSync(device, reg, 0, 1, nullptr, 0) && ReadSync(device, 2, pair);
        // The bytes are swapped: 0x12 then 0x34 from the device become 0x34, 0x12 in the buffer,
        // which a little-endian reader sees as 0x1234.
        out[0] = pair[1];
        out[1] = pair[0];
        *length = 2;
    } else {
        // Other devices are read without selecting a register, so bits 8 to 15 of the word have no
        // effect.
        ok = ReadSync(device, count, out);
        *length = count;
    }
    if (!ok) {
        *length = 0;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Checks all entries first and then writes them in order, so a refused entry leaves the hardware
// untouched. Bytes after the last whole entry are ignored.
NTSTATUS C878VideoDevice::WriteRegisters(const void* entries, ULONG length)
{
    const ULONG count = length / sizeof(RegisterEntry);
    if (count == 0)
        return STATUS_UNSUCCESSFUL;
    // Every entry is checked before any is written.
    for (ULONG i = 0; i < count; ++i) {
        const auto entry = lumaproto::ReadLayout<RegisterEntry>(
            static_cast<const UCHAR*>(entries) + i * sizeof(RegisterEntry));
        if (entry.address >= TP_I2C_ADDRESS_LIMIT)
            continue;
        if ((entry.address & 3) != 0 || !window_.Holds(entry.address, 4))
            return STATUS_INVALID_PARAMETER;
        for (ULONG refused : kRefusedRegisters)
            if (entry.address == refused)
                return STATUS_ACCESS_DENIED;
        // The mask is tested, not the value, so an entry that would merely clear these bits is
        // refused too; the register's other bits remain writable.
        if (entry.address == BT878_REG_GPIO_DMA_CTL && (entry.mask & kRefusedDmaControl) != 0)
            return STATUS_ACCESS_DENIED;
    }
    for (ULONG i = 0; i < count; ++i) {
        const auto entry = lumaproto::ReadLayout<RegisterEntry>(
            static_cast<const UCHAR*>(entries) + i * sizeof(RegisterEntry));
        if (entry.address < TP_I2C_ADDRESS_LIMIT) {
            CMaskedWrite call(window_.Register(entry.address), entry.mask, entry.value);
            if (!fw::RunSynchronized(interrupt_, call))
                call.Run();
            continue;
        }
        const auto device = static_cast<UCHAR>(entry.address);
        const ULONG bytes = (entry.address >> 16 & 0xFF) != 0 ? 2 : 1;
        if (device == TAVEL_I2C_REGISTER_DEVICE) {
            // The register number goes first, then the value, low byte first. Register 0x05 with
            // value 0x1234 and a nonzero third byte sends 0x05, 0x34, 0x12; with a zero third
            // byte, 0x12 is left off.
            UCHAR data[3] = { static_cast<UCHAR>(entry.address >> 8), static_cast<UCHAR>(entry.value),
                static_cast<UCHAR>(entry.value >> 8) };
            WriteSync(device, 0, 0, bytes + 1, data, 0);
        } else if (device == TAVEL_I2C_MICROCONTROLLER) {
            ULONG n = entry.address >> 16 & 0xFF;
            if (n > 3)
                n = 3;
            // Here the value goes high byte first, starting at bit 16: 0x00123456 with a count of
            // 2 sends 0x12, 0x34. Counts above 3 are cut to 3, and zero sends nothing.
            UCHAR data[3] = { static_cast<UCHAR>(entry.value >> 16), static_cast<UCHAR>(entry.value >> 8),
                static_cast<UCHAR>(entry.value) };
            SetRate(100000);
            if (n != 0)
                WriteSync(device, 0, 0, n, data, 0);
        } else {
            // For other devices the data sits in the top half of the value: 0xAB120000 supplies
            // 0xAB and 0x12, and a zero third byte sets the count to 1.
            WriteSync(device, static_cast<UCHAR>(entry.value >> 24), static_cast<UCHAR>(entry.value >> 16),
                bytes, nullptr, static_cast<USHORT>(entry.mask >> 16));
        }
    }
    return STATUS_SUCCESS;
}

} // namespace tp
