// The industrial camera and composite video sources.
#include "model/CameraSources.h"

#include "model/CriticalSectionGuard.h"
#include "model/SourceDescription.h"

#include "driverapi/Surface.h"
#include "tools/PageMemory.h"

#include "Lumagrab/Lumagrab.h"

namespace {
// Implements two frame-grabber sources on top of IFGSource, one for industrial cameras and one for
// composite video. Both load the camera file when configured but answer an acquisition failure
// differently: the first sets the recreate state, the second may set a pending restart that
// StartIfReady later carries out. The industrial source also owns the page memory of four lookup
// tables, which it hands to the channel as a surface and must detach before freeing.
constexpr uint32_t kWhiteBalanceValues[]
    = { LU_PARAM_WBO_LEVEL_R, LU_PARAM_WBO_LEVEL_G, LU_PARAM_WBO_COUNT, LU_PARAM_WBO_LEVEL_B };

} // namespace

IndustrialCameraSource::IndustrialCameraSource()
    : IndustrialCameraSource(kSourceFrameGrabber | kSourceIndustrialCamera)
{
}

IndustrialCameraSource::IndustrialCameraSource(int32_t kind)
    : IFGSource(kind)
{
}

IndustrialCameraSource::~IndustrialCameraSource()
{
    // Frees the memory without writing to the channel; detaching the surface is the work of
    // ReleaseLut, which Close runs.
    m_lutSurface.Release();
    FreePages(m_tables);
}

bool IndustrialCameraSource::Close()
{
    if (GetState() == kStateClosed)
        return true;
    // Detaching the tables needs the channel, so this comes before the base class closes.
    ReleaseLut();
    return IFGSource::Close();
}

void IndustrialCameraSource::OnAcquisitionFailure(Corvane::Lumagrab::SignalInfo&)
{
    SetState(kStateRecreate);
}

void IndustrialCameraSource::OnEndOfActivity(Corvane::Lumagrab::SignalInfo&)
{
    WriteOrFail(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_SUSPENDED);
}

bool IndustrialCameraSource::ConfigureCamera(SourceDescription& description)
{
    return WriteOrFail(LU_PARAM_CAMERA_FILE, description.GetCamFile());
}

bool IndustrialCameraSource::FinishOpen()
{
    return true;
}

void IndustrialCameraSource::PrepareStart()
{
    if (HasParam(LU_PARAM_LUT_CONTRAST))
        StoreLut();
    ResetWhiteBalance();
}

int IndustrialCameraSource::GetLutSize()
{
    try {
        int32_t bits = 0;
        GetChannelRef().GetParamInt(LU_PARAM_LUT_SIZE_LOG2, bits);
        // Sizes the tables could not be made for count as unreadable.
        if (bits < 0 || bits > 24)
            return 256;
        // The parameter holds a power of two: 8 gives 256 entries, and the upper limit of 24 gives
        // 16777216.
        return 1 << bits;
    } catch (const Corvane::Exception&) {
        return 256;
    }
}

void IndustrialCameraSource::StoreLut()
{
    try {
        GetChannelRef().SetParamInt(LU_PARAM_LUT_STORE_INDEX, 1);
        GetChannelRef().SetParamInt(LU_PARAM_LUT_STORE, 1);
    } catch (const Corvane::Exception&) {
    }
}

void IndustrialCameraSource::ClearLutStore()
{
    try {
        GetChannelRef().SetParamInt(LU_PARAM_LUT_STORE_INDEX, 0);
    } catch (const Corvane::Exception&) {
    }
}

// Takes the store index down to 0 and then back to 1 before storing again.
void IndustrialCameraSource::ReloadLut()
{
    ClearLutStore();
    StoreLut();
}

void IndustrialCameraSource::ResetWhiteBalance()
{
    if (!HasParam(LU_PARAM_WB_MODE))
        return;
    for (uint32_t id : kWhiteBalanceValues) {
        // Each write has its own try block, so one that fails does not keep the rest from being
        // reset.
        try {
            GetChannelRef().SetParamInt(id, 0);
        } catch (const Corvane::Exception&) {
        }
    }
}

bool IndustrialCameraSource::GetLutTables(uint32_t* tables[4])
{
    if (!EnsureLutSurface())
        return false;
    // The tables lie back to back in one block. With 256 entries they start at entries 0, 256, 512
    // and 768. The pointers hold only until the tables are released or rebuilt for another size.
    for (int i = 0; i < 4; ++i)
        tables[i] = m_tables + static_cast<size_t>(m_tableSize) * i;
    return true;
}

bool IndustrialCameraSource::EnsureLutSurface()
{
    const int size = GetLutSize();
    // Tables of the right size are reused without writing to the channel again.
    if (m_tables != nullptr && size == m_tableSize)
        return true;
    m_tableSize = size;
    if (m_tables != nullptr || m_lutSurface.GetObject() != nullptr)
        ReleaseLut();
    if (!PrepareLutSurface(m_tableSize))
        return false;
    try {
        GetChannelRef().SetParamObject(LU_PARAM_LUT_SURFACE, m_lutSurface.GetObject());
        GetChannelRef().SetParamInt(LU_PARAM_LUT_STORE_INDEX, 1);
        GetChannelRef().SetParamInt(LU_PARAM_LUT_STORE, 1);
        return true;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

bool IndustrialCameraSource::PrepareLutSurface(int size)
{
    // One table takes 4 bytes per entry, so 256 entries make 1024 bytes, and there are four
    // tables.
    m_tables = static_cast<uint32_t*>(MakePageSurface(m_lutSurface, 4, 4 * static_cast<size_t>(size)));
    return m_tables != nullptr;
}

void IndustrialCameraSource::ReleaseLut()
{
    // The channel must let go of the surface before its pages are freed. A failed write is ignored
    // so that the release still completes.
    if (m_tables != nullptr && m_lutSurface.GetObject() != nullptr) {
        try {
            GetChannelRef().SetParamObject(LU_PARAM_LUT_SURFACE, nullptr);
        } catch (const Corvane::Exception&) {
        }
    }
    m_lutSurface.Release();
    FreePages(m_tables);
    // A null pointer makes EnsureLutSurface build new tables even if the size has not changed.
    m_tables = nullptr;
}

CompositeVideoSource::CompositeVideoSource()
    : IFGSource(kSourceFrameGrabber | kSourceCompositeVideo)
{
}

void CompositeVideoSource::OnAcquisitionFailure(Corvane::Lumagrab::SignalInfo&)
{
    // Failure is the default, and it stands if the parameter cannot be read. It becomes a pending
    // restart only when the control value is -1 and the source has not been stopped.
    SetState(kStateFailedOpen);
    try {
        int32_t control = 0;
        GetChannelRef().GetParamInt(LU_PARAM_ACQUISITION_CONTROL, control);
        if (control == -1 && !IsStopped())
            SetState(kStateRestartPending);
    } catch (const Corvane::Exception&) {
    }
}

bool CompositeVideoSource::ConfigureCamera(SourceDescription& description)
{
    return WriteOrFail(LU_PARAM_CAMERA_FILE, description.GetCamFile());
}

bool CompositeVideoSource::FinishOpen()
{
    return WriteOrFail(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE);
}

bool CompositeVideoSource::SetColorFormat(const std::string& name)
{
    return WriteOrFail(LU_PARAM_COLOR_FORMAT, name);
}

bool CompositeVideoSource::StartIfReady()
{
    // Having no restart to perform counts as success.
    if (GetState() != kStateRestartPending)
        return true;
    // This method leaves the restart pending here, so a later call can try again.
    if (!WaitForEnd(1))
        return false;
    try {
        // Cleared under the lock: the failure handler reads it there.
        {
            CriticalSectionGuard guard(GetLock());
            ClearStopped();
        }
        // The event and the state are set before the channel goes active, so an end or failure
        // that follows at once is not wiped out by them.
        ResetEvent(GetEndEvent());
        SetState(kStateStarted);
        GetChannelRef().SetParamInt(LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE);
        NotifyIfEnabled();
        return true;
    } catch (const Corvane::Exception& error) {
        SetErrorText(std::string("Error: cannot put source ACTIVE.") + "\n\n" + error.What());
        SetState(kStateError);
        return false;
    }
}
