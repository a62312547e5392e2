// The channel engine: the driver channel and its cluster, the settings pushed to the
// driver, and the signal thread that stamps filled surfaces and queues them to the pins.
#include <ZsFilter/LuChannel.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <ZsFilter/BoardList.h>
#include <ZsFilter/ChannelParams.h>
#include <ZsFilter/Trace.h>
#include <com/Errors.h>
#include <driverapi/Board.h>
#include <driverapi/Configuration.h>
#include <driverapi/Errors.h>
#include <win32/Clock.h>
#include <win32/Locale.h>
#include <win32/Registry.h>

using Corvane::Lumagrab::Board;
using Corvane::Lumagrab::Channel;
using Corvane::Lumagrab::Configuration;
using Corvane::Lumagrab::Exception;

using namespace zsfilter;

namespace {

// The order is a contract: entry k supplies m_hSignalEvents[k], and OnThreadStart assigns the
// callbacks in the same order. Reordering this table alone would send signals to the wrong
// handler.
constexpr int32_t kSignals[3]
    = { LU_SIGNAL_SURFACE_FILLED, LU_SIGNAL_ACQUISITION_FAILURE, LU_SIGNAL_END_OF_ACTIVITY };
constexpr int32_t kSignalHandlingOn = 5;
constexpr int32_t kTriggerControlValue = 9;
constexpr int32_t kSurfaceAllocationValue = 2;
// The driver parameter takes 2 and 1 for on and off, so a bool must not be passed to it directly.
constexpr int32_t kFlipOn = 2;
constexpr int32_t kFlipOff = 1;
constexpr int32_t kCustomResolution = 5;
constexpr int32_t kFormatMpeg4First = LU_OUTPUT_MPEG4_I;
constexpr int32_t kFormatMpeg4Second = LU_OUTPUT_MPEG4_IP;
constexpr int32_t kGopWithBFrames = LU_GOP_IBP;
// REFERENCE_TIME counts units of 100 ns, which makes 10000000 of them a second.
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
constexpr DWORD kStopSettleMs = 100;

#define TRACE_CAUGHT(error) ZsfTraceException(__FILE__, __LINE__, (error).What())

// Encoder parameters are read and written just for these two formats.
bool IsMpeg4(int32_t format)
{
    return format == kFormatMpeg4First || format == kFormatMpeg4Second;
}

// A 4-byte REG_DWORD value; anything else counts as not there.
bool ReadDword(HKEY key, const char* name, DWORD& value)
{
    DWORD type = 0;
    DWORD read = 0;
    DWORD size = sizeof read;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || size != sizeof read)
        return false;
    // The output is written on success alone, so a caller's initial value survives a missing or
    // malformed entry.
    value = read;
    return true;
}

// The text of a driver status, as the object layer words a signal read's failure.
void TraceSignalFailure(const char* file, int line, int32_t status)
{
    // The exception is raised to be caught at once: throwing is how the object layer is made to
    // build the message text.
    try {
        Corvane::Lumagrab::Internal::ThrowError(
            status, Corvane::Lumagrab::Internal::OperationGetSignalInfo, nullptr, nullptr);
    } catch (const Exception& error) {
        ZsfTraceException(file, line, error.What());
    }
}

// A failed read leaves by exception, so the 0 is not a fallback value, and callers need a handler
// around this.
int32_t ReadInt(Corvane::Lumagrab::LumagrabObject& object, uint32_t id)
{
    int32_t value = 0;
    object.GetParamInt(id, value);
    return value;
}

} // namespace

CLuChannel::CLuChannel(ISurfaceConsumer* owner, HRESULT* result)
    : CThread(THREAD_PRIORITY_NORMAL)
    , m_pOwner(owner)
{
    // Both locks are created before the first early return, because the destructor deletes them
    // even when the driver did not open.
    InitializeCriticalSection(&m_lock);
    InitializeCriticalSection(&m_clockLock);
    try {
        // m_driverOpen is set after the call has succeeded. The destructor uses it to decide
        // whether there is a channel to tear down and an open driver to close.
        Corvane::Lumagrab::OpenLumagrabDriver();
        m_driverOpen = true;
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        if (result)
            *result = E_FAIL;
        return;
    }
    m_hAcquisitionFailure = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_hThreadEnded = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The stored standard has to be known before Build, which sends it to the driver.
    ReadRegistrySettings();
    // These are periods in 100 ns units: 200000 is 20 ms, or 50 per second, and 166666 is about
    // 16.67 ms, or 60 per second. Another standard leaves the member's initial value in place.
    if (m_videoStandard == 1)
        m_minimumFrameInterval = 200000;
    else if (m_videoStandard == 2)
        m_minimumFrameInterval = 166666;
    const HRESULT built = Build();
    if (result)
        *result = built;
}

CLuChannel::~CLuChannel()
{
    // Teardown comes before the driver is closed, since the channel and its surfaces still need
    // the driver to go away. If the driver never opened, the stored settings were not read either,
    // and they are not overwritten here.
    if (m_driverOpen) {
        Teardown();
        LuCloseDriver();
    }
    // A thread that ended by itself (its start failed) is reaped here.
    CThread::Stop(INFINITE);
    for (HANDLE* event : { &m_hAcquisitionFailure, &m_hThreadEnded }) {
        if (*event)
            CloseHandle(*event);
        *event = nullptr;
    }
    // The locks go after the thread has been joined, as its callbacks use m_clockLock.
    DeleteCriticalSection(&m_lock);
    DeleteCriticalSection(&m_clockLock);
    CloseHandles();
}

ULONG CLuChannel::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

ULONG CLuChannel::Release()
{
    // The decremented value is kept in a local because the object may delete itself before the
    // return.
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

bool CLuChannel::IsRunning()
{
    EnterCriticalSection(&m_lock);
    const bool running = m_running;
    LeaveCriticalSection(&m_lock);
    return running;
}

int32_t CLuChannel::GetDefaultVideoStandard()
{
    static const int kSixtyHertzCountries[]
        = { 1, 2, 51, 52, 56, 57, 58, 63, 81, 84, 502, 503, 504, 505, 506, 507, 593, 886 };
    // Windows gives the country as decimal text. "1" is in the table and yields 2, "49" is not and
    // yields 1, and a failed query also yields 1.
    char country[6] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, country, sizeof country) <= 0)
        return 1;
    const int code = std::atoi(country);
    return std::find(std::begin(kSixtyHertzCountries), std::end(kSixtyHertzCountries), code)
            != std::end(kSixtyHertzCountries)
        ? 2
        : 1;
}

void CLuChannel::ReadRegistrySettings()
{
    // Without the key the standard follows the user's locale. With the key the stored values are
    // used, provided both are present.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        m_videoStandard = GetDefaultVideoStandard();
        return;
    }
    DWORD standard = 0;
    DWORD monochrome = 0;
    // Both or neither: a key holding one of them keeps the defaults. A stored standard
    // other than 1 or 2 is taken as it stands; the driver judges it.
    if (ReadDword(key, "VIDEO STANDARD", standard) && ReadDword(key, "MONOCHROME", monochrome)) {
        m_videoStandard = static_cast<int32_t>(standard);
        m_monochrome = monochrome != 0;
    }
    RegCloseKey(key);
}

void CLuChannel::WriteRegistrySettings()
{
    HKEY key = nullptr;
    char emptyClass[] = "";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, emptyClass, REG_OPTION_NON_VOLATILE,
            KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return;
    // Both values are copied into DWORD locals because the registry call reads four bytes from the
    // address it is given, while the monochrome flag is a bool.
    const DWORD standard = static_cast<DWORD>(m_videoStandard);
    const DWORD monochrome = m_monochrome ? 1 : 0;
    RegSetValueExA(
        key, "VIDEO STANDARD", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&standard), sizeof standard);
    RegSetValueExA(
        key, "MONOCHROME", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&monochrome), sizeof monochrome);
    RegCloseKey(key);
}

// Turns a rate into a period and cuts off the fraction: 25.0 gives 400000 and 29.97 gives 333667.
// A rate that is zero, negative, infinite or not a number returns current, so the caller chooses
// the fallback.
REFERENCE_TIME CLuChannel::FrameDurationOf(double rate, REFERENCE_TIME current)
{
    if (!std::isfinite(rate) || rate <= 0.0)
        return current;
    const double duration = static_cast<double>(kUnitsPerSecond) / rate;
    // A rate so small that its period does not fit 64 bits has no duration either.
    if (!(duration < static_cast<double>(std::numeric_limits<REFERENCE_TIME>::max())))
        return current;
    return static_cast<REFERENCE_TIME>(duration);
}

// ---- Channel build ------------------------------------------------------------------------

void CLuChannel::CreateChannelAndSurfaces()
{
    // GetFilterBoard throws for an index outside the filter's list, before any member has been
    // changed.
    Board* board = GetFilterBoard(m_boardIndex);
    m_channel = std::make_unique<Channel>(*board, m_connector);
    // The new surfaces have not been made ready yet, so the next PrepareSurfaces must do its work
    // again.
    m_surfacesPrepared = false;
    for (LONG i = 0; i < m_surfaceCount; ++i) {
        auto surface = std::make_unique<CLuSurface>();
        // The surface is handed to the channel before it joins m_cluster, so if this throws,
        // m_cluster holds just the surfaces the channel accepted. The parameter identifier
        // advances by one per surface.
        m_channel->SetParamInst(kParamClusterSurface + static_cast<uint32_t>(i), *surface);
        m_cluster.push_back(std::move(surface));
    }
    // The driver's count answers the cluster's size from now on, which is what a rebuild
    // compares the wanted count with.
    m_channel->SetParamInt(kParamSurfaceCount, m_surfaceCount);
    // The capacity matches the cluster, which gives the owner's queue room for all its surfaces at
    // once.
    if (m_pOwner && m_pOwner->Queue())
        m_pOwner->Queue()->SetCapacity(m_surfaceCount);
    m_channel->SetParamInt(kParamSurfaceAllocation, kSurfaceAllocationValue);
    ++m_buildCount;
}

// Must run while the signal thread is not handling records, because it empties the m_cluster list
// that the handlers search.
void CLuChannel::DestroySurfaces()
{
    // No pin may keep a surface that goes: what the queues hold goes back first.
    for (ISurfaceConsumer* pin : { m_pOwner, m_pSecondConsumer })
        if (pin && pin->Queue())
            pin->Queue()->Flush();
    // This points into m_cluster and would dangle after the clear.
    m_pCurrentSurface = nullptr;
    m_cluster.clear();
}

// Creates the first channel, adopts the driver's defaults as the engine's settings, then sends the
// full set. A failure in the first part ends the build with an error result.
HRESULT CLuChannel::Build()
{
    try {
        CreateChannelAndSurfaces();
        m_brightness = ReadInt(*m_channel, kParamBrightness + kDefaultOf);
        m_contrast = ReadInt(*m_channel, kParamContrast + kDefaultOf);
        m_saturation = ReadInt(*m_channel, kParamSaturation + kDefaultOf);
        m_channel->SetParamInt(kParamVideoStandard, m_videoStandard);
        m_channel->SetParamInt(kParamMonochrome, m_monochrome ? 1 : 0);
        // The region defaults are read after the standard and the colour mode are set, so a
        // default that depends on them comes out for the values in use.
        m_regionWidth = ReadInt(*m_channel, kParamRegionWidth + kDefaultOf);
        m_regionHeight = ReadInt(*m_channel, kParamRegionHeight + kDefaultOf);
        m_regionX = ReadInt(*m_channel, kParamRegionX + kDefaultOf);
        m_regionY = ReadInt(*m_channel, kParamRegionY + kDefaultOf);
        m_channel->SetParamInt(kParamRateSlider, ReadInt(*m_channel, kParamRateSliderMaximum));
        double rate = 0.0;
        m_channel->GetParamFloat(kParamDefaultRate, rate);
        m_frameRate = rate;
        m_channel->SetParamFloat(kParamRequestedRate, rate);
        m_frameDuration = FrameDurationOf(rate, m_frameDuration);
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        // An index outside the filter's board list reaches the driver layer as -1 and comes back
        // as the board index error, which is reported as absent hardware. Other driver errors
        // become E_FAIL.
        return error.GetCode() == Corvane::Lumagrab::ErrorBoardIndex ? VFW_E_NO_CAPTURE_HARDWARE : E_FAIL;
    }
    ApplyChannelSettings();
    // Recorded before Rebuild so that its comparison finds the channel just made up to date.
    // Otherwise it would destroy that channel and create it a second time.
    RecordBuiltSettings();
    Rebuild();
    return S_OK;
}

void CLuChannel::RecordBuiltSettings()
{
    // The values are assigned by position, so their order has to match the member order of
    // m_built.
    m_built = { m_boardIndex, m_connector, m_outputFormat, m_resolutionMode, m_width, m_height };
}

bool CLuChannel::BuiltSettingsCurrent(int32_t clusterSize) const
{
    // These are the settings that require a new channel. Picture values, the standard and the rate
    // are absent because PushSettings sends them to an existing one. With 4 surfaces built and 6
    // wanted, the last comparison fails and forces a rebuild.
    return m_boardIndex == m_built.boardIndex && m_connector == m_built.connector
        && m_outputFormat == m_built.outputFormat && m_resolutionMode == m_built.resolutionMode
        && m_width == m_built.width && m_height == m_built.height && m_surfaceCount == clusterSize;
}

// The form for callers that want a result. Rebuild uses the throwing form instead, so that a
// failure abandons its remaining steps too.
HRESULT CLuChannel::ApplyChannelSettings()
{
    try {
        ApplyChannelSettingsOrThrow();
        return S_OK;
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        return E_FAIL;
    }
}

void CLuChannel::ApplyChannelSettingsOrThrow()
{
    // Boards that keep the rate across settings keep the engine's while the standard stays.
    const int32_t standardNow = ReadInt(*m_channel, kParamVideoStandard);
    // The comparison needs the standard the driver held before the next write; read afterwards, it
    // would compare the new value with itself.
    const bool keepRate
        = HasCapabilityValue1(*GetFilterBoard(m_boardIndex)) && standardNow == m_videoStandard;
    m_channel->SetParamInt(kParamVideoStandard, m_videoStandard);
    m_channel->SetParamInt(kParamOutputFormat, m_outputFormat);
    m_channel->SetParamInt(kParamResolutionMode, m_resolutionMode);
    // Other modes define their own size, which is read back further down.
    if (m_resolutionMode == kCustomResolution) {
        m_channel->SetParamInt(kParamImageWidth, m_width);
        m_channel->SetParamInt(kParamImageHeight, m_height);
    }
    m_channel->SetParamInt(kParamRegionWidth, m_regionWidth);
    m_channel->SetParamInt(kParamRegionHeight, m_regionHeight);
    m_channel->SetParamInt(kParamRegionX, m_regionX);
    m_channel->SetParamInt(kParamRegionY, m_regionY);
    // From here the members hold the size the driver actually uses. Rebuild records it afterwards,
    // so the next comparison is made against real values.
    m_width = ReadInt(*m_channel, kParamImageWidth);
    m_height = ReadInt(*m_channel, kParamImageHeight);
    // The rate follows the settings above, so it is read after them.
    if (!keepRate)
        m_channel->GetParamFloat(kParamRateInEffect, m_frameRate);
    const REFERENCE_TIME duration = FrameDurationOf(m_frameRate, m_frameDuration);
    // A valid period is not negative, so -1 as the fallback reveals that the rate had none. The
    // call before it cannot show this, because it returns the old duration in that case.
    if (FrameDurationOf(m_frameRate, -1) == -1)
        ZsfTraceException(__FILE__, __LINE__, "frame rate without a duration: the last duration is kept\n");
    m_frameDuration = duration;
}

// Changes the picture on the existing channel without a rebuild. It needs a channel: the driver
// exceptions are caught here, but a null m_channel is not checked.
HRESULT CLuChannel::ApplyPictureSettings()
{
    try {
        m_channel->SetParamInt(kParamBrightness, m_brightness);
        m_channel->SetParamInt(kParamContrast, m_contrast);
        m_channel->SetParamInt(kParamSaturation, m_saturation);
        m_channel->SetParamInt(kParamVerticalFlip, m_verticalFlip ? kFlipOn : kFlipOff);
        return S_OK;
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        return E_FAIL;
    }
}

CLuChannel::EncoderSettings CLuChannel::SaveEncoderSettings()
{
    EncoderSettings saved;
    // The test uses the format the existing channel was built with. m_outputFormat may already
    // hold the newly requested one, which says nothing about the parameters of the old channel.
    if (!m_channel || !IsMpeg4(m_built.outputFormat))
        return saved;
    saved.gop = ReadInt(*m_channel, kParamGopStructure);
    saved.keyFrameInterval = ReadInt(*m_channel, kParamKeyFrameInterval);
    saved.rateControl = ReadInt(*m_channel, kParamBitRateControl);
    // One field holds either value, and rateControl tells which: 1 means the average bit rate,
    // anything else the quality. RestoreEncoderSettings makes the same choice when it writes the
    // value back.
    saved.rateOrQuality
        = ReadInt(*m_channel, saved.rateControl == 1 ? kParamAverageBitRate : kParamVideoQuality);
    return saved;
}

void CLuChannel::RestoreEncoderSettings(const EncoderSettings& saved)
{
    // A gop of -1 stands for nothing saved. The format tested here is the new one, since the
    // settings go to the new channel.
    if (!IsMpeg4(m_outputFormat) || saved.gop == -1)
        return;
    // The second MPEG-4 format has no B frames.
    if (saved.gop == kGopWithBFrames && m_outputFormat == kFormatMpeg4Second)
        return;
    // The rate control mode is written before the value that belongs to it.
    m_channel->SetParamInt(kParamGopStructure, saved.gop);
    m_channel->SetParamInt(kParamKeyFrameInterval, saved.keyFrameInterval);
    m_channel->SetParamInt(kParamBitRateControl, saved.rateControl);
    m_channel->SetParamInt(
        saved.rateControl == 1 ? kParamAverageBitRate : kParamVideoQuality, saved.rateOrQuality);
}

// Replaces a connector the chosen board does not have, so that switching boards does not carry
// over an unusable number. It works on the board alone and can run while there is no channel.
void CLuChannel::ValidateConnector()
{
    Board& board = *GetFilterBoard(m_boardIndex);
    const int32_t connectors = ReadInt(board, kParamConnectorCount);
    const int32_t c = m_connector;
    bool valid = false;
    // The first two board kinds have gaps in their numbering and need explicit lists: 20, 22 and
    // 36, or 20 to 35 plus 124 to 127, which makes twenty. Other boards number theirs in one run
    // from kDefaultConnector, so a count of 4 allows the default and the three after it.
    if (IsThreeConnectorBoard(board))
        valid = c == 20 || c == 22 || c == 36;
    else if (IsTwentyConnectorBoard(board))
        valid = (c >= 20 && c <= 35) || (c >= 124 && c <= 127);
    else
        valid = c >= kDefaultConnector && c - kDefaultConnector < connectors;
    if (!valid)
        m_connector = kDefaultConnector;
}

// Sends what can change without a new channel. Rebuild calls it for a kept channel as well as for
// a fresh one, so these values reach the driver either way.
void CLuChannel::PushSettings()
{
    m_channel->SetParamInt(kParamMonochrome, m_monochrome ? 1 : 0);
    m_channel->SetParamInt(kParamVideoStandard, m_videoStandard);
    m_channel->SetParamInt(kParamContrast, m_contrast);
    m_channel->SetParamInt(kParamBrightness, m_brightness);
    m_channel->SetParamInt(kParamSaturation, m_saturation);
    m_channel->SetParamFloat(kParamRequestedRate, m_frameRate);
    m_channel->SetParamInt(kParamTriggerControl, kTriggerControlValue);
    m_channel->SetParamInt(kParamVerticalFlip, m_verticalFlip ? kFlipOn : kFlipOff);
    // The identifier is the base plus the signal number. OnThreadStart later reads the event
    // handles of these same three signals.
    for (int32_t signal : kSignals)
        m_channel->SetParamInt(kParamSignalEnable + static_cast<uint32_t>(signal), kSignalHandlingOn);
}

// Copies the channel's plane layout to the surfaces. It has to follow the format and size
// settings, because the pitches read here belong to the current ones. With 3 planes, indices 0 to
// 2 are copied.
void CLuChannel::SetSurfaceGeometry()
{
    const int32_t planes = ReadInt(*m_channel, kParamPlaneCount);
    for (const auto& surface : m_cluster) {
        surface->SetParamInt(kParamSurfacePlanes, planes);
        for (int32_t j = 0; j < planes; ++j)
            surface->SetParamInt(kParamPlanePitch + static_cast<uint32_t>(j),
                ReadInt(*m_channel, kParamLinePitch + static_cast<uint32_t>(j)));
    }
}

// Brings the driver in line with the members. The channel is replaced if a setting recorded at its
// creation has changed; otherwise it stays and just receives the settings again.
HRESULT CLuChannel::Rebuild()
{
    try {
        const bool same = m_channel && BuiltSettingsCurrent(ReadInt(*m_channel, kParamSurfaceCount));
        if (!same) {
            DestroySurfaces();
            // Has to happen before the reset, while the old channel can still be asked.
            const EncoderSettings saved = SaveEncoderSettings();
            // Released explicitly because the assignment in CreateChannelAndSurfaces constructs
            // the new channel first, and both would otherwise exist for a moment.
            m_channel.reset();
            ValidateConnector();
            CreateChannelAndSurfaces();
            // Recorded here as well so that m_built describes the channel that now exists even if
            // a later step throws. SaveEncoderSettings relies on its format.
            RecordBuiltSettings();
            m_channel->SetParamInt(kParamMonochrome, m_monochrome ? 1 : 0);
            m_channel->SetParamInt(kParamVideoStandard, m_videoStandard);
            m_channel->SetParamInt(kParamResolutionMode, m_resolutionMode);
            m_channel->SetParamFloat(kParamRequestedRate, m_frameRate);
            m_channel->SetParamInt(kParamTriggerControl, kTriggerControlValue);
            ApplyChannelSettingsOrThrow();
            // The size read back is what this build stands for.
            RecordBuiltSettings();
            // The new output format is in place by now, which the encoder parameters depend on.
            RestoreEncoderSettings(saved);
        }
        PushSettings();
        SetSurfaceGeometry();
        return S_OK;
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        return E_FAIL;
    }
}

HRESULT CLuChannel::Teardown()
{
    if (m_channel) {
        // The thread is stopped before the surfaces go, since its handlers look them up in
        // m_cluster.
        Stop();
        DestroySurfaces();
    }
    // Closed after the stop, because the signal thread sets both events. They are nulled so that
    // the destructor does not close them again.
    for (HANDLE* event : { &m_hAcquisitionFailure, &m_hThreadEnded }) {
        if (*event)
            CloseHandle(*event);
        *event = nullptr;
    }
    m_channel.reset();
    // Settings are saved even if no channel was ever built.
    WriteRegistrySettings();
    return S_OK;
}

// Negotiates buffers with an allocator. If the requested size is too small, the needed one is
// written into the structure and nothing else changes, so the caller can ask again with it.
HRESULT CLuChannel::SetBufferRequest(ALLOCATOR_PROPERTIES* actual)
{
    if (!actual)
        return E_POINTER;
    if (!m_channel)
        return E_FAIL;
    int32_t size = 0;
    try {
        size = ReadInt(*m_channel, kParamBufferSize);
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        return E_FAIL;
    }
    if (actual->cbBuffer < size) {
        actual->cbBuffer = size;
        return VFW_E_BUFFER_OVERFLOW;
    }
    // The cluster holds at least one surface and at most what the driver's cluster names.
    actual->cBuffers = std::clamp<LONG>(actual->cBuffers, 1, LU_CLUSTER_SIZE);
    // The count is stored before Rebuild, which compares it with the driver's count and creates a
    // new cluster if they differ. A request for 0 buffers ends up as 1.
    m_surfaceCount = actual->cBuffers;
    Rebuild();
    return S_OK;
}

// The surface stays owned by the cluster, so the pointer is good until the next rebuild or
// teardown destroys the surfaces.
HRESULT CLuChannel::GetSurface(LONG index, CLuSurface** surface)
{
    if (!surface)
        return E_POINTER;
    *surface = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_cluster.size()) {
        ZsfTraceException(__FILE__, __LINE__, "no surface at that index of the cluster\n");
        return E_INVALIDARG;
    }
    *surface = m_cluster[static_cast<size_t>(index)].get();
    return S_OK;
}

void CLuChannel::PrepareSurfaces()
{
    // Makes repeated calls cheap. A successful start and a new cluster both clear the flag, so the
    // work is done again for the next run.
    if (m_surfacesPrepared)
        return;
    // This method reports by exception rather than by HRESULT, so its caller needs a handler.
    if (!m_channel)
        throw Exception(LU_ERR_NOT_OPEN, "Prepare surfaces: the engine has no channel");
    m_channel->SetReadyUnlessActive();
    m_surfacesPrepared = true;
}

// ---- Acquisition control -------------------------------------------------------------------

HRESULT CLuChannel::StartCommon(const REFERENCE_TIME* start, bool fromStartAt, int32_t acquisitionControl)
{
    EnterCriticalSection(&m_lock);
    // A second start changes nothing: the stream start and the last stop of the current run stay
    // as they are.
    if (m_running) {
        LeaveCriticalSection(&m_lock);
        return S_OK;
    }
    if (fromStartAt && ThreadHandle() && GetThreadPriority(ThreadHandle()) != THREAD_PRIORITY_ABOVE_NORMAL)
        SetThreadPriority(ThreadHandle(), THREAD_PRIORITY_ABOVE_NORMAL);
    // The stamping state is the signal thread's once it runs: set before it starts.
    if (!fromStartAt)
        m_streamStart = 0;
    else if (start)
        m_streamStart = *start;
    // Stamps are not allowed to start before the last stop, so a value left from an earlier run
    // would hold back the first stamps of this one.
    m_lastStop = 0;
    // Drops a failure reported by an earlier run, which would otherwise look like one of this run.
    ResetEvent(m_hAcquisitionFailure);
    if (SUCCEEDED(CThread::Start()) && ThreadHandle()) {
        // Waits for whichever comes first. A start hook that fails ends the thread without setting
        // the running event, and waiting for that event alone would then hang for ever.
        const HANDLE started[2] = { RunningEvent(), ThreadHandle() };
        WaitForMultipleObjects(2, started, FALSE, INFINITE);
    }
    m_running = true;
    LeaveCriticalSection(&m_lock);

    try {
        if (!m_channel)
            throw Exception(LU_ERR_NOT_OPEN, "Start: the engine has no channel");
        // The channel is activated after the wait above, so a signal thread that started properly
        // already has its events when the first surfaces arrive.
        m_channel->SetParamInt(kParamAcquisitionControl, acquisitionControl);
        m_channel->SetParamInt(kParamChannelState, LU_CHANNEL_ACTIVE);
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        if (!fromStartAt || error.GetCode() == 0)
            return E_FAIL;
        // The same code as DriverErrorResult gives: status -1 becomes 0x80044001. Start answers
        // plain E_FAIL instead.
        return static_cast<HRESULT>(0x80000000u | 0x40000u | static_cast<uint32_t>(0x4000 - error.GetCode()));
    }
    m_surfacesPrepared = false;
    return S_OK;
}

// A null start keeps the stream start of an earlier call.
HRESULT CLuChannel::StartAt(const REFERENCE_TIME* start)
{
    return StartCommon(start, true, -1);
}

// Starts without a stream time. The stream start becomes 0, for which StampTime answers 0 without
// reading any clock.
HRESULT CLuChannel::Start()
{
    return StartCommon(nullptr, false, 1);
}

HRESULT CLuChannel::Stop()
{
    if (m_channel) {
        // If the driver refuses to go idle, the thread keeps running and m_running stays set, so
        // the engine still counts as running and Stop can be called again.
        try {
            m_channel->SetIdleIfActive();
        } catch (const Exception& error) {
            TRACE_CAUGHT(error);
            return E_FAIL;
        }
    }
    // The signal thread is still alive during this pause and can handle records the channel raised
    // on its way to idle.
    Sleep(kStopSettleMs);
    ResetEvent(m_hAcquisitionFailure);
    EnterCriticalSection(&m_lock);
    // The join happens with m_lock held. Code that runs on the signal thread must therefore not
    // take m_lock, for instance through IsRunning, or both threads would wait for each other.
    CThread::Stop(INFINITE);
    m_running = false;
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

uint64_t CLuChannel::ReadSplitCounter(const std::function<uint32_t(uint32_t half)>& read)
{
    // Suppose the high half reads 1, then the counter rolls over and the low half reads 5. The
    // second read of the high half gives 2, so the pair is thrown away, and the next round yields
    // 2 and 5 instead of a value about 4.3 billion too small.
    for (;;) {
        const uint32_t high = read(1);
        const uint32_t low = read(0);
        // The low half read between two equal high halves belongs to them.
        if (read(1) == high)
            return (static_cast<uint64_t>(high) << 32) | low;
    }
}

REFERENCE_TIME CLuChannel::ReadDriverClock()
{
    uint64_t microseconds = 0;
    // Keeps the separate reads of the two halves together against other callers of this method.
    EnterCriticalSection(&m_clockLock);
    try {
        microseconds = ReadSplitCounter([](uint32_t half) {
            int32_t value = 0;
            Configuration::GetParamInt(half ? kParamDriverClockHigh : kParamDriverClockLow, value);
            return static_cast<uint32_t>(value);
        });
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
    }
    LeaveCriticalSection(&m_clockLock);
    // The driver counts microseconds, and a factor of 10 turns them into 100 ns units.
    return static_cast<REFERENCE_TIME>(microseconds * 10);
}

// ---- Signal thread --------------------------------------------------------------------------

DWORD CLuChannel::OnThreadStart()
{
    // Runs on the worker at each start. The handles are fetched anew every time because
    // CloseSignalEvents closes them when a run ends.
    try {
        if (!m_channel)
            throw Exception(LU_ERR_NOT_OPEN, "Signal thread: the engine has no channel");
        for (size_t k = 0; k < 3; ++k) {
            const int32_t handle
                = ReadInt(*m_channel, kParamSignalEvent + static_cast<uint32_t>(kSignals[k]));
            m_hSignalEvents[k] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
        }
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        // CThread does not call OnThreadEnd after a failed start hook, so the handles obtained so
        // far and the ended event are dealt with here.
        CloseSignalEvents();
        SetEvent(m_hThreadEnded);
        return static_cast<DWORD>(-1);
    }
    // Records left from the last run: their surfaces go back to the driver, the rest is
    // dropped. Resetting the events instead would leave those surfaces filled for ever.
    for (int32_t signal : kSignals) {
        LuSignalInfo record {};
        // Each successful call takes one record, and any other status ends the loop for this
        // signal.
        while (LuGetSignalInfo(m_channel->GetHandle(), signal, &record) == LU_OK) {
            if (signal != LU_SIGNAL_SURFACE_FILLED)
                continue;
            for (const auto& surface : m_cluster) {
                // For a filled surface the record's info is the surface's handle.
                if (surface->GetHandle() != record.info)
                    continue;
                try {
                    surface->Free();
                } catch (const Exception& error) {
                    TRACE_CAUGHT(error);
                }
            }
        }
    }
    // Entries 0 and 1 are fixed by CThread, which ends on the first and just waits again on the
    // second.
    m_aHandles[0] = m_hStopEvent;
    m_aHandles[1] = m_hWakeEvent;
    // The platform wait reports the lowest signalled entry, so a stop request wins over pending
    // signals, and filled surfaces are handled before failures and the end of activity.
    for (size_t k = 0; k < 3; ++k)
        m_aHandles[2 + k] = m_hSignalEvents[k];
    // CThread subtracts 2 from the entry number: a wait result of 2 calls callback 0, which
    // handles filled surfaces.
    m_aCallbacks[0] = &CLuChannel::OnSurfaceFilled;
    m_aCallbacks[1] = &CLuChannel::OnAcquisitionFailure;
    m_aCallbacks[2] = &CLuChannel::OnEndChannelActivity;
    // Stop, wake and the three signals. The count has to grow with the table, since entries beyond
    // it are not waited on.
    m_dwHandleCount = 5;
    m_dwTimeout = INFINITE;
    return 0;
}

// The engine owns these handles. They are nulled after closing, so a repeated call does nothing.
void CLuChannel::CloseSignalEvents()
{
    for (HANDLE& event : m_hSignalEvents) {
        if (event)
            CloseHandle(event);
        event = nullptr;
    }
}

void CLuChannel::OnThreadEnd()
{
    CloseSignalEvents();
    SetEvent(m_hThreadEnded);
}

// Shared loop of the three callbacks. It answers 0 to keep the thread waiting and 1 to end it, as
// CThread expects from a callback.
DWORD CLuChannel::DrainSignal(int32_t signal, void (CLuChannel::*handle)(const LuSignalInfo&))
{
    // One wake may stand for several records: each is taken, until the driver has none.
    for (;;) {
        LuSignalInfo record {};
        const LUSTATUS status = LuGetSignalInfo(m_channel->GetHandle(), signal, &record);
        if (status == LU_ERR_NO_SIGNAL)
            return 0;
        if (status != LU_OK) {
            // The event stays set: waiting again would wake at once for ever.
            TraceSignalFailure(__FILE__, __LINE__, status);
            return 1;
        }
        (this->*handle)(record);
    }
}

DWORD CLuChannel::OnSurfaceFilled(DWORD)
{
    return DrainSignal(LU_SIGNAL_SURFACE_FILLED, &CLuChannel::HandleSurfaceFilled);
}

DWORD CLuChannel::OnAcquisitionFailure(DWORD)
{
    return DrainSignal(LU_SIGNAL_ACQUISITION_FAILURE, &CLuChannel::HandleAcquisitionFailure);
}

DWORD CLuChannel::OnEndChannelActivity(DWORD)
{
    return DrainSignal(LU_SIGNAL_END_OF_ACTIVITY, &CLuChannel::HandleEndChannelActivity);
}

// Maps a driver handle back to the engine's own object, or null if the cluster has no such
// surface.
CLuSurface* CLuChannel::ClusterSurface(uint32_t handle) const
{
    for (const auto& surface : m_cluster)
        if (surface->GetHandle() == handle)
            return surface.get();
    return nullptr;
}

void CLuChannel::HandleSurfaceFilled(const LuSignalInfo& record)
{
    // A record of a surface the engine did not build (stale, or another's) is dropped.
    CLuSurface* surface = ClusterSurface(record.info);
    if (!surface)
        return;
    try {
        // Reserved before any pin sees it. If that fails, the surface is not queued and the stamps
        // of this run stay unchanged.
        surface->Reserve();
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        return;
    }
    m_pCurrentSurface = surface;
    const REFERENCE_TIME start = StampTime(*surface);
    // With a frame duration of 400000 and a last stop of 1000000, a surface stamped 900000 has its
    // start moved to 1000000 and keeps its stop of 1300000. One stamped 500000 would stop at
    // 900000, before the last stop, so both its ends become 1000000. Stamps therefore do not run
    // backwards within a run.
    REFERENCE_TIME stop = start + m_frameDuration;
    REFERENCE_TIME first = start;
    if (first < m_lastStop)
        first = m_lastStop;
    if (stop < first)
        stop = first;
    m_lastStop = stop;
    // Written before queueing, because a pin may use the surface as soon as it has it.
    surface->m_start = first;
    surface->m_stop = stop;
    QueueToConsumers(*surface);
}

REFERENCE_TIME CLuChannel::StampTime(CLuSurface& surface)
{
    if (m_streamStart == 0)
        return 0;
    // Without the acquisition time, the pin's clock or the driver's clock the surface
    // takes the stop of the one before it (the caller's rule for early starts).
    IReferenceClock* clock = m_pOwner ? m_pOwner->Clock() : nullptr;
    REFERENCE_TIME now = 0;
    // Answering the last stop makes the surface follow directly on the one before it.
    if (!clock || FAILED(clock->GetTime(&now)))
        return m_lastStop;
    REFERENCE_TIME acquired = 0;
    try {
        const uint32_t high = static_cast<uint32_t>(ReadInt(surface, kParamTimestampHigh));
        const uint32_t low = static_cast<uint32_t>(ReadInt(surface, kParamTimestampLow));
        // The two halves form a 64-bit count of microseconds, scaled to 100 ns units to match the
        // reference clock.
        acquired = static_cast<REFERENCE_TIME>(((static_cast<uint64_t>(high) << 32) | low) * 10);
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
        return m_lastStop;
    }
    const REFERENCE_TIME driverNow = ReadDriverClock();
    // The stream time now, less the age of the surface. The clocks have unrelated origins, so only
    // differences within one clock are used. With now 50000000, stream start 20000000, driver
    // clock 9000000 and acquisition at 8800000, the result is 30000000 - 200000 = 29800000.
    return (now - m_streamStart) - (driverNow - acquired);
}

void CLuChannel::QueueToConsumers(CLuSurface& surface)
{
    bool queued = false;
    // Held until both pins have been offered the surface, so code that takes the same lock does
    // not see it between the two.
    EnterCriticalSection(&surface.m_lockB);
    // The same surface may go to both pins. One acceptance is enough to keep it from being
    // returned to the driver here.
    for (ISurfaceConsumer* pin : { m_pOwner, m_pSecondConsumer })
        if (pin && pin->IsConnected() && SUCCEEDED(pin->QueueSurface(&surface)))
            queued = true;
    LeaveCriticalSection(&surface.m_lockB);
    if (queued)
        return;
    // No pin took it: it goes back to the driver rather than stay held by nobody.
    try {
        surface.Free();
    } catch (const Exception& error) {
        TRACE_CAUGHT(error);
    }
}

void CLuChannel::HandleAcquisitionFailure(const LuSignalInfo&)
{
    // The event resets itself after releasing one waiter, so several failures before anyone waits
    // count as one.
    SetEvent(m_hAcquisitionFailure);
}

void CLuChannel::HandleEndChannelActivity(const LuSignalInfo&)
{
    // Both connected pins are woken, so that one waiting for another surface can notice that the
    // channel has ended its activity.
    for (ISurfaceConsumer* pin : { m_pOwner, m_pSecondConsumer })
        if (pin && pin->IsConnected())
            pin->WakeEndOfActivity();
}
