// The bus-bridge operations the board device calls, in one place.
#pragma once

#include <framework/PciResources.h>

class CBusBridge;

namespace fx2g::bridge {

bool Init(CBusBridge* bridge, BoardWindows* windows);
void ResetInterrupts(CBusBridge* bridge);
// Bit 0: the board logic interrupted; bits 1 to 3: bridge events. Acknowledges them.
ULONG GetInterruptStatus(CBusBridge* bridge);
void StartFpgaConfig(CBusBridge* bridge);
void ResetDmaChannel(CBusBridge* bridge, ULONG channel);
bool IsFpgaDone(CBusBridge* bridge);
// Back to the abstract bridge, at the board's destruction.
void Reset(CBusBridge* bridge);

} // namespace fx2g::bridge
