// The counting sink of the layer's tests.
#include <dshow_testing/CountingSink.h>

#include <chrono>
#include <cstring>

#include <dshow/Uuids.h>

namespace dshow_testing {

CountingSinkPin::CountingSinkPin(CountingSink* sink, CCritSec* lock, HRESULT* result)
    : CBaseInputPin("Counting sink pin", sink, lock, result, u"In")
    , sink_(sink)
{
}

// Takes video only. An empty accepted_ list allows every subtype; otherwise the subtype has to be
// in it.
HRESULT CountingSinkPin::CheckMediaType(const CMediaType* type)
{
    if (!IsEqualGUID(*type->Type(), MEDIATYPE_Video))
        return S_FALSE;
    if (sink_->accepted_.empty())
        return S_OK;
    for (const GUID& subtype : sink_->accepted_)
        if (IsEqualGUID(subtype, *type->Subtype()))
            return S_OK;
    return S_FALSE;
}

HRESULT CountingSinkPin::GetMediaType(int, CMediaType*)
{
    return VFW_S_NO_MORE_ITEMS; // proposes nothing: the upstream pin's types decide
}

// Counts only connections the base class completed, not attempts refused earlier.
HRESULT CountingSinkPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::mutex> guard(sink_->mutex_);
        ++sink_->connections_;
    }
    return hr;
}

HRESULT CountingSinkPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    // Accepts only the allocator this pin supplied through GetAllocator, so the one an output pin
    // makes in DecideAllocator's second round is turned down.
    if (sink_->refuseUpstream_ && allocator != m_pAllocator)
        return E_FAIL;
    const HRESULT hr = CBaseInputPin::NotifyAllocator(allocator, readOnly);
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::mutex> guard(sink_->mutex_);
        // notified_ holds its own reference beside m_pAllocator, so a test can still examine the
        // allocator after a disconnect.
        allocator->AddRef();
        if (sink_->notified_)
            sink_->notified_->Release();
        sink_->notified_ = allocator;
    }
    return hr;
}

// Records the sample, wakes the waiters, then lets the script choose the result. Samples refused
// by the base class, as during a flush, aren't recorded.
HRESULT CountingSinkPin::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    ReceivedSample record;
    record.length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    // Shorter samples leave firstWord at its initial value, as four bytes can't be read from them.
    if (record.length >= 4 && SUCCEEDED(sample->GetPointer(&data)))
        std::memcpy(&record.firstWord, data, 4);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    record.timed = SUCCEEDED(sample->GetTime(&start, &stop));
    record.start = start;
    record.stop = stop;
    std::function<HRESULT(IMediaSample*, size_t)> script;
    size_t index = 0;
    {
        std::lock_guard<std::mutex> guard(sink_->mutex_);
        // The index counts from 0: the script sees 0 for the first sample recorded.
        index = sink_->samples_.size();
        sink_->samples_.push_back(record);
        if (sink_->hold_) {
            // An extra reference keeps the buffer from going back to its allocator until
            // ReleaseHeld, so a test can use up the pool.
            sample->AddRef();
            sink_->held_.push_back(sample);
        }
        // The script is copied here and called after the lock is gone, so it may itself call
        // Samples or ReleaseHeld, which take the same mutex.
        script = sink_->script_;
    }
    sink_->changed_.notify_all();
    return script ? script(sample, index) : S_OK;
}

HRESULT CountingSinkPin::EndOfStream()
{
    {
        std::lock_guard<std::mutex> guard(sink_->mutex_);
        ++sink_->endOfStreams_;
    }
    sink_->changed_.notify_all();
    return S_OK;
}

CountingSink::CountingSink()
    : CBaseFilter("Counting sink", nullptr, &filterLock_, CLSID_CountingSink)
    , pin_(this, &filterLock_, nullptr)
{
}

CountingSink::~CountingSink()
{
    ReleaseHeld();
    if (notified_)
        notified_->Release();
}

void CountingSink::ScriptReceive(std::function<HRESULT(IMediaSample*, size_t)> script)
{
    std::lock_guard<std::mutex> guard(mutex_);
    script_ = std::move(script);
}

void CountingSink::ReleaseHeld()
{
    std::vector<IMediaSample*> held;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Swapping the list out lets the releases run without the mutex, as returning a buffer can
        // wake a waiting thread.
        held.swap(held_);
    }
    for (IMediaSample* sample : held)
        sample->Release();
}

std::vector<ReceivedSample> CountingSink::Samples()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return samples_;
}

int CountingSink::EndOfStreams()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return endOfStreams_;
}

int CountingSink::Connections()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return connections_;
}

IMemAllocator* CountingSink::NotifiedAllocator()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The caller must release the returned pointer, which is null if no allocator was ever
    // accepted.
    if (notified_)
        notified_->AddRef();
    return notified_;
}

// Blocks without a time limit until the condition holds, testing it at once and again after each
// sample or end of stream. The condition runs under mutex_, so it must use its arguments and not
// call Samples or EndOfStreams.
void CountingSink::WaitFor(
    const std::function<bool(const std::vector<ReceivedSample>&, int endOfStreams)>& condition)
{
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [&] { return condition(samples_, endOfStreams_); });
}

} // namespace dshow_testing
