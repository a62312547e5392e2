// The driver: boards, channels and surfaces, their parameters, the boards' frame
// producers and the signal thread that runs callbacks. One instance per loaded library.
//
// The class is spread over one source per concern: Driver.cpp (opening and closing),
// Objects.cpp (handles, creation, deletion), Parameters.cpp (the typed reads and writes
// of the catalogue), Accessors.cpp (one getter and setter per parameter the frame engine
// acts on), Producers.cpp (frames), SignalThread.cpp (signals, callbacks, signal events).
//
// Threads: each board that has work gets a producer thread, which times its channels'
// frames and writes them as the board's DMA engine would; one signal thread delivers
// every signal, in order per object, and runs the callbacks. A frame's signal 1 takes
// its place in the signal queue when its fill starts and is delivered once the fill
// ended, so a channel's signals keep the order in which they were raised.
//
// Locking: one mutex guards every object. Producers drop it while they fill a surface
// and the signal thread while it runs a callback, so no callback runs with the lock
// held and no setter waits for a callback or a frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BoardKinds.h"
#include "Catalogue.h"
#include "Frames.h"
#include "Handles.h"
#include "IoLines.h"
#include "Lumagrab/Lumagrab.h"
#include "Lumagrab/LumagrabTesting.h"
#include "VideoFormats.h"

namespace lumagrab {

// Largest surface the driver allocates.
constexpr uint64_t kMaxSurfaceBytes = 64ull << 20;
// Signals whose records wait for LuGetSignalInfo and that have an event (1 .. 12).
constexpr int32_t kEventSignals = 12;
// Records of one signal kept for LuGetSignalInfo; the oldest goes when one more comes.
constexpr size_t kMaxPendingRecords = 64;
// Surfaces a channel's cluster may name (LU_PARAM_CLUSTER_SURFACE + k).
constexpr uint32_t kClusterSize = LU_CLUSTER_SIZE;

// A value of any parameter type, as the entry points hand it over.
struct ParamValue {
    int32_t i = 0; // integers, enumeration values, object handles
    double f = 0.0;
    std::string s;
    void* p = nullptr;
};
// Values of the parameters an object keeps without acting on them, by id (element included).
using ValueStore = std::unordered_map<uint32_t, ParamValue>;

struct SignalSlot {
    LuSignalCallback callback = nullptr;
    void* context = nullptr;
    std::deque<LuSignalInfo> pending[LU_SIGNAL_COUNT];
    void* events[kEventSignals + 1] = {}; // win32 manual-reset events, set while records wait
    bool eventRoad = false; // a caller took an event: filled surfaces wait in state 4
};

// "BoardTopology"'s item "UNIFORM", every board's topology when the driver opens.
constexpr int32_t kTopologyUniform = 1;

struct Board {
    int32_t index = 0;
    const BoardKind* kind = nullptr;
    std::string identifier;
    std::string name;
    int32_t serial = 0;
    int32_t pciPosition = 0;
    int32_t topology = kTopologyUniform;
    SignalSlot signals;
    ValueStore values;
    IoLineTable ioLines; // a test's lines in place of the catalogue's
    // The board's frame producer, started when one of its channels first has work.
    std::thread producer;
    std::condition_variable producerWake;
    bool producerChanged = false; // its channels changed since it last looked
};

struct Surface {
    LUHANDLE handle = 0;
    LUHANDLE owner = 0; // the channel that made it; 0 for a surface made by LuCreate
    int32_t state = LU_SURFACE_FREE;
    bool busy = false; // being filled, or its signal 1 is not yet delivered
    bool filling = false; // the producer writes its memory now
    std::unique_ptr<uint8_t[]> memory;
    size_t memorySize = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t code = 0;
    int32_t planes = 1;
    uint64_t timestampUs = 0;
    uint32_t frame = 0;
    void* context = nullptr;
    void* planeAddress[4] = {};
    int32_t planeSize[4] = {};
    int32_t planePitch[4] = {};
    int32_t filledSize[4] = {};
    int32_t frameType = 1; // of a placeholder stream's frame: 1 key, 2 P, 3 B
    ValueStore values;
};

// Channel states (LU_PARAM_CHANNEL_STATE). Every state may be written in every state:
//
//   to ACTIVE (2)            frames start at the channel's rate; already active: nothing
//   to any other, from 2     frames stop; one signal 12 (end of activity) follows the
//                            signals of the frames already made
//   to any other, from !2    the state is kept, nothing else happens
//
// While ACTIVE, parameters without LU_FLAG_LIVE are refused with LU_ERR_BUSY. A channel
// in a trigger mode other than free run makes no timed frames: each software trigger
// written while it is ACTIVE makes one.
// A frame asked for by a test or a software trigger, waiting for the board's producer.
struct FrameRequest {
    std::vector<uint8_t> pixels; // a test's pixels; empty: the pattern
    bool triggered = false; // a software trigger's frame: signals 10 and 11 follow it
    uint32_t frames = 1; // a test's run of pattern frames, one entry however long
};

struct Channel {
    LUHANDLE handle = 0;
    int32_t board = 0;
    int32_t connector = 1;
    std::string cameraFile;
    CameraSettings camera;
    int32_t bayerPhase = 0;
    int32_t state = LU_CHANNEL_IDLE;
    bool pinnedNoResources = false; // test hook: reads 5 until 3 is written
    uint32_t pinnedReadyLost = 0; // test hook: writes of 3 taken and lost before one frees it
    int32_t enables[LU_SIGNAL_COUNT] = {};
    int32_t triggerMode = LU_TRIGGER_FREE_RUN;
    int32_t luminanceOnly = 0;
    int32_t imageListMode = LU_IMAGE_LIST_NONE;
    int32_t imageList[4][8] = {};
    int32_t surfaceCount = 4;
    std::vector<LUHANDLE> surfaces; // its own surfaces
    LUHANDLE cluster[kClusterSize] = {}; // surfaces a caller bound; used instead when any is set
    size_t nextSurface = 0;
    uint32_t framesDropped = 0;
    uint32_t frameCount = 0;
    uint32_t failFrames = 0; // test hook: frames that fail with signal 7
    int64_t nextDeadline = 0;
    std::deque<FrameRequest> requests;
    bool waitingSurface = false; // its next frame waits for a surface whose signal is on its way
    uint32_t fills = 0; // frames of it being written now
    std::shared_ptr<const FramePattern> pattern;
    bool deleted = false;
    SignalSlot signals;
    ValueStore values;
};

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    LUSTATUS Open();
    LUSTATUS Close();
    LUSTATUS Create(LUHANDLE model, LUHANDLE* handle);
    LUSTATUS Delete(LUHANDLE handle);
    LUSTATUS StopAll();

    enum class Call { Int, Str, Float, Inst, Ptr };
    using Value = ParamValue;
    // byName: the call came through an Nm entry point, which converts between numbers
    // and texts (LuGetParamNmStr reads any type as text, LuSetParamNmInt writes floats).
    LUSTATUS SetParam(LUHANDLE handle, uint32_t id, Call call, const Value& value, bool byName = false);
    LUSTATUS GetParam(LUHANDLE handle, uint32_t id, Call call, Value& value, bool byName = false);
    LUSTATUS GetInfo(LUHANDLE handle, uint32_t id, ParamInfo* info);
    LUSTATUS Enumerate(LUHANDLE handle, LuEnumerateCallback callback, void* context);

    LUSTATUS RegisterCallback(LUHANDLE handle, LuSignalCallback callback, void* context);
    LUSTATUS GetSignalInfo(LUHANDLE handle, int32_t signal, LuSignalInfo* record);

    // Test scripting.
    LUSTATUS FireSignal(LUHANDLE handle, int32_t signal, uint32_t info);
    LUSTATUS ProduceFrames(LUHANDLE channel, uint32_t count);
    LUSTATUS ProduceFrameFrom(LUHANDLE channel, const void* pixels, size_t size);
    LUSTATUS WaitIdle(uint32_t timeoutMs);
    LUSTATUS PinNoResources(LUHANDLE channel);
    LUSTATUS LoseReadyWrites(LUHANDLE channel, uint32_t count);
    LUSTATUS FailAcquisitions(LUHANDLE channel, uint32_t count);
    LUSTATUS BoardSetsValue(LUHANDLE handle, uint32_t id, const char* text);
    LUSTATUS SetIoLines(LUHANDLE handle, const LuTestIoLine* inputs, uint32_t inputCount,
        const LuTestIoLine* outputs, uint32_t outputCount);
    void ClearIoLines();

    // The id of a parameter name of the object.
    LUSTATUS FindName(LUHANDLE handle, const char* name, uint32_t* id);

    // Records a refusal with its detail for LU_PARAM_LAST_ERROR; returns status. The
    // caller holds the lock; RefuseUnlocked takes it.
    LUSTATUS Refuse(LUSTATUS status, const std::string& detail);
    LUSTATUS RefuseUnlocked(LUSTATUS status, const std::string& detail);

private:
    struct Event {
        LUHANDLE object = 0;
        int32_t signal = 0;
        uint32_t info = 0;
        LUHANDLE surface = 0; // a filled surface whose delivery frees it
        bool ready = true; // false while its frame is being written
    };
    using EventList = std::list<Event>;
    struct Target {
        ObjectKind kind = ObjectKind::Configuration;
        LUHANDLE handle = 0;
        Board* board = nullptr;
        Channel* channel = nullptr;
        Surface* surface = nullptr;
        const BoardKind* boardKind = nullptr; // of the board, or of the channel's board
    };
    // The getter and setter of a parameter the driver acts on; the others live in the
    // object's value store. A null setter: the store keeps what is written.
    using Getter = LUSTATUS (*)(Driver&, Target&, const ParamDef&, uint32_t element, Value&);
    using Setter = LUSTATUS (*)(Driver&, Target&, const ParamDef&, uint32_t element, const Value&);
    struct Accessor {
        ObjectKind kind;
        uint32_t id;
        Getter get;
        Setter set;
    };
    static const Accessor* FindAccessor(ObjectKind kind, uint32_t id);
    // Fills the four tables of the channel's LUT surface by the lookup-table rule
    // (LookupTables.cpp); nothing without a surface.
    void StoreLut(Target& target);
    static const std::vector<Accessor>& Accessors();

    // Objects.cpp
    LUSTATUS Resolve(LUHANDLE handle, Target& target);
    // Resolve, refusing with `refusal` a handle that is not a channel.
    LUSTATUS ResolveChannel(LUHANDLE handle, Target& target, const char* refusal);
    void WaitUntilClosed(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<Surface> NewSurface(LUHANDLE owner);
    void ForgetSurface(LUHANDLE surface);
    const BoardKind& KindOf(const Channel& channel) const;
    // How many of its kind's connectors a board offers under its present topology.
    static int32_t ConnectorCountOf(const Board& board);
    // The board of a board or channel target; null for the other objects.
    const Board* BoardOf(const Target& target) const;
    // The layout of the channel's frames: a video board's output format, else the
    // camera's colour format.
    FrameLayout LayoutOf(const Channel& channel) const;
    void ApplyBoardDefaults(Channel& channel);

    // Parameters.cpp
    LUSTATUS Lookup(Target& target, uint32_t id, const ParamDef*& def, uint32_t& element);
    LUSTATUS CheckWrite(const Target& target, const ParamDef& def, uint32_t element);
    LUSTATUS CheckNumber(const Target& target, const ParamDef& def, uint32_t element, int64_t number);
    LUSTATUS CheckFloat(const ParamDef& def, uint32_t element, double number);
    LUSTATUS ToNumber(const Target& target, const ParamDef& def, uint32_t element, Call call, const Value& in,
        bool byName, Value& out);
    LUSTATUS Read(Target& target, const ParamDef& def, uint32_t element, Value& value);
    LUSTATUS Write(Target& target, const ParamDef& def, uint32_t element, const Value& value);
    LUSTATUS ReadAsText(Target& target, const ParamDef& def, uint32_t element, std::string& text);
    Value StoredOrDefault(const Target& target, const ParamDef& def, uint32_t element) const;
    ValueStore* StoreOf(const Target& target) const;
    void ParamInfoFor(
        const Target& target, const ParamDef& def, uint32_t element, ParamInfo* info, bool whole = false);
    std::string ErrorText(int32_t status) const;
    void LogWrite(LUHANDLE handle, uint32_t id, Call call, const Value& value, LUSTATUS status);

    // IoLines.cpp: the line of a board's test table that element names, or null.
    IoLine* TableLine(const Target& target, LineSide side, uint32_t element) const;
    LUSTATUS LookupLine(Target& target, uint32_t id, LineSide side, const ParamDef*& def, uint32_t& element);
    // The function code of a line: the table's, else the kept value.
    static LUSTATUS ReadLineFunction(
        Driver& driver, Target& target, const ParamDef& def, uint32_t element, Value& value);
    // Keeps the "Config" value; a table's configurable line takes the function it selects.
    static LUSTATUS WriteLineConfig(
        Driver& driver, Target& target, const ParamDef& def, uint32_t element, const Value& value);

    // Accessors.cpp
    LUSTATUS SetChannelState(Channel& channel, int32_t state);
    LUSTATUS LoadCameraFile(Channel& channel, const std::string& path);
    // A video channel's image size from its standard, resolution mode and custom size.
    LUSTATUS FollowVideoGeometry(Target& target, uint32_t id, const Value& value);
    LUSTATUS BindObject(Target& target, LUHANDLE& slot, const ParamDef& def, LUHANDLE value);
    uint64_t ClockMicroseconds() const;

    // Producers.cpp
    enum class Outcome { Done, WaitForSurface };
    void RunProducer(Board& board);
    // Makes the channel's next frame (a request's when fromRequest, else a timed one at
    // timeNs). WaitForSurface: nothing changed, the lock was kept.
    Outcome ProduceFrame(const std::shared_ptr<Channel>& channel, std::unique_lock<std::mutex>& lock,
        int64_t timeNs, bool fromRequest);
    std::shared_ptr<Surface> TakeFreeSurface(Channel& channel, bool& inDelivery);
    void EndTriggeredFrame(Channel& channel);
    // Tells the channel's board producer to look again, starting it if need be.
    void WakeProducer(const Channel& channel);
    // Lets channels that wait for a surface in delivery try again.
    void SurfaceDelivered();
    bool ProducersIdle(int64_t dueBy) const;
    void QueueRequest(Channel& channel, FrameRequest request);

    // SignalThread.cpp
    LUSTATUS FindSlot(LUHANDLE handle, SignalSlot*& slot);
    LUSTATUS EventHandle(Channel& channel, uint32_t signal, int32_t& handle);
    void CloseEvents(SignalSlot& slot);
    void Run();
    EventList::iterator NextDeliverable();
    void Deliver(const Event& event, std::unique_lock<std::mutex>& lock);
    void QueueSignal(LUHANDLE object, int32_t signal, uint32_t info);
    // Ends the signal thread and every producer.
    void StopThreads(std::unique_lock<std::mutex>& lock);
    void WaitForCallbacks(std::unique_lock<std::mutex>& lock, LUHANDLE object);
    bool OnSignalThread() const { return std::this_thread::get_id() == threadId_; }

    mutable std::mutex mutex_;
    std::condition_variable wake_; // the signal thread waits here
    std::condition_variable quiet_; // a fill, a callback or a frame's schedule ended
    int openCount_ = 0;
    std::vector<std::unique_ptr<Board>> boards_;
    std::map<LUHANDLE, std::shared_ptr<Channel>> channels_;
    std::map<LUHANDLE, std::shared_ptr<Surface>> surfaces_;
    HandleAllocator channelHandles_;
    HandleAllocator surfaceHandles_;
    EventList events_; // signals in the order raised
    bool surfacesReturned_ = false; // delivered frames gave surfaces back since the last hand-back
    bool stopping_ = false;
    bool closing_ = false; // LuCloseDriver is joining the signal thread
    std::thread thread_;
    std::thread::id threadId_;
    LUHANDLE callbackObject_ = 0; // channel or board whose callback runs
    uint32_t fills_ = 0; // frames being written, all producers together
    int64_t epochBaseUs_ = 0; // wall time of clock time 0, in microseconds
    ValueStore configurationValues_;
    std::string lastError_;
    std::string boardsFileError_;
    std::string cameraFileError_;
};

Driver& TheDriver();

} // namespace lumagrab
