// The board side of the channel engine as a test double: a program table of test
// programs, starts and register writes recorded, status and counter set by the test,
// posts collected. The engine under it is the real one.
#pragma once

#include <kernel/ntddk.h>

#include <framework/ChannelEngine.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace framework::test {

using namespace fw;

// Programs alive, so a test sees the last reference go.
inline std::atomic<int> g_programsAlive { 0 };

// Counts itself in and out of g_programsAlive, so a leaked or doubly released reference shows as a
// count that is off. A surface of -1 marks a program without a surface, as the discard fallbacks
// are.
class TestProgram : public CDmaProgram {
public:
    TestProgram(ULONG channel, LONG surface, ULONG lineBytes)
        : CDmaProgram(1, channel, surface)
        , lineBytes_(lineBytes)
    {
        ++g_programsAlive;
    }
    ~TestProgram() override { --g_programsAlive; }
    ULONG LineBytes() const override { return lineBytes_; }

private:
    ULONG lineBytes_;
};

// Keeps the program's surface number and not its pointer, so a record can still be read after the
// program is gone.
struct StartRecord {
    ULONG channel;
    ULONG mask;
    LONG surface;
    bool wait;
};

struct PostRecord {
    ULONG queue;
    ULONG signal;
    ULONG value;
    ULONG extra;
};

// The table owns one reference to each program, and the engine takes its own through
// ReferenceProgram. The lock covers the table and the recorded calls, since the race test calls in
// from several threads. Status and counter are plain fields, to be set by the thread that runs the
// DPC.
class TestChannelBoard : public IChannelBoard {
public:
    ~TestChannelBoard()
    {
        for (CDmaProgram* program : table)
            if (program != nullptr)
                program->Release();
    }

    // The table keeps the reference the new program starts with. The index returned stays valid
    // for good, because RemoveProgram empties a slot without moving the others.
    LONG AddProgram(ULONG channel, LONG surface, ULONG lineBytes = 0)
    {
        std::lock_guard<std::mutex> hold(lock);
        table.push_back(new TestProgram(channel, surface, lineBytes));
        return static_cast<LONG>(table.size() - 1);
    }
    // The table lets go of its reference (a program released by request).
    void RemoveProgram(LONG index)
    {
        std::lock_guard<std::mutex> hold(lock);
        table[index]->Release();
        table[index] = nullptr;
    }

    CDmaProgram* ReferenceProgram(LONG index) override
    {
        // The lookup and AddRef happen under one lock, so RemoveProgram cannot release the program
        // between them. The caller owes a Release for each program it gets.
        std::lock_guard<std::mutex> hold(lock);
        if (index < 0 || static_cast<size_t>(index) >= table.size() || table[index] == nullptr)
            return nullptr;
        table[index]->AddRef();
        return table[index];
    }
    NTSTATUS StartProgram(ULONG channel, ULONG mask, CDmaProgram* program, bool wait) override
    {
        // The attempt is recorded even when startStatus makes it fail.
        std::lock_guard<std::mutex> hold(lock);
        starts.push_back({ channel, mask, program->Surface(), wait });
        return startStatus;
    }
    void StopChannel(ULONG channel) override
    {
        std::lock_guard<std::mutex> hold(lock);
        stops.push_back(channel);
    }
    void ConnectSource(ULONG source, bool connect) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Bit 0x100 marks a disconnect, so source 0 is recorded as 0 when connected and 0x100 when
        // disconnected.
        connects.push_back(connect ? source : source | 0x100);
    }
    ULONG ReadChannelStatus(ULONG channel) override { return status[channel]; }
    ULONG ReadChannelCounter(ULONG channel) override { return counter[channel]; }
    void OnFrameEnd(ULONG channel, ULONG* statistics) override
    {
        // Values a test can recognise: channel 0 gives 1, 2, 3 and channel 1 gives 101, 102, 103.
        for (int i = 0; i < 3; ++i)
            statistics[i] = channel * 100 + static_cast<ULONG>(i) + 1;
    }
    void PostSignal(ULONG queue, ULONG signal, ULONG value, ULONG extra) override
    {
        std::lock_guard<std::mutex> hold(lock);
        posts.push_back({ queue, signal, value, extra });
    }
    bool Gone() override { return gone; }
    LONGLONG TimeStamp() override { return stamp; }

    // Taking the posts also empties the list, so each call returns what came since the last one.
    std::vector<PostRecord> TakePosts()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<PostRecord> taken;
        taken.swap(posts);
        return taken;
    }
    // Counts stops and source connections. Starts are not included; tests look at them through
    // starts.
    size_t RegisterWrites()
    {
        std::lock_guard<std::mutex> hold(lock);
        return stops.size() + connects.size();
    }

    std::mutex lock;
    std::vector<CDmaProgram*> table;
    std::vector<StartRecord> starts;
    std::vector<ULONG> stops;
    std::vector<ULONG> connects;
    std::vector<PostRecord> posts;
    NTSTATUS startStatus = STATUS_SUCCESS;
    ULONG status[2] = {};
    ULONG counter[2] = {};
    std::atomic<bool> gone { false };
    std::atomic<LONGLONG> stamp { 1 };
};

// Request inputs, as user mode lays them out: 0xC03's header and up to 16 programs.
struct SetupIn : lumaproto::ChannelSetupIn {
    // The fields not named here are 0, so a plain SetupIn arms channel 0 from position 0, with
    // signals to queue 3 and neither fallback nor time-out. The test still has to fill in count
    // and list.
    SetupIn()
        : ChannelSetupIn { .queue = 3, .fallback = -1, .tag = 7, .timeOut = -1, .eventBit = 2 }
    {
    }
    // Must directly follow the header, because the request is sent as one block starting at the
    // base. The static_assert below fails if padding gets between them.
    LONG list[16] = {};

    // Counts at least one list entry, so a request with count 0 still has a whole entry behind its
    // header.
    ULONG Length() const { return sizeof(ChannelSetupIn) + 4 * (count != 0 ? count : 1); }
};
static_assert(sizeof(SetupIn) == sizeof(lumaproto::ChannelSetupIn) + sizeof SetupIn::list);

// The meaning of stamp depends on the operation: for the deliveries it is the stamp to look
// beyond, for a release the stamp of the frame being given back.
inline std::vector<uint8_t> BuffersIn(
    ULONG operation, ULONG channel, LONG position, ULONG consumer = 1, LONGLONG stamp = 0, ULONG flags = 0)
{
    lumaproto::ChannelBuffersIn request {};
    request.stamp = stamp;
    request.operation = operation;
    request.channel = channel;
    request.position = position;
    request.consumer = consumer;
    request.bufferFlags = flags;
    std::vector<uint8_t> in(sizeof request);
    lumaproto::WriteLayout(in.data(), request);
    return in;
}

} // namespace framework::test
