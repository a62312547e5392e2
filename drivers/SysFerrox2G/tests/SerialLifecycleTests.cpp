// The serial ports through the board's lifecycle: a port that cannot come up fails
// the board's start and leaves nothing, a board pulled out ends what waits on its
// ports and takes their COM names at once, and removal leaves nothing behind.
#include "SerialFixture.h"

#include <kernel/Verifier.h>

namespace fxb2::test {
namespace {

class SerialLifecycle : public SerialTest { };

std::size_t Blocks(const std::map<std::string, kernel::PoolCount>& usage)
{
    std::size_t blocks = 0;
    for (const auto& [tag, count] : usage)
        blocks += count.blocks;
    return blocks;
}

// Two ports given one COM name: port 1's link cannot be made, so the board does not
// start, says so once, and holds nothing; with the names mended it starts.
TEST_F(SerialLifecycle, APortThatCannotRegisterFailsTheStart)
{
    SetComName("\\Device\\fxb200", "COM7");
    SetComName("\\Device\\fxb201", "COM7");
    Plug();
    Load();
    EXPECT_FALSE(host.IsStarted(kModule, 0));
    EXPECT_EQ(LinesStarting("FERROX: Cannot initialize COM port: "),
        std::vector<std::string> { "FERROX: Cannot initialize COM port: 1" });
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenPort(0, 0), INVALID_HANDLE_VALUE) << "port 0 went with the failed start";
    EXPECT_EQ(SerialComm("\\Device\\fxb200"), "");
    HANDLE com
        = CreateFileA("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(com, INVALID_HANDLE_VALUE);

    SetComName("\\Device\\fxb201", "COM8");
    debug.Clear();
    ASSERT_EQ(host.Start(kModule, 0), STATUS_SUCCESS);
    EXPECT_TRUE(host.IsStarted(kModule, 0)) << host.StartProblem(kModule, 0);
    EXPECT_EQ(SerialComm("\\Device\\fxb200"), "COM7");
    EXPECT_EQ(SerialComm("\\Device\\fxb201"), "COM8");
    EXPECT_TRUE(LinesStarting("FERROX: Cannot initialize COM port: ").empty());
}

TEST_F(SerialLifecycle, SurpriseRemovalEndsWhatWaitsAndTakesTheComNameAtOnce)
{
    SetComName("\\Device\\fxb200", "COM7");
    simfx2g::Ferrox2gBoard& board = PlugConfigured();
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_EQ(SerialComm("\\Device\\fxb200"), "COM7");
    // The serial library holds the port alone.
    Close(boardHandle);
    ASSERT_EQ(SetTimeouts(port, { 0, 0, 10'000, 0, 0 }), ERROR_SUCCESS);
    ASSERT_EQ(Ioctl(port, IOCTL_SERIAL_SET_WAIT_MASK, Raw(ULONG { EV_RXCHAR })), ERROR_SUCCESS);

    Pending read;
    StartRead(port, 10, read);
    Pending write;
    StartWrite(port, Bytes(200, 'w'), write);
    Pending wait;
    StartIoctl(port, IOCTL_SERIAL_WAIT_ON_MASK, {}, 4, wait);
    kernel::Pump();
    ASSERT_TRUE(read.Waiting() && write.Waiting() && wait.Waiting());

    const std::int64_t before = clock.Now();
    board.SurpriseRemove();
    ASSERT_EQ(host.SurpriseRemove(kModule, 0), STATUS_SUCCESS);
    for (Pending* pending : { &read, &write, &wait })
        EXPECT_EQ(Finish(port, *pending).error, ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_LT(clock.Now() - before, 1'000'000'000LL) << "no time-out was waited for";

    Outcome refused;
    ReadSome(port, 4, &refused);
    EXPECT_EQ(refused.error, ErrorOf(STATUS_NO_SUCH_DEVICE));
    EXPECT_EQ(SerialComm("\\Device\\fxb200"), "");
    EXPECT_EQ(CreateFileA("\\\\.\\COM7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenPort(0, 1), INVALID_HANDLE_VALUE);

    // The board is removed once the last handle is gone.
    kernel::FaultRecorder recorder;
    std::erase(handles, port);
    EXPECT_TRUE(CloseHandle(port));
    kernel::Pump();
    EXPECT_EQ(Blocks(Pool()), 0u);
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

// Requests a board handle passed to port 0 (0xC0A, 0xC0B) that nothing would end: the
// handle's close ends them, and the driver then unloads with nothing left behind.
struct PassedRequest {
    const char* name;
    bool setUp; // 0xC09 first
    bool read; // 0xC0B, on a port whose last client left time-outs that wait
};

class PassedToAPort : public SerialLifecycle, public ::testing::WithParamInterface<PassedRequest> { };

TEST_P(PassedToAPort, EndsAtTheBoardHandlesCloseAndTheUnloadLeavesNothing)
{
    simfx2g::Ferrox2gBoard& board = Plug();
    Load();
    HANDLE device = CreateFileA(("\\\\.\\" + Module() + "0").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Ioctl(device, lumaproto::Code(lumaproto::kLoadFirmware), Container(board)), ERROR_SUCCESS);
    if (GetParam().read) {
        HANDLE port = OpenPort();
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_EQ(SetTimeouts(port, { 50, 0, 0, 0, 0 }), ERROR_SUCCESS);
        Close(port);
    }
    if (GetParam().setUp) {
        ASSERT_EQ(Ioctl(device, lumaproto::kCodeSerialInit, Words({ 0 })), ERROR_SUCCESS);
    }
    Pending request;
    // 4000 bytes take four seconds at 9600 baud.
    StartIoctl(device, GetParam().read ? lumaproto::kCodeSerialRead : lumaproto::kCodeSerialWrite,
        Words({ 0 }), GetParam().read ? 10 : 4000, request);
    kernel::Pump();
    const bool waited = request.error == ERROR_IO_PENDING && request.Waiting();
    if (!GetParam().setUp && !GetParam().read) {
        ASSERT_FALSE(waited) << "a write nothing can send is refused at once";
        EXPECT_EQ(Finish(device, request).error, ErrorOf(STATUS_DEVICE_NOT_READY));
    } else {
        EXPECT_TRUE(waited);
    }

    kernel::FaultRecorder recorder;
    EXPECT_TRUE(CloseHandle(device));
    kernel::Pump();
    EXPECT_FALSE(request.Waiting()) << "the close ended it";
    // The handle is gone: its status is in the request's block.
    if (waited) {
        EXPECT_EQ(static_cast<NTSTATUS>(request.overlapped.Internal), STATUS_CANCELLED);
    }
    EXPECT_EQ(host.Unload(kModule), STATUS_SUCCESS);
    loaded = false;
    EXPECT_TRUE(recorder.Faults().empty())
        << recorder.Faults().front().rule << ": " << recorder.Faults().front().detail;
}

INSTANTIATE_TEST_SUITE_P(SerialLifecycle, PassedToAPort,
    ::testing::Values(PassedRequest { "WriteToAPortNeverSetUp", false, false },
        PassedRequest { "WriteStillSending", true, false },
        PassedRequest { "ReadWaitingForBytes", false, true }),
    [](const ::testing::TestParamInfo<PassedRequest>& info) { return std::string(info.param.name); });

// A stop and a new start build the ports again, with their names.
TEST_F(SerialLifecycle, StopAndStartRebuildThePorts)
{
    SetComName("\\Device\\fxb201", "COM9");
    Plug();
    Load();
    ASSERT_EQ(host.Stop(kModule, 0), STATUS_SUCCESS);
    EXPECT_EQ(SerialComm("\\Device\\fxb201"), "");
    EXPECT_EQ(OpenPort(0, 1), INVALID_HANDLE_VALUE);
    ASSERT_EQ(host.Start(kModule, 0), STATUS_SUCCESS);
    EXPECT_EQ(SerialComm("\\Device\\fxb201"), "COM9");
    kernel::FaultRecorder recorder;
    ASSERT_EQ(host.Remove(kModule, 0), STATUS_SUCCESS);
    EXPECT_EQ(SerialComm("\\Device\\fxb201"), "");
    EXPECT_EQ(Blocks(Pool()), 0u);
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

} // namespace
} // namespace fxb2::test
