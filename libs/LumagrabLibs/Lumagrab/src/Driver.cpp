#include "Driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include <win32/Clock.h>

#include "Frames.h"
#include "Status.h"

namespace lumagrab {
namespace {

constexpr uint32_t kHandleKindMask = 0xF0000000u;
constexpr uint32_t kMaxChannels = 0xFFFEu;
constexpr uint32_t kMaxSurfaces = 0x0FFFFFFEu;
constexpr size_t kMaxText = 4095;  // longest text parameter, without its NUL
constexpr size_t kMaxBoardName = 63;

// Rows start on 4-byte boundaries, as the boards' DMA engines write them.
size_t PitchOf(int32_t width, int32_t code)
{
    const size_t row = static_cast<size_t>(width) * BytesPerPixel(code);
    return (row + 3) & ~static_cast<size_t>(3);
}

uint64_t SurfaceBytes(int32_t width, int32_t height, int32_t formatItem)
{
    return static_cast<uint64_t>(PitchOf(width, SurfaceCodeOf(formatItem))) * static_cast<uint64_t>(height);
}

// Which parameter types each family of entry points reads and writes. Enumerations
// answer both as numbers and as item names; no parameter takes an object yet.
bool CallFitsType(Driver::Call call, int32_t type)
{
    switch (call) {
    case Driver::Call::Int: return type == LU_TYPE_INT || type == LU_TYPE_ENUM;
    case Driver::Call::Str: return type == LU_TYPE_STRING || type == LU_TYPE_ENUM;
    case Driver::Call::Float: return type == LU_TYPE_FLOAT;
    case Driver::Call::Ptr: return type == LU_TYPE_ADDRESS;
    case Driver::Call::Inst: return false;
    }
    return false;
}

int64_t PeriodNs(double rate)
{
    const double period = 1.0e9 / rate;
    return std::max<int64_t>(1, static_cast<int64_t>(std::llround(period)));
}

// Parameters that only a Bayer colour format has.
bool NeedsBayer(uint32_t id)
{
    return id == LU_PARAM_BAYER_PHASE || id == LU_PARAM_LUMINANCE_ONLY;
}

bool IsEnabled(int32_t value)
{
    return value == LU_SIGNAL_ENABLED;
}

}  // namespace

Driver& TheDriver()
{
    // Destroyed when the library is unloaded or the process ends, which stops the
    // signal thread even when nobody closed the driver.
    static Driver driver;
    return driver;
}

Driver::~Driver()
{
    std::unique_lock<std::mutex> lock(mutex_);
    StopThread(lock);
}

void Driver::Wake()
{
    scheduleChanged_ = true;
    wake_.notify_all();
}

void Driver::StopThread(std::unique_lock<std::mutex>& lock)
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    Wake();
    if (std::this_thread::get_id() == threadId_) {
        thread_.detach();
        return;
    }
    std::thread thread = std::move(thread_);
    lock.unlock();
    thread.join();
    lock.lock();
    stopping_ = false;
    threadId_ = std::thread::id();
}

LUSTATUS Driver::Refuse(LUSTATUS status, const std::string& detail)
{
    const char* text = StatusText(status);
    lastError_ = FormatBounded("%s: %s", text ? text : "Error", detail.c_str());
    return status;
}

LUSTATUS Driver::RefuseUnlocked(LUSTATUS status, const std::string& detail)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return Refuse(status, detail);
}

LUSTATUS Driver::FindName(LUHANDLE handle, const char* name, uint32_t* id)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    if (FindParamByName(target.kind, name, id) == nullptr)
        return Refuse(LU_ERR_NOT_FOUND, FormatBounded("object 0x%08X has no parameter \"%s\"", handle, name));
    return LU_OK;
}

std::string Driver::ErrorText(int32_t status) const
{
    const char* text = StatusText(status);
    if (text == nullptr)
        return std::string();
    std::string result = text;
    if (status == LU_ERR_BOARDS_FILE && !boardsFileError_.empty())
        result += ": " + boardsFileError_;
    if (status == LU_ERR_CAMERA_FILE && !cameraFileError_.empty())
        result += ": " + cameraFileError_;
    return Truncate(result, kMaxStatusText);
}

// ---- Lifetime of the driver --------------------------------------------------------

LUSTATUS Driver::Open()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A close in progress joins the old thread without the lock; opening waits for it.
    quiet_.wait(lock, [this] { return !closing_; });
    if (openCount_ > 0) {
        ++openCount_;
        return LU_OK;
    }
    std::vector<BoardSpec> specs = DefaultBoards();
    const char* file = std::getenv(kBoardsFileVariable);
    if (file != nullptr && *file != '\0') {
        std::string error;
        if (!ReadBoardsFile(file, specs, error)) {
            boardsFileError_ = error;
            return Refuse(LU_ERR_BOARDS_FILE, error);
        }
    }
    boardsFileError_.clear();
    boards_.clear();
    for (size_t i = 0; i < specs.size(); ++i) {
        auto board = std::make_unique<Board>();
        board->index = static_cast<int32_t>(i);
        board->kind = specs[i].kind;
        board->serial = 100000 + static_cast<int32_t>(i) * 101 + specs[i].kind->typeItem;
        board->identifier = specs[i].identifier.empty()
                                ? std::string(specs[i].kind->identifierPrefix) + "-" + std::to_string(board->serial)
                                : specs[i].identifier;
        board->name = specs[i].kind->model;
        board->pciPosition = static_cast<int32_t>((i + 1) << 8);
        boards_.push_back(std::move(board));
    }
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    threadId_ = thread_.get_id();
    openCount_ = 1;
    return LU_OK;
}

LUSTATUS Driver::Close()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (openCount_ == 0)
        return LU_OK;
    if (std::this_thread::get_id() == threadId_)
        return Refuse(LU_ERR_BUSY, "the driver cannot be closed from one of its callbacks");
    if (--openCount_ > 0)
        return LU_OK;
    closing_ = true;
    StopThread(lock);
    events_.clear();
    channels_.clear();
    surfaces_.clear();
    boards_.clear();
    inFlight_ = 0;
    closing_ = false;
    quiet_.notify_all();
    return LU_OK;
}

// ---- Objects -------------------------------------------------------------------------

LUSTATUS Driver::Resolve(LUHANDLE handle, Target& target)
{
    target = Target();
    if (handle == LU_CONFIGURATION_HANDLE) {
        target.kind = ObjectKind::Configuration;
        return LU_OK;
    }
    if (openCount_ == 0)
        return LU_ERR_NOT_OPEN;
    if ((handle & kHandleKindMask) == LU_BOARD_HANDLE_BASE) {
        const uint32_t index = handle - LU_BOARD_HANDLE_BASE;
        if (index >= boards_.size())
            return Refuse(LU_ERR_NOT_FOUND, FormatBounded("no board of handle 0x%08X", handle));
        target.kind = ObjectKind::Board;
        target.board = boards_[index].get();
        return LU_OK;
    }
    if (auto c = channels_.find(handle); c != channels_.end()) {
        target.kind = ObjectKind::Channel;
        target.channel = c->second.get();
        return LU_OK;
    }
    if (auto s = surfaces_.find(handle); s != surfaces_.end()) {
        target.kind = ObjectKind::Surface;
        target.surface = s->second.get();
        return LU_OK;
    }
    return Refuse(LU_ERR_NOT_FOUND, FormatBounded("no object of handle 0x%08X", handle));
}

const BoardKind& Driver::KindOf(const Channel& channel) const
{
    return *boards_[static_cast<size_t>(channel.board)]->kind;
}

void Driver::ApplyBoardDefaults(Channel& channel)
{
    channel.connector = 1;
    channel.cameraFile.clear();
    channel.camera = DefaultCameraSettings(KindOf(channel));
    channel.bayerPhase = 0;
}

LUSTATUS Driver::Create(LUHANDLE model, LUHANDLE* handle)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (openCount_ == 0)
        return LU_ERR_NOT_OPEN;
    if (model == LU_CHANNEL_MODEL) {
        if (boards_.empty())
            return Refuse(LU_ERR_NO_RESOURCES, "a channel needs a board and the driver has none");
        if (channels_.size() >= kMaxChannels)
            return Refuse(LU_ERR_NO_RESOURCES, "too many channels");
        LUHANDLE h = 0;
        do {
            nextChannel_ = nextChannel_ % kMaxChannels + 1;
            h = LU_CHANNEL_HANDLE_BASE + nextChannel_;
        } while (channels_.count(h) != 0);
        auto channel = std::make_shared<Channel>();
        channel->handle = h;
        channel->board = 0;
        for (int32_t& enable : channel->enables)
            enable = LU_SIGNAL_DISABLED;
        ApplyBoardDefaults(*channel);
        channels_[h] = channel;
        *handle = h;
        return LU_OK;
    }
    if (model == LU_SURFACE_MODEL) {
        if (surfaces_.size() >= kMaxSurfaces)
            return Refuse(LU_ERR_NO_RESOURCES, "too many surfaces");
        LUHANDLE h = 0;
        do {
            nextSurface_ = nextSurface_ % kMaxSurfaces + 1;
            h = LU_SURFACE_HANDLE_BASE + nextSurface_;
        } while (surfaces_.count(h) != 0);
        auto surface = std::make_shared<Surface>();
        surface->handle = h;
        surfaces_[h] = surface;
        *handle = h;
        return LU_OK;
    }
    return Refuse(LU_ERR_NOT_FOUND, FormatBounded("no model of handle 0x%08X", model));
}

LUSTATUS Driver::Delete(LUHANDLE handle)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    switch (target.kind) {
    case ObjectKind::Configuration:
    case ObjectKind::Board:
        return Refuse(LU_ERR_NOT_SUPPORTED, "the configuration and the boards cannot be deleted");
    case ObjectKind::Surface:
        if (target.surface->owner != 0)
            return Refuse(LU_ERR_BUSY, "the surface belongs to a channel");
        surfaces_.erase(handle);
        return LU_OK;
    case ObjectKind::Channel:
        break;
    }
    Channel& channel = *target.channel;
    channel.deleted = true;
    channel.state = LU_CHANNEL_IDLE;
    for (LUHANDLE s : channel.surfaces)
        surfaces_.erase(s);
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [handle](const Event& e) { return e.object == handle; }),
                  events_.end());
    std::shared_ptr<Channel> keep = channels_[handle];
    channels_.erase(handle);
    Wake();
    // From one of its own callbacks the channel goes when that callback returns (the
    // signal thread holds it); from anywhere else wait until nothing of it runs.
    if (std::this_thread::get_id() != threadId_)
        quiet_.wait(lock, [&] { return inFlight_ != handle; });
    return LU_OK;
}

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

// ---- Parameters ------------------------------------------------------------------------

void Driver::ParamInfoFor(const Target& target, const ParamDef& def, uint32_t element, ParamInfo* info,
                          bool whole)
{
    FillParamInfo(def, element, info, whole);
    const BoardKind* kind = nullptr;
    if (target.board != nullptr)
        kind = target.board->kind;
    if (target.channel != nullptr)
        kind = &KindOf(*target.channel);
    if (def.id == LU_PARAM_CONNECTOR && kind != nullptr) {
        info->items = kind->connectors;
        info->itemCount = kind->connectorCount;
        info->minimum = 1;
        info->maximum = kind->connectorCount;
        info->defaultValue = 1;
        info->hasDefault = 1;
    }
    if (def.id == LU_PARAM_COLOR_FORMAT && kind != nullptr) {
        info->availabilityMask = &kind->formatMask;
        info->defaultValue = kind->formatItem;
        info->hasDefault = 1;
    }
    if (target.channel != nullptr && def.id == LU_PARAM_INDEX)
        info->maximum = static_cast<intptr_t>(boards_.size()) - 1;
    if (target.channel != nullptr && (def.id == LU_PARAM_WIDTH || def.id == LU_PARAM_HEIGHT)) {
        info->defaultValue = def.id == LU_PARAM_WIDTH ? kind->width : kind->height;
        info->hasDefault = 1;
    }
    if (target.surface != nullptr && target.surface->owner != 0 && def.id != LU_PARAM_SURFACE_STATE &&
        def.id != LU_PARAM_SURFACE_CONTEXT)
        info->flags |= LU_FLAG_READ_ONLY;
}

LUSTATUS Driver::CheckWrite(const Target& target, const ParamDef& def, uint32_t element, int32_t number,
                            bool isNumber)
{
    ParamInfo info;
    ParamInfoFor(target, def, element, &info);
    const char* name = info.name;
    if (info.flags & LU_FLAG_READ_ONLY)
        return Refuse(LU_ERR_READ_ONLY, FormatBounded("%s cannot be written", name));
    if (target.channel != nullptr && target.channel->state == LU_CHANNEL_ACTIVE && !(info.flags & LU_FLAG_LIVE))
        return Refuse(LU_ERR_BUSY, FormatBounded("%s cannot change while the channel is active", name));
    if (target.channel != nullptr && NeedsBayer(def.id) &&
        !IsBayerCode(SurfaceCodeOf(target.channel->camera.formatItem)))
        return Refuse(LU_ERR_UNAVAILABLE, FormatBounded("%s needs a Bayer colour format", name));
    if (!isNumber)
        return LU_OK;
    if (def.type == LU_TYPE_ENUM) {
        const LuParamItem* item = nullptr;
        for (intptr_t i = 0; i < info.itemCount; ++i)
            if (info.items[i].value == number)
                item = &info.items[i];
        if (item == nullptr)
            return Refuse(LU_ERR_OUT_OF_RANGE, FormatBounded("%s has no item of value %d", name, number));
        if (info.availabilityMask != nullptr) {
            const uint32_t bit = static_cast<uint32_t>(number - 1);
            if (bit >= 32 || !(info.availabilityMask[0] & (1u << bit)))
                return Refuse(LU_ERR_UNAVAILABLE, FormatBounded("%s \"%s\" is not offered by this board", name,
                                                                item->name));
        }
    } else if (number < info.minimum || number > info.maximum) {
        return Refuse(LU_ERR_OUT_OF_RANGE, FormatBounded("%s value %d outside %ld to %ld", name, number,
                                                         static_cast<long>(info.minimum),
                                                         static_cast<long>(info.maximum)));
    }
    return LU_OK;
}

LUSTATUS Driver::SetParam(LUHANDLE handle, uint32_t id, Call call, const Value& value)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    uint32_t element = 0;
    LUSTATUS refusal = LU_ERR_NOT_FOUND;
    const ParamDef* def = FindParam(target.kind, id, &element, &refusal);
    if (def == nullptr)
        return Refuse(refusal, FormatBounded("object 0x%08X has no parameter 0x%X", handle, id));
    if (!CallFitsType(call, def->type))
        return Refuse(LU_ERR_WRONG_TYPE, FormatBounded("%s does not take this type of value",
                                                       def->ElementName(element)));
    switch (call) {
    case Call::Int: {
        if (LUSTATUS status = CheckWrite(target, *def, element, value.i, true); status != LU_OK)
            return status;
        return WriteNumber(target, *def, id, value.i);
    }
    case Call::Str: {
        if (value.s.size() > kMaxText)
            return Refuse(LU_ERR_TOO_LARGE, FormatBounded("%s value \"%s\" is too long", def->ElementName(element),
                                                          value.s.c_str()));
        if (def->type == LU_TYPE_ENUM) {
            ParamInfo info;
            ParamInfoFor(target, *def, element, &info);
            for (intptr_t i = 0; i < info.itemCount; ++i) {
                if (strcasecmp(info.items[i].name, value.s.c_str()) == 0) {
                    const int32_t number = static_cast<int32_t>(info.items[i].value);
                    if (LUSTATUS status = CheckWrite(target, *def, element, number, true); status != LU_OK)
                        return status;
                    return WriteNumber(target, *def, id, number);
                }
            }
            return Refuse(LU_ERR_UNKNOWN_ITEM, FormatBounded("%s has no item \"%s\"", def->ElementName(element),
                                                             value.s.c_str()));
        }
        if (LUSTATUS status = CheckWrite(target, *def, element, 0, false); status != LU_OK)
            return status;
        return WriteText(target, *def, id, value.s);
    }
    case Call::Float: {
        if (LUSTATUS status = CheckWrite(target, *def, element, 0, false); status != LU_OK)
            return status;
        if (!std::isfinite(value.f) || value.f <= def->floatMinimum || value.f > def->floatMaximum)
            return Refuse(LU_ERR_OUT_OF_RANGE, FormatBounded("%s value %f outside (%g, %g]",
                                                             def->ElementName(element), value.f,
                                                             def->floatMinimum, def->floatMaximum));
        Channel& channel = *target.channel;  // the only float parameter is the channel's rate
        channel.camera.rate = value.f;
        if (channel.state == LU_CHANNEL_ACTIVE) {
            channel.nextDeadline = win32::GetClock().Now() + PeriodNs(value.f);
            Wake();
        }
        return LU_OK;
    }
    case Call::Ptr: {
        if (LUSTATUS status = CheckWrite(target, *def, element, 0, false); status != LU_OK)
            return status;
        Surface& surface = *target.surface;  // address parameters are the surfaces'
        if (def->id == LU_PARAM_SURFACE_CONTEXT)
            surface.context = value.p;
        else
            surface.planeAddress[element] = value.p;
        return LU_OK;
    }
    case Call::Inst: break;
    }
    return LU_ERR_INTERNAL;
}

LUSTATUS Driver::WriteNumber(Target& target, const ParamDef& def, uint32_t id, int32_t value)
{
    const uint32_t element = id - def.id;
    if (target.board != nullptr) {
        Board& board = *target.board;
        if (def.id == LU_PARAM_BOARD_TOPOLOGY) {
            board.topology = value;
            return LU_OK;
        }
    }
    if (target.channel != nullptr) {
        Channel& channel = *target.channel;
        switch (def.id) {
        case LU_PARAM_INDEX:
            if (channel.board != value) {
                channel.board = value;
                ApplyBoardDefaults(channel);
            }
            return LU_OK;
        case LU_PARAM_CONNECTOR: channel.connector = value; return LU_OK;
        case LU_PARAM_CHANNEL_STATE: return SetChannelState(channel, value);
        case LU_PARAM_SIGNAL_ENABLE: channel.enables[element] = value; return LU_OK;
        case LU_PARAM_ACQUISITION_MODE: channel.acquisitionMode = value; return LU_OK;
        case LU_PARAM_TRIGGER_MODE: channel.triggerMode = value; return LU_OK;
        case LU_PARAM_LUMINANCE_ONLY: channel.luminanceOnly = value; return LU_OK;
        case LU_PARAM_SOFTWARE_TRIGGER: {
            if (value == 0)
                return LU_OK;
            if (channel.state != LU_CHANNEL_ACTIVE || channel.triggerMode == LU_TRIGGER_FREE_RUN)
                return Refuse(LU_ERR_UNAVAILABLE,
                              "a software trigger needs an active channel in a trigger mode");
            Event frame;
            frame.kind = Event::Kind::Frame;
            frame.object = channel.handle;
            events_.push_back(std::move(frame));
            Wake();
            return LU_OK;
        }
        case LU_PARAM_COLOR_FORMAT:
        case LU_PARAM_WIDTH:
        case LU_PARAM_HEIGHT: {
            CameraSettings next = channel.camera;
            if (def.id == LU_PARAM_COLOR_FORMAT)
                next.formatItem = value;
            else if (def.id == LU_PARAM_WIDTH)
                next.width = value;
            else
                next.height = value;
            if (SurfaceBytes(next.width, next.height, next.formatItem) > kMaxSurfaceBytes)
                return Refuse(LU_ERR_TOO_LARGE, FormatBounded("an image of %d x %d pixels is too large",
                                                              next.width, next.height));
            channel.camera = next;
            return LU_OK;
        }
        case LU_PARAM_BAYER_PHASE: channel.bayerPhase = value; return LU_OK;
        case LU_PARAM_IMAGE_LIST_MODE: channel.imageListMode = value; return LU_OK;
        case LU_PARAM_IMAGE_LIST_X: channel.imageList[0][element] = value; return LU_OK;
        case LU_PARAM_IMAGE_LIST_Y: channel.imageList[1][element] = value; return LU_OK;
        case LU_PARAM_IMAGE_LIST_WIDTH: channel.imageList[2][element] = value; return LU_OK;
        case LU_PARAM_IMAGE_LIST_HEIGHT: channel.imageList[3][element] = value; return LU_OK;
        case LU_PARAM_SURFACE_COUNT: channel.surfaceCount = value; return LU_OK;
        default: break;
        }
    }
    if (target.surface != nullptr) {
        Surface& surface = *target.surface;
        switch (def.id) {
        case LU_PARAM_SURFACE_STATE: surface.state = value; return LU_OK;
        case LU_PARAM_PLANE_SIZE: surface.planeSize[element] = value; return LU_OK;
        case LU_PARAM_PLANE_PITCH: surface.planePitch[element] = value; return LU_OK;
        case LU_PARAM_SURFACE_WIDTH: surface.width = value; return LU_OK;
        case LU_PARAM_SURFACE_HEIGHT: surface.height = value; return LU_OK;
        case LU_PARAM_SURFACE_FORMAT: surface.code = value; return LU_OK;
        default: break;
        }
    }
    return Refuse(LU_ERR_INTERNAL, FormatBounded("no writer for parameter 0x%X", id));
}

LUSTATUS Driver::WriteText(Target& target, const ParamDef& def, uint32_t id, const std::string& value)
{
    if (target.board != nullptr && def.id == LU_PARAM_BOARD_NEW_NAME) {
        if (value.empty() || value.size() > kMaxBoardName)
            return Refuse(LU_ERR_OUT_OF_RANGE, FormatBounded("a board name has 1 to %zu characters, not \"%s\"",
                                                             kMaxBoardName, value.c_str()));
        target.board->name = value;
        return LU_OK;
    }
    if (target.channel != nullptr && def.id == LU_PARAM_CAMERA_FILE)
        return LoadCameraFile(*target.channel, value);
    return Refuse(LU_ERR_INTERNAL, FormatBounded("no writer for parameter 0x%X", id));
}

LUSTATUS Driver::LoadCameraFile(Channel& channel, const std::string& path)
{
    const BoardKind& kind = KindOf(channel);
    if (path.empty()) {
        channel.cameraFile.clear();
        channel.camera = DefaultCameraSettings(kind);
        return LU_OK;
    }
    CameraSettings settings;
    std::string error;
    if (!ReadCameraFile(path, kind, settings, error)) {
        cameraFileError_ = error;
        return Refuse(LU_ERR_CAMERA_FILE, error);
    }
    if (SurfaceBytes(settings.width, settings.height, settings.formatItem) > kMaxSurfaceBytes) {
        cameraFileError_ = FormatBounded("Camera file \"%s\": an image of %d x %d pixels is too large",
                                         path.c_str(), settings.width, settings.height);
        return Refuse(LU_ERR_CAMERA_FILE, cameraFileError_);
    }
    channel.camera = settings;
    channel.cameraFile = path;
    return LU_OK;
}

LUSTATUS Driver::SetChannelState(Channel& channel, int32_t state)
{
    const bool wasActive = channel.state == LU_CHANNEL_ACTIVE;
    if (state == LU_CHANNEL_ACTIVE) {
        if (!wasActive) {
            channel.state = LU_CHANNEL_ACTIVE;
            channel.nextDeadline = win32::GetClock().Now() + PeriodNs(channel.camera.rate);
            Wake();
        }
        return LU_OK;
    }
    channel.state = state;
    if (wasActive) {
        Event end;
        end.object = channel.handle;
        end.signal = LU_SIGNAL_END_OF_ACTIVITY;
        events_.push_back(std::move(end));
        Wake();
    }
    return LU_OK;
}

LUSTATUS Driver::GetParam(LUHANDLE handle, uint32_t id, Call call, Value& value)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    uint32_t element = 0;
    LUSTATUS refusal = LU_ERR_NOT_FOUND;
    const ParamDef* def = FindParam(target.kind, id, &element, &refusal);
    if (def == nullptr)
        return Refuse(refusal, FormatBounded("object 0x%08X has no parameter 0x%X", handle, id));
    if (openCount_ == 0 && id != LU_PARAM_PARAMINFO_SIZE && id != LU_PARAM_LAST_ERROR &&
        def->id != LU_PARAM_ERROR_TEXT)
        return LU_ERR_NOT_OPEN;
    if (!CallFitsType(call, def->type))
        return Refuse(LU_ERR_WRONG_TYPE, FormatBounded("%s cannot be read with this type",
                                                       def->ElementName(element)));
    if (target.channel != nullptr && NeedsBayer(def->id) &&
        !IsBayerCode(SurfaceCodeOf(target.channel->camera.formatItem)))
        return Refuse(LU_ERR_UNAVAILABLE,
                      FormatBounded("%s needs a Bayer colour format", def->ElementName(element)));
    switch (call) {
    case Call::Int: return ReadNumber(target, *def, id, value.i);
    case Call::Str:
        if (def->type == LU_TYPE_ENUM) {
            int32_t number = 0;
            if (LUSTATUS status = ReadNumber(target, *def, id, number); status != LU_OK)
                return status;
            ParamInfo info;
            ParamInfoFor(target, *def, element, &info);
            for (intptr_t i = 0; i < info.itemCount; ++i) {
                if (info.items[i].value == number) {
                    value.s = info.items[i].name;
                    return LU_OK;
                }
            }
            return Refuse(LU_ERR_INTERNAL, FormatBounded("%s holds %d, which is no item",
                                                         def->ElementName(element), number));
        }
        return ReadText(target, *def, id, value.s);
    case Call::Float: value.f = target.channel->camera.rate; return LU_OK;
    case Call::Ptr:
        value.p = def->id == LU_PARAM_SURFACE_CONTEXT ? target.surface->context
                                                      : target.surface->planeAddress[element];
        return LU_OK;
    case Call::Inst: break;
    }
    return LU_ERR_INTERNAL;
}

LUSTATUS Driver::ReadNumber(const Target& target, const ParamDef& def, uint32_t id, int32_t& value)
{
    const uint32_t element = id - def.id;
    switch (target.kind) {
    case ObjectKind::Configuration:
        switch (def.id) {
        case LU_PARAM_BOARD_COUNT: value = static_cast<int32_t>(boards_.size()); return LU_OK;
        case LU_PARAM_PARAMINFO_SIZE: value = static_cast<int32_t>(sizeof(ParamInfo)); return LU_OK;
        default: break;
        }
        break;
    case ObjectKind::Board: {
        const Board& board = *target.board;
        switch (def.id) {
        case LU_PARAM_INDEX: value = board.index; return LU_OK;
        case LU_PARAM_BOARD_PCI_POSITION: value = board.pciPosition; return LU_OK;
        case LU_PARAM_BOARD_SERIAL: value = board.serial; return LU_OK;
        case LU_PARAM_BOARD_TYPE: value = board.kind->typeItem; return LU_OK;
        case LU_PARAM_BOARD_TOPOLOGY: value = board.topology; return LU_OK;
        case LU_PARAM_CONNECTOR: value = 1; return LU_OK;
        case LU_PARAM_CATEGORIES: value = static_cast<int32_t>(def.items[0].value); return LU_OK;
        default: break;
        }
        break;
    }
    case ObjectKind::Channel: {
        const Channel& channel = *target.channel;
        switch (def.id) {
        case LU_PARAM_INDEX: value = channel.board; return LU_OK;
        case LU_PARAM_CONNECTOR: value = channel.connector; return LU_OK;
        case LU_PARAM_CHANNEL_STATE: value = channel.state; return LU_OK;
        case LU_PARAM_SIGNAL_ENABLE: value = channel.enables[element]; return LU_OK;
        case LU_PARAM_ACQUISITION_MODE: value = channel.acquisitionMode; return LU_OK;
        case LU_PARAM_TRIGGER_MODE: value = channel.triggerMode; return LU_OK;
        case LU_PARAM_LUMINANCE_ONLY: value = channel.luminanceOnly; return LU_OK;
        case LU_PARAM_SOFTWARE_TRIGGER: value = 0; return LU_OK;
        case LU_PARAM_COLOR_FORMAT: value = channel.camera.formatItem; return LU_OK;
        case LU_PARAM_WIDTH: value = channel.camera.width; return LU_OK;
        case LU_PARAM_HEIGHT: value = channel.camera.height; return LU_OK;
        case LU_PARAM_BAYER_PHASE: value = channel.bayerPhase; return LU_OK;
        case LU_PARAM_IMAGE_LIST_MODE: value = channel.imageListMode; return LU_OK;
        case LU_PARAM_IMAGE_LIST_X: value = channel.imageList[0][element]; return LU_OK;
        case LU_PARAM_IMAGE_LIST_Y: value = channel.imageList[1][element]; return LU_OK;
        case LU_PARAM_IMAGE_LIST_WIDTH: value = channel.imageList[2][element]; return LU_OK;
        case LU_PARAM_IMAGE_LIST_HEIGHT: value = channel.imageList[3][element]; return LU_OK;
        case LU_PARAM_SURFACE_COUNT: value = channel.surfaceCount; return LU_OK;
        case LU_PARAM_FRAMES_DROPPED: value = static_cast<int32_t>(channel.framesDropped); return LU_OK;
        case LU_PARAM_FRAME_COUNT: value = static_cast<int32_t>(channel.frameCount); return LU_OK;
        case LU_PARAM_CATEGORIES: value = static_cast<int32_t>(def.items[0].value); return LU_OK;
        default: break;
        }
        break;
    }
    case ObjectKind::Surface: {
        const Surface& surface = *target.surface;
        switch (def.id) {
        case LU_PARAM_PLANE_SIZE: value = surface.planeSize[element]; return LU_OK;
        case LU_PARAM_PLANE_PITCH: value = surface.planePitch[element]; return LU_OK;
        case LU_PARAM_SURFACE_STATE: value = surface.state; return LU_OK;
        case LU_PARAM_TIMESTAMP_LOW:
            value = static_cast<int32_t>(static_cast<uint32_t>(surface.timestampUs >> (32 * element)));
            return LU_OK;
        case LU_PARAM_SURFACE_WIDTH: value = surface.width; return LU_OK;
        case LU_PARAM_SURFACE_HEIGHT: value = surface.height; return LU_OK;
        case LU_PARAM_SURFACE_FORMAT: value = surface.code; return LU_OK;
        case LU_PARAM_SURFACE_FRAME: value = static_cast<int32_t>(surface.frame); return LU_OK;
        default: break;
        }
        break;
    }
    }
    return Refuse(LU_ERR_INTERNAL, FormatBounded("no reader for parameter 0x%X", id));
}

LUSTATUS Driver::ReadText(const Target& target, const ParamDef& def, uint32_t id, std::string& value)
{
    const uint32_t element = id - def.id;
    if (target.kind == ObjectKind::Configuration) {
        switch (def.id) {
        case LU_PARAM_ERROR_TEXT: value = ErrorText(-static_cast<int32_t>(element)); return LU_OK;
        case LU_PARAM_LAST_ERROR: value = lastError_; return LU_OK;
        case LU_PARAM_DRIVER_VERSION: value = "1.0.0"; return LU_OK;
        default: break;
        }
    }
    if (target.board != nullptr) {
        const Board& board = *target.board;
        switch (def.id) {
        case LU_PARAM_BOARD_NAME:
        case LU_PARAM_BOARD_NEW_NAME: value = board.name; return LU_OK;
        case LU_PARAM_BOARD_IDENTIFIER: value = board.identifier; return LU_OK;
        case LU_PARAM_BOARD_FAMILY: value = board.kind->family; return LU_OK;
        case LU_PARAM_BOARD_MODEL: value = board.kind->model; return LU_OK;
        default: break;
        }
    }
    if (target.channel != nullptr && def.id == LU_PARAM_CAMERA_FILE) {
        value = target.channel->cameraFile;
        return LU_OK;
    }
    return Refuse(LU_ERR_INTERNAL, FormatBounded("no reader for parameter 0x%X", id));
}

LUSTATUS Driver::GetInfo(LUHANDLE handle, uint32_t id, ParamInfo* info)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    uint32_t element = 0;
    LUSTATUS refusal = LU_ERR_NOT_FOUND;
    const ParamDef* def = FindParam(target.kind, id, &element, &refusal);
    if (def == nullptr)
        return Refuse(refusal, FormatBounded("object 0x%08X has no parameter 0x%X", handle, id));
    ParamInfoFor(target, *def, element, info, true);
    return LU_OK;
}

LUSTATUS Driver::Enumerate(LUHANDLE handle, LuEnumerateCallback callback, void* context)
{
    std::vector<ParamInfo> infos;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Target target;
        if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
            return status;
        if (openCount_ == 0)
            return LU_ERR_NOT_OPEN;
        for (const ParamDef& def : Catalogue()) {
            if (def.kind != target.kind)
                continue;
            for (uint32_t e = def.first; e < def.first + def.count; ++e) {
                infos.emplace_back();
                ParamInfoFor(target, def, e, &infos.back(), true);
            }
        }
    }
    // The callback may call the library again: no lock is held while it runs.
    int32_t index = 0;
    for (const ParamInfo& info : infos)
        callback(index++, &info, context);
    return LU_OK;
}

// ---- Signals -------------------------------------------------------------------------------

// Finds the signals of a board or a channel; other objects raise none.
LUSTATUS Driver::FindSlot(LUHANDLE handle, SignalSlot*& slot)
{
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    if (target.board != nullptr)
        slot = &target.board->signals;
    else if (target.channel != nullptr)
        slot = &target.channel->signals;
    else
        return Refuse(LU_ERR_NOT_SUPPORTED, "only boards and channels raise signals");
    return LU_OK;
}

LUSTATUS Driver::RegisterCallback(LUHANDLE handle, LuSignalCallback callback, void* context)
{
    std::unique_lock<std::mutex> lock(mutex_);
    SignalSlot* slot = nullptr;
    if (LUSTATUS status = FindSlot(handle, slot); status != LU_OK)
        return status;
    slot->callback = callback;
    slot->context = context;
    return LU_OK;
}

LUSTATUS Driver::GetSignalInfo(LUHANDLE handle, int32_t signal, LuSignalInfo* record)
{
    std::unique_lock<std::mutex> lock(mutex_);
    SignalSlot* slot = nullptr;
    if (LUSTATUS status = FindSlot(handle, slot); status != LU_OK)
        return status;
    if (signal <= 0 || signal >= LU_SIGNAL_COUNT)
        return Refuse(LU_ERR_PAST_END, FormatBounded("no signal %d", signal));
    if (!slot->seen[signal])
        return Refuse(LU_ERR_UNAVAILABLE, FormatBounded("signal %d has not been raised", signal));
    *record = slot->last[signal];
    return LU_OK;
}

LUSTATUS Driver::FireSignal(LUHANDLE handle, int32_t signal, uint32_t info)
{
    std::unique_lock<std::mutex> lock(mutex_);
    SignalSlot* slot = nullptr;
    if (LUSTATUS status = FindSlot(handle, slot); status != LU_OK)
        return status;
    if (signal <= 0 || signal >= LU_SIGNAL_COUNT)
        return Refuse(LU_ERR_PAST_END, FormatBounded("no signal %d", signal));
    Event event;
    event.object = handle;
    event.signal = signal;
    event.info = info;
    events_.push_back(std::move(event));
    Wake();
    return LU_OK;
}

LUSTATUS Driver::ProduceFrames(LUHANDLE handle, uint32_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    if (target.channel == nullptr)
        return Refuse(LU_ERR_NOT_SUPPORTED, "only channels produce frames");
    for (uint32_t i = 0; i < count; ++i) {
        Event event;
        event.kind = Event::Kind::Frame;
        event.object = handle;
        events_.push_back(std::move(event));
    }
    Wake();
    return LU_OK;
}

LUSTATUS Driver::ProduceFrameFrom(LUHANDLE handle, const void* pixels, size_t size)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = Resolve(handle, target); status != LU_OK)
        return status;
    if (target.channel == nullptr)
        return Refuse(LU_ERR_NOT_SUPPORTED, "only channels produce frames");
    const CameraSettings& camera = target.channel->camera;
    const uint64_t expected = SurfaceBytes(camera.width, camera.height, camera.formatItem);
    if (size != expected)
        return Refuse(LU_ERR_OUT_OF_RANGE, FormatBounded("a frame of this channel has %llu bytes, not %zu",
                                                         static_cast<unsigned long long>(expected), size));
    Event event;
    event.kind = Event::Kind::Frame;
    event.object = handle;
    event.pixels.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + size);
    events_.push_back(std::move(event));
    Wake();
    return LU_OK;
}

LUSTATUS Driver::WaitIdle(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (openCount_ == 0)
        return LU_ERR_NOT_OPEN;
    // A bound in real time: this waits for work already queued, not for a frame period.
    const bool idle = quiet_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return events_.empty() && inFlight_ == 0; });
    return idle ? LU_OK : Refuse(LU_ERR_BUSY, "the signal thread is still busy");
}

// ---- The signal thread ---------------------------------------------------------------------

void Driver::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!events_.empty()) {
            Event event = std::move(events_.front());
            events_.pop_front();
            if (event.kind == Event::Kind::Frame) {
                auto channel = channels_.find(event.object);
                if (channel != channels_.end()) {
                    std::shared_ptr<Channel> keep = channel->second;
                    ProduceFrame(keep, lock, win32::GetClock().Now(), event.pixels.empty() ? nullptr : &event.pixels);
                }
            } else {
                Deliver(event, lock);
            }
            quiet_.notify_all();
            continue;
        }
        win32::Clock& clock = win32::GetClock();
        std::shared_ptr<Channel> due;
        for (auto& [handle, channel] : channels_)
            if (channel->state == LU_CHANNEL_ACTIVE && channel->triggerMode == LU_TRIGGER_FREE_RUN &&
                (!due || channel->nextDeadline < due->nextDeadline))
                due = channel;
        if (due && due->nextDeadline <= clock.Now()) {
            const int64_t time = due->nextDeadline;
            due->nextDeadline += PeriodNs(due->camera.rate);
            ProduceFrame(due, lock, time, nullptr);
            quiet_.notify_all();
            continue;
        }
        scheduleChanged_ = false;
        quiet_.notify_all();
        const int64_t deadline = due ? due->nextDeadline : win32::kForever;
        clock.WaitUntil(lock, wake_, deadline, [this] { return stopping_ || scheduleChanged_ || !events_.empty(); });
    }
}

void Driver::ProduceFrame(const std::shared_ptr<Channel>& channel, std::unique_lock<std::mutex>& lock,
                          int64_t timeNs, const std::vector<uint8_t>* pixels)
{
    Channel& ch = *channel;
    // Surfaces are made on first need, as many as the channel asks for.
    while (ch.surfaces.size() < static_cast<size_t>(ch.surfaceCount) && surfaces_.size() < kMaxSurfaces) {
        LUHANDLE h = 0;
        do {
            nextSurface_ = nextSurface_ % kMaxSurfaces + 1;
            h = LU_SURFACE_HANDLE_BASE + nextSurface_;
        } while (surfaces_.count(h) != 0);
        auto surface = std::make_shared<Surface>();
        surface->handle = h;
        surface->owner = ch.handle;
        surfaces_[h] = surface;
        ch.surfaces.push_back(h);
    }
    // A smaller count gives up surfaces from the end as soon as nobody holds them.
    for (size_t i = ch.surfaces.size(); i-- > 0 && ch.surfaces.size() > static_cast<size_t>(ch.surfaceCount);) {
        auto found = surfaces_.find(ch.surfaces[i]);
        if (found == surfaces_.end() || (found->second->state == LU_SURFACE_FREE && !found->second->busy)) {
            if (found != surfaces_.end())
                surfaces_.erase(found);
            ch.surfaces.erase(ch.surfaces.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    std::shared_ptr<Surface> target;
    for (size_t i = 0; i < ch.surfaces.size() && !target; ++i) {
        const size_t index = (ch.nextSurface + i) % ch.surfaces.size();
        auto found = surfaces_.find(ch.surfaces[index]);
        if (found != surfaces_.end() && found->second->state == LU_SURFACE_FREE && !found->second->busy) {
            target = found->second;
            ch.nextSurface = index + 1;
        }
    }
    if (!target) {
        ++ch.framesDropped;
        return;
    }
    Surface& s = *target;
    const int32_t code = SurfaceCodeOf(ch.camera.formatItem);
    const size_t pitch = PitchOf(ch.camera.width, code);
    const size_t size = pitch * static_cast<size_t>(ch.camera.height);
    if (s.memorySize != size || !s.memory) {
        s.memory.reset(new (std::nothrow) uint8_t[size]);
        s.memorySize = s.memory ? size : 0;
        if (!s.memory) {
            ++ch.framesDropped;
            return;
        }
    }
    s.width = ch.camera.width;
    s.height = ch.camera.height;
    s.code = code;
    s.planeAddress[0] = s.memory.get();
    s.planeSize[0] = static_cast<int32_t>(size);
    s.planePitch[0] = static_cast<int32_t>(pitch);
    s.busy = true;
    const uint32_t frame = ch.frameCount++;
    const int32_t phase = ch.bayerPhase;
    const uint32_t width = static_cast<uint32_t>(s.width), height = static_cast<uint32_t>(s.height);
    uint8_t* plane = s.memory.get();
    inFlight_ = ch.handle;
    lock.unlock();
    if (pixels != nullptr)
        std::memcpy(plane, pixels->data(), std::min(pixels->size(), size));
    else
        FillFrame(plane, pitch, width, height, code, phase, frame);
    lock.lock();
    inFlight_ = 0;
    quiet_.notify_all();
    s.timestampUs = static_cast<uint64_t>(std::max<int64_t>(0, timeNs) / 1000);
    s.frame = frame;
    if (ch.deleted) {
        s.busy = false;
        return;
    }
    Event filled;
    filled.object = ch.handle;
    filled.signal = LU_SIGNAL_SURFACE_FILLED;
    filled.info = s.handle;
    filled.surface = s.handle;
    // Delivered before any later work, so a frame's signal precedes the next frame.
    events_.push_front(std::move(filled));
}

void Driver::Deliver(const Event& event, std::unique_lock<std::mutex>& lock)
{
    std::shared_ptr<Channel> keep;
    SignalSlot* slot = nullptr;
    bool enabled = true;
    if (auto c = channels_.find(event.object); c != channels_.end()) {
        keep = c->second;
        slot = &keep->signals;
        enabled = IsEnabled(keep->enables[event.signal]);
    } else if ((event.object & kHandleKindMask) == LU_BOARD_HANDLE_BASE &&
               event.object - LU_BOARD_HANDLE_BASE < boards_.size()) {
        slot = &boards_[event.object - LU_BOARD_HANDLE_BASE]->signals;
    }
    if (slot != nullptr) {
        LuSignalInfo record{};
        record.context = slot->context;
        record.signal = event.signal;
        record.info = event.info;
        record.client = 0;
        slot->last[event.signal] = record;
        slot->seen[event.signal] = true;
        LuSignalCallback callback = slot->callback;
        if (enabled && callback != nullptr) {
            inFlight_ = event.object;
            lock.unlock();
            try {
                callback(&record);
            } catch (...) {
                // A callback is C; whatever escapes it is dropped with its signal.
            }
            lock.lock();
            inFlight_ = 0;
            quiet_.notify_all();
        }
    }
    if (event.surface != 0)
        if (auto s = surfaces_.find(event.surface); s != surfaces_.end())
            s->second->busy = false;
}

}  // namespace lumagrab
