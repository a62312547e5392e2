// The PSoC update of a firmware container's PSoC entry: the PSoC is run and asked for
// its firmware id over the local bus, and programmed through its ISSP pins only when
// the id is not the entry's. Where its control word sits and what it takes is the
// family's.
#pragma once

#include <framework/Kpx.h>
#include <framework/LocalBusMailbox.h>

namespace fw {

struct PsocUpdateParameters {
    ULONG control; // byte offset in the board register window: control word and ISSP pins
    ULONG run; // written to `control`: the PSoC runs its firmware
    ULONG program; // written to `control`: its pins go to the ISSP port
    ULONG idAddress; // the local-bus word the running PSoC answers with its firmware id
    ULONG startMs; // from run to the first question
};

// True when the PSoC reports the entry's id (`entry.doneValue`), before or after
// programming it. PASSIVE_LEVEL.
bool UpdatePsoc(const PsocUpdateParameters& parameters, const BoardWindow& window, CLocalBus& localBus,
    const KpxEntry& entry);

} // namespace fw
