// Who hears a board's line events: on boards whose I/O lines interrupt (the Vaskel),
// the decoder's DPC hands each line-event word read from the microcontroller to the
// sink the board was given (the acquisition side).
#pragma once

#include <kernel/ntddk.h>

namespace tp {

class CCardDeviceBase;

class ILineEventSink {
public:
    // DISPATCH_LEVEL, in the decoder's DPC. `word` holds the two bytes as read, the
    // first in bits 7..0.
    virtual void OnLineEvent(ULONG word, CCardDeviceBase* board) = 0;

protected:
    ~ILineEventSink() = default;
};

} // namespace tp
