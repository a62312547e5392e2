// The shading calibration source: profiles from a software-triggered image.
#include "model/ShadingCalibrationSource.h"

#include "model/CriticalSectionGuard.h"

#include "driverapi/Surface.h"
#include "tools/PageMemory.h"
#include "tools/TextUtilities.h"

#include "Lumagrab/Lumagrab.h"

#include <win32/Clock.h>
#include <win32/Sync.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Both limits are in milliseconds. The first covers a whole build, the second the wait for an
// acquisition that was already running.
constexpr DWORD kBuildWait = 10000;
constexpr DWORD kEndOfActivityWait = 1000;
// The only surface code a profile is computed from: 3 bytes per pixel, blue first.
constexpr int32_t kPackedRgb = LU_FORMAT_RGB24;

} // namespace

ShadingCalibrationSource::ShadingCalibrationSource()
    : IndustrialCameraSource(kSourceFrameGrabber | kSourceIndustrialCamera | kSourceShadingCalibration)
{
}

ShadingCalibrationSource::~ShadingCalibrationSource()
{
    ReleaseProfiles();
}

// The surfaces go before the pages they were made over, so none is left referring to freed memory.
// The null pointers then tell GetProfiles, ResetProfile and BuildBackground that there are no
// profiles.
void ShadingCalibrationSource::ReleaseProfiles()
{
    m_lightSurface.Release();
    m_darkSurface.Release();
    FreePages(m_lightProfile);
    FreePages(m_darkProfile);
    m_lightProfile = m_darkProfile = nullptr;
}

// Ends a running build first, then closes the channel, and frees the profile memory last, when the
// base class has finished with the channel.
bool ShadingCalibrationSource::Close()
{
    if (GetState() == kStateClosed)
        return true;
    {
        // The signal thread writes into the profiles under the lock.
        CriticalSectionGuard guard(GetLock());
        EndBuilding();
    }
    const bool closed = IndustrialCameraSource::Close();
    ReleaseProfiles();
    return closed;
}

// The base class must open first, because the profiles take their size from the opened source. The
// width is kept in m_profileWidth, and all later indexing uses that copy.
bool ShadingCalibrationSource::Open(SourceDescription& description)
{
    if (!IndustrialCameraSource::Open(description))
        return false;
    ReleaseProfiles();
    m_profileWidth = GetWidth();
    if (!PrepareProfileSurface(m_lightSurface, m_lightProfile, m_profileWidth)
        || !PrepareProfileSurface(m_darkSurface, m_darkProfile, m_profileWidth))
        return false;
    try {
        // Correction starts switched off; EnableShadingCorrection turns it on. A driver that
        // rejects the parameter does not make opening fail.
        GetChannelRef().SetParamInt(LU_PARAM_SHC_USE_INDEX, 0);
    } catch (const Corvane::Exception&) {
    }
    ResetProfile(true);
    ResetProfile(false);
    return true;
}

bool ShadingCalibrationSource::PrepareProfileSurface(LumagrabObjectRef& surface, float*& profile, int width)
{
    if (width == 0)
        width = GetWidth();
    // Three rows of floats, one per colour, at 4 bytes a value: a width of 1024 gives rows of 4096
    // bytes and 12288 in all. A width of 0 means the current one.
    profile = static_cast<float*>(MakePageSurface(surface, 3, 4 * static_cast<size_t>(width)));
    return profile != nullptr;
}

// Hands over both profile surfaces before switching correction on, so it never starts without
// them. Switching off only resets the index and leaves the surfaces assigned. False means the
// driver threw; settings made before that remain.
bool ShadingCalibrationSource::EnableShadingCorrection(bool on)
{
    try {
        if (on) {
            GetChannelRef().SetParamObject(LU_PARAM_SHC_LIGHT_SURFACE, m_lightSurface.GetObject());
            GetChannelRef().SetParamObject(LU_PARAM_SHC_DARK_SURFACE, m_darkSurface.GetObject());
            GetChannelRef().SetParamInt(LU_PARAM_SHC_ENABLE, 1);
            GetChannelRef().SetParamInt(LU_PARAM_SHC_USE_INDEX, 1);
        } else {
            GetChannelRef().SetParamInt(LU_PARAM_SHC_USE_INDEX, 0);
        }
        return true;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

bool ShadingCalibrationSource::IsMonochrome()
{
    try {
        int32_t format = 0;
        GetChannelRef().GetParamInt(LU_PARAM_COLOR_FORMAT, format);
        return format == 1;
    } catch (const Corvane::Exception&) {
        // A format that can't be read counts as colour.
        return false;
    }
}

// The planes lie one after another in a single block: at width 1024 they start at floats 0, 1024
// and 2048, for red, green and blue. The result is true even without a profile, so callers must
// check the pointers, which last only until Close or the next Open.
bool ShadingCalibrationSource::GetProfiles(float** plane0, float** plane1, float** plane2, bool light)
{
    float* profile = light ? m_lightProfile : m_darkProfile;
    const size_t width = profile == nullptr ? 0 : static_cast<size_t>(m_profileWidth);
    *plane0 = profile;
    *plane1 = profile == nullptr ? nullptr : profile + width;
    *plane2 = profile == nullptr ? nullptr : profile + 2 * width;
    return true;
}

void ShadingCalibrationSource::ResetProfile(bool light)
{
    CriticalSectionGuard guard(GetLock());
    float* profile = light ? m_lightProfile : m_darkProfile;
    // The neutral values are 1 for light and 0 for dark, over all three planes. The lock keeps
    // this apart from the signal thread, which writes the same memory.
    if (profile != nullptr)
        std::fill(profile, profile + 3 * static_cast<size_t>(m_profileWidth), light ? 1.0f : 0.0f);
}

// Saves five settings, then prepares a short acquisition started by software. All reads come
// before the first write, so a failed read leaves the channel as it was.
void ShadingCalibrationSource::SetupBackgroundAcquisition()
{
    LumagrabObjectRef& channel = GetChannelRef();
    try {
        const bool page = CompareNoCase(channel.GetParamString(LU_PARAM_ACQUISITION_MODE), "PAGE") == 0;
        const uint32_t count = page ? LU_PARAM_PAGE_LENGTH_LN : LU_PARAM_SEQ_LENGTH_FR;
        channel.GetParamInt(LU_PARAM_ACTIVITY_LENGTH, m_saved[0]);
        channel.GetParamInt(count, m_saved[1]);
        channel.GetParamInt(LU_PARAM_TRIG_DELAY_LN, m_saved[2]);
        channel.GetParamInt(LU_PARAM_TRIGGER_MODE, m_saved[3]);
        channel.GetParamInt(LU_PARAM_BREAK_EFFECT, m_saved[4]);
        // The delay is capped at 300, and outside PAGE mode the same number becomes the sequence
        // length. A delay of 500 gives 300 for both, one of 120 gives 120; PAGE mode uses a page
        // length of 1.
        const int32_t limited = std::min(m_saved[2], int32_t { 300 });
        channel.SetParamInt(LU_PARAM_ACTIVITY_LENGTH, 1);
        channel.SetParamInt(LU_PARAM_TRIG_DELAY_LN, limited);
        channel.SetParamInt(LU_PARAM_TRIGGER_MODE, LU_TRIGGER_SOFTWARE);
        channel.SetParamInt(LU_PARAM_BREAK_EFFECT, 1);
        channel.SetParamInt(count, page ? 1 : limited);
        channel.SetParamInt(LU_PARAM_SHC_USE_INDEX, 0);
    } catch (const Corvane::Exception&) {
    }
}

// Slot 1 holds the page length or the sequence length, depending on the mode. The setup doesn't
// change the mode, so the same test picks the same parameter. The correction index is not among
// the saved values and stays 0.
void ShadingCalibrationSource::RestoreAcquisition()
{
    LumagrabObjectRef& channel = GetChannelRef();
    try {
        const bool page = CompareNoCase(channel.GetParamString(LU_PARAM_ACQUISITION_MODE), "PAGE") == 0;
        channel.SetParamInt(LU_PARAM_ACTIVITY_LENGTH, m_saved[0]);
        channel.SetParamInt(LU_PARAM_TRIG_DELAY_LN, m_saved[2]);
        channel.SetParamInt(LU_PARAM_TRIGGER_MODE, m_saved[3]);
        channel.SetParamInt(LU_PARAM_BREAK_EFFECT, m_saved[4]);
        channel.SetParamInt(page ? LU_PARAM_PAGE_LENGTH_LN : LU_PARAM_SEQ_LENGTH_FR, m_saved[1]);
    } catch (const Corvane::Exception&) {
    }
}

// Close and BuildBackground hold the lock around this call, since the signal thread reads the same
// flags.
void ShadingCalibrationSource::EndBuilding()
{
    m_buildingLight = false;
    m_buildingDark = false;
}

// The choice depends on the build flags, so they must be set before the start.
void ShadingCalibrationSource::PrepareStart()
{
    if (IsBuilding())
        ClearLutStore();
    else
        StoreLut();
}

// Outside a build, images go straight to the base class. During one, they are averaged until a
// profile is done; later images are ignored.
void ShadingCalibrationSource::OnSurfaceFilled(Corvane::Lumagrab::SignalInfo& info)
{
    if (!IsBuilding()) {
        IFGSource::OnSurfaceFilled(info);
        return;
    }
    if (m_profileDone)
        return;
    // Set before the computation, so an image that can't be used still lets the following end of
    // activity finish the build.
    m_buildFrameSeen = true;
    if (info.surface != nullptr) {
        try {
            ComputeProfile(*info.surface);
        } catch (const Corvane::Exception&) {
            m_profileDone = false;
        }
    }
    IFGSource::OnSurfaceFilled(info);
}

void ShadingCalibrationSource::ComputeProfile(Corvane::Lumagrab::Surface& surface)
{
    // The surface's own geometry decides: only a packed RGB image of the profile's
    // width, whose rows all lie in its plane, is averaged.
    int32_t width = 0, height = 0, pitch = 0, size = 0, code = 0;
    void* address = nullptr;
    surface.GetParamInt(LU_PARAM_SURFACE_WIDTH, width);
    surface.GetParamInt(LU_PARAM_SURFACE_HEIGHT, height);
    surface.GetParamInt(LU_PARAM_SURFACE_FORMAT, code);
    surface.GetParamInt(LU_PARAM_PLANE_PITCH, pitch);
    surface.GetParamInt(LU_PARAM_PLANE_SIZE, size);
    surface.GetParamPtr(LU_PARAM_PLANE_ADDRESS, address);
    // The size checks use 64 bits so that large values can't overflow. At width 1000 and height
    // 10, the pitch must be at least 3000 and, with that pitch, the plane at least 30000 bytes.
    if (code != kPackedRgb || width != m_profileWidth || width <= 0 || height <= 0 || address == nullptr
        || int64_t { pitch } < 3 * int64_t { width } || int64_t { size } < int64_t { pitch } * height)
        return;
    float* profile = m_buildingLight ? m_lightProfile : m_darkProfile;
    if (profile == nullptr)
        return;
    const auto* bytes = static_cast<const uint8_t*>(address);
    std::vector<uint64_t> sums(3 * static_cast<size_t>(width), 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bytes + static_cast<size_t>(y) * pitch;
        // Sums each column over all rows and turns the blue-first bytes into red, green and blue
        // planes. For x = 2 and c = 0 it reads byte 3 * 2 + 2 = 8, the red of the third pixel, and
        // adds it to entry 2.
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sums[static_cast<size_t>(c) * width + x] += row[3 * x + 2 - c];
    }
    for (size_t i = 0; i < sums.size(); ++i) {
        const double mean = static_cast<double>(sums[i]) / height;
        // Any mean above 254 rounds up to 255, so 254.2 counts as saturated and 254.0 does not.
        // One column in one colour is enough, and only the light profile is tested.
        if (m_buildingLight && std::ceil(mean) == 255.0)
            m_saturated = true;
        // Scales to below 1: a mean of 128 gives 0.5, and 255 gives about 0.996.
        profile[i] = static_cast<float>(mean / 256.0);
    }
    m_profileDone = true;
}

void ShadingCalibrationSource::OnEndOfActivity(Corvane::Lumagrab::SignalInfo& info)
{
    // Only the end of the build's own acquisition, after its image, ends the build: a
    // late end of an earlier activity must neither suspend the channel nor restore the
    // settings under it.
    if (IsBuilding() && !m_buildFrameSeen)
        return;
    // The flags are cleared last, after the settings are back, because BuildBackground takes
    // cleared flags as the sign that the build is over.
    IndustrialCameraSource::OnEndOfActivity(info);
    if (IsBuilding()) {
        RestoreAcquisition();
        EndBuilding();
    }
}

// Runs one acquisition and blocks until its profile is built or time runs out. It returns 0 when
// the build ended, 1 for missing profiles, a failed start or a timeout, and 2 for saturation. It
// waits without holding the lock, which the signal thread needs to finish the build.
int ShadingCalibrationSource::BuildBackground(bool light)
{
    if (m_lightProfile == nullptr || m_darkProfile == nullptr)
        return 1;
    const bool wasActive = IsActive();
    // Reset before stopping, so the wait below sees the end caused by this stop and not an older
    // one.
    if (wasActive)
        ResetEvent(GetEndEvent());
    SetIdle();
    // The end of the activity just stopped comes first, so it cannot be taken for the
    // end of the build's.
    if (wasActive)
        WaitForEnd(kEndOfActivityWait);
    SetupBackgroundAcquisition();
    ResetProfile(light);
    {
        CriticalSectionGuard guard(GetLock());
        // Set after the settings and before SetActive, so that even an immediate first image finds
        // the build state ready.
        m_buildingLight = light;
        m_buildingDark = !light;
        m_saturated = false;
        m_profileDone = false;
        m_buildFrameSeen = false;
    }
    if (!SetActive()) {
        {
            CriticalSectionGuard guard(GetLock());
            EndBuilding();
        }
        // No acquisition runs that could end the build, so the settings have to be put back here.
        RestoreAcquisition();
        SetErrorText("Set Active has failed !");
        return 1;
    }
    try {
        // If the trigger fails, no image comes, and the wait below ends with the timeout.
        GetChannelRef().SetParamInt(LU_PARAM_SOFTWARE_TRIGGER, 1);
    } catch (const Corvane::Exception&) {
    }

    // One deadline for the whole loop: an end that doesn't finish the build uses up time but never
    // extends the wait.
    const int64_t deadline = win32::DeadlineAfterMilliseconds(kBuildWait);
    for (;;) {
        {
            CriticalSectionGuard guard(GetLock());
            if (!IsBuilding())
                break;
            // An end that did not end the build: wait for the next one. Reset under
            // the lock, where the signal thread sets it, so none is lost.
            ResetEvent(GetEndEvent());
        }
        const int64_t now = win32::GetClock().Now();
        // Rounds up to whole milliseconds: 1,500,000 ns left gives 2, and even 1 ns gives 1.
        // Rounding down would give 0 and report a timeout before the deadline.
        const DWORD left = now >= deadline
            ? 0
            : static_cast<DWORD>(
                (deadline - now + win32::kNanosecondsPerMillisecond - 1) / win32::kNanosecondsPerMillisecond);
        if (left == 0 || !WaitForEnd(left)) {
            // The build may have finished between the failed wait and taking the lock; then it
            // counts as done and not as a timeout.
            CriticalSectionGuard guard(GetLock());
            if (!IsBuilding())
                break;
            // Cleared before SetIdle, so the end caused by stopping is not taken for the end of
            // the build.
            EndBuilding();
            // Still under the lock: no late end restores the settings twice.
            SetIdle();
            RestoreAcquisition();
            SetErrorText("Timeout condition occurred while building background !");
            return 1;
        }
    }
    CriticalSectionGuard guard(GetLock());
    // The flag is cleared once reported. The computed profile stays in place, so the caller
    // decides what to do with it.
    if (m_saturated) {
        SetErrorText("Saturation detected !");
        m_saturated = false;
        return 2;
    }
    return 0;
}
