// Media samples and the allocators that own them.
//
// Allocator states: decommitted (the initial state) -> Commit -> committed -> Decommit ->
// decommitted once every sample is back; while samples are out the decommit is in
// progress: GetBuffer refuses (VFW_E_NOT_COMMITTED) and the last ReleaseBuffer frees the
// memory. Commit during a decommit in progress cancels it. Committing takes a reference
// on the allocator, which the completed decommit gives back.
#pragma once

#include <vector>

#include <dshow/Unknown.h>

class CBaseAllocator;

// A sample over memory it does not own. Its count of references is its own; when it
// falls to 0 the sample goes back to its allocator (it is not deleted).
class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* result, BYTE* buffer = nullptr,
        LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT SetPointer(BYTE* buffer, LONG length);

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL syncPoint) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) override;
    // size must hold at least cbData and dwTypeSpecificFlags; up to 64 bytes are written.
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override;
    // Reads the block's cbData bytes only (cbData at most size): the fields wholly inside
    // them are applied. A buffer or size that differs from the sample's is refused.
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override;

protected:
    friend class CBaseAllocator;

    BYTE* m_pBuffer;
    LONG m_cbBuffer;
    LONG m_lActual;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    DWORD m_dwFlags = 0; // AM_SAMPLE_* bits
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    CBaseAllocator* m_pAllocator;
    volatile LONG m_cRef = 0;
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    // withEvent is kept for the callers' sake: waits always use an event of the allocator.
    CBaseAllocator(const char* name, LPUNKNOWN outer, HRESULT* result, BOOL withEvent = TRUE);
    ~CBaseAllocator() override;
    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT STDMETHODCALLTYPE SetProperties(
        ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    // Waits for a free sample unless AM_GBF_NOWAIT (VFW_E_TIMEOUT); a decommit while it
    // waits answers VFW_E_NOT_COMMITTED.
    HRESULT STDMETHODCALLTYPE GetBuffer(
        IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

    // Samples handed out and not yet back.
    LONG Outstanding();

protected:
    // Builds the samples of m_lCount buffers (Commit calls it under the lock when the
    // properties changed) and frees them (called once every sample is back).
    virtual HRESULT Alloc();
    virtual void Free() = 0;
    // Called under the lock once the last sample came back from a decommitted allocator.
    void CompleteDecommit(bool& releaseCommitReference);

    CCritSec m_cs;
    std::vector<CMediaSample*> m_lFree; // samples not handed out
    LONG m_lAllocated = 0; // samples made by Alloc
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    BOOL m_bChanged = FALSE;
    BOOL m_bCommitted = FALSE;
    BOOL m_bDecommitInProgress = FALSE;
    HANDLE m_hSampleFreed; // manual-reset: set on every return and every decommit
};

// An allocator over one block of memory of its own.
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(const char* name, LPUNKNOWN outer, HRESULT* result);
    ~CMemAllocator() override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    // Alignment must be a power of two (VFW_E_BADALIGN); the size grows to a multiple of it.
    HRESULT STDMETHODCALLTYPE SetProperties(
        ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

protected:
    HRESULT Alloc() override;
    void Free() override;

private:
    BYTE* m_pBuffer = nullptr;
};

// A new memory allocator, one reference for the caller.
HRESULT CreateMemAllocator(IMemAllocator** allocator);
