// Base, output and input pins, and the media type enumerator.
#include <dshow/Pins.h>

#include <cstring>
#include <new>

#include <dshow/Filters.h>
#include <dshow/Uuids.h>

// --- CBasePin ---

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
    LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr)
    , m_pName(pinName ? pinName : u"")
    , m_dir(direction)
    , m_pLock(lock)
    , m_pFilter(filter)
{
    // A constructor can't return a status, so the error goes out through result, which is left
    // alone on success. A caller must set it to a success code beforehand.
    if ((!filter || !lock) && result)
        *result = E_POINTER;
}

CBasePin::~CBasePin()
{
    // Drops the peer reference that is still held when the pin dies connected.
    if (m_Connected)
        m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IPin))
        return GetInterface(static_cast<IPin*>(this), object);
    if (IsEqualIID(riid, IID_IQualityControl))
        return GetInterface(static_cast<IQualityControl*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// References to a pin are counted on its filter. Whoever holds a pin thereby keeps the whole
// filter alive, and the count in CUnknown plays no part in a pin's lifetime.
ULONG CBasePin::NonDelegatingAddRef()
{
    return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease()
{
    return m_pFilter->Release();
}

BOOL CBasePin::IsStopped() const
{
    return m_pFilter->IsStopped();
}

// Starts a connection from this side. The lock is held through the whole negotiation, including
// the calls into the receiving pin. A null type puts no limit on the media type, while a partial
// one filters the candidates.
HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    if (!receivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    CMediaType partial;
    if (type)
        partial = *type;
    return AgreeMediaType(receivePin, type ? &partial : nullptr);
}

// A complete type gets exactly one attempt and nothing is enumerated. Otherwise both pins' lists
// are tried until one candidate connects.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type)
{
    if (type && !type->IsPartiallySpecified())
        return AttemptConnection(receivePin, type);
    // The receiving pin's preferences first, then ours.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int side = 0; side < 2; ++side) {
        IEnumMediaTypes* types = nullptr;
        const HRESULT hr = side == 0 ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        // A pin that can't enumerate its types isn't an error here, as the other side's list may
        // still hold a match.
        if (FAILED(hr) || !types)
            continue;
        const HRESULT tried = TryMediaTypes(receivePin, type, types);
        types->Release();
        if (SUCCEEDED(tried))
            return S_OK;
        // Keeps the more telling error. If the receiving pin's list ended in VFW_E_NO_TRANSPORT
        // and ours has no matching type, the caller still gets VFW_E_NO_TRANSPORT.
        if (tried != VFW_E_NO_ACCEPTABLE_TYPES)
            last = tried;
    }
    return last;
}

// Tries the enumerator's types in order and returns at the first that connects. When the list runs
// out, the result is the error of the last attempt, or VFW_E_NO_ACCEPTABLE_TYPES if no candidate
// got as far as an attempt.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types)
{
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &next, &fetched) != S_OK || fetched != 1)
            return last;
        // The candidate is a copy, so the enumerator's allocation can be freed at once and no
        // later path has to remember it.
        CMediaType candidate(*next);
        DeleteMediaType(next);
        if (partial && !candidate.MatchesPartial(partial))
            continue;
        const HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr))
            return hr;
        last = hr;
    }
}

// Makes one attempt with one type: direction and transport, then our own type check, then the
// peer's consent, then CompleteConnect. Whatever step fails, the pin ends up unconnected again, so
// TryMediaTypes can go straight on to the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type)
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // CheckConnect may already have taken something, as CBaseOutputPin does with the transport
        // interface, so even this early failure has to be undone.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr == S_OK) {
        // The peer is recorded before SetMediaType and CompleteConnect run, so overrides of those
        // can already use m_Connected.
        m_Connected = receivePin;
        m_Connected->AddRef();
        hr = SetMediaType(type);
        if (SUCCEEDED(hr)) {
            hr = receivePin->ReceiveConnection(this, type);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(receivePin);
                if (SUCCEEDED(hr))
                    return hr;
                // The peer has accepted by now and holds a reference to this pin, so it must be
                // told to let go.
                receivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr)) {
        hr = VFW_E_TYPE_NOT_ACCEPTED; // S_FALSE from CheckMediaType is a refusal too
    }
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    // BreakConnect runs here with m_Connected already null, but DisconnectInternal calls it with
    // m_Connected still set. An override has to cope with both.
    BreakConnect();
    return hr;
}

// The receiving half of AttemptConnection, called by the connecting pin. It makes the same checks
// in the same order but doesn't call back into the connector's ReceiveConnection, and it undoes
// its own steps on failure.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (!connector || !type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType given(*type);
    hr = CheckMediaType(&given);
    if (hr != S_OK) {
        BreakConnect();
        // S_FALSE counts as success in an HRESULT, so it must be turned into an error or the
        // connector would believe the type was accepted.
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&given);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        m_Connected->Release();
        m_Connected = nullptr;
        BreakConnect();
    }
    return hr;
}

// Breaks this side only; the peer needs its own Disconnect call. It takes no lock and doesn't look
// at the filter's state, which Disconnect does first. S_FALSE means there was nothing to break.
HRESULT CBasePin::DisconnectInternal()
{
    if (!m_Connected)
        return S_FALSE;
    const HRESULT hr = BreakConnect();
    // If an override refuses to break, the pin stays connected and keeps its reference.
    if (FAILED(hr))
        return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

HRESULT CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// On success the caller owns a reference to the peer. Without a connection the pointer is set to
// null along with the error.
HRESULT CBasePin::ConnectedTo(IPin** pin)
{
    if (!pin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pin = m_Connected;
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // m_mt isn't cleared on disconnect, so m_Connected decides whether it means anything.
    if (!m_Connected) {
        *type = AM_MEDIA_TYPE {};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = m_pFilter;
    // The caller receives this reference with the structure and must release pFilter.
    m_pFilter->AddRef();
    info->dir = m_dir;
    // Longer names are cut so that the terminator still fits in achName.
    const size_t length = std::min<size_t>(m_pName.size(), MAX_PIN_NAME - 1);
    std::memcpy(info->achName, m_pName.data(), length * sizeof(WCHAR));
    info->achName[length] = 0;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

// The name doubles as the pin's id. The caller frees the copy with CoTaskMemFree.
HRESULT CBasePin::QueryId(LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    // One more character for the terminator: "In" takes 3 characters, or 6 bytes.
    const size_t bytes = (m_pName.size() + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id)
        return E_OUTOFMEMORY;
    std::memcpy(*id, m_pName.c_str(), bytes);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CMediaType given(*type);
    const HRESULT hr = CheckMediaType(&given);
    // Errors from the check also come back as S_FALSE, so the caller sees a plain yes or no.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (!types)
        return E_POINTER;
    *types = new (std::nothrow) CEnumMediaTypes(this);
    return *types ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*)
{
    return E_NOTIMPL; // every pin connects to all of the filter's others
}

HRESULT CBasePin::EndOfStream()
{
    return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality)
{
    return E_NOTIMPL;
}

HRESULT CBasePin::SetSink(IQualityControl*)
{
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type)
{
    return m_mt.Set(*type);
}

// Two pins can connect only if one is an output and the other an input. CBaseOutputPin runs this
// test first and then adds its own.
HRESULT CBasePin::CheckConnect(IPin* pin)
{
    PIN_DIRECTION direction;
    const HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr))
        return hr;
    return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect()
{
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*)
{
    return S_OK;
}

// The base offers no types. CEnumMediaTypes takes anything but S_OK as the end of the list, so an
// override returns S_OK for each valid position.
HRESULT CBasePin::GetMediaType(int, CMediaType*)
{
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::Active()
{
    return S_OK;
}

HRESULT CBasePin::Inactive()
{
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME)
{
    return S_OK;
}

// --- CBaseOutputPin ---

CBaseOutputPin::CBaseOutputPin(
    const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
    if (m_pInputPin)
        m_pInputPin->Release();
}

// Besides checking, this fetches the transport interface that CompleteConnect and Deliver use
// later. m_pInputPin then owns a reference, which is why AttemptConnection calls BreakConnect
// after every failure.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    return FAILED(hr) ? VFW_E_NO_TRANSPORT : S_OK;
}

// Runs after the peer has accepted the type, so DecideBufferSize can rely on the type already set
// on this pin.
HRESULT CBaseOutputPin::CompleteConnect(IPin*)
{
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// Also undoes half-made connections, in which either pointer may still be null.
HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        // A still committed allocator would keep its samples' memory for ever.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

// Settles on an allocator in two rounds: first the one the input pin supplies, then one from
// InitAllocator. Each must pass DecideBufferSize and then be accepted through NotifyAllocator. On
// success the caller owns the reference in *allocator; on failure it is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator)
{
    if (!pin || !allocator)
        return E_POINTER;
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES properties {};
    pin->GetAllocatorRequirements(&properties); // a failure leaves the zeros
    // An alignment of 0 stands for no demand; 1 has the same effect and is a usable divisor.
    if (properties.cbAlign == 0)
        properties.cbAlign = 1;

    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &properties);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    // GetAllocator may have succeeded with a later step failing, so that reference must go before
    // InitAllocator overwrites the pointer. The properties aren't reset, so changes made by
    // DecideBufferSize carry over into the second round.
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &properties);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    // The error comes from the second round; that of the first is dropped.
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    return CreateMemAllocator(allocator);
}

// GetBuffer hands out samples only from a committed allocator, so this has to precede the first
// GetDeliveryBuffer. A pin without a connection reports VFW_E_NO_ALLOCATOR.
HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    CBasePin::Inactive();
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    // Decommitting also makes a GetBuffer call that is waiting for a free sample return with an
    // error, which lets a streaming thread come to its end.
    return m_pAllocator->Decommit();
}

// Can block inside GetBuffer until a sample is free. On success the caller owns the sample and
// must release it after Deliver.
HRESULT CBaseOutputPin::GetDeliveryBuffer(
    IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags)
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

// Samples travel through the peer's IMemInputPin, whereas end of stream and flushes go through its
// IPin in m_Connected.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample)
{
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

// Stream notifications run downstream, from output to input, so an output pin should not receive
// one. The same goes for the two flush calls below.
HRESULT CBaseOutputPin::EndOfStream()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::BeginFlush()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::EndFlush()
{
    return E_UNEXPECTED;
}

// --- CBaseInputPin ---

CBaseInputPin::CBaseInputPin(
    const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMemInputPin))
        return GetInterface(static_cast<IMemInputPin*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(riid, object);
}

// Creates the allocator on first demand and keeps it, so later calls return the same object. The
// caller gets a reference of its own beside the one held in m_pAllocator.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        const HRESULT hr = CreateMemAllocator(&m_pAllocator);
        if (FAILED(hr))
            return hr;
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The new reference is taken before the old one is dropped. DecideAllocator often passes back
    // the very allocator GetAllocator returned, and releasing first could destroy it.
    allocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*)
{
    return E_NOTIMPL; // no requirements: the upstream pin decides
}

// Tells whether a sample may be taken now. The order matters: during a flush the answer is S_FALSE
// even if a run-time error is also set. S_FALSE passes SUCCEEDED, so callers must compare with
// S_OK.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// Checks the state only and doesn't touch the data. An override calls this first and goes on only
// after S_OK.
HRESULT CBaseInputPin::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    return CheckStreaming();
}

// Stops at the first sample that doesn't give S_OK and returns that result. With three samples of
// which the second gives S_FALSE, processed is 1 and the result S_FALSE. A count of zero or less
// gives S_OK and 0.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed)
{
    if (!samples || !processed)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (count-- > 0) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock()
{
    // S_OK means that Receive may block, the cautious answer for a class whose overrides are
    // unknown.
    return S_OK;
}

HRESULT CBaseInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    // From here on CheckStreaming gives S_FALSE, so Receive turns samples away until EndFlush.
    m_bFlushing = TRUE;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    // A flush starts the stream afresh, so an earlier run-time error no longer holds samples back.
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = FALSE;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    m_bFlushing = FALSE;
    return m_pAllocator->Decommit();
}

// --- CEnumMediaTypes ---

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, int position)
    : pin_(pin)
    , position_(position)
{
    // The enumerator calls back into the pin for each type, so it must keep it alive. For a
    // CBasePin this reference counts on the filter.
    pin_->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes()
{
    pin_->Release();
}

HRESULT CEnumMediaTypes::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumMediaTypes))
        return GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumMediaTypes::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG CEnumMediaTypes::Release()
{
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

// Copies up to count types, each of which the caller frees with DeleteMediaType. If two types are
// left and three are asked for, fetched is 2 and the result S_FALSE. fetched may be null only for
// a count of at most one, where the result alone tells the outcome.
HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched)
{
    if (!types || (!fetched && count > 1))
        return E_POINTER;
    ULONG done = 0;
    while (done < count) {
        CMediaType type;
        if (pin_->GetMediaType(position_, &type) != S_OK)
            break;
        ++position_;
        types[done] = CreateMediaType(&type);
        if (!types[done])
            break;
        ++done;
    }
    if (fetched)
        *fetched = done;
    return done == count ? S_OK : S_FALSE;
}

// Asks the pin for each type passed over, so the position never moves beyond the end. With two
// types in all, Skip(3) from the start stops at position 2 and returns S_FALSE.
HRESULT CEnumMediaTypes::Skip(ULONG count)
{
    while (count-- > 0) {
        CMediaType type;
        if (pin_->GetMediaType(position_, &type) != S_OK)
            return S_FALSE;
        ++position_;
    }
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset()
{
    position_ = 0;
    return S_OK;
}

// The copy goes on from the current position and then moves independently of this one.
HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** clone)
{
    if (!clone)
        return E_POINTER;
    *clone = new (std::nothrow) CEnumMediaTypes(pin_, position_);
    return *clone ? S_OK : E_OUTOFMEMORY;
}
