// One Bt878 video decoder's video function (109E:036E): BAR 0 of 4 KiB with the
// registers of chips/Bt878Registers.h. SRESET resets the chip; INT_STAT is
// write-one-to-clear and shows RACK live; the line is INT_STAT & INT_MASK; PLOCK comes
// back after each clear of DSTATUS until the PLL locks (after a knob's count of
// clears, or never). The 24 GPIO pins are wired to the board: pins not driven read
// the board's levels (straps, pull-ups), a pin may follow another (a loopback), and a
// 1-Wire ROM may hang on one as an open-drain line. The I2C master (I2C register)
// runs one byte group per write on the chip's own bus, in hardware mode, and reports
// I2CDONE after the group's bit times on the board's clock. The audio function
// (109E:0878) is configuration space only. Video: DSTATUS shows PRES while a signal
// is present (a knob), INT_STAT's FIELD follows the fields of the 20 ms field clock,
// and VSYNC is raised at each field while it is enabled (the model runs the field
// clock only then). A part of the board may pull a pin low and raise GPINT (the
// microcontroller of a board with line events).
#pragma once

#include <simchips/I2cBus.h>
#include <simchips/OneWireRom.h>
#include <simpci/Function.h>

#include <cstdint>
#include <functional>

namespace simchips {

class Bt878 : public simpci::Function {
public:
    Bt878(std::uint16_t subsystemVendorId, std::uint16_t subsystemId);

    // Runs `use` on the chip's I2C bus under the board lock (attach parts, read the log).
    void WithI2c(const std::function<void(I2cBus&)>& use);
    I2cBus& I2cLocked() { return i2c_; } // under the board lock, for a board that carries parts

    // Wiring of the pins; call before the driver runs, or under RunLocked.
    void SetPinLevels(std::uint32_t mask, std::uint32_t levels); // what undriven pins read
    void SetLoopback(std::uint32_t fromPin, std::uint32_t toPin); // 0, 0: none
    void AttachOneWire(OneWireRom& rom, std::uint32_t pin);

    // A board part pulls `pin` low (or lets it go) and, on a fall with `interrupt`,
    // raises GPINT. Under the board lock (the part runs there).
    void PullPinLocked(std::uint32_t pin, bool low, bool interrupt);

    // Knobs.
    void SetVideoPresent(bool on); // PRES; present by default
    void SetI2cDoneNever(bool on); // the master never reports a group done
    void SetPllClearsBeforeLock(unsigned clears); // PLOCK returns after this many clears
    void SetPllNeverLocks(bool on);

    // What the tests look at.
    std::uint32_t Resets() const; // SRESET writes
    std::uint32_t I2cGroups() const; // byte groups the master ran
    std::uint32_t SoftwareI2cWrites() const; // I2C writes without hardware mode (not modelled)
    std::uint32_t PllClears() const; // DSTATUS writes that cleared PLOCK
    std::uint32_t Fields() const; // VSYNCs raised

    static constexpr std::int64_t kFieldTime = 20'000'000; // ns, a 50 Hz field

    // The transfer time of one byte on the bus, in ns: 9 bit times at the rate chosen.
    static std::int64_t ByteTime(bool fast);

protected:
    void AfterAccess() override;

private:
    void ResetLocked();
    void StartI2cLocked(std::uint32_t word);
    void FinishI2cLocked(std::uint32_t word);
    std::uint32_t GpioReadLocked(std::uint32_t stored) const;
    void PinsChangedLocked();
    void UpdateLineLocked();
    void ScheduleFieldLocked();

    simpci::Window* window_ = nullptr;
    I2cBus i2c_;
    bool i2cReadPending_ = false; // a read transaction is open on the bus
    bool rack_ = false;
    bool i2cDoneNever_ = false;
    std::uint64_t i2cEvent_ = 0;
    bool i2cBusy_ = false;
    std::uint32_t pinMask_ = 0;
    std::uint32_t pinLevels_ = 0;
    std::uint32_t loopFrom_ = 0;
    std::uint32_t loopTo_ = 0;
    OneWireRom* rom_ = nullptr;
    std::uint32_t romPin_ = 0;
    bool romLow_ = false;
    unsigned pllClearsBeforeLock_ = 2;
    bool pllNeverLocks_ = false;
    unsigned pllClearsSinceProgram_ = 0;
    std::uint32_t resets_ = 0;
    std::uint32_t groups_ = 0;
    std::uint32_t softwareWrites_ = 0;
    std::uint32_t pllClears_ = 0;
    bool videoPresent_ = true;
    std::uint64_t fieldEvent_ = 0;
    std::uint32_t fields_ = 0;
    std::uint32_t pulled_ = 0; // pins a board part holds low
};

// The decoder's second function: configuration space only.
class Bt878Audio : public simpci::Function {
public:
    Bt878Audio(std::uint16_t subsystemVendorId, std::uint16_t subsystemId);
};

} // namespace simchips
