// The DirectShow types and interfaces our filters and the minimal graph use, in the
// platform's slot order. Structures that files and peers see keep their Windows sizes
// (asserted below).
#pragma once

#include <com/Com.h>
#include <gdi/GdiTypes.h>
#include <win32/Types.h>

// Supplies the contracts through which filters, pins, allocators and a graph work together; the
// only behaviour here is compile-time size checks. A graph holds filters, a filter exposes pins,
// and connected pins agree on an AM_MEDIA_TYPE and an allocator. Samples then travel from the
// allocator through IMemInputPin::Receive, while quality messages and graph events report back.
// Connection and buffer setup come before streaming, and Commit comes before GetBuffer. Interface
// methods are called by position in a table, so reordering or inserting one breaks separately
// built peers.
typedef LONGLONG REFERENCE_TIME;
typedef REFERENCE_TIME* LPREFERENCE_TIME;
typedef double REFTIME;
typedef HANDLE HEVENT;
typedef HANDLE HSEMAPHORE;

// Multiply or divide by these to convert times: 40 ms is 40 * MILLISECONDS = 400000, the same as
// UNITS / 25, one frame at 25 frames a second.
constexpr REFERENCE_TIME UNITS = 10000000; // 100 ns units in a second
constexpr REFERENCE_TIME MILLISECONDS = 10000;

// Counts the terminating NUL, so a name in PIN_INFO has at most 127 UTF-16 units; longer names
// must be cut before they are copied.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;
typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

// A format with two allocations hanging off it: copying the struct by assignment shares pUnk and
// pbFormat. A real copy duplicates the cbFormat bytes and takes a reference on pUnk, and freeing
// it undoes both.
typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    // Tells which structure pbFormat points to. Check it together with cbFormat before casting,
    // because VIDEOINFOHEADER and VIDEOINFOHEADER2 place bmiHeader at different offsets.
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
} AM_MEDIA_TYPE;

// Used both as a request and as the answer to it. cbBuffer excludes the cbPrefix bytes that lie
// before the pointer a sample returns, and cbAlign applies to the start of the buffer.
typedef struct _AllocatorProperties {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

struct IBaseFilter;
struct IFilterGraph;
struct IMoniker;
struct IEnumMoniker;

typedef struct _PinInfo {
    // Filled with a reference taken for the caller, who must release it; the same holds for pGraph
    // in FILTER_INFO when it is not null.
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
} FILTER_INFO;

// The extended sample properties. cbData says how many of the leading bytes a caller
// fills or wants: SetProperties reads no more than that.
typedef struct tagAM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    // Holds the AM_VIDEO_FLAG bits for video, while dwSampleFlags below holds the AM_SAMPLE bits.
    // The two sets overlap: 0x10 is a P frame here but a valid start time there.
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    // Bytes of valid data, as opposed to cbBuffer, the capacity of pbBuffer.
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
} AM_SAMPLE2_PROPERTIES;

#define AM_SAMPLE_SPLICEPOINT 0x01
#define AM_SAMPLE_PREROLL 0x02
#define AM_SAMPLE_DATADISCONTINUITY 0x04
#define AM_SAMPLE_TYPECHANGED 0x08
// tStart means something only with this bit, and tStop only with AM_SAMPLE_STOPVALID; a sample
// with both times carries 0x110.
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80
#define AM_SAMPLE_STOPVALID 0x100
#define AM_SAMPLE_ENDOFSTREAM 0x200
#define AM_VIDEO_FLAG_P_SAMPLE 0x0010
#define AM_VIDEO_FLAG_B_SAMPLE 0x0020

#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Makes GetBuffer return at once with a failure when no sample is free, instead of blocking the
// streaming thread.
#define AM_GBF_NOWAIT 4

// The fixed head of a format block. Colour masks, a palette or codec data may follow bmiHeader, so
// cbFormat can exceed 88 and a copy of sizeof(VIDEOINFOHEADER) bytes would lose them.
typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

// Matches VIDEOINFOHEADER up to AvgTimePerFrame, then inserts six DWORDs (24 bytes), which moves
// bmiHeader from offset 48 to 72.
typedef struct tagVIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    // Two names for one DWORD; writing either changes both, and the union adds only 4 bytes to the
    // layout.
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;

typedef struct _VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    // Intervals are in 100 ns units, so the smallest interval is the highest frame rate: 333333 is
    // about 30 frames a second. The preceding members end at byte 100, and 4 bytes of padding
    // align this one to 104.
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
} VIDEO_STREAM_CONFIG_CAPS;

// The members use 60 bytes: 4 of padding before pMediaType at offset 40 and 4 at the end make 64.
// Pointers of 8 bytes are assumed, so a 32-bit build stops here.
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 64, "AM_SAMPLE2_PROPERTIES is 64 bytes on a 64-bit platform");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER keeps its Windows size");
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 keeps its Windows size");
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "VIDEO_STREAM_CONFIG_CAPS keeps its Windows size");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER keeps its Windows size");
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES keeps its Windows size");

// Results of the streaming interfaces.
#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103L)
// The VFW_S codes have the top bit clear, so SUCCEEDED accepts them. A caller that must tell a
// finished state change from a pending one has to compare with this value explicitly.
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)
#define VFW_S_DUPLICATE_NAME ((HRESULT)0x0004022DL)
#define VFW_S_CANT_CUE ((HRESULT)0x00040268L)
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270L)
#define VFW_E_MEDIA_TIME_NOT_SET ((HRESULT)0x80040251L)
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200L)
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201L)
#define VFW_E_NEED_OWNER ((HRESULT)0x80040202L)
#define VFW_E_ENUM_OUT_OF_SYNC ((HRESULT)0x80040203L)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204L)
#define VFW_E_FILTER_ACTIVE ((HRESULT)0x80040205L)
#define VFW_E_NO_TYPES ((HRESULT)0x80040206L)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207L)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208L)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020AL)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020BL)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020CL)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020DL)
#define VFW_E_BADALIGN ((HRESULT)0x8004020EL)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020FL)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210L)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211L)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212L)
#define VFW_E_NO_CLOCK ((HRESULT)0x80040213L)
#define VFW_E_NO_SINK ((HRESULT)0x80040214L)
#define VFW_E_NO_INTERFACE ((HRESULT)0x80040215L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217L)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_CHANGING_FORMAT ((HRESULT)0x80040219L)
#define VFW_E_NO_COLOR_KEY_SET ((HRESULT)0x8004021AL)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_START_TIME_AFTER_END ((HRESULT)0x80040228L)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022FL)
#define VFW_E_DUPLICATE_NAME ((HRESULT)0x8004023DL)
#define VFW_E_INVALID_FILE_VERSION ((HRESULT)0x80040244L)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249L)
#define VFW_E_NO_CAPTURE_HARDWARE ((HRESULT)0x80040275L)
#define VFW_E_NO_TRANSPORT ((HRESULT)0x8004022CL)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022EL)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022AL)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025FL)
// Unlike the VFW codes, these two carry facility 7, Win32: 0x490 is system error 1168 and 0x492 is
// 1170.
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490L)
#define E_PROP_SET_UNSUPPORTED ((HRESULT)0x80070492L)

// Graph events.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_OLE_EVENT 0x18
// Start of the range for application-defined events; codes below it belong to the system.
#define EC_USER 0x8000

// Higher merit is tried earlier when a graph is built automatically. A filter at this value or
// lower is left out of that search and has to be added explicitly.
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_UNLIKELY 0x400000
#define MERIT_NORMAL 0x600000

// Both advise calls return a cookie that Unadvise takes to cancel the request. AdviseTime signals
// an event once, at baseTime + streamTime; AdvisePeriodic releases a semaphore, which counts ticks
// that a slow waiter has not yet consumed.
struct IReferenceClock : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE AdviseTime(
        REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(
        REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore, DWORD_PTR* cookie)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile and lifetime stays with
    // Release. Not virtual, because a virtual destructor would add entries to the method table and
    // break its layout. The other interfaces here do the same.
    ~IReferenceClock() = default;
};

struct IMediaFilter : IPersist {
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    // start is the clock time at which stream time is zero. With start 50000000, a sample stamped
    // 400000 is due at clock time 50400000.
    virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
    // Waits up to the given milliseconds for a pending change. VFW_S_STATE_INTERMEDIATE means it
    // is still under way, and VFW_S_CANT_CUE that a paused filter has no data to offer; both are
    // success codes.
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
    // A null clock is valid and means running without one, so samples are not held back until
    // their times.
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;

protected:
    ~IMediaFilter() = default;
};

struct IPin;
struct IEnumMediaTypes;

struct IEnumPins : IUnknown {
    // S_OK means all count items were delivered and S_FALSE fewer, so a loop should test for S_OK,
    // not SUCCEEDED. Each returned pin carries a reference the caller releases.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) = 0;

protected:
    ~IEnumPins() = default;
};

struct IEnumMediaTypes : IUnknown {
    // Each entry is a separately allocated AM_MEDIA_TYPE; the caller frees its format block and
    // pUnk as well as the structure itself.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** clone) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
    // A null graph tells the filter it has left. The filter keeps the graph pointer without a
    // reference, since the graph already references its filters and a cycle would keep both alive.
    virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) = 0;

protected:
    ~IBaseFilter() = default;
};

struct IPin : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    // Called by the connecting pin from inside its own Connect, not by an application.
    virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) = 0;
    // count is the array's capacity on entry and the number of pins on return.
    virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
    // Flushing must overtake queued data, so it comes from outside the streaming thread and makes
    // a blocked Receive return. Samples are refused until the matching EndFlush.
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~IPin() = default;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** clone) = 0;

protected:
    ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;

protected:
    ~IFilterGraph() = default;
};

struct IMediaSample : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
    // The buffer's capacity; GetActualDataLength gives the part that holds data.
    virtual LONG STDMETHODCALLTYPE GetSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Answers S_OK for yes and S_FALSE for no. S_OK is 0 and S_FALSE is 1, so using the result as
    // a BOOL inverts it, and SUCCEEDED accepts both. IsPreroll and IsDiscontinuity work the same
    // way.
    virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL syncPoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) = 0;
    virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
    // S_FALSE with a null type means the format is unchanged since the previous sample. Otherwise
    // the caller receives a copy to free.
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;

protected:
    ~IMediaSample() = default;
};

struct IMediaSample2 : IMediaSample {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) = 0;

protected:
    ~IMediaSample2() = default;
};

struct IMemAllocator : IUnknown {
    // actual can differ from request, so the caller must check it before relying on the sizes.
    // Changing properties is refused while the allocator is committed or buffers are outstanding.
    virtual HRESULT STDMETHODCALLTYPE SetProperties(
        ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    // Makes waiting GetBuffer calls fail, which lets a streaming thread finish on stop. Samples
    // still held elsewhere stay valid until released.
    virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(
        IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags)
        = 0;
    // Called by a sample when its last reference goes, to return it to the free list; users of a
    // sample call Release on it instead.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};

struct IMemInputPin : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) = 0;
    // Reports the allocator finally chosen, which need not be the one from GetAllocator. readOnly
    // means the receiver must not modify the samples in place.
    virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
    // S_FALSE is a success code that tells the sender to stop sending, as during a flush, so test
    // for S_OK. A receiver that keeps the sample after returning must add a reference.
    virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

struct IMediaEventSink : IUnknown {
    // The meaning of the parameters depends on code; they are pointer-sized so that an event can
    // carry an interface pointer or a string.
    virtual HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEventSink() = default;
};

typedef enum tagQualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;
typedef struct tagQuality {
    QualityMessageType Type;
    // Per thousand of the current rate: 1000 asks for no change, 500 for half as much data.
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
} Quality;

struct IQualityControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* self, Quality quality) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) = 0;

protected:
    ~IQualityControl() = default;
};

struct IAMovieSetup : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Register() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;

protected:
    ~IAMovieSetup() = default;
};

// Registration records of the filter mapper.
typedef struct _REGPINTYPES {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
} REGPINTYPES;

typedef struct _REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
} REGPINMEDIUM;

typedef struct {
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
} REGFILTERPINS;

// The newer pin record: the four BOOLs of REGFILTERPINS become REG_PINFLAG bits in dwFlags, so a
// many-instance output pin is 0x4 | 0x8 = 0xC.
typedef struct {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
} REGFILTERPINS2;

#define REG_PINFLAG_B_ZERO 0x1
#define REG_PINFLAG_B_RENDERER 0x2
#define REG_PINFLAG_B_MANY 0x4
#define REG_PINFLAG_B_OUTPUT 0x8

typedef struct {
    DWORD dwVersion;
    DWORD dwMerit;
    // dwVersion selects the arm: 1 for rgPins, 2 for rgPins2. Both arms are a count and a pointer,
    // so a mismatch still compiles, but the reader then steps through records of the wrong size,
    // 56 against 48 bytes on a 64-bit platform.
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS* rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2* rgPins2;
        };
    };
} REGFILTER2;

struct IFilterMapper2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(
        const CLSID* category, LPCOLESTR instance, REFCLSID filter)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
        const CLSID* category, LPCOLESTR instance, const REGFILTER2* data)
        = 0;
    // The type lists hold pairs of major type and subtype, so inputTypeList has 2 * inputTypes
    // GUIDs, and outputTypeList likewise.
    virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker** found, DWORD flags, BOOL exactMatch,
        DWORD merit, BOOL inputNeeded, DWORD inputTypes, const GUID* inputTypeList,
        const REGPINMEDIUM* inputMedium, const CLSID* inputCategory, BOOL render, BOOL outputNeeded,
        DWORD outputTypes, const GUID* outputTypeList, const REGPINMEDIUM* outputMedium,
        const CLSID* outputCategory)
        = 0;

protected:
    ~IFilterMapper2() = default;
};
