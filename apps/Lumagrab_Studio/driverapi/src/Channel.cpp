// Acquisition channels, their surfaces and their image lists.
#include "driverapi/Channel.h"

#include "driverapi/Errors.h"

#include "DriverCall.h"

#if !defined(LUMAGRAB_FILTER_BUILD)
#include "imagelib/OrtelanException.h"
#endif

namespace Corvane::Lumagrab {

using namespace Internal;

namespace {

// The "C++ Internal Error" of an unreadable surface context carries the micro
// sign in front, written in UTF-8.
constexpr const char* SurfaceContextErrorText = "\xC2\xB5"
                                                "C++ Internal Error";

#if !defined(LUMAGRAB_FILTER_BUILD)
// Image-list modes and the four values of image i (each id + i).
constexpr int32_t ImageListNone = 2;
constexpr int32_t ImageListFollows = 6;
constexpr uint32_t ImageValueIds[ImageListItem::ValueCount] = {
    LU_PARAM_IMAGE_LIST_X,
    LU_PARAM_IMAGE_LIST_Y,
    LU_PARAM_IMAGE_LIST_WIDTH,
    LU_PARAM_IMAGE_LIST_HEIGHT,
};
// An element number lives in the low 14 bits of an id: no list goes further.
constexpr int32_t ImageListLimit = 1 << 14;
// The image library's code for a value source without getter.
constexpr int32_t MissingGetterError = 0x7FFF;
#endif

// Channel states.
constexpr int32_t StateIdle = LU_CHANNEL_IDLE;
constexpr int32_t StateActive = LU_CHANNEL_ACTIVE;
constexpr int32_t StateReady = LU_CHANNEL_READY;
constexpr int32_t StateNoResources = LU_CHANNEL_NO_RESOURCES;

} // namespace

#if !defined(LUMAGRAB_FILTER_BUILD)
Channel::Channel(Board& board, const char* connectorName)
#else
Channel::Channel(Board& board, int32_t connector)
#endif
    : m_surfaces(std::make_unique<List<Surface*>>())
{
    m_handle = CreateDriverObject(LU_CHANNEL_MODEL, "Channel");
    try {
        int32_t boardIndex = 0;
        board.GetParamInt(LU_PARAM_INDEX, boardIndex);
        SetParamInt(LU_PARAM_INDEX, boardIndex);
#if !defined(LUMAGRAB_FILTER_BUILD)
        SetParamStr(LU_PARAM_CONNECTOR, connectorName);
        m_extents.AddListener(this);
#else
        SetParamInt(LU_PARAM_CONNECTOR, connector);
#endif
    } catch (...) {
        // The wrapper never existed: its driver channel goes too.
        LU(LuDelete)(m_handle);
        throw;
    }
}

void Channel::Close()
{
    if (m_closed)
        return;
    if (int32_t status = LU(LuDelete)(m_handle))
        ThrowError(status, OperationDelete, "Channel", nullptr);
    m_closed = true;
}

Channel::~Channel()
{
#if !defined(LUMAGRAB_FILTER_BUILD)
    // The vector's own destruction drops its items and would tell us, writing to
    // a channel that is going away.
    m_extents.RemoveListener(this);
#endif
    // Deleting the driver channel first stops its signals: once LuDelete returns
    // no callback of this channel runs, so the wrappers below can go. A Close
    // that failed left the driver channel alive, calling back into this object:
    // try once more, and when the driver still refuses, stop its calls to us.
    if (!m_closed && LU(LuDelete)(m_handle) != 0) {
#if !defined(LUMAGRAB_FILTER_BUILD)
        DetachFromDriver();
#endif
    }
    for (int32_t i = 0; i < m_surfaces->GetCount(); ++i)
        delete m_surfaces->Get(i);
    m_surfaces.reset();
}

Surface* Channel::GetSurfaceByHandle(uint32_t surfaceHandle)
{
    if ((surfaceHandle & 0xF0000000u) != LU_SURFACE_HANDLE_BASE)
        ThrowError(ErrorInvalidSurface, OperationNone, nullptr, nullptr);
    void* context = nullptr;
    if (int32_t status = LU(LuGetParamPtr)(surfaceHandle, LU_PARAM_SURFACE_CONTEXT, &context))
        throw Exception(status, SurfaceContextErrorText);
    if (context)
        return static_cast<Surface*>(context);
    auto surface = std::make_unique<Surface>(surfaceHandle);
    m_surfaces->Add(surface.get());
    return surface.release();
}

void Channel::SetIdleIfActive()
{
    int32_t state = 0;
    GetParamInt(LU_PARAM_CHANNEL_STATE, state);
    if (state == StateActive)
        SetParamInt(LU_PARAM_CHANNEL_STATE, StateIdle);
}

void Channel::SetReadyUnlessActive()
{
    int32_t state = 0;
    GetParamInt(LU_PARAM_CHANNEL_STATE, state);
    if (state == StateNoResources)
        SetParamInt(LU_PARAM_CHANNEL_STATE, StateIdle);
    else if (state != StateActive)
        SetParamInt(LU_PARAM_CHANNEL_STATE, StateReady);
}

#if !defined(LUMAGRAB_FILTER_BUILD)
void Channel::OnChange(Corvane::IBroadcaster*)
{
    OnImageListChanged();
}

void Channel::OnImageListChanged()
{
    int32_t count = m_extents.GetItemCount();
    if (count == 0) {
        SetParamInt(LU_PARAM_IMAGE_LIST_MODE, ImageListNone);
        return;
    }
    SetParamInt(LU_PARAM_IMAGE_LIST_MODE, ImageListFollows);
    for (int32_t i = 0; i < count; ++i) {
        auto* item = dynamic_cast<const ImageListItem*>(m_extents.GetItem(i));
        if (!item)
            throw Corvane::Ortelan::Exception(MissingGetterError);
        for (int k = 0; k < ImageListItem::ValueCount; ++k) {
            const ImageValueSource& source = item->values[k];
            if (!source.getter)
                throw Corvane::Ortelan::Exception(MissingGetterError);
            SetParamInt(ImageValueIds[k] + static_cast<uint32_t>(i), source.getter(source.userData));
        }
    }
    // Clear the driver's images beyond ours; it answers −9 past the end of its
    // list, and the id space ends at the element limit in any case.
    for (int32_t i = count; i < ImageListLimit; ++i) {
        for (uint32_t id : ImageValueIds) {
            uint32_t elementId = id + static_cast<uint32_t>(i);
            int32_t status = LU(LuSetParamInt)(m_handle, elementId, 0);
            if (status == LU_ERR_PAST_END)
                return;
            if (status != 0)
                ThrowParamErrorInt(status, OperationSetParam, m_handle, elementId, 0);
        }
    }
}
#endif

} // namespace Corvane::Lumagrab
