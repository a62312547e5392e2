// A renderer for tests: one input pin that accepts the types it is told to, counts and
// records what it receives, can refuse the upstream pin's allocator, hold samples, and
// answer Receive from a script. Its records are read from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <dshow/Filters.h>

namespace dshow_testing {

struct ReceivedSample {
    DWORD firstWord = 0; // the first four bytes of data, when there are four
    LONG length = 0;
    bool timed = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
};

// {2C7B5E90-6A1D-4E3F-8B72-9D0A1C4E5F60}
constexpr CLSID CLSID_CountingSink { 0x2C7B5E90, 0x6A1D, 0x4E3F,
    { 0x8B, 0x72, 0x9D, 0x0A, 0x1C, 0x4E, 0x5F, 0x60 } };

class CountingSink;

class CountingSinkPin final : public CBaseInputPin {
public:
    CountingSinkPin(CountingSink* sink, CCritSec* lock, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;

private:
    CountingSink* sink_;
};

class CountingSink final : public CBaseFilter {
public:
    CountingSink();
    ~CountingSink() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    IPin* Pin() { return &pin_; }

    // Set before connecting. Empty: every video type is accepted.
    void AcceptSubtypes(std::vector<GUID> subtypes) { accepted_ = std::move(subtypes); }
    void RefuseUpstreamAllocator(bool refuse) { refuseUpstream_ = refuse; }
    void HoldSamples(bool hold) { hold_ = hold; }
    // Called for every sample the pin takes; its answer is Receive's.
    void ScriptReceive(std::function<HRESULT(IMediaSample*, size_t index)> script);
    // Releases the held samples.
    void ReleaseHeld();

    std::vector<ReceivedSample> Samples();
    int EndOfStreams();
    int Connections();
    // The allocator the upstream pin last notified (the sink's own, or the one it refused
    // not being counted); one reference for the caller, or null.
    IMemAllocator* NotifiedAllocator();
    // Blocks until the condition holds for the records (real time; a test stuck here is
    // a failing one).
    void WaitFor(const std::function<bool(const std::vector<ReceivedSample>&, int endOfStreams)>& condition);

private:
    friend class CountingSinkPin;

    CCritSec filterLock_;
    CountingSinkPin pin_;
    std::vector<GUID> accepted_;
    bool refuseUpstream_ = false;
    bool hold_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedSample> samples_;
    std::vector<IMediaSample*> held_;
    std::function<HRESULT(IMediaSample*, size_t)> script_;
    int endOfStreams_ = 0;
    int connections_ = 0;
    IMemAllocator* notified_ = nullptr;
};

} // namespace dshow_testing
