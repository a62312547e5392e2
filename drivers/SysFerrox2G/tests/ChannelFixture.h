// What the channel tests share: 0xC03's input, a board with a registered event queue,
// stand-in programs, and the signals popped through 0x805.
#pragma once

#include "Fxb2Fixture.h"
#include "TestPrograms.h"

#include <win32/Sync.h>

#include <array>

namespace fxb2::test {

using Signal = std::array<std::uint32_t, 3>; // signal, value, extra

// 0xC03's input as user mode lays it out (48 bytes, then the list).
struct SetupIn {
    std::uint32_t operation = 0;
    std::uint32_t channel = 0;
    std::uint32_t queue = 0;
    std::uint32_t start = 0;
    std::int32_t fallback = -1;
    std::uint32_t tag = 7;
    std::uint32_t bufferFlags = 0;
    std::int32_t timeOut = -1;
    std::uint32_t eventBit = 2;
    std::uint32_t source = 0;
    std::uint32_t count = 1;
    std::uint32_t unused = 0;
    std::int32_t list[4] = {};

    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> bytes(48 + 4 * (count != 0 && count <= 4 ? count : 1));
        std::memcpy(bytes.data(), this, bytes.size());
        return bytes;
    }
};

class ChannelFixture : public Fxb2Test {
protected:
    void SetUp() override
    {
        sim = &Plug();
        Load();
        ConfigureFpga(*sim);
        device = Open(0);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        lumaproto::RegisterEventIn in { reinterpret_cast<std::uint64_t>(event) };
        std::vector<std::uint8_t> bytes(sizeof in);
        std::memcpy(bytes.data(), &in, sizeof in);
        std::vector<std::uint8_t> out(4);
        ASSERT_EQ(Call(device, lumaproto::Code(lumaproto::kRegisterEvent), bytes, out), ERROR_SUCCESS);
        queue = WordOf(out);
    }

    void TearDown() override
    {
        Fxb2Test::TearDown();
        if (event != nullptr)
            CloseHandle(event);
        EXPECT_EQ(StandInsAlive(), 0) << "a program outlived the board";
    }

    void* Extension() { return host.Device(Module(), 0)->DeviceExtension; }

    int AddProgram(unsigned channel, int surface, std::uint32_t lineBytes = 0)
    {
        return AddStandInProgram(Extension(), channel, surface, lineBytes);
    }

    DWORD Setup(const SetupIn& in)
    {
        std::vector<std::uint8_t> out;
        return Call(device, lumaproto::Code(lumaproto::kChannelSetup), in.Bytes(), out);
    }

    // Arms `channel` on the test's queue over one program per surface given.
    void Arm(unsigned channel, std::initializer_list<int> surfaces, std::uint32_t lineBytes = 0)
    {
        SetupIn in;
        in.channel = channel;
        in.queue = queue;
        in.count = static_cast<std::uint32_t>(surfaces.size());
        int at = 0;
        for (int surface : surfaces)
            in.list[at++] = AddProgram(channel, surface, lineBytes);
        ASSERT_EQ(Setup(in), ERROR_SUCCESS);
        ASSERT_TRUE(ChannelArmed(Extension(), channel));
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
};

} // namespace fxb2::test
