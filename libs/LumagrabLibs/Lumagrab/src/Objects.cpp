// The driver's objects: resolving handles, creating and deleting channels and surfaces.
#include <algorithm>

#include "Driver.h"
#include "Status.h"

namespace lumagrab {

// Turns a handle into the object's kind and raw pointers. Those pointers do not keep the object
// alive, so the caller holds mutex_ while using them, and takes a shared_ptr before a wait that
// releases it.
LUSTATUS Driver::Resolve(LUHANDLE handle, Target& target)
{
    target = Target();
    target.handle = handle;
    // Answered before the open check, so the configuration can be reached while the driver is
    // closed.
    if (handle == LU_CONFIGURATION_HANDLE) {
        target.kind = ObjectKind::Configuration;
        return LU_OK;
    }
    if (openCount_ == 0)
        return LU_ERR_NOT_OPEN;
    // A board's handle is the base plus its index in boards_, so no map is searched: with 2
    // boards, offsets 0 and 1 are good and 2 is refused.
    if ((handle & LU_HANDLE_KIND_MASK) == LU_BOARD_HANDLE_BASE) {
        const uint32_t index = handle - LU_BOARD_HANDLE_BASE;
        if (index >= boards_.size())
            return Refuse(LU_ERR_INVALID_HANDLE, FormatBounded("no board of handle 0x%08X", handle));
        target.kind = ObjectKind::Board;
        target.board = boards_[index].get();
        target.boardKind = target.board->kind;
        return LU_OK;
    }
    if (auto c = channels_.find(handle); c != channels_.end()) {
        target.kind = ObjectKind::Channel;
        target.channel = c->second.get();
        // A channel takes the kind of the board it sits on, so board-specific parameter checks
        // apply to it too. Surfaces leave boardKind null and pass those checks by.
        target.boardKind = &KindOf(*target.channel);
        return LU_OK;
    }
    if (auto s = surfaces_.find(handle); s != surfaces_.end()) {
        target.kind = ObjectKind::Surface;
        target.surface = s->second.get();
        return LU_OK;
    }
    return Refuse(LU_ERR_INVALID_HANDLE, FormatBounded("no object of handle 0x%08X", handle));
}

// For calls that make sense on a channel alone; `refusal` is the error text when the handle names
// another kind of object.
LUSTATUS Driver::ResolveChannel(LUHANDLE handle, Target& target, const char* refusal)
{
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    if (target.channel == nullptr)
        return Refuse(LU_ERR_NOT_SUPPORTED, refusal);
    return LU_OK;
}

// Trusts channel.board to be an index into boards_; Create keeps to this by refusing a channel
// when there are no boards.
const BoardKind& Driver::KindOf(const Channel& channel) const
{
    return *boards_[static_cast<size_t>(channel.board)]->kind;
}

// On a board whose topology joins its connectors, a setting other than uniform leaves one
// connector to choose.
int32_t Driver::ConnectorCountOf(const Board& board)
{
    const BoardKind& kind = *board.kind;
    if (kind.topologyJoinsConnectors && board.topology != kTopologyUniform)
        return 1;
    return kind.connectorCount;
}

// Null for the configuration and for surfaces, which sit on no board.
const Board* Driver::BoardOf(const Target& target) const
{
    if (target.board != nullptr)
        return target.board;
    if (target.channel != nullptr)
        return boards_[static_cast<size_t>(target.channel->board)].get();
    return nullptr;
}

// The layout of the channel's frames: video boards follow the output format, the others the
// camera's colour format.
FrameLayout Driver::LayoutOf(const Channel& channel) const
{
    const CameraSettings& camera = channel.camera;
    if ((KindOf(channel).bit & kVideoBoards) != 0) {
        const auto kept = channel.values.find(LU_PARAM_OUTPUT_FORMAT);
        // A channel that never had an output format written uses item 1.
        const VideoFormat* format = FindVideoFormat(kept == channel.values.end() ? 1 : kept->second.i);
        // The MPEG-4 placeholders keep the camera's layout.
        if (format != nullptr)
            return VideoLayout(*format, camera.width, camera.height);
    }
    return ColourLayout(camera.width, camera.height, camera.formatItem);
}

// channel.board must be set before this call, since the connector and the camera settings are
// taken from that board's kind.
void Driver::ApplyBoardDefaults(Channel& channel)
{
    const BoardKind& kind = KindOf(channel);
    channel.connector = static_cast<int32_t>(kind.connectors[0].value);
    channel.cameraFile.clear();
    channel.camera = DefaultCameraSettings(kind);
    // What a channel kept for another kind of board means nothing on this one.
    channel.values.clear();
}

// The surface is already registered in surfaces_ when this returns. Owner 0 marks one that Delete
// will accept; null comes back when no handle is free.
std::shared_ptr<Surface> Driver::NewSurface(LUHANDLE owner)
{
    const LUHANDLE h
        = surfaceHandles_.Next([this](LUHANDLE candidate) { return surfaces_.count(candidate) != 0; });
    if (h == 0)
        return nullptr;
    auto surface = std::make_shared<Surface>();
    surface->handle = h;
    surface->owner = owner;
    surfaces_[h] = surface;
    return surface;
}

// Makes a channel or a surface, as the model handle says. *handle is written on success alone.
LUSTATUS Driver::Create(LUHANDLE model, LUHANDLE* handle)
{
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilClosed(lock);
    if (openCount_ == 0)
        return LU_ERR_NOT_OPEN;
    if (model == LU_CHANNEL_MODEL) {
        if (boards_.empty())
            return Refuse(LU_ERR_NO_RESOURCES, "a channel needs a board and the driver has none");
        const LUHANDLE h
            = channelHandles_.Next([this](LUHANDLE candidate) { return channels_.count(candidate) != 0; });
        if (h == 0)
            return Refuse(LU_ERR_NO_RESOURCES, "too many channels");
        auto channel = std::make_shared<Channel>();
        channel->handle = h;
        channel->board = 0;
        for (int32_t& enable : channel->enables)
            enable = LU_SIGNAL_DISABLED;
        // Must follow the choice of board 0 above, because the defaults are those of the channel's
        // board.
        ApplyBoardDefaults(*channel);
        channels_[h] = channel;
        *handle = h;
        return LU_OK;
    }
    if (model == LU_SURFACE_MODEL) {
        std::shared_ptr<Surface> surface = NewSurface(0);
        if (!surface)
            return Refuse(LU_ERR_NO_RESOURCES, "too many surfaces");
        *handle = surface->handle;
        return LU_OK;
    }
    return Refuse(LU_ERR_NOT_FOUND, FormatBounded("no model of handle 0x%08X", model));
}

// Clears the bindings first and erases the surface last, so no channel is left naming a handle
// that no longer resolves. The caller holds mutex_.
void Driver::ForgetSurface(LUHANDLE surface)
{
    // A channel that named it stops using it: a deleted surface is nobody's frame target.
    for (auto& [handle, channel] : channels_) {
        for (LUHANDLE& bound : channel->cluster)
            if (bound == surface)
                bound = 0;
        // Stored values are keyed by id plus element, so the catalogue is asked for the type
        // behind each key; the handle is compared where that type is an object.
        for (auto& [id, value] : channel->values) {
            uint32_t element = 0;
            LUSTATUS refusal = LU_OK;
            const ParamDef* def = FindParam(ObjectKind::Channel, id, &element, &refusal);
            if (def != nullptr && def->type == LU_TYPE_OBJECT && static_cast<LUHANDLE>(value.i) == surface)
                value.i = 0;
        }
    }
    surfaces_.erase(surface);
}

// Removes a caller's surface or a channel, and returns once no frame is being written to it. The
// waits release mutex_, so other calls can run in between.
LUSTATUS Driver::Delete(LUHANDLE handle)
{
    std::unique_lock<std::mutex> lock(mutex_);
    WaitUntilClosed(lock);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    switch (target.kind) {
    case ObjectKind::Configuration:
    case ObjectKind::Board:
        return Refuse(LU_ERR_NOT_SUPPORTED, "the configuration and the boards cannot be deleted");
    case ObjectKind::Surface: {
        if (target.surface->owner != 0)
            return Refuse(LU_ERR_BUSY, "the surface belongs to a channel");
        // The producer may be writing into the caller's memory: the caller frees it
        // once this returns.
        std::shared_ptr<Surface> keep = surfaces_[handle];
        // `keep` holds the surface alive while the wait has the mutex released, and its bindings
        // go after the fill has ended.
        quiet_.wait(lock, [&] { return !keep->filling; });
        ForgetSurface(handle);
        return LU_OK;
    }
    case ObjectKind::Channel:
        break;
    }
    // From here on the channel is marked and emptied before the first wait, so threads that get
    // the mutex meanwhile find it idle and without requests.
    Channel& channel = *target.channel;
    channel.deleted = true;
    channel.state = LU_CHANNEL_IDLE;
    channel.requests.clear();
    for (LUHANDLE s : channel.surfaces)
        surfaces_.erase(s);
    // Its signals go; a frame being written drops its own when the fill ends. Surfaces of
    // a cluster whose signal goes are free for others again.
    for (auto event = events_.begin(); event != events_.end();) {
        // Events of other channels and those not yet ready stay in the list. The step is taken by
        // hand because erase already returns the next event.
        if (event->object != handle || !event->ready) {
            ++event;
            continue;
        }
        if (auto s = surfaces_.find(event->surface); event->surface != 0 && s != surfaces_.end())
            s->second->busy = false;
        event = events_.erase(event);
    }
    // Without this copy, erasing the map entry could destroy the channel whose signals and fill
    // count are still needed below.
    std::shared_ptr<Channel> keep = channels_[handle];
    channels_.erase(handle);
    CloseEvents(keep->signals);
    SurfaceDelivered();
    // No frame of it is written once this returns: a caller's memory it was writing is
    // the caller's again. From one of its own callbacks the channel goes when that
    // callback returns (the signal thread holds it); from anywhere else wait until none
    // of its callbacks runs either.
    quiet_.wait(lock, [&] { return keep->fills == 0; });
    WaitForCallbacks(lock, handle);
    return LU_OK;
}

// Idles the channels that are active and leaves those in other states as they are.
LUSTATUS Driver::StopAll()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (openCount_ == 0)
        return LU_ERR_NOT_OPEN;
    for (auto& [handle, channel] : channels_)
        if (channel->state == LU_CHANNEL_ACTIVE)
            SetChannelState(*channel, LU_CHANNEL_IDLE);
    return LU_OK;
}

} // namespace lumagrab
