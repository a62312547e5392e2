// The frame-grabber source and its signal road.
#include "model/IFGSource.h"

#include "model/CriticalSectionGuard.h"
#include "model/ParameterEnumerator.h"
#include "model/SourceDescription.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "driverapi/Surface.h"
#include "tools/PageMemory.h"
#include "tools/ToolsException.h"

#include "Lumagrab/Lumagrab.h"

#include <win32/HandleTable.h>
#include <win32/Sync.h>

#include <cstdio>
#include <ctime>

using Corvane::Lumagrab::Channel;
using Corvane::Lumagrab::SignalInfo;
using Corvane::Lumagrab::Surface;

namespace {

// Channel parameters of the road.

constexpr int32_t kSignals[] = { LU_SIGNAL_SURFACE_FILLED, LU_SIGNAL_ACQUISITION_FAILURE,
    LU_SIGNAL_END_OF_ACTIVITY, LU_SIGNAL_TRIGGER_WAIT, LU_SIGNAL_TRIGGER_END };

// Milliseconds that Shutdown gives an active channel to report its end of activity before the
// shutdown goes on without it.
constexpr DWORD kEndOfActivityWait = 1000;

} // namespace

// The event is manual-reset and starts unsignalled: once OnSignal sets it, it stays set for any
// number of WaitForEnd calls until SetActive resets it.
IFGSource::IFGSource(int32_t kind)
    : ImageSource(kind)
    , m_endEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    Reset();
}

IFGSource::~IFGSource()
{
    // The channel waits, while it goes, for any callback of it still running.
    m_channel.Release();
    // CreateEventA gives null on failure, so there may be no handle to close.
    if (m_endEvent != nullptr)
        CloseHandle(m_endEvent);
}

// Brings the source to the closed state that Open starts from. m_reopen is deliberately not
// touched: Close sets it for the Open that follows, and clearing it here would lose that.
void IFGSource::Reset()
{
    m_colorFormat.clear();
    {
        // OnSignal replaces m_surface under this lock, so it is dropped under it too.
        CriticalSectionGuard guard(GetLock());
        m_surface.Reset(nullptr, false);
    }
    SetState(kStateClosed);
    m_stopped = false;
    m_triggerWait = false;
}

// Null both when nothing is held and when the held object is not a Channel; callers test the
// result before they use it.
Channel* IFGSource::GetChannel() const
{
    return dynamic_cast<Channel*>(m_channel.GetObject());
}

// Common end of a failed opening step: the driver's message is kept in the error text and the
// source goes to the error state. The caller still has to return false itself.
void IFGSource::FailCreate(const Corvane::Exception& error)
{
    SetErrorText(std::string("Error: Cannot create source :\n") + "\n\n" + error.What());
    SetState(kStateError);
}

// Turns the driver's exception into a result, so that opening steps can be chained with early
// returns. On false, FailCreate has already set the error text and state.
bool IFGSource::WriteOrFail(uint32_t id, int32_t value)
{
    try {
        m_channel.SetParamInt(id, value);
        return true;
    } catch (const Corvane::Exception& error) {
        FailCreate(error);
        return false;
    }
}

bool IFGSource::WriteOrFail(uint32_t id, const std::string& value)
{
    try {
        m_channel.SetParamString(id, value);
        return true;
    } catch (const Corvane::Exception& error) {
        FailCreate(error);
        return false;
    }
}

// Makes a surface whose planes lie one after the other in a single zeroed block, and returns the
// start of that block. Null means failure, with the reason in the error text.
void* IFGSource::MakePageSurface(LumagrabObjectRef& surface, uint32_t planes, size_t planeBytes)
{
    void* pages = nullptr;
    try {
        surface.Reset(new Surface(), true);
        pages = AllocZeroedPages(planes * planeBytes);
        // Plane i starts planeBytes * i into the block: three planes of 4096 bytes start at 0,
        // 4096 and 8192. The plane parameters are numbered consecutively, hence the id plus i.
        for (uint32_t i = 0; i < planes; ++i) {
            surface.SetParamPtr(LU_PARAM_PLANE_ADDRESS + i, static_cast<uint8_t*>(pages) + planeBytes * i);
            surface.SetParamInt(LU_PARAM_PLANE_SIZE + i, static_cast<int32_t>(planeBytes));
        }
        return pages;
    } catch (const Corvane::Exception& error) {
        FreePages(pages);
        SetErrorText(std::string("Error: profile surface creation failed.\n\n") + error.What());
        return nullptr;
    }
}

// Read from the channel on each call, not cached. 0 stands for a width that could not be read.
int IFGSource::GetWidth()
{
    try {
        int32_t width = 0;
        m_channel.GetParamInt(LU_PARAM_WIDTH, width);
        return width;
    } catch (const Corvane::Exception&) {
        return 0;
    }
}

int IFGSource::GetHeight()
{
    try {
        int32_t height = 0;
        m_channel.GetParamInt(LU_PARAM_HEIGHT, height);
        return height;
    } catch (const Corvane::Exception&) {
        return 0;
    }
}

bool IFGSource::IsActive()
{
    // A closed source has released its channel, so the driver is not asked.
    if (GetState() == kStateClosed)
        return false;
    try {
        int32_t state = 0;
        m_channel.GetParamInt(LU_PARAM_CHANNEL_STATE, state);
        return state == LU_CHANNEL_ACTIVE;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

// A source already active, or with a restart pending, is left as it is and counts as success.
bool IFGSource::SetActive()
{
    if (IsActive() || GetState() == kStateRestartPending)
        return true;
    // The event must be cleared before the channel runs: it is still set from the previous run,
    // and WaitForEnd would otherwise return at once. Start does not do this itself, so a direct
    // call to Start keeps the old event.
    ResetEvent(m_endEvent);
    return Start();
}

bool IFGSource::SetIdle()
{
    // A pending restart goes through Stop as well, although the channel is not active then,
    // because Stop is what cancels it.
    if (IsActive() || GetState() == kStateRestartPending)
        Stop();
    return false;
}

// Builds the channel step by step: board, topology, channel, camera, signals, colour format,
// surface count, then FinishOpen. The first step that fails ends the opening with false, and the
// steps after it are not tried.
bool IFGSource::Open(SourceDescription& description)
{
    Reset();
    const int boardIndex = description.GetBoardIndex();
    if (boardIndex < 0) {
        SetErrorText("Error: No board matching BoardIdentifier !");
        SetState(kStateError);
        return false;
    }
    try {
        Corvane::Lumagrab::Board* board
            = Corvane::Lumagrab::BoardCollection::GetInstance().GetBoard(boardIndex);
        if (!description.GetBoardTopology().empty())
            LumagrabObjectRef(board, false)
                .SetParamString(LU_PARAM_BOARD_TOPOLOGY, description.GetBoardTopology());
        // The channel made here is passed with true, the board above with false: the board comes
        // from the collection and is not this source's to delete.
        m_channel.Reset(new Channel(*board, description.GetConnector().c_str()), true);
    } catch (const Corvane::Exception& error) {
        FailCreate(error);
        return false;
    }
    if (!ConfigureCamera(description))
        return false;
    try {
        RegisterSignals();
    } catch (const Corvane::Exception& error) {
        FailCreate(error);
        return false;
    }
    if (!SetColorFormat(description.GetColorFormat()))
        return false;
    if (!WriteOrFail(LU_PARAM_SURFACE_COUNT, 4))
        return false;
    if (!FinishOpen())
        return false;
    // m_reopen was set by a Close that found the source in kStateRecreate. It picks the state
    // after this opening and is then cleared, so it counts for one opening.
    SetState(m_reopen ? kStateFailedOpen : kStateIdle);
    m_reopen = false;
    // A name in the description wins. Otherwise the name is made from the camera file, board and
    // connector, which needs the channel to exist already.
    m_name = description.GetName().empty() ? DescribeSource(true) : description.GetName();
    try {
        m_boardIdentifier = m_channel.GetParamString(LU_PARAM_BOARD_IDENTIFIER);
    } catch (const Corvane::Exception& error) {
        // Like every other step: the caller gets false, not the driver's exception.
        FailCreate(error);
        return false;
    }
    return true;
}

void IFGSource::RegisterSignals()
{
    Channel* channel = GetChannel();
    if (channel == nullptr)
        throw Corvane::LumagrabStudio::Tools::Exception("Internal object is NULL.", 0);
    // Callbacks are registered for all signals before the first signal is enabled, so that no
    // enabled signal finds its callback missing.
    for (int32_t signal : kSignals)
        channel->RegisterCallback(this, &IFGSource::OnSignal, signal);
    for (int32_t signal : kSignals)
        m_channel.SetParamInt(LU_PARAM_SIGNAL_ENABLE + static_cast<uint32_t>(signal), LU_SIGNAL_ENABLED);
}

// Called by the driver library for each signal in kSignals. The lock is held for the whole
// handling, so code that waits for a signal must not hold it.
void IFGSource::OnSignal(Corvane::Lumagrab::LumagrabObjectWithSignaling&, SignalInfo& info)
{
    // Nothing may cross back into the driver library; every step is guarded on its
    // own so that the end event is set whatever failed before it.
    try {
        CriticalSectionGuard guard(GetLock());
        switch (info.signal) {
        case LU_SIGNAL_SURFACE_FILLED:
            // A failure asked for the source to be built again: frames that still come
            // before the document acts on it must not take that request back.
            if (GetState() != kStateRecreate)
                SetState(kStateLive);
            try {
                OnSurfaceFilled(info);
            } catch (...) {
            }
            NotifyIfEnabled();
            break;
        case LU_SIGNAL_ACQUISITION_FAILURE:
            // The handler runs before the surface is freed, so it can still look at the last
            // frame.
            try {
                OnAcquisitionFailure(info);
            } catch (...) {
            }
            FreeSurface();
            NotifyIfEnabled();
            break;
        case LU_SIGNAL_TRIGGER_END:
            m_triggerWait = false;
            break;
        case LU_SIGNAL_TRIGGER_WAIT:
            m_triggerWait = true;
            break;
        case LU_SIGNAL_END_OF_ACTIVITY:
            m_triggerWait = false;
            // Started means that no frame has come since Start. Once a frame has made the source
            // live, it stays live here and keeps its surface, so the last image can still be shown
            // after the run.
            if (GetState() == kStateStarted) {
                SetState(kStateIdle);
                FreeSurface();
            }
            try {
                OnEndOfActivity(info);
            } catch (...) {
            }
            // Set after the handler, so that WaitForEnd does not succeed before the end of
            // activity has been handled.
            SetEvent(m_endEvent);
            NotifyIfEnabled();
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

void IFGSource::OnSurfaceFilled(SignalInfo& info)
{
    TakeSurface(info.surface);
}

void IFGSource::OnAcquisitionFailure(SignalInfo&) { }

void IFGSource::OnEndOfActivity(SignalInfo&) { }

// Accepts any format without writing it to the channel, so this step of Open succeeds here.
bool IFGSource::SetColorFormat(const std::string&)
{
    return true;
}

void IFGSource::PrepareStart() { }

// Makes the given surface the held one. The previous surface is freed first, so at most one is
// kept from the driver at a time; null just lets the old one go. OnSignal already holds the lock
// here, which works because a critical section admits its own thread again.
void IFGSource::TakeSurface(Surface* surface)
{
    CriticalSectionGuard guard(GetLock());
    FreeSurface();
    if (surface == nullptr)
        return;
    m_surface.Reset(surface, false);
    try {
        // Paired with the Free in FreeSurface. If reserving fails, the surface is still held.
        surface->Reserve();
    } catch (const Corvane::Exception&) {
    }
}

// Gives the held surface back to the driver, then forgets it. Calling it with nothing held does no
// harm, and a failing Free does not keep the surface in m_surface.
void IFGSource::FreeSurface()
{
    CriticalSectionGuard guard(GetLock());
    if (auto* surface = dynamic_cast<Surface*>(m_surface.GetObject())) {
        try {
            surface->Free();
        } catch (const Corvane::Exception&) {
        }
    }
    m_surface.Reset(nullptr, false);
}

// Brings the channel to ACTIVE from whatever state it is in. False comes with an error text and
// either kStateNoResources or kStateError.
bool IFGSource::Start()
{
    SetState(kStateLive);
    m_stopped = false;
    try {
        int32_t state = 0;
        m_channel.GetParamInt(LU_PARAM_CHANNEL_STATE, state);
        // SetActive returns early for an active channel, so this serves direct calls: the channel
        // goes idle first, and the ACTIVE written below begins a new run.
        if (state == LU_CHANNEL_ACTIVE) {
            m_channel.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
        } else if (state == LU_CHANNEL_NO_RESOURCES) {
            m_channel.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_READY);
            // The state is read back because the write can pass without an exception and still
            // leave the channel without resources.
            m_channel.GetParamInt(LU_PARAM_CHANNEL_STATE, state);
            if (state == LU_CHANNEL_NO_RESOURCES) {
                SetErrorText("Error: cannot put source in READY state.");
                SetState(kStateNoResources);
                NotifyIfEnabled();
                return false;
            }
        }
        // Set before the channel is activated: the first frame may arrive straight after, and
        // OnSignal then moves the state on to live. Set later, this line could overwrite that.
        SetState(kStateStarted);
        PrepareStart();
        // The frame of the previous run goes back before the new run begins.
        FreeSurface();
        m_channel.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE);
        NotifyIfEnabled();
        return true;
    } catch (const Corvane::Exception& error) {
        // Applies when the kind is exactly these two flags together; a kind with one of them or
        // with further flags skips it. A failure to suspend is ignored, so the first error is the
        // one reported.
        if (GetKind() == (kSourceFrameGrabber | kSourceIndustrialCamera)) {
            FreeSurface();
            try {
                m_channel.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_SUSPENDED);
            } catch (const Corvane::Exception&) {
            }
        }
        SetErrorText(std::string("Error: cannot put source ACTIVE.") + "\n\n" + error.What());
        SetState(kStateError);
        return false;
    }
}

bool IFGSource::Stop()
{
    CriticalSectionGuard guard(GetLock());
    // Cancels the pending restart. This comes before the channel is touched, so it holds even if
    // the driver fails below, where the state becomes kStateError.
    if (GetState() == kStateRestartPending)
        SetState(kStateFailedOpen);
    m_stopped = true;
    try {
        int32_t state = 0;
        m_channel.GetParamInt(LU_PARAM_CHANNEL_STATE, state);
        if (state == LU_CHANNEL_ACTIVE)
            m_channel.SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
        return true;
    } catch (const Corvane::Exception& error) {
        SetErrorText(std::string("Error: cannot put source IDLE.") + "\n\n" + error.What());
        SetState(kStateError);
        return false;
    }
}

// True only if the end event is set within the time; a timeout and a failed wait both give false.
bool IFGSource::WaitForEnd(DWORD milliseconds)
{
    return WaitForSingleObject(m_endEvent, milliseconds) == WAIT_OBJECT_0;
}

void IFGSource::Shutdown()
{
    // Has to be read before SetIdle, which changes the answer. A channel that was not running
    // sends no end of activity, and waiting for one would cost the full second.
    const bool wasActive = IsActive();
    SetIdle();
    // No lock is held here: OnSignal needs it before it can set the event.
    if (wasActive)
        WaitForEnd(kEndOfActivityWait);
    RemoveAllListeners();
}

// Stops the source, gives the surface back and deletes the channel. A source already closed is
// left alone and counts as success.
bool IFGSource::Close()
{
    if (GetState() == kStateClosed)
        return true;
    // Read before Shutdown, because Stop can change the state. The next Open uses the flag.
    if (GetState() == kStateRecreate)
        m_reopen = true;
    Shutdown();
    FreeSurface();
    // Deleted here, outside the lock: the deletion waits for the channel's callbacks,
    // which take it.
    if (Channel* channel = GetChannel()) {
        try {
            channel->Close();
        } catch (const Corvane::Exception&) {
            SetErrorText("Error: source deletion failed.");
            SetState(kStateError);
        }
    }
    // Release and the closed state follow whether or not the driver's Close threw.
    m_channel.Release();
    SetState(kStateClosed);
    return true;
}

// False covers a closed source and a failed query as well as a missing parameter.
bool IFGSource::HasParam(uint32_t id)
{
    if (GetState() == kStateClosed)
        return false;
    try {
        return m_channel.HasParam(id);
    } catch (const Corvane::Exception&) {
        return false;
    }
}

double IFGSource::GetFrameRate()
{
    try {
        double rate = 0.0;
        m_channel.GetParamFloat(LU_PARAM_RATE, rate);
        return rate;
    } catch (const Corvane::Exception&) {
        return 0.0;
    }
}

// Time of the held frame in local time, empty unless the source is live with a surface. The lock
// keeps the callback from swapping the surface while its stamp is read.
std::string IFGSource::GetSurfaceTimeText(bool fileNameForm)
{
    CriticalSectionGuard guard(GetLock());
    if (m_surface.GetObject() == nullptr || GetState() != kStateLive)
        return {};
    try {
        const uint64_t stamp = static_cast<uint64_t>(m_surface.GetParamInt64(LU_PARAM_TIMESTAMP_LOW));
        // The stamp counts microseconds: 1500250000 gives 1500 seconds and, on the next line, 250
        // milliseconds.
        const time_t seconds = static_cast<time_t>(stamp / 1000000);
        const unsigned milliseconds = static_cast<unsigned>(stamp / 1000 % 1000);
        struct tm local { };
        if (localtime_r(&seconds, &local) == nullptr)
            return {};
        char text[64];
        // The file name form has the date and no colons, which some file systems refuse; it leaves
        // out the milliseconds, so two frames of one second get the same text.
        if (fileNameForm)
            std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        else
            std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03u", local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
        return text;
    } catch (const Corvane::Exception&) {
        return {};
    }
}

bool IFGSource::CanGenerateTrigger()
{
    if (GetState() == kStateClosed || !IsActive())
        return false;
    try {
        int32_t value = 0;
        // During a trigger wait LU_PARAM_TRIGGER_CONTROL is asked first: 3 and 4 allow the
        // trigger, 5 leaves the decision to the trigger mode, other values refuse. Outside a wait
        // the trigger mode decides alone.
        if (m_triggerWait) {
            m_channel.GetParamInt(LU_PARAM_TRIGGER_CONTROL, value);
            if (value == 3 || value == 4)
                return true;
            if (value != 5)
                return false;
        }
        m_channel.GetParamInt(LU_PARAM_TRIGGER_MODE, value);
        return value == LU_TRIGGER_SOFTWARE || value == LU_TRIGGER_SOFTWARE_OR_LINE;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

void IFGSource::GenerateTrigger()
{
    if (!CanGenerateTrigger())
        return;
    try {
        m_channel.SetParamInt(LU_PARAM_SOFTWARE_TRIGGER, 1);
    } catch (const Corvane::Exception&) {
    }
}

bool IFGSource::IsWhiteBalanceRunning()
{
    if (!HasParam(LU_PARAM_WB_MODE))
        return false;
    try {
        int32_t mode = 0;
        m_channel.GetParamInt(LU_PARAM_WB_MODE, mode);
        return mode == 3 || mode == 4;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

// A channel without white balance has nothing to wait for and counts as done. A status that cannot
// be read counts as not done.
bool IFGSource::IsWhiteBalanceOk()
{
    if (!HasParam(LU_PARAM_WB_MODE))
        return true;
    try {
        int32_t done = 0;
        m_channel.GetParamInt(LU_PARAM_WBO_STATUS, done);
        return done == 1;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

// Builds a text from the camera file's bare name, the board and optionally the connector:
// "cams/Line.v2.cam" on board B with connector X becomes "Line.v2 on B (X)". If one of them cannot
// be read, the whole text is empty.
std::string IFGSource::DescribeSource(bool withConnector)
{
    try {
        std::string camFile = m_channel.GetParamString(LU_PARAM_CAMERA_FILE);
        // Folders end at either separator: files named on Windows keep theirs.
        const size_t slash = camFile.find_last_of("/\\");
        if (slash != std::string::npos)
            camFile.erase(0, slash + 1);
        const size_t dot = camFile.rfind('.');
        if (dot != std::string::npos)
            camFile.erase(dot);
        std::string text = camFile + " on " + m_channel.GetParamString(LU_PARAM_BOARD_IDENTIFIER);
        if (withConnector)
            text += " (" + m_channel.GetParamString(LU_PARAM_CONNECTOR) + ")";
        return text;
    } catch (const Corvane::Exception&) {
        return {};
    }
}

// Reads the format afresh from the channel. Optional parameters are tested with HasParam first,
// since a missing one would throw and end the reading; their fields then keep the defaults of
// ImageFormat.
ImageFormat IFGSource::GetImageFormat()
{
    ImageFormat format;
    try {
        const std::string previous = m_colorFormat;
        m_colorFormat = m_channel.GetParamString(LU_PARAM_COLOR_FORMAT);
        // The held surface was filled in the old format, so it must not be read with the new one.
        if (m_colorFormat != previous)
            FreeSurface();
        format.colorFormat = m_colorFormat;
        int32_t value = 0;
        if (m_channel.HasParam(LU_PARAM_BAYER_PHASE)) {
            m_channel.GetParamInt(LU_PARAM_BAYER_PHASE, value);
            format.bayerPhase = value;
            m_channel.GetParamInt(LU_PARAM_LUMINANCE_ONLY, value);
            format.luminanceOnly = value == 1;
        }
        m_channel.GetParamInt(LU_PARAM_WIDTH, format.width);
        m_channel.GetParamInt(LU_PARAM_HEIGHT, format.height);
        if (m_channel.HasParam(LU_PARAM_SCALED_WIDTH)) {
            m_channel.GetParamInt(LU_PARAM_SCALED_WIDTH, value);
            // Whole-number division: a scaled width of 1280 over a width of 640 gives 2. A zero
            // width gives 1 instead of dividing by zero.
            format.scale = format.width == 0 ? 1 : value / format.width;
        }
        if (m_channel.HasParam(LU_PARAM_HORIZONTAL_FLIP) && m_channel.HasParam(LU_PARAM_VERTICAL_FLIP)) {
            m_channel.GetParamInt(LU_PARAM_HORIZONTAL_FLIP, value);
            format.flipHorizontal = value == 2;
            m_channel.GetParamInt(LU_PARAM_VERTICAL_FLIP, value);
            format.flipVertical = value == 2;
        }
        if (m_channel.HasParam(LU_PARAM_IMAGE_LIST_MODE)) {
            m_channel.GetParamInt(LU_PARAM_IMAGE_LIST_MODE, value);
            format.imageList = value == LU_IMAGE_LIST_SINGLE;
        }
    } catch (const Corvane::Exception&) {
        // The fields read before the failure are still returned, but without a surface that might
        // not match them.
        FreeSurface();
    }
    return format;
}

// Number of table entries for the "SHC" or "LUT" output, from the width in bits that the channel
// reports. 256, the count for 8 bits, is the fallback.
int IFGSource::GetOutDataWidth(const std::string& kind)
{
    try {
        uint32_t id = 0;
        if (kind == "SHC")
            id = LU_PARAM_SHC_OUT_WIDTH_LOG2;
        else if (kind == "LUT")
            id = LU_PARAM_LUT_OUT_WIDTH_LOG2;
        else
            throw Corvane::LumagrabStudio::Tools::Exception(
                "IFGSource::GetOutDataWidth: unsupported data type!", 0);
        int32_t bits = 0;
        m_channel.GetParamInt(id, bits);
        // A width the studio's tables could not hold counts as unreadable.
        if (bits < 0 || bits > 24)
            return 256;
        // 10 bits give 1024 entries. The limit of 24 above keeps the shift within an int.
        return 1 << bits;
    } catch (const Corvane::Exception&) {
        return 256;
    }
}

// The reference is to a member that the next call refills, so callers should not keep it or its
// elements across calls. After a failure the list is empty.
const std::vector<Parameter>& IFGSource::GetParameters()
{
    m_parameters.clear();
    try {
        ParameterEnumerator enumerator;
        m_parameters = enumerator.EnumerateAll(&m_channel);
    } catch (const Corvane::Exception&) {
    }
    return m_parameters;
}
