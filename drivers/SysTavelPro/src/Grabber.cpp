/*
 * Follows the vertical sync of one video device. OnChipInterrupt hands a pending GPIO interrupt to
 * OnGpioInterrupt and a pending VSYNC to OnVsync, which drops echoes, counts the field and calls
 * OnField. AttachToDevice makes the link to the video device and sets the tick limits; Detach
 * undoes the link and may be called repeatedly.
 */
#include "systavelpro/Grabber.h"

#include "systavelpro/VideoDevice.h"

#include <chips/Bt878Registers.h>

namespace tp {

using namespace bt878;

namespace {

// VSYNC spacing, in tenths of a millisecond: closer than the guard is an echo of the
// same field; the limit is the longest a field may take before the next counts late.
constexpr ULONG kVsyncGuard = 12;
constexpr ULONG kVsyncLimit = 148;

} // namespace

CGrabber::CGrabber() = default;

CGrabber::~CGrabber()
{
    Detach();
}

ULONGLONG CGrabber::Now(ULONGLONG* ticksPerMs)
{
    LARGE_INTEGER frequency;
    const LARGE_INTEGER now = KeQueryPerformanceCounter(&frequency);
    if (ticksPerMs != nullptr)
        *ticksPerMs = static_cast<ULONGLONG>(frequency.QuadPart) / 1000;
    return static_cast<ULONGLONG>(now.QuadPart);
}

void CGrabber::AttachToDevice(C878VideoDevice* video)
{
    // An earlier device is let go first, while video_ still points to it; otherwise it would keep
    // this grabber and its interrupt bits.
    Detach();
    video_ = video;
    startTime_ = Now(&ticksPerMs_);
    vsyncGuard_ = Milliseconds(kVsyncGuard);
    vsyncLimit_ = Milliseconds(kVsyncLimit);
    lastVsync_ = 0;
    video->SetGrabber(this);
}

void CGrabber::Detach()
{
    if (video_ == nullptr)
        return;
    if (interruptBits_ != 0)
        video_->DisableChipInterrupts(interruptBits_);
    video_->SetGrabber(nullptr);
    video_ = nullptr;
}

void CGrabber::DisableInInterrupt(ULONG bits)
{
    video_->DisableChipInterruptsLocked(bits);
}

BOOLEAN CGrabber::OnGpioInterrupt(ULONG)
{
    return TRUE;
}

void CGrabber::OnField() { }

// A request of 0 takes nonzero parity, 1 takes zero parity, and other values take either field.
bool CGrabber::IsStartField(ULONG parity)
{
    if (requestedStartField_ == 0)
        return parity != 0;
    if (requestedStartField_ == 1)
        return parity == 0;
    return true;
}

void CGrabber::LoadTimingParameters()
{
    timing_ = haveRecord_ ? record_ : kDefaultTiming;
}

void CGrabber::SetTimingRecord(const Timing* record)
{
    haveRecord_ = record != nullptr;
    record_ = record != nullptr ? *record : Timing {};
}

void CGrabber::OnChipInterrupt(ULONG pending, ULONG status)
{
    if (pending == 0 || video_ == nullptr)
        return;
    if (pending & BT878_INT_GPINT)
        OnGpioInterrupt(status);
    if (pending & BT878_INT_VSYNC)
        OnVsync();
}

void CGrabber::OnVsync()
{
    const ULONGLONG now = Now();
    // Zero means no VSYNC yet. An echo leaves lastVsync_ alone, so the guard is measured from the
    // last accepted field.
    if (lastVsync_ != 0 && now - lastVsync_ <= vsyncGuard_)
        return;
    lastVsync_ = now;
    ++vsyncs_;
    // OnField runs before fieldsSinceSwitch_ grows, so it sees that count without the current
    // field.
    OnField();
    if (state_ == 1 || state_ == 2)
        ++fieldsSinceSwitch_;
    video_->RefreshCachedReads();
}

} // namespace tp
