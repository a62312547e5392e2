// A source for the layer's tests: each stream writes the frame number into the first four
// bytes of its samples, stamps them one millisecond apart, and ends its stream after a
// number of frames. A follower stream offers the type its leader is connected with and
// is reconnected whenever the leader's type is set.
#pragma once

#include <algorithm>
#include <atomic>

#include <dshow/Filters.h>
#include <dshow/Uuids.h>

namespace dshowtest {

// {4F0B2C61-7D3E-4A59-B8C7-1E2F3A4B5C6D}
constexpr CLSID CLSID_NumberingSource { 0x4F0B2C61, 0x7D3E, 0x4A59,
    { 0xB8, 0xC7, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D } };

// An 8 by 8 picture of 32 bits takes 8 * 8 * 4 = 256 bytes. That is the sample size set here and
// the buffer size DecideBufferSize asks for.
inline CMediaType VideoType(const GUID& subtype)
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    type.SetSampleSize(256);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = 8;
    info->bmiHeader.biHeight = 8;
    info->bmiHeader.biBitCount = 32;
    return type;
}

class NumberingSource;

// DecideAllocator and SetMediaType do their work while a connection is made. After that the base
// class thread calls OnThreadCreate once and FillBuffer for each sample until it returns S_FALSE.
class NumberingStream final : public CSourceStream {
public:
    NumberingStream(NumberingSource* source, HRESULT* result, LPCWSTR name, const GUID& subtype, DWORD limit,
        bool preferOwnAllocator, NumberingStream* leader = nullptr);

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        // A sink that asks for more than three buffers gets them; a smaller request is raised to
        // three.
        properties->cBuffers = std::max<LONG>(properties->cBuffers, 3);
        properties->cbBuffer = 256;
        ALLOCATOR_PROPERTIES actual {};
        const HRESULT hr = allocator->SetProperties(properties, &actual);
        if (FAILED(hr))
            return hr;
        // An allocator may succeed and still grant less than was asked, so the granted size is
        // checked too.
        return actual.cbBuffer < 256 ? E_FAIL : S_OK;
    }

    // The preferred way is to create an allocator, size it and have the input pin accept it. If
    // sizing or notifying fails, it is released and the pointer cleared before the base class
    // negotiates from the start. usedOwn_ then stays false, even if that negotiation ends with an
    // allocator of this pin.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override
    {
        usedOwn_ = false;
        if (preferOwn_) {
            HRESULT hr = InitAllocator(allocator);
            if (SUCCEEDED(hr)) {
                ALLOCATOR_PROPERTIES properties { 0, 0, 1, 0 };
                hr = DecideBufferSize(*allocator, &properties);
                if (SUCCEEDED(hr))
                    hr = pin->NotifyAllocator(*allocator, FALSE);
                if (SUCCEEDED(hr)) {
                    usedOwn_ = true;
                    return S_OK;
                }
                (*allocator)->Release();
                *allocator = nullptr;
            }
        }
        return CSourceStream::DecideAllocator(pin, allocator);
    }

    HRESULT GetMediaType(CMediaType* type) override
    {
        // Asked again at every connection, so a follower that offered RGB24 alone offers RGB32
        // once its leader is connected.
        if (leader_ && leader_->IsConnected())
            *type = leader_->CurrentMediaType();
        else
            *type = VideoType(subtype_);
        return S_OK;
    }

    HRESULT SetMediaType(const CMediaType* type) override
    {
        const HRESULT hr = CSourceStream::SetMediaType(type);
        // This runs inside the leader's own connection, so the graph puts the reconnection off
        // until that is finished. By then GetMediaType finds the leader connected. The null type
        // leaves the new type to negotiation.
        if (SUCCEEDED(hr) && follower_ && follower_->IsConnected())
            m_pFilter->ReconnectPin(follower_, nullptr);
        return hr;
    }

    HRESULT FillBuffer(IMediaSample* sample) override
    {
        // S_FALSE makes the base class end the stream. With a limit of 20, frames 0 to 19 are sent
        // and the next call stops.
        if (frame_ >= limit_)
            return S_FALSE;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, &frame_, sizeof frame_);
        // Only the four bytes of the number count as data, out of a buffer of 256.
        sample->SetActualDataLength(sizeof frame_);
        REFERENCE_TIME start = frame_ * MILLISECONDS;
        // Each stop time equals the next frame's start, so the times rise without gaps.
        REFERENCE_TIME stop = start + MILLISECONDS;
        sample->SetTime(&start, &stop);
        ++frame_;
        return S_OK;
    }

    HRESULT OnThreadCreate() override
    {
        // Every start after a stop creates a new thread, so each run is numbered from 0 again.
        frame_ = 0;
        return S_OK;
    }

    bool UsedOwnAllocator() const { return usedOwn_; }
    using CSourceStream::GetMediaType;

private:
    GUID subtype_;
    DWORD limit_;
    bool preferOwn_;
    NumberingStream* leader_;
    NumberingStream* follower_ = nullptr;
    DWORD frame_ = 0;
    std::atomic<bool> usedOwn_ { false };
};

class NumberingSource final : public CSource {
public:
    // One stream, or (withFollower) a leader "A" and its follower "B".
    NumberingSource(DWORD limit, bool preferOwnAllocator, bool withFollower = false)
        : CSource("Numbering source", nullptr, CLSID_NumberingSource)
    {
        HRESULT hr = S_OK;
        // The base class constructor adds the stream to the source's pins, and the source deletes
        // it with them.
        leader_ = new NumberingStream(this, &hr, u"A", MEDIASUBTYPE_RGB32, limit, preferOwnAllocator);
        if (withFollower)
            follower_ = new NumberingStream(
                this, &hr, u"B", MEDIASUBTYPE_RGB24, limit, preferOwnAllocator, leader_);
    }
    NumberingStream* Leader() { return leader_; }
    NumberingStream* Follower() { return follower_; }

private:
    NumberingStream* leader_ = nullptr; // owned through the pin list
    NumberingStream* follower_ = nullptr;
};

inline NumberingStream::NumberingStream(NumberingSource* source, HRESULT* result, LPCWSTR name,
    const GUID& subtype, DWORD limit, bool preferOwnAllocator, NumberingStream* leader)
    : CSourceStream("Numbering stream", result, source, name)
    , subtype_(subtype)
    , limit_(limit)
    , preferOwn_(preferOwnAllocator)
    , leader_(leader)
{
    // Links back, so that the leader can find the pin to reconnect. Both pointers are plain
    // because the same source owns both streams.
    if (leader)
        leader->follower_ = this;
}

} // namespace dshowtest
