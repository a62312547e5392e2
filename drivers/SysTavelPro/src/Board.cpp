/*
 * Runs one capture board from the arrival of its first decoder to its deletion, with a base class
 * that answers the plain device requests and supplies defaults. Decoders are attached one by one;
 * the last one to arrive triggers the strap check and then the start, which reads ids, opens the
 * EEPROM, binds the video inputs and sets up what the model has, such as a watchdog or I/O
 * modules. Losing a decoder undoes this, and the start may run again later on the same object.
 * Private requests are served while ready_ is set, either from the board's own state or by passing
 * them to the decoder they name. Callers hold a reference and the request lock around a request,
 * so deletion can wait for them.
 */
#include "systavelpro/Board.h"

#include "systavelpro/Topology.h"
#include "systavelpro/VideoDevice.h"
#include "systavelpro/VideoInput.h"

#include <chips/Bt878Registers.h>
#include <framework/Support.h>
#include <kernel/except.h>
#include <tavelpro/TavelRequests.h>

namespace tp {

using namespace bt878;
using namespace tavel;

namespace {

constexpr ULONG kPositionZeroGpioOutputs = 0x003C0007; // Ombrel: position 0's outputs
// Bits 0, 2 and 3 match what SetMode writes for a positive mode on this model, so the start writes
// this value before StartWatchdog applies the mode kept in the EEPROM.
constexpr ULONG kPositionZeroGpioData = 0x00C4000D;
constexpr ULONG kOtherGpioOutputs = 0x003C0000; // Ombrel: positions 1..3
constexpr ULONG kOtherGpioData = 0x00C40000;
constexpr ULONG kBriselOutput = 1u << 18;
constexpr ULONG kVaskelGpioOutputs = 0x00040000;
constexpr ULONG kVaskelLastOutputs = 0x1F; // position 3 drives its five lines too
constexpr UCHAR kExtensionWord1 = 0xFC;
constexpr UCHAR kExtensionWord2 = 0xFF;
constexpr UCHAR kExtension16Word1 = 0x00;
constexpr UCHAR kExtension16Word2 = 0xF9;
constexpr ULONG kFastRate = 400000;
constexpr ULONG kSlowRate = 100000;
// The Ombrel's watchdog output on position 0's GPIO: bit 0 enable, bit 1 the
// retrigger strobe, bits 2 and 3 the mode lines.
constexpr ULONG kWatchdogEnable = 1u << 0;
constexpr ULONG kWatchdogStrobe = 1u << 1;
constexpr ULONG kWatchdogLine2 = 1u << 2;
constexpr ULONG kWatchdogLine3 = 1u << 3;
// The TP3I's watchdog expander (0x26): the second byte of each mode.
constexpr UCHAR kExpanderArm = 0xFF;
// This value and the two below each clear one bit of 0xFF: bit 6 to retrigger, bit 5 to disarm,
// bit 7 for the special state.
constexpr UCHAR kExpanderRetrigger = 0xBF;
constexpr UCHAR kExpanderDisarm = 0xDF;
constexpr UCHAR kExpanderSpecial = 0x7F;
constexpr LONG kSpecialMode = -3;
// The Vaskel's GPIO/DMA control while its microcontroller reports line events.
constexpr ULONG kLineEventsDmaControl = 0x4000;

} // namespace

CCardDeviceBase::CCardDeviceBase(const TavelBirth& birth)
    : CTavelDeviceBase(birth)
{
}

CCardDeviceBase::~CCardDeviceBase()
{
    DeleteWatchdog();
    storedMode_ = 0;
}

// Deleting the watchdog disarms the output and joins its thread. The pointer is cleared, so a
// shutdown followed by the destructor deletes it once.
void CCardDeviceBase::DeleteWatchdog()
{
    if (watchdog_ == nullptr)
        return;
    watchdog_->ScalarDelete(fw::CPoolObject::kDeleteMemory);
    watchdog_ = nullptr;
}

NTSTATUS CCardDeviceBase::Create(PVOID*, PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CCardDeviceBase::Read(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CCardDeviceBase::Write(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CCardDeviceBase::DeviceControl(PIRP irp)
{
    // The board's requests come through the control device, which completes them.
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS CCardDeviceBase::Close(PVOID*, PIRP irp)
{
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS CCardDeviceBase::Pnp(PIRP irp)
{
    return Complete(irp, STATUS_SUCCESS);
}

// The next power IRP is released before this one is completed, because the IRP must not be touched
// after completion.
NTSTATUS CCardDeviceBase::Power(PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_SUCCESS);
}

void CCardDeviceBase::StartIo(PIRP) { }

int CCardDeviceBase::FormatInfoText(char* buffer, size_t size)
{
    return fw::FormatString(buffer, size, "Type = Olvane");
}

NTSTATUS CCardDeviceBase::ReadIoLines(ULONG, ULONG, ULONG* out)
{
    *out = 0;
    return STATUS_UNSUCCESSFUL;
}

bool CCardDeviceBase::EnableLineEvents(ILineEventSink*)
{
    return false;
}

// The counter becomes the device's index and the number at the end of its name. Null when the
// device cannot be made.
CTavelBoard* MakeBoard(PDRIVER_OBJECT driver, const ModelRow& row, ULONG counter, ULONG bus, ULONG device)
{
    // The device name wants a NUL-terminated text; the row's view is one.
    return MakeTavelDevice<CTavelBoard>(row.deviceName.data(), counter, driver, nullptr, row, bus, device);
}

CTavelBoard::CTavelBoard(const TavelBirth& birth, const ModelRow& row, ULONG bus, ULONG device)
    : CCardDeviceBase(birth)
    , row_(row)
    , bus_(bus)
    , device_(device)
{
    DeviceObject()->Flags |= DO_POWER_PAGABLE | DO_DIRECT_IO;
    // The I/O manager clears this flag itself just for devices made in DriverEntry. A board is
    // made when a decoder starts, so it has to be cleared here or the device could not be opened.
    DeviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
    DeviceObject()->StackSize += 2;
    KeInitializeMutex(&requestLock_, 0);
    KeInitializeSpinLock(&referenceLock_);
    // Starts signalled because the count starts at 0: waiting on a board that no request ever took
    // returns at once.
    KeInitializeEvent(&unreferenced_, NotificationEvent, TRUE);
    interval_ = row_.watchdogInterval;
    // An input that cannot be made stays empty; the start then fails where it needs it.
    for (ULONG p = 0; p < row_.decoders; ++p)
        inputs_[p] = MakeVideoInput(row_.videoInput);
}

CTavelBoard::~CTavelBoard()
{
    // Must come before anything else goes. The watchdog disarms through this class's SetMode,
    // which the base destructor could no longer reach, and its thread may still be calling in
    // until it is joined.
    DeleteWatchdog();
    DeleteIoModules();
    for (CGrabber*& input : inputs_) {
        DeleteVideoInput(input);
        input = nullptr;
    }
    if (eeprom_ != nullptr) {
        // Built by placement new in a pool block, so the destructor and the release of the block
        // are two separate steps.
        eeprom_->~CI2cEeprom();
        fw::FreePool(eeprom_);
    }
}

void CTavelBoard::AddReference()
{
    KIRQL irql;
    KeAcquireSpinLock(&referenceLock_, &irql);
    // The count and the event change together under the spin lock. Otherwise a drop to 0 and a new
    // reference could cross and leave the event signalled while a request holds the board.
    if (references_++ == 0)
        KeClearEvent(&unreferenced_);
    KeReleaseSpinLock(&referenceLock_, irql);
}

void CTavelBoard::DropReference()
{
    KIRQL irql;
    KeAcquireSpinLock(&referenceLock_, &irql);
    if (--references_ == 0)
        KeSetEvent(&unreferenced_, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&referenceLock_, irql);
}

// The board must have left the board table before this wait, or a new request could take a
// reference just after it returns.
void CTavelBoard::WaitUnreferenced()
{
    KeWaitForSingleObject(&unreferenced_, Executive, KernelMode, FALSE, nullptr);
}

// A kernel mutex belongs to its thread: the thread that locked must unlock, and it may lock again
// while holding it, with one unlock for each lock. The wait has no timeout and is not alertable.
void CTavelBoard::LockRequests()
{
    KeWaitForSingleObject(&requestLock_, Executive, KernelMode, FALSE, nullptr);
}

void CTavelBoard::UnlockRequests()
{
    KeReleaseMutex(&requestLock_, FALSE);
}

C878VideoDevice* CTavelBoard::Video(ULONG position) const
{
    C878Device* chip = Decoder(position);
    return chip != nullptr ? chip->Video() : nullptr;
}

// With several decoders the bus alone identifies the board. A single-decoder board needs the
// device number too, and matches just while its decoder is attached.
bool CTavelBoard::Matches(ULONG bus, ULONG device) const
{
    if (row_.decoders != 1)
        return bus == bus_;
    return decoders_[0] != nullptr && bus == bus_ && device == device_;
}

bool CTavelBoard::IsEmpty() const
{
    for (C878Device* chip : decoders_)
        if (chip != nullptr)
            return false;
    return true;
}

bool CTavelBoard::IsComplete() const
{
    for (ULONG p = 0; p < row_.decoders; ++p)
        if (decoders_[p] == nullptr)
            return false;
    return true;
}

NTSTATUS CTavelBoard::AttachDecoder(C878Device* chip, ULONG bus, ULONG device)
{
    if (bus != bus_ || DeviceObject() == nullptr || chip == nullptr)
        return STATUS_UNSUCCESSFUL;
    // On a multi-decoder board the PCI device number is the position: with four decoders, device 2
    // takes slot 2 and device 4 is refused. A single decoder goes to slot 0 whatever its device
    // number, which must then be the board's own.
    const ULONG position = row_.decoders == 1 ? 0 : device;
    if (position >= row_.decoders || (row_.decoders == 1 && device != device_))
        return STATUS_UNSUCCESSFUL;
    decoders_[position] = chip;
    if (!IsComplete())
        return STATUS_SUCCESS;
    ready_ = Detect();
    if (!ready_) {
        DbgPrint("TAVELPRO: %s: the straps do not show this model\n", Name() != nullptr ? Name() : "board");
        // A single-decoder board stays attached though its straps failed, but ready_ is false, so
        // Request answers STATUS_ACCESS_DENIED.
        return row_.decoders == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    // The start's status is not passed on. A failure shows in started_ staying false, and
    // FormatInfoText tries a single-decoder board again.
    Start();
    return STATUS_SUCCESS;
}

NTSTATUS CTavelBoard::DetachDecoder(C878Device* chip, ULONG bus, ULONG)
{
    if (bus != bus_)
        return STATUS_UNSUCCESSFUL;
    for (C878Device*& held : decoders_)
        if (held == chip && chip != nullptr) {
            // Runs while the slot is still filled: disarming the watchdog and removing the line
            // sink both reach the hardware through Video(0).
            Shutdown();
            held = nullptr;
            return STATUS_SUCCESS;
        }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CTavelBoard::Shutdown()
{
    // A decoder left: the board neither runs nor answers until it is whole again, and
    // no input keeps a decoder that may be going.
    if (row_.watchdog)
        DeleteWatchdog();
    if (lineSink_ != nullptr && Video(0) != nullptr)
        Video(0)->SetLineSink(nullptr, nullptr);
    lineSink_ = nullptr;
    UnbindVideoInputs();
    started_ = false;
    ready_ = false;
    return STATUS_SUCCESS;
}

bool CTavelBoard::Detect()
{
    if (row_.strapCheck == StrapCheck::None)
        return true;
    // The Brisel check looks at position 0 alone; the other checks need every decoder of the model
    // to pass.
    const ULONG checked = row_.strapCheck == StrapCheck::Brisel ? 1 : row_.decoders;
    for (ULONG p = 0; p < checked; ++p) {
        C878VideoDevice* video = Video(p);
        if (video == nullptr)
            return false;
        // Turns off the output drivers outside the TAVEL_STRAP_INPUTS mask before the data
        // register is read, so the chip does not drive those pins while the straps are sampled.
        // Start sets the outputs a model needs afterwards.
        video->WriteRegister(
            BT878_REG_GPIO_OUT_EN, video->ReadRegister(BT878_REG_GPIO_OUT_EN) & TAVEL_STRAP_INPUTS);
        if (!StrapsPass(row_, p, video->ReadRegister(BT878_REG_GPIO_DATA)))
            return false;
    }
    return true;
}

// The low half goes first: code 0x1122334455667788 gives id_[0] = 0x55667788 and id_[1] =
// 0x11223344. On a failed read id_ keeps the zeros Start put there, and GetBoardId tries again.
void CTavelBoard::ReadOneWireId(ULONG position)
{
    oneWire_.Prepare(Video(position), row_.oneWirePin);
    ULONGLONG id = 0;
    if (oneWire_.GetSiliconId(&id)) {
        id_[0] = static_cast<ULONG>(id);
        id_[1] = static_cast<ULONG>(id >> 32);
    }
}

NTSTATUS CTavelBoard::MakeEeprom(ULONG position)
{
    C878VideoDevice* video = Video(position);
    if (video == nullptr)
        return STATUS_UNSUCCESSFUL;
    // The object outlives a shutdown and is reused by the next start, but it is initialised each
    // time because the decoder's video device may be a new one.
    if (eeprom_ == nullptr) {
        PVOID block = fw::AllocatePool(sizeof(CI2cEeprom), false);
        if (block == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        eeprom_ = new (block) CI2cEeprom;
    }
    eeprom_->Initialise(video, row_.typeCode);
    return STATUS_SUCCESS;
}

// 0 stands for a missing EEPROM and a failed read as well as for a stored 0, so callers cannot
// tell these apart.
ULONG CTavelBoard::EepromWord(ULONG offset)
{
    ULONG word = 0;
    if (eeprom_ == nullptr || !eeprom_->ReadDwords(static_cast<LONG>(offset), &word, 1))
        return 0;
    return word;
}

void CTavelBoard::CountExtensions(C878VideoDevice& video)
{
    bool any = false;
    // Extensions count as a chain: the first address that does not acknowledge ends the search,
    // even if a later one would answer.
    for (UCHAR address : TAVEL_TP3I_EXTENSIONS) {
        if (!video.WriteSync(address, kExtensionWord1, kExtensionWord2, 2, nullptr, 0))
            break;
        connectors_ += TAVEL_CONNECTOR_STEP;
        any = true;
    }
    // The 16-connector extension is tried just when no ordinary one answered. It sets the total
    // instead of adding to it.
    if (!any
        && video.WriteSync(TAVEL_TP3I_EXTENSION16, kExtension16Word1, kExtension16Word2, 2, nullptr, 0)) {
        connectors_ = 16;
        modelFlags_ |= TAVEL_FLAG_16_CONNECTORS;
    }
}

void CTavelBoard::CountConnectorGroups(C878VideoDevice& video)
{
    const ULONG data = video.ReadRegister(BT878_REG_GPIO_DATA);
    // A low bit means a group is present, and the first high bit ends the count. The index is
    // signed so that the loop could also end after bit 0, where an unsigned one would wrap.
    for (int bit = TAVEL_OMBREL_GROUP_FIRST_BIT; bit >= static_cast<int>(TAVEL_OMBREL_GROUP_LAST_BIT);
         --bit) {
        if (data & (1u << bit))
            break;
        connectors_ += TAVEL_CONNECTOR_STEP;
    }
}

void CTavelBoard::DeleteIoModules()
{
    for (CIoModule*& module : modules_) {
        if (module != nullptr)
            module->ScalarDelete(fw::CPoolObject::kDeleteMemory);
        module = nullptr;
    }
}

// Index i means the same module in TAVEL_IO_MODULES, modules_ and the low bits of modelFlags_.
// Without `initialise` just the flags are set and no objects are made, though the old ones are
// still deleted.
void CTavelBoard::ProbeIoModules(C878VideoDevice& video, bool initialise)
{
    DeleteIoModules();
    for (ULONG i = 0; i < sizeof TAVEL_IO_MODULES; ++i) {
        const UCHAR address = TAVEL_IO_MODULES[i];
        const bool six = address == TAVEL_IO_MODULE_6LINE;
        if (!video.WriteSync(address, six ? TAVEL_IO_PROBE_6LINE : TAVEL_IO_PROBE_4LINE, 0, 1, nullptr, 0))
            continue;
        if (initialise) {
            // Without memory the probe stops; the modules found so far stay.
            modules_[i] = new CIoModule(address, six ? 6 : 4);
            if (modules_[i] == nullptr)
                break;
            video.WriteSync(address, six ? TAVEL_IO_INIT_6LINE : TAVEL_IO_INIT_4LINE, 0, 1, nullptr, 0);
        }
        // Set after the object exists, so a module whose allocation failed is not reported as
        // present.
        modelFlags_ |= 1u << i;
    }
}

void CTavelBoard::StartWatchdog()
{
    DeleteWatchdog();
    watchdog_ = new CWatchdog(this);
    if (watchdog_ == nullptr)
        return;
    // Needs the EEPROM made first. A word that cannot be read comes back as 0, which leaves the
    // output disarmed.
    ULONG mode = EepromWord(TAVEL_EEPROM_WATCHDOG);
    if (mode == 0xFFFFFFFF)
        mode = 0; // an erased word
    // The cast restores negative modes: a stored 0xFFFFFFFD is -3, the special mode.
    watchdog_->SetMode(static_cast<LONG>(mode));
}

void CTavelBoard::SetMode(LONG mode)
{
    // Recorded before the decoder is looked up, so a later Refresh can apply the mode even if no
    // decoder is there now. Negative modes other than -3 are recorded too, without touching the
    // output.
    storedMode_ = mode;
    C878VideoDevice* video = Video(0);
    if (video == nullptr)
        return;
    if (row_.typeCode == TAVEL_TYPE_OMBREL) {
        // The other GPIO bits are kept by reading first. From 0x00C4000D, a positive mode writes
        // 0x00C4000D, then 0x00C4000F and 0x00C4000D for the strobe; mode 0 writes 0x00C4000C
        // without a strobe; mode -3 settles at 0x00C40009 after its strobe.
        ULONG data = video->ReadRegister(BT878_REG_GPIO_DATA);
        bool strobe = true;
        if (mode > 0) {
            data |= kWatchdogEnable | kWatchdogLine2 | kWatchdogLine3;
        } else if (mode == kSpecialMode) {
            data = (data & ~kWatchdogLine2) | kWatchdogEnable | kWatchdogLine3;
        } else if (mode == 0) {
            data = (data & ~kWatchdogEnable) | kWatchdogLine2 | kWatchdogLine3;
            strobe = false;
        } else {
            return;
        }
        video->WriteRegister(BT878_REG_GPIO_DATA, data);
        if (strobe) {
            video->WriteRegister(BT878_REG_GPIO_DATA, data | kWatchdogStrobe);
            video->WriteRegister(BT878_REG_GPIO_DATA, data & ~kWatchdogStrobe);
        }
        return;
    }
    if (row_.typeCode == TAVEL_TYPE_TP3I) {
        if (mode > 0) {
            video->WriteSync(TAVEL_I2C_PROBE_26, kExpanderArm, kExpanderArm, 2, nullptr, 0);
            video->WriteSync(TAVEL_I2C_PROBE_26, kExpanderArm, kExpanderRetrigger, 2, nullptr, 0);
        } else if (mode == 0) {
            video->WriteSync(TAVEL_I2C_PROBE_26, kExpanderArm, kExpanderDisarm, 2, nullptr, 0);
        } else if (mode == kSpecialMode) {
            video->WriteSync(TAVEL_I2C_PROBE_26, kExpanderArm, kExpanderSpecial, 2, nullptr, 0);
        }
    }
}

// Puts 0 in the EEPROM, so a board started again before the pending change is armed comes up
// disarmed.
void CTavelBoard::MarkPending()
{
    pending_ = true;
    StoreMode(0);
}

void CTavelBoard::StoreMode(LONG mode)
{
    if (eeprom_ == nullptr)
        return;
    UCHAR bytes[4];
    // Lowest byte first: mode -3 is stored as FD FF FF FF.
    for (ULONG i = 0; i < 4; ++i)
        bytes[i] = static_cast<UCHAR>(static_cast<ULONG>(mode) >> (8 * i));
    eeprom_->WriteBlock(TAVEL_EEPROM_WATCHDOG, bytes, sizeof bytes);
}

// The answer tells whether the model has line events, not whether they were switched on: a model
// that has them answers true even without a decoder. A null sink turns them off.
bool CTavelBoard::EnableLineEvents(ILineEventSink* sink)
{
    if (!row_.lineEvents)
        return false;
    C878VideoDevice* video = Video(0);
    if (video == nullptr)
        return true;
    lineSink_ = sink;
    video->SetRate(kSlowRate);
    // Nothing enabled, and what was pending taken, before the interrupt is set up.
    UCHAR mask[3] = { TAVEL_MCU_REG_EVENT_MASK, 0, 0 };
    video->WriteSync(TAVEL_I2C_MICROCONTROLLER, 0, 0, sizeof mask, mask, 0);
    UCHAR word[2] {};
    // Selects the event register, then reads its two bytes and drops them, so events from before
    // this call do not reach the new sink.
    if (video->WriteSync(TAVEL_I2C_MICROCONTROLLER, TAVEL_MCU_REG_EVENTS, 0, 1, nullptr, 0))
        video->ReadSync(TAVEL_I2C_MICROCONTROLLER, sizeof word, word);
    video->WriteRegister(BT878_REG_GPIO_DMA_CTL, kLineEventsDmaControl);
    // The interrupt stays off while the sink is exchanged, and remains off when the new sink is
    // null.
    video->DisableChipInterrupts(BT878_INT_GPINT);
    video->SetLineSink(sink, this);
    if (sink != nullptr) {
        // The chip listens before the microcontroller is told to report, so the first event finds
        // its interrupt enabled. The mask goes out high byte first, after the register number.
        video->EnableChipInterrupts(BT878_INT_GPINT);
        mask[1] = static_cast<UCHAR>(TAVEL_MCU_ALL_EVENTS >> 8);
        mask[2] = static_cast<UCHAR>(TAVEL_MCU_ALL_EVENTS);
        video->WriteSync(TAVEL_I2C_MICROCONTROLLER, 0, 0, sizeof mask, mask, 0);
    }
    return true;
}

NTSTATUS CTavelBoard::BindVideoInputs()
{
    // Checks every position before attaching any, so a missing input or decoder leaves none of
    // them newly bound.
    for (ULONG p = 0; p < row_.decoders; ++p)
        if (inputs_[p] == nullptr || Video(p) == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG p = 0; p < row_.decoders; ++p)
        inputs_[p]->AttachToDevice(Video(p));
    return STATUS_SUCCESS;
}

void CTavelBoard::UnbindVideoInputs()
{
    for (CGrabber* input : inputs_)
        if (input != nullptr)
            input->Detach();
}

NTSTATUS CTavelBoard::ReadIoLines(ULONG line, ULONG bank, ULONG* out)
{
    *out = 0;
    // `bank` picks the video input whose decoder is read. That input has a device just between
    // binding and shutdown; outside that time the caller gets 0 and a failure.
    CGrabber* input = VideoInput(bank);
    if (input == nullptr || input->Device() == nullptr)
        return STATUS_UNSUCCESSFUL;
    return input->Device()->ReadRegisterCached(line, out);
}

NTSTATUS CTavelBoard::Start()
{
    // Reset on each start because the extension and group counts are added to this value; a second
    // start would otherwise count them twice.
    connectors_ = row_.connectors;
    modelFlags_ = 0;
    id_[0] = id_[1] = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (row_.idSource == BoardIdSource::OneWire)
        ReadOneWireId(row_.oneWirePosition);
    status = MakeEeprom(0);
    if (!NT_SUCCESS(status))
        return status;
    // Not null here: MakeEeprom(0) would have failed without a video device at position 0.
    C878VideoDevice* primary = Video(0);
    switch (row_.typeCode) {
    case TAVEL_TYPE_TP2:
        status = BindVideoInputs();
        primary->SetRate(kFastRate);
        break;
    case TAVEL_TYPE_TP3I:
        for (UCHAR address : TAVEL_TP3I_SHADOWED)
            primary->RegisterShadowDevice(address);
        status = BindVideoInputs();
        CountExtensions(*primary);
        if (C878Device* chip = Decoder(0))
            modelFlags_ |= chip->ProbeIoModules();
        StartWatchdog();
        primary->SetRate(kFastRate);
        break;
    case TAVEL_TYPE_OMBREL:
        status = BindVideoInputs();
        if (!NT_SUCCESS(status))
            return status;
        // Written after the inputs are bound, since binding prepares the decoders' GPIO as well
        // and would otherwise have the last word. The early return above ensures that every
        // Video(p) exists.
        for (ULONG p = 0; p < row_.decoders; ++p) {
            C878VideoDevice* video = Video(p);
            video->WriteRegister(
                BT878_REG_GPIO_OUT_EN, p == 0 ? kPositionZeroGpioOutputs : kOtherGpioOutputs);
            video->WriteRegister(BT878_REG_GPIO_DATA, p == 0 ? kPositionZeroGpioData : kOtherGpioData);
        }
        StartWatchdog();
        CountConnectorGroups(*Video(2));
        ProbeIoModules(*Video(row_.ioModulePosition), true);
        break;
    case TAVEL_TYPE_BRISEL4: {
        const ULONG serial = EepromWord(TAVEL_EEPROM_SERIAL);
        // The board's index fills the high half and the serial's low 16 bits the rest: index 3
        // with serial 0x00012345 gives 0x00032345. The second word pairs the type code with the
        // bus in the same way.
        id_[0] = Index() << 16 | (serial & 0xFFFF);
        id_[1] = row_.typeCode << 16 | bus_;
        status = BindVideoInputs();
        primary->WriteRegister(
            BT878_REG_GPIO_OUT_EN, primary->ReadRegister(BT878_REG_GPIO_OUT_EN) | kBriselOutput);
        break;
    }
    case TAVEL_TYPE_VASKEL: {
        status = BindVideoInputs();
        if (!NT_SUCCESS(status))
            return status;
        for (ULONG p = 0; p < row_.decoders; ++p)
            Video(p)->WriteRegister(BT878_REG_GPIO_OUT_EN, kVaskelGpioOutputs);
        C878VideoDevice* last = Video(3);
        // Adds the five low lines to what the loop wrote, giving 0x0004001F on position 3.
        last->WriteRegister(
            BT878_REG_GPIO_OUT_EN, last->ReadRegister(BT878_REG_GPIO_OUT_EN) | kVaskelLastOutputs);
        primary->SetRate(row_.i2cRate);
        const tavel::BoardId id = VaskelBoardId(EepromWord(TAVEL_EEPROM_SERIAL));
        id_[0] = id.low;
        id_[1] = id.high;
        break;
    }
    default:
        status = BindVideoInputs();
        break;
    }
    if (!NT_SUCCESS(status))
        return status;
    // Reached just when the model's branch left a success status. Some branches go on after a
    // failed binding, so their hardware may be set up while started_ stays false.
    started_ = true;
    return STATUS_SUCCESS;
}

int CTavelBoard::FormatInfoText(char* buffer, size_t size)
{
    // A multi-decoder board that is not whole gives an empty text and length 0.
    if (row_.decoders != 1 && !ready_) {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return 0;
    }
    if (row_.decoders == 1 && !started_ && ready_)
        Start();
    char name[TAVEL_EEPROM_NAME_LENGTH] {};
    ULONG serial = 0;
    // Without cached EEPROM contents the text carries serial 0 and an empty name. The name is read
    // one byte short into a zeroed buffer, so it always ends in a NUL.
    if (eeprom_ != nullptr && eeprom_->HasCache()) {
        serial = EepromWord(TAVEL_EEPROM_SERIAL);
        eeprom_->ReadBlock(TAVEL_EEPROM_NAME, reinterpret_cast<PUCHAR>(name), TAVEL_EEPROM_NAME_LENGTH - 1);
    }
    return fw::FormatString(
        buffer, size, row_.infoFormat.data(), static_cast<int>(serial), static_cast<int>(connectors_), name);
}

bool CTavelBoard::HasManyMapRegisters() const
{
    C878VideoDevice* video = Video(0);
    return video != nullptr && video->MapRegisters() > 0x3FFFF;
}

// Serves position 0's input alone, and does nothing while that input is unbound or names no
// sources.
void CTavelBoard::EnableInterrupts()
{
    CGrabber* input = inputs_[0];
    if (input != nullptr && input->Device() != nullptr && input->InterruptSources() != 0)
        input->Device()->EnableChipInterrupts(input->InterruptSources());
}

NTSTATUS CTavelBoard::ChannelSetup(ULONG decoder, const void* data, ULONG length)
{
    C878VideoDevice* video = Video(decoder);
    if (video == nullptr)
        return STATUS_UNSUCCESSFUL;
    return video->WriteRegisters(data, length);
}

NTSTATUS CTavelBoard::Request(
    ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information)
{
    *information = 0;
    // False until the straps have passed, and again after any decoder leaves, so no request
    // reaches a decoder that is going.
    if (!ready_)
        return STATUS_ACCESS_DENIED;
    switch (code) {
    case TP_READ_BOARD_ID:
        return GetBoardId(out, outLength, information);
    case TP_WRITE_EEPROM:
        return WriteEeprom(in, inLength, out, outLength);
    case TP_READ_EEPROM:
        return ReadEeprom(out, outLength, information);
    case TP_BUILD_PROGRAM:
    case TP_READ_REGISTER:
    case TP_RELEASE_SURFACE: {
        // Bytes 8..11 of the input name the decoder. The limit is the table's, not the model's:
        // position 2 on a single-decoder board passes the check and then fails on the empty slot.
        const ULONG position = WordAt(in, 2);
        if (position >= TAVEL_MAX_DECODERS)
            return STATUS_INVALID_PARAMETER;
        C878Device* chip = decoders_[position];
        if (chip == nullptr)
            return STATUS_UNSUCCESSFUL;
        return chip->Request(code, in, inLength, out, outLength, information);
    }
    case TP_UPDATE_FIRMWARE:
        return STATUS_SUCCESS; // no model of these has firmware of its own yet
    case TP_BOARD_INFO:
        return GetInfo(out, outLength, information);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CTavelBoard::GetBoardId(PVOID out, ULONG outLength, ULONG_PTR* information)
{
    if (out == nullptr || outLength < sizeof(BoardIdOut))
        return STATUS_INVALID_PARAMETER;
    if (row_.idSource == BoardIdSource::OneWire) {
        // The line is used again just until a code has been read once, since oneWire_ keeps it.
        // This also recovers an id that could not be read at the start.
        ULONGLONG id = 0;
        if (!oneWire_.GetSiliconId(&id))
            return STATUS_UNSUCCESSFUL;
        id_[0] = static_cast<ULONG>(id);
        id_[1] = static_cast<ULONG>(id >> 32);
    }
    lumaproto::WriteLayout(out, BoardIdOut { id_[0], id_[1] });
    *information = sizeof(BoardIdOut);
    return STATUS_SUCCESS;
}

NTSTATUS CTavelBoard::ReadEeprom(PVOID out, ULONG outLength, ULONG_PTR* information)
{
    if (out == nullptr || outLength < TAVEL_EEPROM_SIZE || eeprom_ == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Past the part's 256 bytes nothing is read, and nothing more is reported.
    if (!eeprom_->ReadBlock(0, static_cast<PUCHAR>(out), TAVEL_EEPROM_SIZE))
        return STATUS_INVALID_PARAMETER;
    *information = TAVEL_EEPROM_SIZE;
    return STATUS_SUCCESS;
}

NTSTATUS CTavelBoard::WriteEeprom(PVOID in, ULONG inLength, PVOID out, ULONG outLength)
{
    if (in == nullptr || inLength < 16 || out == nullptr || outLength < sizeof(EepromWriteRequest)
        || eeprom_ == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The offset, length and data address come from the `out` buffer; `in` is checked for presence
    // and size but its contents are not used. They are copied once, so the values checked are the
    // values used.
    const auto request = lumaproto::ReadLayout<EepromWriteRequest>(out);
    // Checked in 64 bits and bounded before a byte is copied.
    if (!eeprom_->CheckRange(request.offset, request.length, CI2cEeprom::kWrite))
        return STATUS_INVALID_PARAMETER;
    UCHAR bytes[TAVEL_EEPROM_WRITABLE];
    NTSTATUS status = STATUS_SUCCESS;
    // The data address belongs to the requesting process, so this must run in that process's
    // context. Probing or copying raises an exception when the range is not readable, which
    // becomes the request's status. The local copy lets the slow EEPROM write run without touching
    // user memory.
    __try {
        const auto* source = reinterpret_cast<const void*>(static_cast<ULONG_PTR>(request.data));
        ProbeForRead(const_cast<void*>(source), request.length, 1);
        memcpy(bytes, source, request.length);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        status = GetExceptionCode();
    }
    if (!NT_SUCCESS(status))
        return status;
    if (!eeprom_->WriteBlock(request.offset, bytes, request.length))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS CTavelBoard::GetInfo(PVOID out, ULONG outLength, ULONG_PTR* information)
{
    // The size must match exactly, unlike the board id, whose buffer may be larger.
    if (out == nullptr || outLength != sizeof(BoardInfoOut))
        return STATUS_INVALID_PARAMETER;
    // Zeroed first, so the name stays NUL-terminated when cut and no stale stack bytes reach the
    // caller through unset fields.
    BoardInfoOut info {};
    // The device number sits above three function bits, which are 0: device 13 gives 104.
    info.deviceFunction = (row_.decoders == 1 ? device_ : 0) << 3; // four decoders: position 0
    info.bus = bus_;
    if (Name() != nullptr)
        strncpy(info.name, Name(), sizeof info.name - 1);
    info.connectors = connectors_;
    info.modelFlags = modelFlags_;
    lumaproto::WriteLayout(out, info);
    *information = sizeof info;
    return STATUS_SUCCESS;
}

} // namespace tp
