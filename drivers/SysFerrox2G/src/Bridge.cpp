// The bus-bridge operations of the board device. Until the board carries a bridge
// object every board of this driver is taken to answer as a bridge with nothing to
// report but the board's own line.
#include "Bridge.h"

namespace fx2g::bridge {

bool Init(CBusBridge*, BoardWindows*)
{
    return true;
}

void ResetInterrupts(CBusBridge*) { }

ULONG GetInterruptStatus(CBusBridge*)
{
    return 1;
}

void StartFpgaConfig(CBusBridge*) { }

void ResetDmaChannel(CBusBridge*, ULONG) { }

bool IsFpgaDone(CBusBridge*)
{
    return true;
}

void Reset(CBusBridge*) { }

} // namespace fx2g::bridge
