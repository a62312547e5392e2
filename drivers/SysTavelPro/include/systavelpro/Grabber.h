// The acquisition engine of one Bt878 decoder, as far as the board side needs it: the
// board makes one per decoder (a video input of its model, VideoInput.h) and binds it
// to the decoder's video device when the board starts; the video device's interrupt
// routine then hands it the chip's GPINT and VSYNC. It keeps the engine's counters
// (fields since a connector switch, the settle count, the timing parameters) and, on
// each VSYNC at least the guard after the previous one, tells its input a field came
// and has the device refresh its cached I2C reads. Grabs themselves (programs, start
// and end reports) come with the DMA programs.
#pragma once

#include <kernel/ntddk.h>

namespace tp {

class C878VideoDevice;

class CGrabber {
public:
    // The timing parameters' record: its mark, the restarts and the fields a start may
    // wait, the field period.
    struct Timing {
        ULONG mark;
        ULONG maxRestarts;
        ULONG maxStartWait;
        ULONG fieldPeriodUs;
    };
    static constexpr Timing kDefaultTiming { 0, 5, 20, 20002 };
    static constexpr ULONG kSettleAtCreation = 11;
    static constexpr LONG kNoConnector = -1;

    CGrabber();
    // Detaches first (its interrupt sources off on the device). PASSIVE_LEVEL.
    virtual ~CGrabber();
    CGrabber(const CGrabber&) = delete;
    CGrabber& operator=(const CGrabber&) = delete;

    // Binds to `video` (becomes its grabber, reads the counter's frequency, takes the
    // VSYNC spacing limits) and prepares the decoder as the model wants. PASSIVE_LEVEL.
    virtual void AttachToDevice(C878VideoDevice* video);
    // The decoder stops: the interrupt sources this input asked for go off and the
    // device forgets it. Safe twice. PASSIVE_LEVEL.
    void Detach();

    // The chip's interrupt, from the video device's ISR (device IRQL, interrupt lock
    // held): `pending` = INT_STAT & INT_MASK, `status` = INT_STAT.
    void OnChipInterrupt(ULONG pending, ULONG status);

    // The model's hooks, in the ISR but for SelectInput. A GPIO interrupt: true when it
    // was handled.
    virtual BOOLEAN OnGpioInterrupt(ULONG status);
    virtual void OnField();
    virtual ULONG GetFieldParity() { return 0; }
    virtual bool IsStartField(ULONG parity);
    // Loads the timing record the board was given (or the defaults).
    virtual void LoadTimingParameters();

    // What Board::EnableInterrupts turns on for this input (0: nothing).
    ULONG InterruptSources() const { return interruptBits_; }
    C878VideoDevice* Device() const { return video_; }
    LONG CurrentInput() const { return currentInput_; }
    ULONG FieldsSinceSwitch() const { return fieldsSinceSwitch_; }
    ULONG SettleCount() const { return settleCount_; }
    ULONG Vsyncs() const { return vsyncs_; }
    const Timing& TimingParameters() const { return timing_; }
    // The record given through the board (16 bytes, its mark first); null clears it.
    void SetTimingRecord(const Timing* record);

protected:
    // Counter ticks now; `*ticksPerMs` when asked.
    static ULONGLONG Now(ULONGLONG* ticksPerMs = nullptr);
    ULONGLONG Milliseconds(ULONG tenthsOfMs) const { return ticksPerMs_ * tenthsOfMs / 10; }
    // Disables `bits` on the device from the ISR (the interrupt lock is held).
    void DisableInInterrupt(ULONG bits);

    C878VideoDevice* video_ = nullptr;
    ULONGLONG ticksPerMs_ = 0;
    ULONGLONG vsyncGuard_ = 0; // VSYNCs closer than this to the previous one are echoes
    ULONGLONG vsyncLimit_ = 0;
    ULONGLONG lastVsync_ = 0;
    ULONGLONG startTime_ = 0;
    LONG currentInput_ = kNoConnector;
    LONG requestedInput_ = kNoConnector;
    ULONG fieldsSinceSwitch_ = 0;
    ULONG settleCount_ = kSettleAtCreation;
    ULONG requestedStartField_ = 2; // 0 odd, 1 even, other any
    ULONG noSwitch_ = 0;
    ULONG restarts_ = 0;
    ULONG errors_ = 0;
    ULONG state_ = 0; // 0 idle, 1 waiting for the start field, 2 transferring
    ULONG interruptBits_ = 0;
    ULONG vsyncs_ = 0;
    Timing timing_ = kDefaultTiming;
    Timing record_ {};
    bool haveRecord_ = false;

private:
    void OnVsync();
};

} // namespace tp
