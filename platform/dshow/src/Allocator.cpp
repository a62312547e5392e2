// Media samples and the base and memory allocators.
#include <dshow/Allocator.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dshow/MediaType.h>
#include <dshow/Uuids.h>
#include <win32/HandleTable.h>

// --- CMediaSample ---

CMediaSample::CMediaSample(const char*, CBaseAllocator* allocator, HRESULT* result, BYTE* buffer, LONG length)
    : m_pBuffer(buffer)
    , m_cbBuffer(length)
    , m_lActual(length)
    , m_pAllocator(allocator)
{
    // The allocator is required because Release hands the sample back to it. A constructor cannot
    // return the error, so it goes through result.
    if (!allocator && result)
        *result = E_POINTER;
}

// Frees only the attached type. The buffer is part of the allocator's single block and goes with
// that.
CMediaSample::~CMediaSample()
{
    DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    // The three interfaces share one pointer, since IMediaSample2 extends IMediaSample, which
    // extends IUnknown.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)
        || IsEqualIID(riid, IID_IMediaSample2))
        return GetInterface(static_cast<IMediaSample2*>(this), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

// Reaching zero does not delete the sample but puts it back in its allocator's free list, from
// where GetBuffer hands it out again.
ULONG CMediaSample::Release()
{
    const LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) {
        // Back to the pool in the state a fresh sample has.
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = 0;
        m_MediaStart = m_MediaEnd = 0;
        // Has to be the last use of the object: another thread may take the sample at once, or a
        // pending decommit may delete it. That is why the fields are reset before and the count
        // returned is a local copy.
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(left);
}

// Points the sample at other memory without taking ownership of it, and counts the whole length as
// valid data.
HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length)
{
    if (length < 0)
        return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = length;
    return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

LONG CMediaSample::GetSize()
{
    return m_cbBuffer;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    if (!start || !end)
        return E_POINTER;
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_Start;
    // With a start only, the end is made up as one unit later, so 5000 yields 5000 to 5001, and
    // the success code tells the caller that no stop time was set.
    if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
        *end = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_End;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    // Both flags are cleared first, so a null start removes the times and a null end leaves no old
    // stop time valid. An end without a start is ignored.
    m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (!start)
        return S_OK;
    m_Start = *start;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (end) {
        m_End = *end;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint()
{
    // The answer is in the code itself. S_FALSE also counts as success, so callers must compare
    // with S_OK and not use SUCCEEDED; the same holds for IsPreroll and IsDiscontinuity.
    return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetSyncPoint(BOOL syncPoint)
{
    m_dwFlags = syncPoint ? (m_dwFlags | AM_SAMPLE_SPLICEPOINT) : (m_dwFlags & ~AM_SAMPLE_SPLICEPOINT);
    return S_OK;
}

HRESULT CMediaSample::IsPreroll()
{
    return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll)
{
    m_dwFlags = preroll ? (m_dwFlags | AM_SAMPLE_PREROLL) : (m_dwFlags & ~AM_SAMPLE_PREROLL);
    return S_OK;
}

LONG CMediaSample::GetActualDataLength()
{
    return m_lActual;
}

HRESULT CMediaSample::SetActualDataLength(LONG length)
{
    // Keeps the data length between zero and the buffer size; a refused value leaves the old one
    // in place.
    if (length < 0 || length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

// Hands out a copy that the caller must free with DeleteMediaType. S_FALSE with a null pointer
// means that the type has not changed.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType)
        return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type)
{
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
    if (!type)
        return S_OK;
    m_pMediaType = CreateMediaType(type);
    // The flag is set only once the copy exists, so it never stands without a type. If the copy
    // fails, the sample is left with no type at all.
    if (!m_pMediaType)
        return E_OUTOFMEMORY;
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity()
{
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity)
{
    m_dwFlags = discontinuity ? (m_dwFlags | AM_SAMPLE_DATADISCONTINUITY)
                              : (m_dwFlags & ~AM_SAMPLE_DATADISCONTINUITY);
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end)
{
    if (!start || !end)
        return E_POINTER;
    // Two zeros stand for no media time, which is also what Release and a null start in
    // SetMediaTime store.
    if (m_MediaStart == 0 && m_MediaEnd == 0)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_MediaStart;
    *end = m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end)
{
    if (!start) {
        m_MediaStart = m_MediaEnd = 0;
        return S_OK;
    }
    if (!end)
        return E_POINTER;
    m_MediaStart = *start;
    m_MediaEnd = *end;
    return S_OK;
}

namespace {

// The fields of AM_SAMPLE2_PROPERTIES that SetProperties applies once cbData covers them.
template <typename Field> bool Covers(DWORD cbData, size_t offset)
{
    // A field counts only if it fits whole: dwSampleFlags takes 4 bytes at offset 8, so it is
    // covered from a cbData of 12, not 11.
    return offset + sizeof(Field) <= cbData;
}

} // namespace

// Fills a complete structure and copies as much of it as the caller has room for, so shorter
// blocks work too. At least the first two fields must fit.
HRESULT CMediaSample::GetProperties(DWORD size, BYTE* properties)
{
    if (!properties)
        return E_POINTER;
    if (size < offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags))
        return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES all {};
    // Tells the caller how many bytes are valid: 16 for a size of 16, which ends after lActual,
    // and the full structure size for anything larger.
    all.cbData = std::min<DWORD>(size, sizeof all);
    all.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    all.dwSampleFlags = m_dwFlags;
    all.lActual = m_lActual;
    all.tStart = m_Start;
    all.tStop = m_End;
    all.dwStreamId = m_dwStreamId;
    // This is the sample's own type, not a copy: the caller must not free it, and it lasts only
    // until the type is changed or the sample is released.
    all.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
    all.pbBuffer = m_pBuffer;
    all.cbBuffer = m_cbBuffer;
    std::memcpy(properties, &all, all.cbData);
    return S_OK;
}

// Accepts a block cut short after any field and applies the fields it covers. The checks come
// before the first assignment, so a refused block changes nothing.
HRESULT CMediaSample::SetProperties(DWORD size, const BYTE* properties)
{
    if (!properties)
        return E_POINTER;
    DWORD cbData = 0;
    if (size < sizeof cbData)
        return E_INVALIDARG;
    // Copied instead of read through a cast, because a byte pointer need not be aligned for a
    // DWORD.
    std::memcpy(&cbData, properties, sizeof cbData);
    if (cbData > size || cbData < offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags))
        return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES given {};
    // Fields beyond cbData stay zero here, and bytes beyond the known structure are ignored.
    std::memcpy(&given, properties, std::min<size_t>(cbData, sizeof given));
    using P = AM_SAMPLE2_PROPERTIES;
    // The buffer is the allocator's: a block naming another is refused before anything changes.
    if (Covers<BYTE*>(cbData, offsetof(P, pbBuffer)) && given.pbBuffer != m_pBuffer)
        return E_INVALIDARG;
    if (Covers<LONG>(cbData, offsetof(P, cbBuffer)) && given.cbBuffer != m_cbBuffer)
        return E_INVALIDARG;
    if (Covers<LONG>(cbData, offsetof(P, lActual)) && (given.lActual < 0 || given.lActual > m_cbBuffer))
        return VFW_E_BUFFER_OVERFLOW;
    // Needs no check of its own, as the minimum cbData accepted above already includes this field.
    m_dwTypeSpecificFlags = given.dwTypeSpecificFlags;
    // The type-changed bit keeps its present value here, because only SetMediaType may alter it
    // together with the stored type.
    if (Covers<DWORD>(cbData, offsetof(P, dwSampleFlags)))
        m_dwFlags = (m_dwFlags & AM_SAMPLE_TYPECHANGED) | (given.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
    if (Covers<LONG>(cbData, offsetof(P, lActual)))
        m_lActual = given.lActual;
    if (Covers<REFERENCE_TIME>(cbData, offsetof(P, tStart)))
        m_Start = given.tStart;
    if (Covers<REFERENCE_TIME>(cbData, offsetof(P, tStop)))
        m_End = given.tStop;
    if (Covers<DWORD>(cbData, offsetof(P, dwStreamId)))
        m_dwStreamId = given.dwStreamId;
    // Comes last because copying the type can run out of memory; the other fields have been
    // applied by then. The flag with a null type removes the stored one.
    if (Covers<AM_MEDIA_TYPE*>(cbData, offsetof(P, pMediaType))
        && (given.dwSampleFlags & AM_SAMPLE_TYPECHANGED))
        return SetMediaType(given.pMediaType);
    return S_OK;
}

// --- CBaseAllocator ---

CBaseAllocator::CBaseAllocator(const char* name, LPUNKNOWN outer, HRESULT* result, BOOL)
    : CUnknown(name, outer, result)
    , m_hSampleFreed(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    // GetBuffer blocks on this event, so an allocator without it is reported as failed.
    if (!m_hSampleFreed && result)
        *result = E_OUTOFMEMORY;
}

CBaseAllocator::~CBaseAllocator()
{
    if (m_hSampleFreed)
        CloseHandle(m_hSampleFreed);
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMemAllocator))
        return GetInterface(static_cast<IMemAllocator*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// Samples in use are those made minus those in the free list: 4 made and 1 free means 3 are out.
LONG CBaseAllocator::Outstanding()
{
    CAutoLock lock(&m_cs);
    return m_lAllocated - static_cast<LONG>(m_lFree.size());
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual)
        return E_POINTER;
    CAutoLock lock(&m_cs);
    *actual = ALLOCATOR_PROPERTIES {};
    // The sizes can change only while no sample is in use, since existing samples point into
    // memory laid out with the old ones. A decommit still waiting for samples is caught by the
    // second check.
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated - static_cast<LONG>(m_lFree.size()) > 0)
        return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbAlign < 0 || request->cbPrefix < 0)
        return E_INVALIDARG;
    m_lCount = request->cBuffers;
    m_lSize = request->cbBuffer;
    m_lAlignment = request->cbAlign;
    m_lPrefix = request->cbPrefix;
    // Makes the next Alloc build new memory instead of keeping what is there.
    m_bChanged = TRUE;
    *actual = *request;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties)
{
    if (!properties)
        return E_POINTER;
    CAutoLock lock(&m_cs);
    properties->cBuffers = m_lCount;
    properties->cbBuffer = m_lSize;
    properties->cbAlign = m_lAlignment;
    properties->cbPrefix = m_lPrefix;
    return S_OK;
}

// Checks the sizes and tells whether they changed: S_OK asks for new memory, S_FALSE says that the
// old layout still fits. Commit calls it with m_cs held, and CMemAllocator::Alloc builds on the
// result.
HRESULT CBaseAllocator::Alloc()
{
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0)
        return VFW_E_SIZENOTSET;
    return m_bChanged ? S_OK : S_FALSE;
}

HRESULT CBaseAllocator::Commit()
{
    CAutoLock lock(&m_cs);
    if (m_bCommitted)
        return S_OK;
    if (m_bDecommitInProgress) {
        // Samples are still out: the memory and the commit reference are still here.
        m_bDecommitInProgress = FALSE;
        m_bCommitted = TRUE;
        return S_OK;
    }
    const HRESULT hr = Alloc();
    if (FAILED(hr))
        return hr;
    // Set only after Alloc has succeeded, so a failed commit leaves the allocator decommitted and
    // without the extra reference.
    m_bCommitted = TRUE;
    ResetEvent(m_hSampleFreed);
    // Keeps the allocator alive while samples are out, as their Release calls back into it even
    // when every client has let go.
    AddRef(); // the commit reference, given back when the decommit completes
    return S_OK;
}

// Runs under m_cs, so it only notes that the commit reference is due. Releasing it here could
// destroy the allocator, and the lock with it, while the lock is held.
void CBaseAllocator::CompleteDecommit(bool& releaseCommitReference)
{
    Free();
    m_bDecommitInProgress = FALSE;
    releaseCommitReference = true;
}

HRESULT CBaseAllocator::Decommit()
{
    bool release = false;
    {
        CAutoLock lock(&m_cs);
        if (!m_bCommitted)
            return S_OK;
        m_bCommitted = FALSE;
        // With all samples home the memory goes at once; otherwise ReleaseBuffer finishes the work
        // when the last one returns.
        if (m_lAllocated == static_cast<LONG>(m_lFree.size()))
            CompleteDecommit(release);
        else
            m_bDecommitInProgress = TRUE;
        SetEvent(m_hSampleFreed); // waiters in GetBuffer see the decommit
    }
    if (release)
        Release();
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    for (;;) {
        {
            CAutoLock lock(&m_cs);
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            if (!m_lFree.empty()) {
                CMediaSample* taken = m_lFree.front();
                m_lFree.erase(m_lFree.begin());
                // Samples in the free list have a count of zero, so the caller's reference is set
                // directly.
                taken->m_cRef = 1;
                *sample = taken;
                return S_OK;
            }
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            // Reset under the lock, after the list was found empty: a sample returned from here on
            // sets the event again, so its signal is not lost. Waiting happens outside the lock,
            // because ReleaseBuffer and Decommit need it.
            ResetEvent(m_hSampleFreed);
        }
        // The event wakes every waiter, but one sample serves only one of them. The others go
        // round again, find the list empty and wait, or leave if a decommit was the cause.
        WaitForSingleObject(m_hSampleFreed, INFINITE);
    }
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    bool release = false;
    {
        CAutoLock lock(&m_cs);
        // Samples return at the back and are taken from the front, so the buffers are used in
        // turn.
        m_lFree.push_back(static_cast<CMediaSample*>(sample));
        SetEvent(m_hSampleFreed);
        if (m_bDecommitInProgress && m_lAllocated == static_cast<LONG>(m_lFree.size()))
            CompleteDecommit(release);
    }
    // May destroy the allocator, so no member is touched after it.
    if (release)
        Release();
    return S_OK;
}

// --- CMemAllocator ---

CMemAllocator::CMemAllocator(const char* name, LPUNKNOWN outer, HRESULT* result)
    : CBaseAllocator(name, outer, result)
{
}

// The memory is freed here because a virtual call from the base destructor would no longer reach
// this class's Free. With samples still out the block has to stay, as they point into it.
CMemAllocator::~CMemAllocator()
{
    CAutoLock lock(&m_cs);
    if (m_lAllocated != static_cast<LONG>(m_lFree.size()))
        std::fprintf(stderr, "dshow: CMemAllocator: destroyed with %ld samples out; they are leaked\n",
            static_cast<long>(m_lAllocated - static_cast<LONG>(m_lFree.size())));
    else
        Free();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* result)
{
    return new (std::nothrow) CMemAllocator("Memory allocator", outer, result);
}

HRESULT CreateMemAllocator(IMemAllocator** allocator)
{
    *allocator = nullptr;
    HRESULT hr = S_OK;
    CUnknown* made = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!made)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // Deleted directly, since no reference has been taken yet that could be released.
        delete made;
        return hr;
    }
    made->NonDelegatingAddRef();
    hr = made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
    made->NonDelegatingRelease();
    return hr;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual)
        return E_POINTER;
    const LONG align = request->cbAlign;
    // A power of two has a single bit set: 16 & 15 is 0 and passes, 12 & 11 is 8 and is refused.
    if (align <= 0 || (align & (align - 1)) != 0) {
        *actual = ALLOCATOR_PROPERTIES {};
        return VFW_E_BADALIGN;
    }
    ALLOCATOR_PROPERTIES adjusted = *request;
    if (adjusted.cbBuffer > 0 && adjusted.cbPrefix >= 0) {
        // Rounds prefix and buffer together up to the alignment and gives the gain to the buffer.
        // With 100 bytes, a prefix of 4 and an alignment of 16, 104 becomes 112 and the buffer
        // 108. The 64-bit sum keeps sizes near the LONG limit from overflowing before the check
        // below.
        const LONGLONG whole
            = (static_cast<LONGLONG>(adjusted.cbBuffer) + adjusted.cbPrefix + align - 1) / align * align;
        if (whole - adjusted.cbPrefix > 0x7FFFFFFF)
            return E_OUTOFMEMORY;
        adjusted.cbBuffer = static_cast<LONG>(whole - adjusted.cbPrefix);
    }
    return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CMemAllocator::Alloc()
{
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE && m_lAllocated > 0)
        return S_OK; // unchanged and still there
    Free();
    // SetProperties made this a multiple of the alignment, so every prefix in the block starts
    // aligned, and not only the first.
    const size_t stride = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
    const size_t total = stride * static_cast<size_t>(m_lCount);
    const size_t alignment = std::max<size_t>(static_cast<size_t>(m_lAlignment), alignof(std::max_align_t));
    // The size is rounded up because aligned_alloc expects a multiple of the alignment: 300 bytes
    // at 16 become 304.
    m_pBuffer
        = static_cast<BYTE*>(std::aligned_alloc(alignment, (total + alignment - 1) / alignment * alignment));
    if (!m_pBuffer)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < m_lCount; ++i) {
        hr = S_OK;
        // The pointer skips the prefix, which lies just before the data. With a stride of 112 and
        // a prefix of 4, sample 2 starts at byte 228.
        auto* sample = new (std::nothrow) CMediaSample(
            "Memory sample", this, &hr, m_pBuffer + static_cast<size_t>(i) * stride + m_lPrefix, m_lSize);
        // Samples made so far are all in the free list, so Free removes them together with the
        // block.
        if (!sample || FAILED(hr)) {
            delete sample;
            Free();
            return E_OUTOFMEMORY;
        }
        m_lFree.push_back(sample);
        ++m_lAllocated;
    }
    m_bChanged = FALSE;
    return S_OK;
}

// Deletes only samples in the free list but frees the block under all of them, so every sample
// must be home first. The zero count makes the next Alloc build anew even if the sizes did not
// change.
void CMemAllocator::Free()
{
    for (CMediaSample* sample : m_lFree)
        delete sample;
    m_lFree.clear();
    m_lAllocated = 0;
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
}
