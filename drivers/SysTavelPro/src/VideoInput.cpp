/*
 * Creates the input object for each board model and tells which of the two fields is running. At
 * attach, an input takes over the decoder and sets up what its model needs: GPIO pins, I2C
 * expanders or nothing more. After that the field is found in one of four ways: from the decoder's
 * status bit, from a GPIO pin, from a byte read back over I2C, or by counting field periods since
 * the last known parity. The last way keeps one record for each input, which OnField updates and
 * GetFieldParity only reads.
 */
#include "systavelpro/VideoInput.h"

#include "systavelpro/VideoDevice.h"

#include <chips/Bt878Registers.h>
#include <framework/Pool.h>

#include <new>

namespace tp {

using namespace bt878;
using namespace tavel;

namespace {

// The first model: no GPIO output; the DMA control's GPIO mode bits as the board wants.
constexpr ULONG kTavelDmaControl = 0xC000;
// TP2 and TP3I: pin 10 acknowledges the board's field pulse; the GPIO interrupt comes
// from the pins in this DMA-control mode.
constexpr ULONG kSyncedOutputs = TAVEL_GPIO_GPINT_ARM;
constexpr ULONG kSyncedDmaControl = 0x4000;
constexpr ULONG kFieldPulsePending = 1u << 9; // set: the board has no field pulse to report
constexpr ULONG kTp2FieldPin = 1u << 2;
// Windows of the field pulse synchronisation, in tenths of a millisecond.
constexpr ULONG kSyncWindow = 8;
constexpr ULONG kResyncWindow = 16;
// The TP2's connector expander set-up: {0x00, 0x41} then {0x00, 0x81} to 0x27.
constexpr UCHAR kTp2Setup[] = { 0x41, 0x81 };

// The TP3I's expander table: slot k is the expander at 0x20 + k but slot 6 (0x28).
constexpr UCHAR kTp3iFirst[CTp3iInput::kSlots] = { 4, 4, 4, 4, 0, 4, 0xFF, 0 };
constexpr UCHAR kTp3iSecond[CTp3iInput::kSlots] = { 0, 0, 0, 0, 1, 0, 0xFF, 0 };
// The slot rule in numbers: 0x27 - 0x20 = 7 and 0x24 - 0x20 = 4, while 0x28 would be 8 and sits in
// slot 6 instead.
constexpr ULONG kSlotOf27 = 7;
constexpr ULONG kSlotOf24 = 4;
constexpr ULONG kSlotOf28 = 6;
constexpr UCHAR kTp3iStartWord = 0x41; // 0x27's second byte at attach
// A mask's high byte covers the first byte and its low byte the second. 0x07F1 takes bits 0 to 2
// of the first byte and bits 0 and 4 to 7 of the second from the caller.
constexpr USHORT kMask27Attach = 0x07F1;
constexpr USHORT kMask24 = 0xFF01;
constexpr USHORT kMaskExtension = 0x07F0;
constexpr UCHAR kProbe16First = 0x00;
constexpr UCHAR kProbe16Second = 0xFF;
constexpr UCHAR kFieldToggle = 0x80; // bit 7 of expander 0x26: the field

// CVideoInput's records: their periods and windows.
constexpr ULONG kFieldPeriodUs = 20002;
constexpr ULONGLONG kStaleMs = 5000;
constexpr ULONGLONG kValidityMs = 300000;
// Thresholds for fieldsSinceSwitch_, in rising trust: from 2 the stored parity is carried forward,
// from 3 a missing video signal is believed, from 9 the decoder's own field bit is.
constexpr ULONG kMeasureAfterFields = 9;
constexpr ULONG kPredictAfterFields = 2;
constexpr ULONG kNoVideoAfterFields = 3;

// Null when the pool has no memory; the constructor then does not run.
template <class T, class... Args> CGrabber* Make(Args... args)
{
    PVOID block = fw::AllocatePool(sizeof(T), false);
    return block != nullptr ? new (block) T(args...) : nullptr;
}

} // namespace

// Null for an unknown kind or when memory runs out. The object lives in pool memory, so it must go
// back through DeleteVideoInput, not through delete.
CGrabber* MakeVideoInput(VideoInputKind kind)
{
    switch (kind) {
    case VideoInputKind::Single:
        return Make<CTavelInput>();
    case VideoInputKind::Tp2:
        return Make<CTp2Input>();
    case VideoInputKind::Tp3i:
        return Make<CTp3iInput>();
    case VideoInputKind::GpioPulse:
    case VideoInputKind::Multiplexer:
        return Make<CVideoInput>(kind);
    }
    return nullptr;
}

void DeleteVideoInput(CGrabber* input)
{
    if (input == nullptr)
        return;
    input->~CGrabber();
    // The block is freed through the base pointer, so CGrabber has to stay at the very start of
    // each input class.
    fw::FreePool(input);
}

void CTavelInput::AttachToDevice(C878VideoDevice* video)
{
    CGrabber::AttachToDevice(video);
    video->WriteRegister(BT878_REG_GPIO_OUT_EN, 0);
    video->WriteRegister(BT878_REG_GPIO_DMA_CTL, kTavelDmaControl);
}

ULONG CTavelInput::GetFieldParity()
{
    // Inverted: a clear field bit gives 1, a set one 0. CVideoInput::OnField measures with the
    // same sense, so the two must change together.
    return (video_->ReadRegister(BT878_REG_INT_STAT) & BT878_INT_FIELD) == 0 ? 1 : 0;
}

void CSyncedInput::AttachSynced(C878VideoDevice* video)
{
    CGrabber::AttachToDevice(video);
    syncWindow_ = Milliseconds(kSyncWindow);
    resyncWindow_ = Milliseconds(kResyncWindow);
    // Zero lies far outside the window, so the first pulse sets the time.
    syncTime_ = 0;
    video->WriteRegister(BT878_REG_GPIO_OUT_EN, kSyncedOutputs);
    video->WriteRegister(BT878_REG_GPIO_DMA_CTL, kSyncedDmaControl);
    // The same low-then-high step as in OnGpioInterrupt, so the board can send its first pulse.
    video->WriteRegister(BT878_REG_GPIO_DATA, 0);
    video->WriteRegister(BT878_REG_GPIO_DATA, kSyncedOutputs);
    interruptBits_ = BT878_INT_GPINT;
}

BOOLEAN CSyncedInput::OnGpioInterrupt(ULONG)
{
    const ULONG data = video_->ReadRegister(BT878_REG_GPIO_DATA);
    if (data & kFieldPulsePending)
        return TRUE;
    // The pulse is taken: pin 10 low then high lets the board pulse again.
    video_->WriteRegister(BT878_REG_GPIO_DATA, data & ~TAVEL_GPIO_GPINT_ARM);
    // Both writes derive from the one read, so the other pins are written back as they were found.
    video_->WriteRegister(BT878_REG_GPIO_DATA, data | TAVEL_GPIO_GPINT_ARM);
    const ULONGLONG now = Now();
    // A pulse within 1.6 ms of the recorded one leaves the time alone. Pulses 20 ms apart each
    // move it, but an extra one 1 ms after the first does not.
    if (now - syncTime_ > resyncWindow_)
        syncTime_ = now;
    // Writing a one clears this status bit; the zeros leave the others pending.
    video_->WriteRegister(BT878_REG_INT_STAT, BT878_INT_GPINT);
    return TRUE;
}

void CTp2Input::AttachToDevice(C878VideoDevice* video)
{
    AttachSynced(video);
    for (UCHAR second : kTp2Setup)
        video->WriteSync(TAVEL_I2C_PROBE_27, 0x00, second, 2, nullptr, 0);
}

ULONG CTp2Input::GetFieldParity()
{
    // Not inverted, unlike the decoder's field bit: a high pin gives 1.
    return (video_->ReadRegister(BT878_REG_GPIO_DATA) & kTp2FieldPin) != 0 ? 1 : 0;
}

CTp3iInput::CTp3iInput()
{
    for (ULONG k = 0; k < kSlots; ++k) {
        first_[k] = kTp3iFirst[k];
        second_[k] = kTp3iSecond[k];
    }
}

void CTp3iInput::AttachToDevice(C878VideoDevice* video)
{
    AttachSynced(video);
    // The expanders start from the table; the masks keep the bits the board owns.
    video->WriteSync(TAVEL_I2C_PROBE_27, first_[kSlotOf27], kTp3iStartWord, 2, nullptr, kMask27Attach);
    // The write doubles as a probe: a nonzero result means the 16-bit expander answered, and it
    // then takes the place of the single ones.
    sixteen_ = video->WriteSync(TAVEL_TP3I_EXTENSION16, kProbe16First, kProbe16Second, 2, nullptr, 0) != 0;
    if (sixteen_) {
        video->WriteSync(TAVEL_TP3I_EXTENSION16, first_[kSlotOf24], second_[kSlotOf24], 2, nullptr, kMask24);
    } else {
        // k picks both the address and its table slot, so the address list must follow the slot
        // order. sizeof counts its entries only while each is one byte.
        for (ULONG k = 0; k < sizeof TAVEL_TP3I_EXTENSIONS; ++k)
            video->WriteSync(TAVEL_TP3I_EXTENSIONS[k], first_[k], second_[k], 2, nullptr, kMaskExtension);
    }
    video->WriteSync(TAVEL_TP3I_EXPANDER_28, first_[kSlotOf28], second_[kSlotOf28], 2, nullptr, 0);
}

// Subtracting 0x80 in a byte flips bit 7 and nothing else: 0x35 becomes 0xB5, then 0x35 again. The
// queued read later overwrites field_ with the real value; if the queue refuses it, the flipped
// value stands until the next field. field_ must outlive the read.
void CTp3iInput::OnField()
{
    // The field flips every VSYNC; the expander's answer, when it comes, says which.
    field_ = static_cast<UCHAR>(field_ - kFieldToggle);
    if (video_->PostRead(TAVEL_I2C_PROBE_26, 1, &field_, CI2CQueue::kKindNone, nullptr))
        video_->Kick();
}

ULONG CTp3iInput::GetFieldParity()
{
    return (field_ & kFieldToggle) != 0 ? 1 : 0;
}

CVideoInput::CVideoInput(VideoInputKind routing)
    : routing_(routing)
{
    ULONGLONG ticksPerMs = 0;
    const ULONGLONG now = Now(&ticksPerMs);
    for (InputRecord& record : records_) {
        record.parityUpdated = now;
        record.ticksPerMs = ticksPerMs;
        // Multiplied before dividing to keep the fraction: at 10000 ticks per ms, 10000 * 20002 /
        // 1000 = 200020 ticks.
        record.fieldTicks = ticksPerMs * kFieldPeriodUs / 1000;
        record.staleMs = kStaleMs;
        record.measured = now;
        record.ticksPerMs2 = ticksPerMs;
        record.validityMs = kValidityMs;
        record.parity = 0;
        record.fieldPeriodUs = kFieldPeriodUs;
        // No record counts as valid until OnField has measured its input once.
        record.resync = 1;
    }
}

void CVideoInput::AttachToDevice(C878VideoDevice* video)
{
    CGrabber::AttachToDevice(video);
}

// Rounds to the nearest whole period, so a late or early call still counts right: with 200020
// ticks per field, 390000 ticks give 2, not 1. A zero period or a time before since gives 0, which
// avoids the division by zero and the unsigned wrap.
ULONGLONG CVideoInput::PeriodsSince(const InputRecord& record, ULONGLONG now, ULONGLONG since)
{
    if (record.fieldTicks == 0 || now < since)
        return 0;
    return (now - since + record.fieldTicks / 2) / record.fieldTicks;
}

void CVideoInput::OnField()
{
    if (currentInput_ < 0 || static_cast<ULONG>(currentInput_) >= kRecords)
        return;
    InputRecord& record = records_[currentInput_];
    // Without a signal the parity cannot be followed, so the record is marked and its parity and
    // times stay as they are.
    if ((fieldsSinceSwitch_ >= kNoVideoAfterFields || noSwitch_ != 0)
        && (video_->ReadRegister(BT878_REG_DSTATUS) & BT878_DSTATUS_PRES) == 0) {
        record.resync = 1;
        return;
    }
    const ULONGLONG now = Now();
    if (fieldsSinceSwitch_ >= kPredictAfterFields) {
        // An odd number of periods flips the parity: 1 with 3 periods gives (1 ^ 3) & 1 = 0.
        // Counting by time also covers fields whose interrupt was missed.
        record.parity
            = static_cast<UCHAR>((record.parity ^ PeriodsSince(record, now, record.parityUpdated)) & 1);
        record.parityUpdated = now;
    }
    if (fieldsSinceSwitch_ >= kMeasureAfterFields) {
        // The measurement replaces the prediction. parityUpdated is already now, since nine fields
        // also pass the lower threshold above.
        record.parity = (video_->ReadRegister(BT878_REG_INT_STAT) & BT878_INT_FIELD) == 0 ? 1 : 0;
        record.measured = now;
        record.resync = 0;
    }
}

ULONG CVideoInput::GetFieldParity()
{
    if (currentInput_ < 0 || static_cast<ULONG>(currentInput_) >= kRecords)
        return 0;
    const InputRecord& record = records_[currentInput_];
    // Extrapolates from the record without storing, so it can be called at any moment between
    // fields.
    return static_cast<ULONG>((record.parity ^ PeriodsSince(record, Now(), record.parityUpdated)) & 1);
}

// Two ages must hold: the last real measurement at most five minutes old and the last parity
// update at most five seconds, because the error of a nominal period grows with the time it is
// extrapolated.
bool CVideoInput::IsPredictionValid(ULONG connector) const
{
    if (connector >= kConnectors)
        return false;
    const InputRecord& record = records_[connector];
    if (record.resync != 0)
        return false;
    const ULONGLONG now = Now();
    if (now - record.measured > record.validityMs * record.ticksPerMs2)
        return false;
    return now - record.parityUpdated <= record.staleMs * record.ticksPerMs;
}

void CVideoInput::LoadTimingParameters()
{
    CGrabber::LoadTimingParameters();
    if (requestedInput_ < 0 || static_cast<ULONG>(requestedInput_) >= kConnectors)
        return;
    InputRecord& record = records_[requestedInput_];
    // Works on the requested input, not the current one. A new period makes the old count
    // meaningless: 16683 us at 10000 ticks per ms becomes 166830 ticks, and the input must be
    // measured again.
    if (timing_.fieldPeriodUs != record.fieldPeriodUs) {
        record.fieldPeriodUs = timing_.fieldPeriodUs;
        record.fieldTicks = record.ticksPerMs * record.fieldPeriodUs / 1000;
        record.resync = 1;
    }
}

} // namespace tp
