// What the channel tests share: 0xC03's input, a board with a registered event queue,
// kind A programs built by 0x80B over one locked page, and the signals popped through
// 0x805.
#pragma once

#include "ChannelSetupLayout.h"
#include "Fxb2Fixture.h"
#include "ProgramFixture.h"

#include <win32/Sync.h>

#include <sys/mman.h>

#include <array>
#include <mutex>
#include <string>

namespace fxb2::test {

using Signal = std::array<std::uint32_t, 3>; // signal, value, extra

class ChannelFixture : public Fxb2Test {
protected:
    void SetUp() override
    {
        previousRecorder = kernel::SetMemoryFaultRecorder([this](std::string_view rule, std::string_view) {
            std::lock_guard<std::mutex> guard(dmaFaultLock);
            dmaFaults.emplace_back(rule);
        });
        sim = &Plug();
        Load();
        ConfigureFpga(*sim);
        baseline = Total(Pool());
        device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        lumaproto::RegisterEventIn in { reinterpret_cast<std::uint64_t>(event) };
        std::vector<std::uint8_t> bytes(sizeof in);
        std::memcpy(bytes.data(), &in, sizeof in);
        std::vector<std::uint8_t> out(4);
        ASSERT_EQ(Call(device, lumaproto::Code(lumaproto::kRegisterEvent), bytes, out), ERROR_SUCCESS);
        queue = WordOf(out);
        page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        lumaproto::LockUserBufferIn lock { reinterpret_cast<std::uint64_t>(page), kPage, 0 };
        std::vector<std::uint8_t> lockIn(sizeof lock);
        std::memcpy(lockIn.data(), &lock, sizeof lock);
        ASSERT_EQ(Call(device, lumaproto::Code(lumaproto::kLockUserBuffer), lockIn, out), ERROR_SUCCESS);
        buffer = WordOf(out);
    }

    void TearDown() override
    {
        Fxb2Test::TearDown();
        if (event != nullptr)
            CloseHandle(event);
        if (page != nullptr && page != MAP_FAILED)
            munmap(page, kPage);
        kernel::SetMemoryFaultRecorder(previousRecorder);
        std::lock_guard<std::mutex> guard(dmaFaultLock);
        EXPECT_TRUE(dmaFaults.empty()) << "a DMA fault: " << dmaFaults.front();
    }

    // A kind A program of `channel` (0x80B) filling `surface` (-1: a discard program)
    // with one line of `lineBytes` into the locked page; its index, -1 when refused.
    int AddProgram(unsigned channel, int surface, std::uint32_t lineBytes = 64)
    {
        Request request = Plain(lineBytes, 1, lineBytes);
        request.surface = surface;
        request.channel = channel;
        request.bufferIndex[0] = buffer;
        std::vector<std::uint8_t> in(sizeof request);
        std::memcpy(in.data(), &request, sizeof request);
        std::vector<std::uint8_t> out(4);
        if (Call(device, lumaproto::Code(lumaproto::kBuildDmaProgram), in, out) != ERROR_SUCCESS)
            return -1;
        return static_cast<int>(WordOf(out));
    }

    DWORD ReleaseProgram(int index)
    {
        std::vector<std::uint8_t> out;
        return Call(device, lumaproto::Code(lumaproto::kReleaseDmaProgram),
            Words({ static_cast<std::uint32_t>(index) }), out);
    }

    // Whether the channel is armed, as user mode sees it: 0xC03 operation 6 (the
    // test's own queue again) is refused on an armed channel only.
    bool Armed(unsigned channel)
    {
        SetupIn in;
        in.operation = 6;
        in.channel = channel;
        in.queue = queue;
        return Setup(in) != ERROR_SUCCESS;
    }

    DWORD Setup(const SetupIn& in)
    {
        std::vector<std::uint8_t> out;
        return Call(device, lumaproto::Code(lumaproto::kChannelSetup), in.Bytes(), out);
    }

    // Arms `channel` on the test's queue over one program per surface given.
    void Arm(unsigned channel, std::initializer_list<int> surfaces, std::uint32_t lineBytes = 64)
    {
        SetupIn in;
        in.channel = channel;
        in.queue = queue;
        in.count = static_cast<std::uint32_t>(surfaces.size());
        int at = 0;
        for (int surface : surfaces)
            in.list[at++] = AddProgram(channel, surface, lineBytes);
        ASSERT_EQ(Setup(in), ERROR_SUCCESS);
        ASSERT_TRUE(Armed(channel));
    }

    void Connect(unsigned channel, unsigned source)
    {
        SetupIn in;
        in.operation = 2;
        in.channel = channel;
        in.source = source;
        ASSERT_EQ(Setup(in), ERROR_SUCCESS);
    }

    std::vector<Signal> PopAll()
    {
        std::vector<Signal> popped;
        for (;;) {
            std::vector<std::uint8_t> out(12);
            if (Call(device, lumaproto::Code(lumaproto::kPopSignal), Words({ queue }), out) != ERROR_SUCCESS)
                break;
            const Signal signal { WordOf(out, 0), WordOf(out, 1), WordOf(out, 2) };
            // The queue answers an empty pop with signal -1.
            if (signal[0] == 0xFFFFFFFF)
                break;
            popped.push_back(signal);
        }
        return popped;
    }

    std::uint32_t RunEnable() { return sim->RegisterWindow().Value(fx2g::FX2G_REG_RUN_ENABLE); }

    simfx2g::Ferrox2gBoard* sim = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    std::uint32_t queue = 0;
    // The driver's pool before the test's handle: what its close must come back to.
    PoolTotal baseline;
    void* page = nullptr;
    std::uint32_t buffer = 0;
    kernel::MemoryFaultRecorder previousRecorder;
    std::mutex dmaFaultLock;
    std::vector<std::string> dmaFaults;
};

} // namespace fxb2::test
