// A channel's acquisition states and what each event does in each: the table the
// channel engine runs. The state numbers are the ones a time-out signal carries.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

enum ChannelState : UCHAR {
    kChannelReady = 0, // between frames: a select starts its program at once
    kChannelTriggered = 1, // a trigger came, its frame has not started
    kChannelAcquiring = 2, // a frame started and has not ended
    kChannelStateCount
};

enum ChannelEvent : UCHAR {
    kEventFrameStart,
    kEventTrigger,
    kEventFrameEnd,
    kEventTimeOut, // the channel's timer fired
    kEventArm, // 0xC03 armed the channel
    kEventSelect, // 0x807 chose the next surface
    kChannelEventCount
};

// What a transition asks of the engine besides the new state.
enum ChannelAction : UCHAR {
    kActionNone = 0,
    kActionArmTimeOut = 1u << 0,
    kActionCancelTimeOut = 1u << 1,
    kActionPostTriggered = 1u << 2,
    kActionStartNow = 1u << 3, // stop the running program and start the selected one
};

struct ChannelTransition {
    bool accepted; // false: the event changes nothing in this state (a select is queued)
    ChannelState to;
    UCHAR actions; // ChannelAction bits
};

// Rows by state, columns by event. Events of one interrupt are applied in the order
// they happen (frame start, trigger, frame end), so a start and an end together, or a
// trigger and an end, leave the channel where two separate interrupts would.
inline constexpr ChannelTransition kChannelTransitions[kChannelStateCount][kChannelEventCount] = {
    // kChannelReady
    {
        { true, kChannelAcquiring, kActionNone },
        { true, kChannelTriggered, kActionArmTimeOut | kActionPostTriggered },
        { false, kChannelReady, kActionNone },
        { true, kChannelReady, kActionNone },
        { true, kChannelReady, kActionNone },
        { true, kChannelReady, kActionStartNow },
    },
    // kChannelTriggered
    {
        { true, kChannelAcquiring, kActionNone },
        { false, kChannelTriggered, kActionNone },
        { true, kChannelReady, kActionCancelTimeOut },
        { true, kChannelReady, kActionNone },
        { true, kChannelReady, kActionNone },
        { false, kChannelTriggered, kActionNone },
    },
    // kChannelAcquiring
    {
        { false, kChannelAcquiring, kActionNone },
        { false, kChannelAcquiring, kActionNone },
        { true, kChannelReady, kActionCancelTimeOut },
        { true, kChannelReady, kActionNone },
        { true, kChannelReady, kActionNone },
        { false, kChannelAcquiring, kActionNone },
    },
};

constexpr const ChannelTransition& ChannelStep(ChannelState from, ChannelEvent event)
{
    return kChannelTransitions[from][event];
}

// A refused event stays where it is: the table never names another state for it.
constexpr bool RefusalsStay()
{
    for (UCHAR s = 0; s < kChannelStateCount; ++s)
        for (UCHAR e = 0; e < kChannelEventCount; ++e)
            if (!kChannelTransitions[s][e].accepted && kChannelTransitions[s][e].to != s)
                return false;
    return true;
}
static_assert(RefusalsStay());

} // namespace fw
