// The PSoC update: a PSoC already running the entry's firmware is left alone, so a
// firmware load does not wear its flash.
#include <framework/Issp.h>
#include <framework/PsocUpdate.h>
#include <framework/Support.h>

namespace fw {

namespace {

// After the id's question, before the PSoC's control word changes again.
constexpr ULONG kAnswerSettleMs = 5;

void WriteControl(const BoardWindow& window, ULONG offset, ULONG value)
{
    WRITE_REGISTER_ULONG(window.Register(offset), value);
    KeMemoryBarrier();
}

} // namespace

bool UpdatePsoc(const PsocUpdateParameters& parameters, const BoardWindow& window, CLocalBus& localBus,
    const KpxEntry& entry)
{
    WriteControl(window, parameters.control, parameters.run);
    SleepMs(parameters.startMs);
    ULONG id = 0;
    // A PSoC that does not answer (blank, or stopped mid-update) is programmed.
    const bool answered = NT_SUCCESS(localBus.ReadLocalBus(parameters.idAddress, &id));
    SleepMs(kAnswerSettleMs);
    if (answered && id == entry.doneValue)
        return true;
    WriteControl(window, parameters.control, parameters.program);
    CIsspPins pins(window.Register(parameters.control));
    CIsspProgrammer programmer(&pins, 0, 0);
    programmer.ProgramHexText(reinterpret_cast<const char*>(entry.payload), entry.payloadSize);
    WriteControl(window, parameters.control, parameters.run);
    return NT_SUCCESS(localBus.ReadLocalBus(parameters.idAddress, &id)) && id == entry.doneValue;
}

} // namespace fw
