// The private I/O-control dispatcher of the framework's board device: which codes
// reach a handler, what the caller gets back, each row's length rule, requests passed
// on or pended, and the owner ids of open, close and cleanup.
#include "FrameworkFixture.h"

#include "drivers/FrameworkTestProtocol.h"

#include <lumaproto/BoardProtocol.h>
#include <win32/Sync.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace framework::test {
namespace {

using namespace lumaproto;

class Dispatcher : public BoardsTest {
protected:
    void SetUp() override
    {
        LoadOver("fwtest", 1);
        device = Open("fwtest0");
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
    }
    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        BoardsTest::TearDown();
    }

    // The request's Win32 result: ERROR_SUCCESS or the error its status maps to.
    DWORD Call(
        HANDLE handle, DWORD code, std::vector<std::uint8_t> in, DWORD outLength, DWORD* returned = nullptr)
    {
        std::vector<std::uint8_t> out(outLength, 0xCC);
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(),
            static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(), outLength, &got, nullptr);
        if (returned != nullptr)
            *returned = got;
        lastOut = out;
        return ok ? ERROR_SUCCESS : GetLastError();
    }
    DWORD Call(DWORD code, std::vector<std::uint8_t> in, DWORD outLength, DWORD* returned = nullptr)
    {
        return Call(device, code, std::move(in), outLength, returned);
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

    size_t Calls() const { return LinesStarting("call ").size(); }

    HANDLE device = INVALID_HANDLE_VALUE;
    std::vector<std::uint8_t> lastOut;
};

// Codes that must reach no handler, whatever a family's tables hold.
TEST_F(Dispatcher, OnlyServedFunctionsOfTheDeviceTypeAndItsMethodsReachAHandler)
{
    const struct {
        const char* what;
        DWORD code;
        NTSTATUS status;
    } cases[] = {
        { "a null entry", Code(0x808), STATUS_INVALID_PARAMETER },
        { "past the first table", Code(0x821), STATUS_INVALID_PARAMETER },
        { "past the second table", Code(0xC1B), STATUS_INVALID_PARAMETER },
        { "below the first range (alias of 0x800)", Code(0x000), STATUS_INVALID_PARAMETER },
        { "between the ranges (alias of 0xC00)", Code(0x400), STATUS_INVALID_PARAMETER },
        { "another device type", (0x23u << 16) | (0x80Cu << 2), STATUS_INVALID_PARAMETER },
        { "method 3: no system buffer", Code(0x80C, kMethodNeither), STATUS_INVALID_PARAMETER },
        { "0x801 by a direct method", Code(kLockUserBuffer, kMethodOutDirect), STATUS_INVALID_PARAMETER },
        { "0x81F by a direct method", Code(kAllocKernelBuffer, kMethodInDirect), STATUS_INVALID_PARAMETER },
        { "0xC04", Code(kUnsupported4), STATUS_UNSUCCESSFUL },
        { "0xC05", Code(kUnsupported5), STATUS_UNSUCCESSFUL },
        { "0xC0C", Code(kNotImplemented), STATUS_NOT_IMPLEMENTED },
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> in(16, 0);
        EXPECT_EQ(Call(c.code, in, 16), ErrorOf(c.status)) << c.what;
    }
    EXPECT_EQ(Calls(), 0u) << "no handler ran";
}

// The output goes back whole, as long as the caller's buffer: what the handler did not
// write is zero, never the pool's earlier contents.
TEST_F(Dispatcher, SuccessReturnsTheOutputLengthWithAZeroTail)
{
    for (DWORD length : { 8u, 16u, 64u }) {
        DWORD returned = 0;
        ASSERT_EQ(Call(Code(kReadBoardId), {}, length, &returned), ERROR_SUCCESS) << length;
        EXPECT_EQ(returned, length);
        std::uint64_t id = 0;
        std::memcpy(&id, lastOut.data(), sizeof id);
        EXPECT_EQ(id, kFwTestBoardId);
        for (DWORD i = 8; i < length; ++i)
            ASSERT_EQ(lastOut[i], 0) << "byte " << i << " of " << length;
    }
    // A failure returns nothing.
    DWORD returned = 99;
    EXPECT_EQ(Call(Code(kReadBoardId), {}, 7, &returned), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(returned, 0u);
}

// Every row of the protocol with a length rule, the test family's stand-ins behind
// them: one byte short of each minimum answers the row's status and reaches no
// handler; the minimum itself reaches it.
TEST_F(Dispatcher, EveryRowsLengthRuleIsAppliedBeforeItsHandler)
{
    // Rows the framework itself serves (their own tests follow them) record no call.
    const std::uint32_t served[] = { kLockUserBuffer, kReleaseDmaBuffer, kAllocKernelBuffer,
        kQueryMapRegisters, kRegisterEvent, kReleaseEvent, kPopSignal, kPostSignal, kWriteEeprom, kReadEeprom,
        kProgramFlash, kReadFlash, kLoadFirmware };
    for (const LengthRule& rule : kFwTestRules) {
        if (rule.noCheck)
            continue; // answered without a look
        bool standIn = true;
        for (std::uint32_t function : served)
            standIn = standIn && function != rule.function;
        const DWORD code = Code(rule.function);
        std::vector<std::uint8_t> in(rule.minIn, 0);
        if (rule.perCount != 0)
            in[rule.countOffset] = 1; // n = 1: the base minimum
        const size_t before = Calls();
        if (rule.minIn > 0) {
            std::vector<std::uint8_t> shortIn(in.begin(), in.end() - 1);
            EXPECT_EQ(Call(code, shortIn, rule.minOut), ErrorOf(static_cast<NTSTATUS>(rule.status)))
                << std::hex << rule.function << " input short";
        }
        if (rule.minOut > 0) {
            EXPECT_EQ(Call(code, in, rule.minOut - 1), ErrorOf(static_cast<NTSTATUS>(rule.status)))
                << std::hex << rule.function << " output short";
        }
        EXPECT_EQ(Calls(), before) << std::hex << rule.function << ": a handler ran";
        if (!standIn)
            continue;
        const DWORD result = Call(code, in, rule.minOut);
        if (rule.function != kSerialInit && rule.function != kSerialWrite && rule.function != kSerialRead) {
            EXPECT_EQ(result, ERROR_SUCCESS) << std::hex << rule.function;
        }
        EXPECT_EQ(Calls(), before + 1) << std::hex << rule.function << " at its minimum";
    }
}

// Minimums that grow with a count in the request are computed without wrapping.
TEST_F(Dispatcher, CountedMinimumsDoNotWrap)
{
    const struct {
        std::uint32_t function;
        std::uint32_t offset;
        std::uint32_t n;
        std::uint32_t inLength;
        bool fits;
    } cases[] = {
        { kBuildDmaProgram, 8, 1, 5164, true },
        { kBuildDmaProgram, 8, 2, 5164, false },
        { kBuildDmaProgram, 8, 2, 5168, true },
        { kBuildDmaProgram, 8, 0, 5164, false }, // a program of no entries
        { kBuildDmaProgram, 8, 0x40000000, 5164, false }, // 4 * (n - 1) wraps to -4 in 32 bits
        { kBuildDmaProgram, 8, 0xFFFFFFFF, 5164, false },
        { kBuildDmaProgram2, 8, 0xFFFFFFFF, 8192, false },
        { kChannelSetup, 40, 0, 52, true },
        { kChannelSetup, 40, 3, 60, true },
        { kChannelSetup, 40, 3, 59, false },
        { kChannelSetup, 40, 0x40000001, 52, false },
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> in(c.inLength, 0);
        std::memcpy(in.data() + c.offset, &c.n, sizeof c.n);
        const DWORD outLength = kFwTestRules.Find(c.function)->minOut;
        EXPECT_EQ(
            Call(Code(c.function), in, outLength), c.fits ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL))
            << std::hex << c.function << " n " << c.n << " in " << std::dec << c.inLength;
    }
}

// The test family's own list request: base 16 bytes holding one 12-byte entry, 12 more
// per further entry, the count at offset 4; a list of none is refused.
TEST_F(Dispatcher, TheFamilysListRuleGrowsWithItsCount)
{
    const struct {
        std::uint32_t n;
        std::uint32_t inLength;
        bool fits;
    } cases[] = {
        { 1, 16, true }, { 1, 15, false }, { 3, 40, true }, { 3, 39, false }, { 0, 16, false },
        { 0x15555556, 16, false }, // 16 + 12 * (n - 1) wraps to 12 in 32 bits
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> in(c.inLength, 0);
        std::memcpy(in.data() + 4, &c.n, sizeof c.n);
        const size_t before = Calls();
        EXPECT_EQ(Call(Code(testboard::TB_REQUEST_LIST), in, 0),
            c.fits ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL))
            << "n " << c.n << " in " << c.inLength;
        EXPECT_EQ(Calls(), before + (c.fits ? 1 : 0)) << "n " << c.n << " in " << c.inLength;
    }
}

TEST_F(Dispatcher, OpensGetDistinctOwnersAndACleanupReleasesOnlyItsOwn)
{
    HANDLE second = Open("fwtest0");
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Call(device, Code(kReadRegister), { 0, 0, 0, 0 }, 4), ERROR_SUCCESS);
    ASSERT_EQ(Call(second, Code(kReadRegister), { 0, 0, 0, 0 }, 4), ERROR_SUCCESS);
    unsigned first = 0, other = 0;
    const std::vector<std::string> calls = LinesStarting("call 80c ");
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(std::sscanf(calls[0].c_str(), "call 80c owner %u", &first), 1);
    ASSERT_EQ(std::sscanf(calls[1].c_str(), "call 80c owner %u", &other), 1);
    EXPECT_NE(first, other);
    EXPECT_NE(first, 0u);
    CloseHandle(second);
    EXPECT_EQ(LinesStarting("release channels "),
        std::vector<std::string> { "release channels " + std::to_string(other) });
    EXPECT_TRUE(LinesStarting("last close").empty()) << "one handle is still open";
    CloseHandle(device);
    device = INVALID_HANDLE_VALUE;
    EXPECT_EQ(LinesStarting("release channels ").size(), 2u);
    EXPECT_EQ(LinesStarting("last close").size(), 1u);
}

// A cleanup that cannot take the program gate within 10 s still stops the closing
// file's channels and frees its slots; what the gate's holder uses it holds by
// reference.
TEST_F(Dispatcher, ACleanupThatMissesTheGateStillReleasesTheFilesChannelsAndSlots)
{
    HANDLE second = Open("fwtest0");
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const RegisterEventIn registration { reinterpret_cast<std::uint64_t>(event) };
    std::vector<std::uint8_t> in(sizeof registration);
    std::memcpy(in.data(), &registration, sizeof registration);
    std::uint32_t index = 0xFFFFFFFF;
    ASSERT_EQ(Call(second, Code(kRegisterEvent), in, sizeof index), ERROR_SUCCESS);
    std::memcpy(&index, lastOut.data(), sizeof index);
    ASSERT_EQ(index, 0u);

    ASSERT_EQ(Call(device, Code(kFwTestHoldGate), {}, 0), ERROR_SUCCESS);
    const std::int64_t before = clock.Now();
    CloseHandle(second);
    EXPECT_EQ(clock.Now() - before, 10'000'000'000LL);
    EXPECT_EQ(LinesStarting("release channels ").size(), 1u) << "the file's channels stop";
    // The closed file's queue slot is free: the next registration takes it again.
    ASSERT_EQ(Call(device, Code(kRegisterEvent), in, sizeof index), ERROR_SUCCESS);
    std::memcpy(&index, lastOut.data(), sizeof index);
    EXPECT_EQ(index, 0u);

    ASSERT_EQ(Call(device, Code(kFwTestLetGateGo), {}, 0), ERROR_SUCCESS);
    CloseHandle(device);
    device = INVALID_HANDLE_VALUE;
    CloseHandle(event);
    EXPECT_EQ(LinesStarting("release channels ").size(), 2u);
}

using PassedOn = BoardsTest;

// A handler that passes its IRP to the port says so: the port completes it, once.
TEST_F(PassedOn, SerialRequestsGoToThePortWhichCompletesThem)
{
    LoadOver("fwtestport", 1);
    HANDLE device = Open("fwtestp0");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    for (DWORD code : { kCodeSerialInit, kCodeSerialWrite, kCodeSerialRead }) {
        std::uint32_t port = 0;
        EXPECT_TRUE(DeviceIoControl(device, code, &port, sizeof port, nullptr, 0, &returned, nullptr))
            << std::hex << code;
    }
    EXPECT_EQ(LinesStarting("port request").size(), 3u);
    CloseHandle(device);
}

TEST_F(PassedOn, WithoutAPortTheSerialRequestsFail)
{
    LoadOver("fwtest", 1);
    HANDLE device = Open("fwtest0");
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(device, kCodeSerialInit, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), RtlNtStatusToDosError(STATUS_UNSUCCESSFUL));
    CloseHandle(device);
}

} // namespace
} // namespace framework::test
