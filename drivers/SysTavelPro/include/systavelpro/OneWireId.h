// The board's 1-Wire silicon id on one GPIO pin of a decoder: the pin is driven low by
// making it an output (its data bit held 0) and released by making it an input, and
// the framework's slot routine reads the ROM over it. Up to 8 attempts, the last three
// with delays a quarter as long; a code read once is kept.
#pragma once

#include <framework/OneWire.h>

namespace tp {

class C878VideoDevice;

class COneWireId final : public fw::COneWireLine {
public:
    static constexpr ULONG kNoPin = 0xFFFFFFFF;
    static constexpr ULONG kAttempts = 8;
    static constexpr ULONG kFastFromAttempt = 5; // the sixth
    static constexpr ULONG kFastDivisor = 4;

    void Prepare(C878VideoDevice* owner, ULONG pin);
    // The 64-bit code (family code in the low byte); false without an owner or a pin,
    // or when no attempt read a code with a good CRC. PASSIVE_LEVEL.
    bool GetSiliconId(ULONGLONG* id);
    bool Cached() const { return cached_; }

    void DriveLow() override;
    void Release() override;
    bool Sample() override;
    void Delay(ULONG microseconds) override;

private:
    bool ReadRom();

    C878VideoDevice* owner_ = nullptr;
    ULONG pin_ = kNoPin;
    bool cached_ = false;
    ULONGLONG id_ = 0;
    ULONG divisor_ = 1;
    bool driving_ = false;
};

} // namespace tp
