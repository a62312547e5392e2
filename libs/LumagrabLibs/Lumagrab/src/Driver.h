// The driver: boards, channels and surfaces, their parameters, and the signal thread
// that produces frames and runs callbacks. One instance per loaded library.
//
// Locking: one mutex guards every object. The signal thread takes it to pick work and
// drops it while it fills a surface and while it runs a callback, so no callback runs
// with the lock held and no setter waits for a callback or a frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BoardKinds.h"
#include "Catalogue.h"
#include "Lumagrab/Lumagrab.h"

namespace lumagrab {

// Largest surface the driver allocates.
constexpr uint64_t kMaxSurfaceBytes = 64ull << 20;

struct SignalSlot {
    LuSignalCallback callback = nullptr;
    void* context = nullptr;
    LuSignalInfo last[LU_SIGNAL_COUNT] = {};
    bool seen[LU_SIGNAL_COUNT] = {};
};

struct Board {
    int32_t index = 0;
    const BoardKind* kind = nullptr;
    std::string identifier;
    std::string name;
    int32_t serial = 0;
    int32_t pciPosition = 0;
    int32_t topology = 1;
    SignalSlot signals;
};

struct Surface {
    LUHANDLE handle = 0;
    LUHANDLE owner = 0;           // the channel that fills it; 0 for a surface made by LuCreate
    int32_t state = LU_SURFACE_FREE;
    bool busy = false;            // being filled, or its signal is not yet delivered
    std::unique_ptr<uint8_t[]> memory;
    size_t memorySize = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t code = 0;
    uint64_t timestampUs = 0;
    uint32_t frame = 0;
    void* context = nullptr;
    void* planeAddress[4] = {};
    int32_t planeSize[4] = {};
    int32_t planePitch[4] = {};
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
struct Channel {
    LUHANDLE handle = 0;
    int32_t board = 0;
    int32_t connector = 1;
    std::string cameraFile;
    CameraSettings camera;
    int32_t bayerPhase = 0;
    int32_t state = LU_CHANNEL_IDLE;
    int32_t enables[LU_SIGNAL_COUNT] = {};
    int32_t acquisitionMode = 0;
    int32_t triggerMode = LU_TRIGGER_FREE_RUN;
    int32_t luminanceOnly = 0;
    int32_t imageListMode = 2;
    int32_t imageList[4][8] = {};
    int32_t surfaceCount = 4;
    std::vector<LUHANDLE> surfaces;
    size_t nextSurface = 0;
    uint32_t framesDropped = 0;
    uint32_t frameCount = 0;
    int64_t nextDeadline = 0;
    bool deleted = false;
    SignalSlot signals;
};

class Driver {
public:
    Driver() = default;
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    LUSTATUS Open();
    LUSTATUS Close();
    LUSTATUS Create(LUHANDLE model, LUHANDLE* handle);
    LUSTATUS Delete(LUHANDLE handle);
    LUSTATUS StopAll();

    enum class Call { Int, Str, Float, Inst, Ptr };
    struct Value {
        int32_t i = 0;
        double f = 0.0;
        std::string s;
        void* p = nullptr;
    };
    LUSTATUS SetParam(LUHANDLE handle, uint32_t id, Call call, const Value& value);
    LUSTATUS GetParam(LUHANDLE handle, uint32_t id, Call call, Value& value);
    LUSTATUS GetInfo(LUHANDLE handle, uint32_t id, ParamInfo* info);
    LUSTATUS Enumerate(LUHANDLE handle, LuEnumerateCallback callback, void* context);

    LUSTATUS RegisterCallback(LUHANDLE handle, LuSignalCallback callback, void* context);
    LUSTATUS GetSignalInfo(LUHANDLE handle, int32_t signal, LuSignalInfo* record);

    // Test scripting.
    LUSTATUS FireSignal(LUHANDLE handle, int32_t signal, uint32_t info);
    LUSTATUS ProduceFrames(LUHANDLE channel, uint32_t count);
    LUSTATUS ProduceFrameFrom(LUHANDLE channel, const void* pixels, size_t size);
    LUSTATUS WaitIdle(uint32_t timeoutMs);

    // The id of a parameter name of the object.
    LUSTATUS FindName(LUHANDLE handle, const char* name, uint32_t* id);

    // Records a refusal with its detail for LU_PARAM_LAST_ERROR; returns status. The
    // caller holds the lock; RefuseUnlocked takes it.
    LUSTATUS Refuse(LUSTATUS status, const std::string& detail);
    LUSTATUS RefuseUnlocked(LUSTATUS status, const std::string& detail);

private:
    struct Event {
        enum class Kind { Signal, Frame } kind = Kind::Signal;
        LUHANDLE object = 0;
        int32_t signal = 0;
        uint32_t info = 0;
        LUHANDLE surface = 0;          // a filled surface whose delivery frees it
        std::vector<uint8_t> pixels;   // a frame given by a test
    };
    struct Target {
        ObjectKind kind = ObjectKind::Configuration;
        Board* board = nullptr;
        Channel* channel = nullptr;
        Surface* surface = nullptr;
    };

    LUSTATUS Resolve(LUHANDLE handle, Target& target);
    const BoardKind& KindOf(const Channel& channel) const;
    LUSTATUS CheckWrite(const Target& target, const ParamDef& def, uint32_t element, int32_t number,
                        bool isNumber);
    LUSTATUS WriteNumber(Target& target, const ParamDef& def, uint32_t id, int32_t value);
    LUSTATUS WriteText(Target& target, const ParamDef& def, uint32_t id, const std::string& value);
    LUSTATUS ReadNumber(const Target& target, const ParamDef& def, uint32_t id, int32_t& value);
    LUSTATUS ReadText(const Target& target, const ParamDef& def, uint32_t id, std::string& value);
    std::string ErrorText(int32_t status) const;
    LUSTATUS SetChannelState(Channel& channel, int32_t state);
    LUSTATUS LoadCameraFile(Channel& channel, const std::string& path);
    void ApplyBoardDefaults(Channel& channel);
    void ParamInfoFor(const Target& target, const ParamDef& def, uint32_t element, ParamInfo* info,
                      bool whole = false);
    LUSTATUS FindSlot(LUHANDLE handle, SignalSlot*& slot);

    void Run();
    void ProduceFrame(const std::shared_ptr<Channel>& channel, std::unique_lock<std::mutex>& lock,
                      int64_t timeNs, const std::vector<uint8_t>* pixels);
    void Deliver(const Event& event, std::unique_lock<std::mutex>& lock);
    void StopThread(std::unique_lock<std::mutex>& lock);
    void Wake();

    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the signal thread waits here
    std::condition_variable quiet_;   // in-flight work ended
    int openCount_ = 0;
    std::vector<std::unique_ptr<Board>> boards_;
    std::map<LUHANDLE, std::shared_ptr<Channel>> channels_;
    std::map<LUHANDLE, std::shared_ptr<Surface>> surfaces_;
    uint32_t nextChannel_ = 0;
    uint32_t nextSurface_ = 0;
    std::deque<Event> events_;
    bool scheduleChanged_ = false;
    bool stopping_ = false;
    bool closing_ = false;           // LuCloseDriver is joining the signal thread
    std::thread thread_;
    std::thread::id threadId_;
    LUHANDLE inFlight_ = 0;           // channel or board whose frame or callback runs
    std::string lastError_;
    std::string boardsFileError_;
    std::string cameraFileError_;
};

Driver& TheDriver();

}  // namespace lumagrab
