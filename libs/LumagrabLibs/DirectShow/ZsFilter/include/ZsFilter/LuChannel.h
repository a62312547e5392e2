// CLuChannel: the acquisition engine between one driver channel and the filter's output
// pins. It owns the driver channel and its cluster of surfaces, keeps every acquisition
// setting the pins and the custom interfaces edit and pushes them to the driver, and runs
// one signal thread that stamps each filled surface and queues it to the pins consuming
// it. The video standard and the monochrome flag persist in the user's registry.
//
// Threads: the pins' and the application's threads edit the settings fields directly and
// call the Apply/Rebuild operations (not while the engine runs); StartAt, Start and Stop
// are serialised by the engine lock; the handlers run on the signal thread, which never
// takes the engine lock. Every driver error is caught and traced inside an operation,
// except in PrepareSurfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <ZsFilter/LuSurface.h>
#include <ZsFilter/SurfaceQueue.h>
#include <ZsFilter/Thread.h>
#include <driverapi/Channel.h>
#include <dshow/MediaType.h>
#include <dshow/Strmif.h>

class CLuChannel : public CThread<CLuChannel, CThreadWait> {
    friend class CThread<CLuChannel, CThreadWait>;

public:
    // The user's settings key of the filter (HKEY_CURRENT_USER).
    static constexpr const char* kSettingsKey = "Software\\CORVANE\\DirectShow\\Settings";
    static constexpr int32_t kDefaultConnector = 20;
    static constexpr LONG kDefaultSurfaceCount = 5;

    // Opens the driver and builds the channel; *result is the build's result, or E_FAIL
    // when the driver does not open.
    CLuChannel(ISurfaceConsumer* owner, HRESULT* result);
    CLuChannel(const CLuChannel&) = delete;
    CLuChannel& operator=(const CLuChannel&) = delete;

    ULONG AddRef();
    // The new count; the engine is destroyed at 0.
    ULONG Release();
    void SetSecondConsumer(ISurfaceConsumer* pin) { m_pSecondConsumer = pin; }

    HRESULT Build();
    HRESULT Rebuild();
    HRESULT Teardown();
    HRESULT ApplyChannelSettings();
    HRESULT ApplyPictureSettings();
    // Sizes the cluster for the allocator: cBuffers is taken within 1 .. the driver's
    // cluster size (and written back so clamped).
    HRESULT SetBufferRequest(ALLOCATOR_PROPERTIES* actual);
    HRESULT GetSurface(LONG index, CLuSurface** surface);
    // Makes the channel ready for the pins' first samples; a driver error is thrown.
    void PrepareSurfaces();

    HRESULT StartAt(const REFERENCE_TIME* start);
    HRESULT Start();
    HRESULT Stop();
    // The driver's clock, 100 ns units.
    REFERENCE_TIME ReadDriverClock();
    // The two-halves read of a 64-bit counter whose halves the reader gets one at a time
    // (the driver's clock): high, low, high again, retried while the high half moved, so
    // a carry between the reads cannot put the result 2^32 off. read(0) low, read(1) high.
    static uint64_t ReadSplitCounter(const std::function<uint32_t(uint32_t half)>& read);
    // 10 000 000 / rate truncated, for a positive finite rate whose period fits; any
    // other rate keeps the current duration.
    static REFERENCE_TIME FrameDurationOf(double rate, REFERENCE_TIME current);
    // 2 for the countries whose television has 60 Hz lines, else 1 (the user's locale).
    static int32_t GetDefaultVideoStandard();

    // Settings, edited by the pins and the custom interfaces.
    int32_t m_boardIndex = 0;
    int32_t m_connector = kDefaultConnector;
    int32_t m_videoStandard = 1;
    bool m_monochrome = false;
    int32_t m_outputFormat = 1;
    int32_t m_resolutionMode = 3;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_regionWidth = 0;
    int32_t m_regionHeight = 0;
    int32_t m_regionX = 0;
    int32_t m_regionY = 0;
    REFERENCE_TIME m_minimumFrameInterval = 0;
    LONG m_surfaceCount = kDefaultSurfaceCount;
    int32_t m_brightness = 0;
    int32_t m_contrast = 1000;
    int32_t m_saturation = 1000;
    double m_frameRate = 0.0;
    REFERENCE_TIME m_frameDuration = 0;
    bool m_verticalFlip = false;
    CMediaType m_streamFormat;

    // Set by signal 7; the pins wait on it. Auto-reset.
    HANDLE AcquisitionFailureEvent() const { return m_hAcquisitionFailure; }
    // Set when the signal thread leaves its loop. Auto-reset.
    HANDLE ThreadEndedEvent() const { return m_hThreadEnded; }
    Corvane::Lumagrab::Channel* DriverChannel() const { return m_channel.get(); }
    bool IsRunning();
    // Surface sets built since construction (the first build counts).
    LONG BuildCount() const { return m_buildCount; }

private:
    struct BuiltSettings {
        int32_t boardIndex = -1;
        int32_t connector = -1;
        int32_t outputFormat = -1;
        int32_t resolutionMode = -1;
        int32_t width = -1;
        int32_t height = -1;
    };
    struct EncoderSettings {
        int32_t gop = -1;
        int32_t keyFrameInterval = 0;
        int32_t rateControl = 0;
        int32_t rateOrQuality = 0;
    };

    ~CLuChannel();

    void ReadRegistrySettings();
    void WriteRegistrySettings();
    // Channel and cluster on the board at the board index (Build steps 1 to 4).
    void CreateChannelAndSurfaces();
    void DestroySurfaces();
    void ValidateConnector();
    void PushSettings();
    void SetSurfaceGeometry();
    void ApplyChannelSettingsOrThrow();
    EncoderSettings SaveEncoderSettings();
    void RestoreEncoderSettings(const EncoderSettings& saved);
    void RecordBuiltSettings();
    bool BuiltSettingsCurrent(int32_t clusterSize) const;
    CLuSurface* ClusterSurface(uint32_t handle) const;
    REFERENCE_TIME StampTime(CLuSurface& surface);
    void QueueToConsumers(CLuSurface& surface);

    // Signal thread.
    DWORD OnThreadStart();
    void OnThreadEnd();
    DWORD OnSurfaceFilled(DWORD index);
    DWORD OnAcquisitionFailure(DWORD index);
    DWORD OnEndChannelActivity(DWORD index);
    // Takes every waiting record of a signal, each given to handle. Answers 0 once the
    // driver has none left (-16); another failure is traced and answers 1, which ends
    // the thread.
    DWORD DrainSignal(int32_t signal, void (CLuChannel::*handle)(const LuSignalInfo& record));
    void HandleSurfaceFilled(const LuSignalInfo& record);
    void HandleAcquisitionFailure(const LuSignalInfo& record);
    void HandleEndChannelActivity(const LuSignalInfo& record);
    void CloseSignalEvents();

    HRESULT StartCommon(const REFERENCE_TIME* start, bool raisePriority, int32_t acquisitionControl);

    LONG m_refCount = 1;
    bool m_driverOpen = false;
    BuiltSettings m_built;
    ISurfaceConsumer* m_pOwner = nullptr;
    ISurfaceConsumer* m_pSecondConsumer = nullptr;
    REFERENCE_TIME m_streamStart = 0;
    REFERENCE_TIME m_lastStop = 0;
    bool m_running = false; // m_lock
    HANDLE m_hSignalEvents[3] = {};
    CLuSurface* m_pCurrentSurface = nullptr;
    HANDLE m_hAcquisitionFailure = nullptr;
    HANDLE m_hThreadEnded = nullptr;
    CRITICAL_SECTION m_lock;
    CRITICAL_SECTION m_clockLock;
    bool m_surfacesPrepared = false;
    std::unique_ptr<Corvane::Lumagrab::Channel> m_channel;
    // The surfaces the engine built for the channel, in cluster order; only these are
    // stamped and queued.
    std::vector<std::unique_ptr<CLuSurface>> m_cluster;
    LONG m_buildCount = 0;
};
