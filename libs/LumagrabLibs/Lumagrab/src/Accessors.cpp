// One getter and setter per parameter the driver acts on: the configuration's answers,
// the boards' identity, and everything of a channel or surface the frame engine uses.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <win32/Clock.h>

#include "Driver.h"
#include "Frames.h"
#include "Status.h"

namespace lumagrab {
namespace {

// Counts bytes, as std::string::size does, so a name in a multi-byte encoding reaches the limit
// with fewer characters. The new-name setter uses it both for the check and for the text of its
// refusal.
constexpr size_t kMaxBoardName = 63;

// Packs the kind above the 32-bit id, because one id can have a row on several kinds:
// LU_PARAM_INDEX has one for boards and another for channels, and with the id alone as key the
// second would be lost.
uint64_t AccessorKey(ObjectKind kind, uint32_t id)
{
    // The kind is widened before the shift, as shifting a 32-bit value by 32 is undefined. Channel
    // is 2, so its keys run from 0x200000000 upwards and cannot meet those of Board, which start
    // at 0x100000000.
    return (static_cast<uint64_t>(kind) << 32) | id;
}

} // namespace

// Looks up the row of Accessors() for one kind and id, or gives null when there is none. The id is
// compared whole, so it has to be the one the row names, without an element number added. The
// pointer stays good for the life of the program, since it points into a static vector that is not
// changed after it is built.
const Driver::Accessor* Driver::FindAccessor(ObjectKind kind, uint32_t id)
{
    // Built by the first call and shared by later ones; the language makes the initialisation of a
    // local static happen once even when several threads arrive together.
    static const std::unordered_map<uint64_t, const Accessor*> index = [] {
        std::unordered_map<uint64_t, const Accessor*> map;
        for (const Accessor& accessor : Accessors())
            map.emplace(AccessorKey(accessor.kind, accessor.id), &accessor);
        return map;
    }();
    const auto found = index.find(AccessorKey(kind, id));
    return found == index.end() ? nullptr : found->second;
}

// Puts a surface handle into one of the channel's slots. The checks come before the assignment, so
// a refused write leaves the former handle in place. Only the slot changes here: the surface's
// owner field is read, not written.
LUSTATUS Driver::BindObject(Target& target, LUHANDLE& slot, const ParamDef& def, LUHANDLE value)
{
    // Handle 0 empties the slot and needs no checks.
    if (value != 0) {
        auto found = surfaces_.find(value);
        if (found == surfaces_.end())
            return Refuse(LU_ERR_INVALID_HANDLE,
                FormatBounded("%s takes a surface, and 0x%08X is none", def.name, value));
        // A surface with owner 0 belongs to no channel and is accepted, as is one this channel
        // already owns; only another channel's is refused.
        if (found->second->owner != 0 && found->second->owner != target.handle)
            return Refuse(
                LU_ERR_INVALID_HANDLE, FormatBounded("surface 0x%08X belongs to another channel", value));
    }
    slot = value;
    return LU_OK;
}

// Moves a channel to the requested state, with the signals and the producer wake-up that go with
// it. It returns LU_OK on all its paths, also when a pinned channel swallows the write, so a
// caller learns the outcome by reading the state back.
LUSTATUS Driver::SetChannelState(Channel& channel, int32_t state)
{
    if (channel.pinnedNoResources) {
        // A test holds the channel out of resources until it is made ready.
        if (state != LU_CHANNEL_READY)
            return LU_OK;
        // Each lost write uses up one count and looks successful. With pinnedReadyLost at 2, the
        // first two writes of READY change nothing; the third finds 0, lifts the pin and goes on
        // to set the state below.
        if (channel.pinnedReadyLost > 0) {
            --channel.pinnedReadyLost;
            return LU_OK;
        }
        channel.pinnedNoResources = false;
    }
    // Taken before the state is overwritten, since the signals depend on the change and not on the
    // new value alone.
    const bool wasActive = channel.state == LU_CHANNEL_ACTIVE;
    if (state == LU_CHANNEL_ACTIVE) {
        // Activating a channel that is already active does nothing: its deadline is not pushed
        // back and no second trigger-wait signal is queued.
        if (!wasActive) {
            channel.state = LU_CHANNEL_ACTIVE;
            // The first frame falls due one whole period after activation, not at once. The
            // deadline is set before the producer is woken, so that it finds the new one.
            channel.nextDeadline = win32::GetClock().Now() + PeriodOf(channel.camera.rate);
            // In free run no trigger is awaited, so this signal belongs to the other trigger modes
            // only.
            if (channel.triggerMode != LU_TRIGGER_FREE_RUN)
                QueueSignal(channel.handle, LU_SIGNAL_TRIGGER_WAIT, 0);
            WakeProducer(channel);
        }
        return LU_OK;
    }
    // Reached for states other than ACTIVE, which are stored as given.
    channel.state = state;
    // Only leaving ACTIVE ends an activity; going from one inactive state to another queues no
    // signal.
    if (wasActive) {
        QueueSignal(channel.handle, LU_SIGNAL_END_OF_ACTIVITY, 0);
        // Its producer stops waiting for the frame that will not come.
        WakeProducer(channel);
    }
    return LU_OK;
}

// Makes a channel that is held out of resources swallow its next count writes of READY, which
// SetChannelState then counts down. The count replaces what was left of an earlier one, and 0 lets
// the next READY through.
LUSTATUS Driver::LoseReadyWrites(LUHANDLE handle, uint32_t count)
{
    // Takes the driver's mutex itself, and a std::mutex is not recursive, so a caller must not
    // hold it already.
    std::unique_lock<std::mutex> lock(mutex_);
    Target target;
    if (LUSTATUS status = ResolveChannel(handle, target, "only channels have a state"); status != LU_OK)
        return status;
    // The count is only looked at while the channel is pinned; set on another channel it would lie
    // unused until some later pin, so it is refused instead.
    if (!target.channel->pinnedNoResources)
        return Refuse(LU_ERR_NOT_SUPPORTED, "the channel is not held out of resources");
    target.channel->pinnedReadyLost = count;
    return LU_OK;
}

// Replaces the channel's camera settings by those of a file, or by the board kind's defaults when
// the path is empty. The file is read into a local copy that is assigned only after the checks, so
// a refused file leaves both the settings and the remembered path as they were.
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
        // The reason is kept in cameraFileError_ besides going into the refusal. This function
        // writes it on failure only: neither a good load nor an empty path clears it.
        cameraFileError_ = error;
        return Refuse(LU_ERR_CAMERA_FILE, error);
    }
    // A file can be well formed and still describe an image beyond the surface limit. The width,
    // height and format setters hold to the same limit, so a file must not get round it.
    if (SurfaceBytes(settings.width, settings.height, settings.formatItem) > kMaxSurfaceBytes) {
        cameraFileError_ = FormatBounded("Camera file %s: an image of %d x %d pixels is too large",
            QuotedPath(path).c_str(), settings.width, settings.height);
        return Refuse(LU_ERR_CAMERA_FILE, cameraFileError_);
    }
    // Settings and path change together, so that reading LU_PARAM_CAMERA_FILE names the file last
    // loaded. Later writes of width, height, format or rate alter the settings and leave the path
    // alone.
    channel.camera = settings;
    channel.cameraFile = path;
    return LU_OK;
}

namespace {

// Full-frame size of a video standard: 1 the 50 Hz lines, 2 the 60 Hz ones.
struct VideoFrame {
    int32_t width;
    int32_t height;
};

// Anything but 2 gives the 768 x 576 frame, including the 0 that FollowVideoGeometry uses for a
// setting it cannot find.
VideoFrame FrameOfStandard(int32_t standard)
{
    return standard == 2 ? VideoFrame { 640, 480 } : VideoFrame { 768, 576 };
}

// The video settings that decide a channel's image size.
constexpr uint32_t kVideoGeometryIds[]
    = { LU_PARAM_VIDEO_STANDARD, LU_PARAM_RESOLUTION_MODE, LU_PARAM_CUSTOM_WIDTH, LU_PARAM_CUSTOM_HEIGHT };

} // namespace

// Works out the image size from the standard, the resolution mode and the custom size, one of
// which is being written. Nothing is stored until the size has passed its check, so a refusal
// leaves the old setting and the old size together. Standard 2 with mode 3, for example, gives 640
// / 4 by 480 / 4, that is 160 x 120.
LUSTATUS Driver::FollowVideoGeometry(Target& target, uint32_t id, const Value& value)
{
    Channel& channel = *target.channel;
    // The settings as they will stand once this write is taken.
    int32_t settings[4] = {};
    // The position in kVideoGeometryIds fixes the meaning of settings: 0 is the standard, 1 the
    // mode, 2 the custom width and 3 the custom height. Reordering that array would mix them up
    // here.
    for (size_t k = 0; k < 4; ++k) {
        const uint32_t at = kVideoGeometryIds[k];
        // The value being written is not in channel.values yet, so looking it up like the others
        // would give the previous one.
        if (at == id) {
            settings[k] = value.i;
            continue;
        }
        uint32_t element = 0;
        LUSTATUS refusal = LU_OK;
        const ParamDef* def = FindParam(ObjectKind::Channel, at, &element, &refusal);
        // A setting with no definition counts as 0, which below selects the 768 x 576 standard
        // and, as mode, the full frame.
        settings[k] = def == nullptr ? 0 : StoredOrDefault(target, *def, 0).i;
    }
    const VideoFrame full = FrameOfStandard(settings[0]);
    VideoFrame size = full;
    // Modes without a case of their own keep the full frame set just above.
    switch (settings[1]) {
    case 2: // half
        size = { full.width / 2, full.height / 2 };
        break;
    // A quarter of each side, so a sixteenth of the area: 768 x 576 becomes 192 x 144.
    case 3: // quarter
        size = { full.width / 4, full.height / 4 };
        break;
    // The width is fixed and only the height follows the standard: 352 x 288 from 576 lines, 352 x
    // 240 from 480.
    case 4: // CIF
        size = { 352, full.height / 2 };
        break;
    // A custom size beyond the frame is cut down, not refused: 1000 x 400 under standard 2 gives
    // 640 x 400. The 1000 itself stays stored, so a later change to standard 1 takes it up again
    // and gives 768 x 400.
    case 5: // the custom size, within the standard's frame
        size = { std::min(settings[2], full.width), std::min(settings[3], full.height) };
        break;
    default:
        break;
    }
    if (SurfaceBytes(size.width, size.height, channel.camera.formatItem) > kMaxSurfaceBytes)
        return Refuse(LU_ERR_TOO_LARGE, "an image of this size is too large");
    // The raw value is stored even when the present mode ignores it: a custom width written in
    // half mode leaves the size alone and counts once mode 5 is chosen.
    channel.values[id] = value;
    // Width and height are overwritten on each accepted write, so a size set directly or by a
    // camera file lasts only until the next write of one of these four settings.
    channel.camera.width = size.width;
    channel.camera.height = size.height;
    return LU_OK;
}

// Lambdas inside this member share the class's access; each row is one parameter.
const std::vector<Driver::Accessor>& Driver::Accessors()
{
    using K = ObjectKind;
    using V = Value;
    using D = Driver;
    using T = Target;
    using P = const ParamDef&;
    // A row holds the kind, the id, the getter and the setter, with nullptr where the parameter
    // has none. In the lambdas, "return x = y, LU_OK" uses the comma operator: it assigns, then
    // returns the status. e is the element number or a qualifier; rows that index an array use it
    // unchecked, so it must already be within the parameter's range. The vector must not change
    // once built, since FindAccessor hands out pointers into it.
    static const std::vector<Accessor> accessors = {
        // Configuration.
        { K::Configuration, LU_PARAM_BOARD_COUNT,
            [](D& d, T&, P, uint32_t, V& v) { return v.i = static_cast<int32_t>(d.boards_.size()), LU_OK; },
            nullptr },
        { K::Configuration, LU_PARAM_PARAMINFO_SIZE,
            [](D&, T&, P, uint32_t, V& v) { return v.i = static_cast<int32_t>(sizeof(ParamInfo)), LU_OK; },
            nullptr },
        { K::Configuration, LU_PARAM_ERROR_TEXT,
            [](D& d, T&, P, uint32_t e, V& v) { return v.s = d.ErrorText(-static_cast<int32_t>(e)), LU_OK; },
            nullptr },
        { K::Configuration, LU_PARAM_LAST_ERROR,
            [](D& d, T&, P, uint32_t, V& v) { return v.s = d.lastError_, LU_OK; }, nullptr },
        { K::Configuration, LU_PARAM_DRIVER_VERSION,
            [](D&, T&, P, uint32_t, V& v) { return v.s = "1.1.0", LU_OK; }, nullptr },
        { K::Configuration, LU_PARAM_DRIVER_CLOCK,
            [](D& d, T&, P, uint32_t e, V& v) {
                // Element 0 is the low half of the 64-bit count, element 1 the high half:
                // 5,000,000,000 microseconds read as 705,032,704 and 1. A low half of 0x80000000
                // or more arrives negative, so callers convert both to unsigned before joining
                // them. Each read asks the clock again, so the two halves come from different
                // moments.
                return v.i = static_cast<int32_t>(static_cast<uint32_t>(d.ClockMicroseconds() >> (32 * e))),
                       LU_OK;
            },
            nullptr },
        { K::Configuration, LU_PARAM_LOG_FILE, nullptr,
            [](D& d, T&, P def, uint32_t, const V& v) {
                // Checked first, so that a text that is no path never reaches the file system.
                if (!IsPrintableText(v.s))
                    return d.Refuse(LU_ERR_OUT_OF_RANGE, FormatBounded("%s: not a path", def.name));
                // Taken only when the log can be written: a path that fails later would
                // lose every line without anyone being told.
                if (!v.s.empty()) {
                    // Append mode keeps what an existing log holds, where "w" would empty it. A
                    // file that does not exist yet is created by this trial.
                    std::FILE* log = std::fopen(v.s.c_str(), "a");
                    if (log == nullptr) {
                        // Copied at once, because building the message calls other functions that
                        // may change errno before strerror reads it.
                        const int error = errno;
                        return d.Refuse(LU_ERR_OUT_OF_RANGE,
                            FormatBounded("%s: %s cannot be opened for appending (%s)", def.name,
                                QuotedPath(v.s).c_str(), std::strerror(error)));
                    }
                    // The trial handle is not kept; only the path is remembered.
                    std::fclose(log);
                }
                // An empty path skips the trial and is stored like the others, replacing the
                // former path.
                d.configurationValues_[def.id] = v;
                return LU_OK;
            } },

        // Boards.
        { K::Board, LU_PARAM_INDEX, [](D&, T& t, P, uint32_t, V& v) { return v.i = t.board->index, LU_OK; },
            nullptr },
        { K::Board, LU_PARAM_BOARD_PCI_POSITION,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.board->pciPosition, LU_OK; }, nullptr },
        { K::Board, LU_PARAM_BOARD_NAME,
            [](D&, T& t, P, uint32_t, V& v) { return v.s = t.board->name, LU_OK; }, nullptr },
        { K::Board, LU_PARAM_BOARD_IDENTIFIER,
            [](D&, T& t, P, uint32_t, V& v) { return v.s = t.board->identifier, LU_OK; }, nullptr },
        { K::Board, LU_PARAM_BOARD_NEW_NAME,
            [](D&, T& t, P, uint32_t, V& v) { return v.s = t.board->name, LU_OK; },
            [](D& d, T& t, P, uint32_t, const V& v) {
                // The length is limited to 1 to 63, so a name of 64 is refused and the board keeps
                // its old one.
                if (v.s.empty() || v.s.size() > kMaxBoardName || !IsPrintableText(v.s))
                    return d.Refuse(LU_ERR_OUT_OF_RANGE,
                        FormatBounded("a board name has 1 to %zu printable characters, not %s", kMaxBoardName,
                            Quoted(v.s).c_str()));
                // LU_PARAM_BOARD_NAME reads this same field, so the new name shows there at once.
                t.board->name = v.s;
                return LU_OK;
            } },
        { K::Board, LU_PARAM_BOARD_SERIAL,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.board->serial, LU_OK; }, nullptr },
        { K::Board, LU_PARAM_BOARD_TYPE,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.board->kind->typeItem, LU_OK; }, nullptr },
        { K::Board, LU_PARAM_BOARD_FAMILY,
            [](D&, T& t, P, uint32_t, V& v) { return v.s = t.board->kind->family, LU_OK; }, nullptr },
        { K::Board, LU_PARAM_BOARD_MODEL,
            [](D&, T& t, P, uint32_t, V& v) { return v.s = t.board->kind->model, LU_OK; }, nullptr },
        { K::Board, LU_PARAM_BOARD_TOPOLOGY,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.board->topology, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.board->topology = v.i, LU_OK; } },
        { K::Board, LU_PARAM_CONNECTOR,
            [](D&, T& t, P, uint32_t, V& v) {
                // A board answers with the first connector its kind lists, so each kind's list
                // needs at least one entry.
                return v.i = static_cast<int32_t>(t.board->kind->connectors[0].value), LU_OK;
            },
            nullptr },
        { K::Board, LU_PARAM_CONNECTOR_COUNT,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = Driver::ConnectorCountOf(*t.board), LU_OK; },
            nullptr },
        { K::Board, LU_PARAM_BOARD_SERVES_FILTER,
            [](D&, T& t, P, uint32_t, V& v) {
                // Tests the kind's single bit against a mask of several: kVideoBoards is 4 + 8 +
                // 128, so a Veska3 board (8) reads 1 and a Quarn board (2) reads 0.
                return v.i = (t.board->kind->bit & kVideoBoards) ? 1 : 0, LU_OK;
            },
            nullptr },
        { K::Board, LU_PARAM_INDIVIDUAL_CONTROL,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.board->kind->individualControl, LU_OK; },
            nullptr },
        { K::Board, LU_PARAM_CATEGORIES,
            [](D&, T&, P def, uint32_t, V& v) {
                // Reads the first category offered, so the parameter's table row must have items;
                // without them def.items is null.
                return v.i = static_cast<int32_t>(def.items[0].value), LU_OK;
            },
            nullptr },
        { K::Board, LU_PARAM_INPUT_LABEL,
            [](D& d, T& t, P, uint32_t e, V& v) {
                // A line without a table entry still gets a label, made from its element number:
                // element 3 reads "IN3".
                const IoLine* line = d.TableLine(t, LineSide::Inputs, e);
                return v.s = line != nullptr ? line->label : "IN" + std::to_string(e), LU_OK;
            },
            nullptr },
        { K::Board, LU_PARAM_OUTPUT_LABEL,
            [](D& d, T& t, P, uint32_t e, V& v) {
                // The same fallback for outputs: element 3 without an entry reads "OUT3".
                const IoLine* line = d.TableLine(t, LineSide::Outputs, e);
                return v.s = line != nullptr ? line->label : "OUT" + std::to_string(e), LU_OK;
            },
            nullptr },
        { K::Board, LU_PARAM_LINE_CONNECTOR,
            [](D& d, T& t, P, uint32_t e, V& v) {
                // Looks on both sides, as this parameter's elements are not split into inputs and
                // outputs. Without an entry the connector reads "IO".
                const IoLine* line = d.TableLine(t, LineSide::Both, e);
                return v.s = line != nullptr ? line->connector : "IO", LU_OK;
            },
            nullptr },
        { K::Board, LU_PARAM_INPUT_FUNCTION, &Driver::ReadLineFunction, nullptr },
        { K::Board, LU_PARAM_OUTPUT_FUNCTION, &Driver::ReadLineFunction, nullptr },
        { K::Board, LU_PARAM_INPUT_CONFIG, nullptr, &Driver::WriteLineConfig },
        { K::Board, LU_PARAM_OUTPUT_CONFIG, nullptr, &Driver::WriteLineConfig },

        // Channels.
        { K::Channel, LU_PARAM_INDEX,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->board, LU_OK; },
            [](D& d, T& t, P, uint32_t, const V& v) {
                // Writing the board the channel already has must change nothing; otherwise it
                // would throw away settings made since by applying the defaults again.
                if (t.channel->board != v.i) {
                    // Stored before ApplyBoardDefaults, which is handed only the channel and so
                    // has to find the new board there.
                    t.channel->board = v.i;
                    d.ApplyBoardDefaults(*t.channel);
                    // Requests queued before the move are still waiting, and the wake-up lets the
                    // producer look at them again under the new board.
                    if (!t.channel->requests.empty())
                        d.WakeProducer(*t.channel);
                }
                return LU_OK;
            } },
        { K::Channel, LU_PARAM_BOARD_IDENTIFIER,
            [](D& d, T& t, P, uint32_t, V& v) {
                // The index goes straight into boards_, so channel.board must always be that of an
                // existing board.
                return v.s = d.boards_[static_cast<size_t>(t.channel->board)]->identifier, LU_OK;
            },
            nullptr },
        { K::Channel, LU_PARAM_CONNECTOR,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->connector, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.channel->connector = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_CAMERA_FILE,
            [](D&, T& t, P, uint32_t, V& v) { return v.s = t.channel->cameraFile, LU_OK; },
            [](D& d, T& t, P, uint32_t, const V& v) { return d.LoadCameraFile(*t.channel, v.s); } },
        { K::Channel, LU_PARAM_CHANNEL_STATE,
            [](D&, T& t, P, uint32_t, V& v) {
                // The pin masks the state rather than replacing it: channel.state keeps its own
                // value underneath until SetChannelState lifts the pin.
                return v.i = t.channel->pinnedNoResources ? LU_CHANNEL_NO_RESOURCES : t.channel->state, LU_OK;
            },
            [](D& d, T& t, P, uint32_t, const V& v) { return d.SetChannelState(*t.channel, v.i); } },
        { K::Channel, LU_PARAM_SIGNAL_ENABLE,
            [](D&, T& t, P, uint32_t e, V& v) { return v.i = t.channel->enables[e], LU_OK; },
            [](D&, T& t, P, uint32_t e, const V& v) { return t.channel->enables[e] = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_SIGNAL_EVENT,
            [](D& d, T& t, P, uint32_t e, V& v) { return d.EventHandle(*t.channel, e, v.i); }, nullptr },
        { K::Channel, LU_PARAM_SURFACE_COUNT,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->surfaceCount, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.channel->surfaceCount = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_CLUSTER_SURFACE,
            [](D&, T& t, P, uint32_t e, V& v) {
                // Handles travel as int32_t in a Value, so one with its top bit set reads as
                // negative; the setter's cast turns it back into the same handle.
                return v.i = static_cast<int32_t>(t.channel->cluster[e]), LU_OK;
            },
            [](D& d, T& t, P def, uint32_t e, const V& v) {
                return d.BindObject(t, t.channel->cluster[e], def, static_cast<LUHANDLE>(v.i));
            } },
        { K::Channel, LU_PARAM_TRIGGER_MODE,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->triggerMode, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.channel->triggerMode = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_SOFTWARE_TRIGGER, [](D&, T&, P, uint32_t, V& v) { return v.i = 0, LU_OK; },
            [](D& d, T& t, P, uint32_t, const V& v) {
                Channel& channel = *t.channel;
                // The parameter acts like a push button: it always reads 0, and writing 0 is
                // accepted without effect, whatever the channel's state.
                if (v.i == 0)
                    return LU_OK;
                // In free run, frames come without triggers, and an inactive channel produces
                // none, so a trigger is refused there instead of being queued for later.
                if (channel.state != LU_CHANNEL_ACTIVE || channel.triggerMode == LU_TRIGGER_FREE_RUN)
                    return d.Refuse(
                        LU_ERR_UNAVAILABLE, "a software trigger needs an active channel in a trigger mode");
                // Each accepted write queues one request of its own, so two quick writes ask for
                // two frames.
                FrameRequest frame;
                frame.triggered = true;
                d.QueueRequest(channel, std::move(frame));
                return LU_OK;
            } },
        // A shading board's one format is its item 1 outside, RGB24 inside.
        { K::Channel, LU_PARAM_COLOR_FORMAT,
            [](D&, T& t, P, uint32_t, V& v) {
                // The outside number is given only for RGB24 on a shading board; other formats and
                // other boards read the stored item itself. A channel may have no board kind,
                // which counts as not shading.
                const int32_t item = t.channel->camera.formatItem;
                const bool shading = t.boardKind != nullptr && t.boardKind->shadingFormats;
                return v.i = shading && item == kFormatRgb24 ? kShadingFormatItems[0].value : item, LU_OK;
            },
            [](D& d, T& t, P, uint32_t, const V& v) {
                // Changed in a copy, so that a format refused for its size leaves the channel as
                // it was.
                CameraSettings next = t.channel->camera;
                const bool shading = t.boardKind != nullptr && t.boardKind->shadingFormats;
                // Undoes the getter's mapping, so a value read from a shading board can be written
                // back unchanged. Both sides must be altered together.
                next.formatItem = shading && v.i == kShadingFormatItems[0].value ? kFormatRgb24 : v.i;
                if (SurfaceBytes(next.width, next.height, next.formatItem) > kMaxSurfaceBytes)
                    return d.Refuse(LU_ERR_TOO_LARGE, "an image of this format is too large");
                t.channel->camera = next;
                return LU_OK;
            } },
        { K::Channel, LU_PARAM_WIDTH,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->camera.width, LU_OK; },
            [](D& d, T& t, P, uint32_t, const V& v) {
                // The new width is measured against the present height and format. When a change
                // of both sides would pass the limit halfway, the side that shrinks has to be
                // written first.
                if (SurfaceBytes(v.i, t.channel->camera.height, t.channel->camera.formatItem)
                    > kMaxSurfaceBytes)
                    return d.Refuse(LU_ERR_TOO_LARGE,
                        FormatBounded(
                            "an image of %d x %d pixels is too large", v.i, t.channel->camera.height));
                t.channel->camera.width = v.i;
                return LU_OK;
            } },
        { K::Channel, LU_PARAM_HEIGHT,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->camera.height, LU_OK; },
            [](D& d, T& t, P, uint32_t, const V& v) {
                // The counterpart of the width check, with the present width and the new height.
                if (SurfaceBytes(t.channel->camera.width, v.i, t.channel->camera.formatItem)
                    > kMaxSurfaceBytes)
                    return d.Refuse(LU_ERR_TOO_LARGE,
                        FormatBounded(
                            "an image of %d x %d pixels is too large", t.channel->camera.width, v.i));
                t.channel->camera.height = v.i;
                return LU_OK;
            } },
        { K::Channel, LU_PARAM_RATE,
            [](D&, T& t, P, uint32_t, V& v) { return v.f = t.channel->camera.rate, LU_OK; },
            [](D& d, T& t, P, uint32_t, const V& v) {
                Channel& channel = *t.channel;
                channel.camera.rate = v.f;
                // A running channel still has a deadline worked out from the old rate, so it is
                // set anew from now and the producer woken; otherwise a change from slow to fast
                // would show only after the old, longer wait. An inactive channel needs neither,
                // as SetChannelState sets the deadline on activation.
                if (channel.state == LU_CHANNEL_ACTIVE) {
                    channel.nextDeadline = win32::GetClock().Now() + PeriodOf(v.f);
                    d.WakeProducer(channel);
                }
                return LU_OK;
            } },
        // The video boards' requested rate is the frame rate; the rate in effect reads it back.
        { K::Channel, LU_PARAM_REQUESTED_RATE,
            [](D& d, T& t, P def, uint32_t e, V& v) {
                // Element 0 and the in-effect qualifier both read the camera's rate, so a rate set
                // through LU_PARAM_RATE or a camera file shows here too. Other qualifiers come
                // from the stored values or the table's defaults.
                if (e == 0 || e == LU_QUALIFIER_IN_EFFECT)
                    return v.f = t.channel->camera.rate, LU_OK;
                return v = d.StoredOrDefault(t, def, e), LU_OK;
            },
            [](D& d, T& t, P def, uint32_t e, const V& v) {
                // A qualifier is only stored, under its own id, and does not touch the camera's
                // rate.
                if (e != 0) {
                    t.channel->values[def.id + e] = v;
                    return LU_OK;
                }
                // Goes through the setter of LU_PARAM_RATE so that a running channel gets its new
                // deadline here as well. That row must therefore stay in this list with a setter,
                // as the result of the lookup is used unchecked.
                return FindAccessor(ObjectKind::Channel, LU_PARAM_RATE)->set(d, t, def, 0, v);
            } },
        // The video boards' standard, resolution mode and custom size decide the image
        // size, which the custom width and height read back.
        { K::Channel, LU_PARAM_VIDEO_STANDARD,
            [](D& d, T& t, P def, uint32_t e, V& v) { return v = d.StoredOrDefault(t, def, e), LU_OK; },
            [](D& d, T& t, P def, uint32_t, const V& v) { return d.FollowVideoGeometry(t, def.id, v); } },
        { K::Channel, LU_PARAM_RESOLUTION_MODE,
            [](D& d, T& t, P def, uint32_t e, V& v) { return v = d.StoredOrDefault(t, def, e), LU_OK; },
            [](D& d, T& t, P def, uint32_t, const V& v) { return d.FollowVideoGeometry(t, def.id, v); } },
        { K::Channel, LU_PARAM_CUSTOM_WIDTH,
            [](D& d, T& t, P def, uint32_t e, V& v) {
                // Reads the width in use, not the number last written: 1000 written in mode 5
                // under standard 2 reads back as 640, and in half mode as 320.
                if (e == 0 || e == LU_QUALIFIER_IN_EFFECT)
                    return v.i = t.channel->camera.width, LU_OK;
                return v = d.StoredOrDefault(t, def, e), LU_OK;
            },
            [](D& d, T& t, P def, uint32_t e, const V& v) {
                // Only element 0 takes part in the geometry; a qualifier is stored and leaves the
                // image size alone.
                if (e != 0)
                    return t.channel->values[def.id + e] = v, LU_OK;
                return d.FollowVideoGeometry(t, def.id, v);
            } },
        { K::Channel, LU_PARAM_CUSTOM_HEIGHT,
            [](D& d, T& t, P def, uint32_t e, V& v) {
                // As with the width, this is the height in use: in quarter mode under standard 1
                // it reads 144, whatever custom height is stored.
                if (e == 0 || e == LU_QUALIFIER_IN_EFFECT)
                    return v.i = t.channel->camera.height, LU_OK;
                return v = d.StoredOrDefault(t, def, e), LU_OK;
            },
            [](D& d, T& t, P def, uint32_t e, const V& v) {
                if (e != 0)
                    return t.channel->values[def.id + e] = v, LU_OK;
                // Recomputes both sides, so in mode 5 writing the height also applies the stored
                // custom width again.
                return d.FollowVideoGeometry(t, def.id, v);
            } },
        { K::Channel, LU_PARAM_RATE_IN_EFFECT,
            [](D&, T& t, P, uint32_t, V& v) { return v.f = t.channel->camera.rate, LU_OK; }, nullptr },
        { K::Channel, LU_PARAM_BAYER_PHASE,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->bayerPhase, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.channel->bayerPhase = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_LUMINANCE_ONLY,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->luminanceOnly, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.channel->luminanceOnly = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_IMAGE_LIST_MODE,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.channel->imageListMode, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.channel->imageListMode = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_IMAGE_LIST_X,
            [](D&, T& t, P, uint32_t e, V& v) { return v.i = t.channel->imageList[0][e], LU_OK; },
            [](D&, T& t, P, uint32_t e, const V& v) { return t.channel->imageList[0][e] = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_IMAGE_LIST_Y,
            [](D&, T& t, P, uint32_t e, V& v) { return v.i = t.channel->imageList[1][e], LU_OK; },
            [](D&, T& t, P, uint32_t e, const V& v) { return t.channel->imageList[1][e] = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_IMAGE_LIST_WIDTH,
            [](D&, T& t, P, uint32_t e, V& v) { return v.i = t.channel->imageList[2][e], LU_OK; },
            [](D&, T& t, P, uint32_t e, const V& v) { return t.channel->imageList[2][e] = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_IMAGE_LIST_HEIGHT,
            [](D&, T& t, P, uint32_t e, V& v) { return v.i = t.channel->imageList[3][e], LU_OK; },
            [](D&, T& t, P, uint32_t e, const V& v) { return t.channel->imageList[3][e] = v.i, LU_OK; } },
        { K::Channel, LU_PARAM_FRAMES_DROPPED,
            [](D&, T& t, P, uint32_t, V& v) {
                return v.i = static_cast<int32_t>(t.channel->framesDropped), LU_OK;
            },
            nullptr },
        { K::Channel, LU_PARAM_FRAME_COUNT,
            [](D&, T& t, P, uint32_t, V& v) {
                return v.i = static_cast<int32_t>(t.channel->frameCount), LU_OK;
            },
            nullptr },
        { K::Channel, LU_PARAM_PLANE_COUNT,
            [](D& d, T& t, P, uint32_t, V& v) { return v.i = d.LayoutOf(*t.channel).planes, LU_OK; },
            nullptr },
        { K::Channel, LU_PARAM_LINE_PITCH,
            [](D& d, T& t, P, uint32_t e, V& v) {
                const FrameLayout layout = d.LayoutOf(*t.channel);
                const int32_t plane = static_cast<int32_t>(e);
                // The comparison guards the array read: a plane the present layout lacks reads 0
                // instead of failing, so for a one-plane layout element 1 gives 0.
                return v.i = plane < layout.planes ? static_cast<int32_t>(layout.pitch[plane]) : 0, LU_OK;
            },
            nullptr },
        { K::Channel, LU_PARAM_BUFFER_SIZE,
            [](D& d, T& t, P, uint32_t, V& v) {
                // Worked out from the layout at each read and not stored, so a caller should read
                // it again after changing the channel's settings.
                return v.i = static_cast<int32_t>(d.LayoutOf(*t.channel).Bytes()), LU_OK;
            },
            nullptr },
        { K::Channel, LU_PARAM_PITCH_ALIGNMENT,
            [](D&, T&, P, uint32_t, V& v) { return v.i = static_cast<int32_t>(kPitchAlignment), LU_OK; },
            nullptr },
        // A store index of 1 makes the board compute its tables into the LUT surface.
        { K::Channel, LU_PARAM_LUT_STORE_INDEX,
            [](D& d, T& t, P def, uint32_t e, V& v) { return v = d.StoredOrDefault(t, def, e), LU_OK; },
            [](D& d, T& t, P def, uint32_t e, const V& v) {
                // Stored before the tables are computed, so StoreLut already finds the new index
                // among the channel's values. Writing 1 again computes them again, as there is no
                // comparison with the old value.
                t.channel->values[def.id + e] = v;
                if (v.i == 1)
                    d.StoreLut(t);
                return LU_OK;
            } },
        { K::Channel, LU_PARAM_CATEGORIES,
            [](D&, T&, P def, uint32_t, V& v) {
                return v.i = static_cast<int32_t>(def.items[0].value), LU_OK;
            },
            nullptr },

        // Surfaces.
        { K::Surface, LU_PARAM_PLANE_SIZE,
            [](D&, T& t, P, uint32_t e, V& v) { return v.i = t.surface->planeSize[e], LU_OK; },
            [](D&, T& t, P, uint32_t e, const V& v) { return t.surface->planeSize[e] = v.i, LU_OK; } },
        { K::Surface, LU_PARAM_PLANE_ADDRESS,
            [](D&, T& t, P, uint32_t e, V& v) { return v.p = t.surface->planeAddress[e], LU_OK; },
            [](D&, T& t, P, uint32_t e, const V& v) { return t.surface->planeAddress[e] = v.p, LU_OK; } },
        { K::Surface, LU_PARAM_PLANE_PITCH,
            [](D&, T& t, P, uint32_t e, V& v) { return v.i = t.surface->planePitch[e], LU_OK; },
            [](D&, T& t, P, uint32_t e, const V& v) { return t.surface->planePitch[e] = v.i, LU_OK; } },
        { K::Surface, LU_PARAM_SURFACE_PLANES,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.surface->planes, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.surface->planes = v.i, LU_OK; } },
        { K::Surface, LU_PARAM_SURFACE_STATE,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.surface->state, LU_OK; },
            [](D& d, T& t, P, uint32_t, const V& v) {
                Surface& surface = *t.surface;
                // Compared before the state is overwritten: freeing a surface that is already free
                // is no release and raises no second signal. One without an owner has no channel
                // to tell and is freed silently.
                const bool released = v.i == LU_SURFACE_FREE && surface.state != LU_SURFACE_FREE;
                surface.state = v.i;
                // A surface given back raises signal 2 on the channel that filled it.
                if (released && surface.owner != 0)
                    d.QueueSignal(surface.owner, LU_SIGNAL_SURFACE_RELEASED, surface.handle);
                return LU_OK;
            } },
        { K::Surface, LU_PARAM_FILLED_SIZE,
            [](D&, T& t, P, uint32_t e, V& v) { return v.i = t.surface->filledSize[e], LU_OK; }, nullptr },
        { K::Surface, LU_PARAM_TIMESTAMP_LOW,
            [](D&, T& t, P, uint32_t e, V& v) {
                // Split like the driver clock, element 0 low and element 1 high, and joined again
                // as unsigned halves. The time is stored in the surface, so both halves belong to
                // one frame as long as the surface is not filled again between the reads.
                return v.i = static_cast<int32_t>(static_cast<uint32_t>(t.surface->timestampUs >> (32 * e))),
                       LU_OK;
            },
            nullptr },
        { K::Surface, LU_PARAM_SURFACE_CONTEXT,
            [](D&, T& t, P, uint32_t, V& v) { return v.p = t.surface->context, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.surface->context = v.p, LU_OK; } },
        { K::Surface, LU_PARAM_SURFACE_WIDTH,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.surface->width, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.surface->width = v.i, LU_OK; } },
        { K::Surface, LU_PARAM_SURFACE_HEIGHT,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.surface->height, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.surface->height = v.i, LU_OK; } },
        { K::Surface, LU_PARAM_SURFACE_FORMAT,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.surface->code, LU_OK; },
            [](D&, T& t, P, uint32_t, const V& v) { return t.surface->code = v.i, LU_OK; } },
        { K::Surface, LU_PARAM_FRAME_TYPE,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = t.surface->frameType, LU_OK; }, nullptr },
        { K::Surface, LU_PARAM_SURFACE_FRAME,
            [](D&, T& t, P, uint32_t, V& v) { return v.i = static_cast<int32_t>(t.surface->frame), LU_OK; },
            nullptr },
    };
    return accessors;
}

} // namespace lumagrab
