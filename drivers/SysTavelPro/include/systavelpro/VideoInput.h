// The video input objects: one grabber per decoder, specialised by the board model's
// kind (tavel::VideoInputKind). Built with the board, bound to its decoder when the
// board starts (AttachToDevice prepares the decoder's GPIO and the board's expanders),
// freed with the board.
#pragma once

#include "systavelpro/Grabber.h"

#include <tavelpro/TavelModels.h>

namespace tp {

// Makes the input of `kind` in non-paged pool; null without memory. PASSIVE_LEVEL.
CGrabber* MakeVideoInput(tavel::VideoInputKind kind);
// Destroys one MakeVideoInput made (null: nothing).
void DeleteVideoInput(CGrabber* input);

// The first model's input: one connector, the field from the chip's status.
class CTavelInput final : public CGrabber {
public:
    void AttachToDevice(C878VideoDevice* video) override;
    ULONG GetFieldParity() override;
};

// What the TP2's and TP3I's inputs share: the board pulses a GPIO interrupt each field,
// and the input keeps the time of the last one it synchronised on.
class CSyncedInput : public CGrabber {
public:
    BOOLEAN OnGpioInterrupt(ULONG status) override;
    ULONGLONG SyncTime() const { return syncTime_; }

protected:
    // GPIO set-up and the synchronisation windows; both models start so.
    void AttachSynced(C878VideoDevice* video);

    ULONGLONG syncWindow_ = 0; // 0.8 ms
    ULONGLONG resyncWindow_ = 0; // 1.6 ms
    ULONGLONG syncTime_ = 0;
};

class CTp2Input final : public CSyncedInput {
public:
    void AttachToDevice(C878VideoDevice* video) override;
    ULONG GetFieldParity() override;
};

class CTp3iInput final : public CSyncedInput {
public:
    static constexpr ULONG kSlots = 8;
    CTp3iInput();

    void AttachToDevice(C878VideoDevice* video) override;
    void OnField() override;
    ULONG GetFieldParity() override;

    bool SixteenConnectors() const { return sixteen_; }
    UCHAR FirstByte(ULONG slot) const { return first_[slot]; }
    UCHAR SecondByte(ULONG slot) const { return second_[slot]; }

private:
    UCHAR first_[kSlots];
    UCHAR second_[kSlots];
    UCHAR field_ = 0xFF; // the last byte read from expander 0x26
    bool sixteen_ = false;
};

// The four-decoder models' and the Brisel 4's input: the connector by a GPIO strobe or
// by the decoder's multiplexer, the field predicted per connector from its period.
class CVideoInput final : public CGrabber {
public:
    static constexpr ULONG kRecords = 16;
    static constexpr ULONG kConnectors = 4; // of the records, the ones used
    explicit CVideoInput(tavel::VideoInputKind routing);

    void AttachToDevice(C878VideoDevice* video) override;
    void OnField() override;
    ULONG GetFieldParity() override;
    void LoadTimingParameters() override;
    bool IsPredictionValid(ULONG connector) const;

    tavel::VideoInputKind Routing() const { return routing_; }

private:
    struct InputRecord {
        ULONGLONG parityUpdated; // counter time of the last parity update
        ULONGLONG ticksPerMs;
        ULONGLONG fieldTicks; // the field period in ticks
        ULONGLONG staleMs; // a prediction older than this is not trusted
        ULONGLONG measured; // counter time of the last measured parity
        ULONGLONG ticksPerMs2;
        ULONGLONG validityMs; // a measurement older than this is not trusted
        UCHAR parity; // predicted parity of the field now arriving
        ULONG fieldPeriodUs;
        UCHAR resync; // the prediction must be measured again
    };
    // Field periods since `since`, rounded.
    static ULONGLONG PeriodsSince(const InputRecord& record, ULONGLONG now, ULONGLONG since);

    tavel::VideoInputKind routing_;
    InputRecord records_[kRecords];
};

} // namespace tp
