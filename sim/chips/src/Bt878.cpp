/*
 * Models the video function of a Bt878 as a PCI function with one register window, plus a bare
 * audio function that has just an identity. Register hooks turn host accesses into actions: PLL
 * lock handling, I2C byte groups that finish after their time on the wire, GPIO levels and
 * software reset. Events and pin changes set bits in INT_STAT, and UpdateLineLocked derives the
 * interrupt line from status and mask. Methods ending in Locked expect the function's lock to be
 * held; the test knobs and counters take it themselves.
 */
#include "simchips/Bt878.h"

#include <chips/Bt878Registers.h>
#include <win32/Clock.h>

namespace simchips {

using namespace bt878;
using simpci::Behaviour;
using simpci::Register;

namespace {

simpci::Identity VideoIdentity(std::uint16_t subsystemVendorId, std::uint16_t subsystemId)
{
    simpci::Identity identity;
    identity.vendorId = BT878_VENDOR_ID;
    identity.deviceId = BT878_VIDEO_DEVICE_ID;
    identity.subsystemVendorId = subsystemVendorId;
    identity.subsystemId = subsystemId;
    identity.revisionId = 0x11;
    identity.classCode = 0x040000; // multimedia, video
    return identity;
}

simpci::Identity AudioIdentity(std::uint16_t subsystemVendorId, std::uint16_t subsystemId)
{
    simpci::Identity identity = VideoIdentity(subsystemVendorId, subsystemId);
    identity.deviceId = BT878_AUDIO_DEVICE_ID;
    identity.classCode = 0x048000; // multimedia, other
    return identity;
}

} // namespace

Bt878::Bt878(std::uint16_t subsystemVendorId, std::uint16_t subsystemId)
    : simpci::Function(VideoIdentity(subsystemVendorId, subsystemId))
{
    std::vector<Register> table = {
        { "DSTATUS", BT878_REG_DSTATUS, 4, 0, BT878_DSTATUS_PLOCK },
        { "SRESET", BT878_REG_SRESET, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell },
        { "TGCTRL", BT878_REG_TGCTRL, 4, 0, 0xFF },
        { "PLL_F_LO", BT878_REG_PLL_F_LO, 4, 0, 0xFF },
        { "PLL_F_HI", BT878_REG_PLL_F_HI, 4, 0, 0xFF },
        { "PLL_XCI", BT878_REG_PLL_XCI, 4, 0, 0xFF },
        { "INT_STAT", BT878_REG_INT_STAT, 4, 0, BT878_INT_SOURCES, Behaviour::WriteOneToClear },
        { "INT_MASK", BT878_REG_INT_MASK, 4, 0, BT878_INT_SOURCES },
        { "GPIO_DMA_CTL", BT878_REG_GPIO_DMA_CTL, 4, 0, 0xFFFF },
        { "I2C", BT878_REG_I2C },
        { "RISC_STRT_ADD", BT878_REG_RISC_STRT_ADD },
        { "GPIO_OUT_EN", BT878_REG_GPIO_OUT_EN, 4, 0, BT878_GPIO_MASK },
        { "GPIO_DATA", BT878_REG_GPIO_DATA, 4, 0, BT878_GPIO_MASK },
    };
    // Hooks are chosen by register offset, so the table above can be reordered freely.
    for (Register& reg : table) {
        switch (reg.offset) {
        case BT878_REG_DSTATUS:
            // Video presence is worked out at the read, so SetVideoPresent needs no register
            // update.
            reg.onRead = [this](std::uint32_t stored) {
                return (stored & ~BT878_DSTATUS_PRES) | (videoPresent_ ? BT878_DSTATUS_PRES : 0u);
            };
            // Writing the lock-lost bit as 0 is an attempt to clear it, and the bit comes back
            // while the loop has not settled. With pllClearsBeforeLock_ at 2, the first and second
            // clears after programming are undone and the third one sticks.
            reg.onWrite = [this](std::uint32_t written, std::uint32_t) {
                if (written & BT878_DSTATUS_PLOCK)
                    return;
                ++pllClears_;
                ++pllClearsSinceProgram_;
                if (pllNeverLocks_ || pllClearsSinceProgram_ <= pllClearsBeforeLock_)
                    window_->SetBits(BT878_REG_DSTATUS, BT878_DSTATUS_PLOCK);
            };
            break;
        case BT878_REG_SRESET:
            reg.onWrite = [this](std::uint32_t, std::uint32_t) { ResetLocked(); };
            break;
        case BT878_REG_PLL_XCI:
            // A new PLL setting: the loop is out of lock until it settles.
            reg.onWrite = [this](std::uint32_t, std::uint32_t) {
                pllClearsSinceProgram_ = 0;
                window_->SetBits(BT878_REG_DSTATUS, BT878_DSTATUS_PLOCK);
            };
            break;
        case BT878_REG_INT_STAT:
            // The acknowledge and field bits are live state added to the stored sources. The field
            // bit follows the clock: it is 0 during the first kFieldTime, 1 during the second, and
            // so on.
            reg.onRead = [this](std::uint32_t stored) {
                // Even fields are the odd-numbered ones of the field clock.
                const bool even = ((win32::GetClock().Now() / kFieldTime) & 1) != 0;
                return stored | (rack_ ? BT878_INT_RACK : 0u) | (even ? BT878_INT_FIELD : 0u);
            };
            break;
        case BT878_REG_I2C:
            reg.onWrite = [this](std::uint32_t, std::uint32_t stored) { StartI2cLocked(stored); };
            break;
        case BT878_REG_GPIO_OUT_EN:
            reg.onWrite = [this](std::uint32_t, std::uint32_t) { PinsChangedLocked(); };
            break;
        case BT878_REG_GPIO_DATA:
            reg.onRead = [this](std::uint32_t stored) { return GpioReadLocked(stored); };
            reg.onWrite = [this](std::uint32_t, std::uint32_t) { PinsChangedLocked(); };
            break;
        default:
            break;
        }
    }
    // The hooks above use window_, so it must be set before the first register access.
    window_ = &AddMemoryBar(0, BT878_WINDOW_SIZE, std::move(table));
    // The video registers the later stages program are plain storage on the chip;
    // the model keeps only those it acts on and answers the rest as the chip's.
    window_->AnswerUnlisted(true);
}

void Bt878::WithI2c(const std::function<void(I2cBus&)>& use)
{
    RunLocked([&] { use(i2c_); });
}

void Bt878::SetPinLevels(std::uint32_t mask, std::uint32_t levels)
{
    RunLocked([&] {
        pinMask_ = mask & BT878_GPIO_MASK;
        // Levels outside the mask are dropped, because GpioReadLocked ORs pinLevels_ in without
        // masking it again.
        pinLevels_ = levels & pinMask_;
    });
}

void Bt878::SetLoopback(std::uint32_t fromPin, std::uint32_t toPin)
{
    RunLocked([&] {
        loopFrom_ = fromPin;
        loopTo_ = toPin;
    });
}

// Keeps a pointer to the ROM, which must outlive this use. The pin is taken as released until the
// next GPIO write reports otherwise.
void Bt878::AttachOneWire(OneWireRom& rom, std::uint32_t pin)
{
    RunLocked([&] {
        rom_ = &rom;
        romPin_ = pin;
        romLow_ = false;
    });
}

void Bt878::SetI2cDoneNever(bool on)
{
    RunLocked([&] { i2cDoneNever_ = on; });
}

void Bt878::SetPllClearsBeforeLock(unsigned clears)
{
    RunLocked([&] { pllClearsBeforeLock_ = clears; });
}

void Bt878::SetPllNeverLocks(bool on)
{
    RunLocked([&] { pllNeverLocks_ = on; });
}

std::uint32_t Bt878::Resets() const
{
    std::lock_guard guard(lock_);
    return resets_;
}

std::uint32_t Bt878::I2cGroups() const
{
    std::lock_guard guard(lock_);
    return groups_;
}

std::uint32_t Bt878::SoftwareI2cWrites() const
{
    std::lock_guard guard(lock_);
    return softwareWrites_;
}

std::uint32_t Bt878::PllClears() const
{
    std::lock_guard guard(lock_);
    return pllClears_;
}

void Bt878::SetVideoPresent(bool on)
{
    RunLocked([&] { videoPresent_ = on; });
}

std::uint32_t Bt878::Fields() const
{
    std::lock_guard guard(lock_);
    return fields_;
}

// Holds a pin low from outside or lets it go. The interrupt is raised on the falling edge alone:
// pulling a pin that is already low, or releasing it, raises nothing.
void Bt878::PullPinLocked(std::uint32_t pin, bool low, bool interrupt)
{
    const bool wasLow = (pulled_ & pin) != 0;
    pulled_ = low ? (pulled_ | pin) : (pulled_ & ~pin);
    if (low && !wasLow && interrupt) {
        window_->SetBits(BT878_REG_INT_STAT, BT878_INT_GPINT);
        UpdateLineLocked();
    }
}

// Keeps at most one field event pending, and just while the vertical sync interrupt is unmasked.
// If the mask is cleared during the wait, the pending event still fires once and then the chain
// ends.
void Bt878::ScheduleFieldLocked()
{
    if (fieldEvent_ != 0 || (window_->Value(BT878_REG_INT_MASK) & BT878_INT_VSYNC) == 0)
        return;
    const std::int64_t now = win32::GetClock().Now();
    // Rounds up to the next field boundary: 2.5 field times gives 3, and exactly 3 gives 4, so the
    // delay is never zero.
    const std::int64_t next = (now / kFieldTime + 1) * kFieldTime;
    fieldEvent_ = ScheduleAfter(next - now, "field", [this] {
        // Cleared first, or the guard in ScheduleFieldLocked would refuse to schedule the next
        // field.
        fieldEvent_ = 0;
        ++fields_;
        window_->SetBits(BT878_REG_INT_STAT, BT878_INT_VSYNC);
        UpdateLineLocked();
        ScheduleFieldLocked();
    });
}

// In nanoseconds: 22680 for a byte at the fast rate, 90720 at the slow one.
std::int64_t Bt878::ByteTime(bool fast)
{
    // 9 bits (8 data and the acknowledge) at 99.2 or 396.8 kHz.
    return fast ? 9 * 2520 : 9 * 10080;
}

// INT_MASK has no write hook, so this is where a new mask reaches the interrupt line and starts
// the field events.
void Bt878::AfterAccess()
{
    UpdateLineLocked();
    ScheduleFieldLocked();
}

void Bt878::UpdateLineLocked()
{
    SetInterruptLevel((window_->Value(BT878_REG_INT_STAT) & window_->Value(BT878_REG_INT_MASK)) != 0);
}

// Pending events are cancelled so that no transfer or field from before the reset completes after
// it. Test knobs, pulled pins and running totals survive.
void Bt878::ResetLocked()
{
    ++resets_;
    if (i2cEvent_ != 0)
        CancelEvent(i2cEvent_);
    i2cEvent_ = 0;
    if (fieldEvent_ != 0)
        CancelEvent(fieldEvent_);
    fieldEvent_ = 0;
    i2cBusy_ = false;
    i2c_.Stop();
    i2cReadPending_ = false;
    rack_ = false;
    pllClearsSinceProgram_ = 0;
    window_->ResetRegisters();
    // Must follow the register reset: it reads the GPIO registers again, and so tells the ROM if
    // the reset released its pin.
    PinsChangedLocked();
}

// Begins a hardware byte group; the bus itself is touched only in FinishI2cLocked, when the time
// is up. A word written during a transfer replaces it, and the earlier bytes never reach the bus.
void Bt878::StartI2cLocked(std::uint32_t word)
{
    if ((word & BT878_I2C_MODE) == 0) {
        // Bit-banging through the register's clock and data bits is not modelled.
        ++softwareWrites_;
        return;
    }
    if (i2cEvent_ != 0)
        CancelEvent(i2cEvent_);
    i2cEvent_ = 0;
    i2cBusy_ = true;
    ++groups_;
    // The group was counted and stays busy with no event to end it, which is how a transfer that
    // never completes is simulated.
    if (i2cDoneNever_)
        return;
    // A continuation carries no address, so its direction is the one the last start set.
    const bool read = (word & BT878_I2C_NOSTART) ? i2cReadPending_ : (word & BT878_I2C_READ) != 0;
    // One byte for a continuation, otherwise the address plus one or two data bytes. A three-byte
    // write at the slow rate takes 3 * 90720 = 272160 ns.
    unsigned bytes = 1;
    if (!(word & BT878_I2C_NOSTART))
        bytes = read ? 2 : ((word & BT878_I2C_W3B) ? 3 : 2);
    i2cEvent_ = ScheduleAfter(bytes * ByteTime((word & BT878_I2C_RATE) != 0), "I2C byte group", [this, word] {
        i2cEvent_ = 0;
        FinishI2cLocked(word);
    });
}

void Bt878::FinishI2cLocked(std::uint32_t word)
{
    const auto addressByte = static_cast<std::uint8_t>(word >> BT878_I2C_ADDR_SHIFT);
    const auto db1 = static_cast<std::uint8_t>(word >> BT878_I2C_DB1_SHIFT);
    const auto db2 = static_cast<std::uint8_t>(word >> BT878_I2C_DB2_SHIFT);
    bool ack = false;
    bool received = false;
    std::uint8_t byte = 0;
    if (!(word & BT878_I2C_NOSTART)) {
        ack = i2c_.Start(addressByte);
        i2cReadPending_ = (addressByte & 1) != 0;
        if (ack && i2cReadPending_) {
            byte = i2c_.Read();
            received = true;
        } else if (ack) {
            // The second data byte goes out only if the first was acknowledged.
            ack = i2c_.Write(db1);
            if (ack && (word & BT878_I2C_W3B))
                ack = i2c_.Write(db2);
        }
    } else if (i2c_.Open()) {
        // A continuation moves one byte: the one in the address byte's place.
        if (i2cReadPending_) {
            byte = i2c_.Read();
            received = true;
            ack = true;
        } else {
            ack = i2c_.Write(addressByte);
        }
    }
    // The received byte goes into the register without touching its other fields, so the driver
    // reads it back from the I2C register.
    if (received)
        window_->SetValue(BT878_REG_I2C,
            (window_->Value(BT878_REG_I2C) & ~0xFF00u) | std::uint32_t(byte) << BT878_I2C_DB2_SHIFT);
    // A missing acknowledge closes the bus even when the word asked to keep it open, so a
    // following continuation finds it closed and fails too.
    if (!ack || !(word & BT878_I2C_NOSTOP))
        i2c_.Stop();
    rack_ = ack;
    i2cBusy_ = false;
    // Done is raised for failures as well; the driver tells them apart by the acknowledge bit that
    // INT_STAT reads from rack_.
    window_->SetBits(BT878_REG_INT_STAT, BT878_INT_I2CDONE);
    UpdateLineLocked();
}

// Builds the pin levels in layers, later ones overriding earlier ones: pull-ups and board ties,
// the loopback, the one-wire ROM, then pins pulled low from outside.
std::uint32_t Bt878::GpioReadLocked(std::uint32_t stored) const
{
    const std::uint32_t outEn = window_->Value(BT878_REG_GPIO_OUT_EN);
    // Undriven pins float high (pull-ups) unless the board ties them.
    std::uint32_t levels = (BT878_GPIO_MASK & ~pinMask_) | pinLevels_;
    if (loopTo_ != 0) {
        // The source pin counts as high unless it is an output driven low, since an undriven pin
        // floats high.
        const bool high = (outEn & loopFrom_) == 0 || (stored & loopFrom_) != 0;
        levels = high ? (levels | loopTo_) : (levels & ~loopTo_);
    }
    if (rom_ != nullptr)
        levels = rom_->Level(win32::GetClock().Now()) ? (levels | romPin_) : (levels & ~romPin_);
    levels &= ~pulled_;
    // Driven pins read back the stored bit and the others the outside level: with outEn 1, stored
    // 3 and levels 0 the result is 1.
    return ((stored & outEn) | (levels & ~outEn)) & BT878_GPIO_MASK;
}

// The ROM's pin is low when it is enabled as an output with its data bit at 0. Only a change is
// passed on, with its time, so rewriting the same value does not look like a new pulse.
void Bt878::PinsChangedLocked()
{
    if (rom_ == nullptr)
        return;
    const bool low = (window_->Value(BT878_REG_GPIO_OUT_EN) & romPin_) != 0
        && (window_->Value(BT878_REG_GPIO_DATA) & romPin_) == 0;
    if (low != romLow_) {
        romLow_ = low;
        rom_->Drive(low, win32::GetClock().Now());
    }
}

Bt878Audio::Bt878Audio(std::uint16_t subsystemVendorId, std::uint16_t subsystemId)
    : simpci::Function(AudioIdentity(subsystemVendorId, subsystemId))
{
}

} // namespace simchips
