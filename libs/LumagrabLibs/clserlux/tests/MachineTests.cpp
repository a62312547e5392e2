// The library on a machine of simulated boards: what the probe finds, and the serial
// API through a real fxb2 port to the camera on its line. Each suite shares one
// machine; each case loads the library once the machine is up (a load probes afresh)
// and frees it after.
#include "PortDoubles.h"
#include "SerialLibrary.h"
#include "SerialMachine.h"

#include <chips/UartRegisters.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include <string>
#include <vector>

namespace clserlux::test {
namespace {

using simchips::ScriptedCamera;
using simchips::SerialFormat;
using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The device a test opens itself, as any other client would; closed at the end.
struct OtherClient {
    explicit OtherClient(const std::string& path)
        : handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED, nullptr))
        , error(handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS)
    {
    }
    ~OtherClient()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    HANDLE handle;
    DWORD error;
};

// ---------------------------------------------------------------- two fxb2, one fxb1

struct TwoQuendlesAndABaseBoards {
    static std::vector<std::string> Boards() { return { "fxb2", "fxb2", "fxb1" }; }
    static std::set<std::string> WithoutFirmware() { return {}; }
};

class TwoQuendlesAndABase : public OnOneMachine<TwoQuendlesAndABaseBoards> { };

// Family 9 (fxb2 port 0) is probed to its end before family 10 (fxb2 port 1).
TEST_F(TwoQuendlesAndABase, TheProbeListsEachFamilyToItsEnd)
{
    SerialLibrary library;
    ASSERT_TRUE(library.Loaded());
    const std::vector<std::string> expected { "Corvane Ferrox Quendle#0 Port A",
        "Corvane Ferrox Quendle#1 Port A", "Corvane Ferrox Quendle#0 Port B",
        "Corvane Ferrox Quendle#1 Port B", "Corvane Ferrox Base#0" };
    ASSERT_EQ(library.Count(), expected.size());
    for (std::uint32_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(library.Identifier(i), expected[i]);
}

// A port another client holds is listed, and refused at init with the reference set.
TEST_F(TwoQuendlesAndABase, APortHeldElsewhereIsListedButInUse)
{
    OtherClient other("\\\\.\\fxb210");
    ASSERT_EQ(other.error, static_cast<DWORD>(ERROR_SUCCESS));
    SerialLibrary library;
    ASSERT_TRUE(library.Loaded());
    ASSERT_EQ(library.Count(), 5u);
    EXPECT_EQ(library.Identifier(1), "Corvane Ferrox Quendle#1 Port A");
    void* ref = nullptr;
    EXPECT_EQ(library.SerialInit(1, &ref), CL_ERR_PORT_IN_USE);
    EXPECT_NE(ref, nullptr);
    std::uint32_t mask = 0;
    EXPECT_EQ(library.GetSupportedBaudRates(ref, &mask), CL_ERR_INVALID_REFERENCE)
        << "the record stays closed";
}

// The serial API through board 0's port A to its camera.
class ThroughTheRealPort : public TwoQuendlesAndABase {
protected:
    void SetUp() override
    {
        library = std::make_unique<SerialLibrary>();
        ASSERT_TRUE(library->Loaded());
        ref = library->Init(0);
        ASSERT_NE(ref, nullptr);
        // The rate survives closes: every case starts from 9600.
        ASSERT_EQ(library->SetBaudRate(ref, CL_BAUDRATE_9600), CL_ERR_NO_ERR);
        machine->Camera(0, 0, [](ScriptedCamera& camera) {
            camera.ClearRules();
            camera.ClearHeard();
            camera.SetFormat(SerialFormat::AtBaud(9600));
        });
        ASSERT_EQ(library->FlushPort(ref), CL_ERR_NO_ERR);
    }
    void TearDown() override
    {
        if (library && library->Loaded()) {
            EXPECT_EQ(library->SerialClose(ref), CL_ERR_NO_ERR);
        }
        library.reset();
    }

    std::int32_t Write(const std::string& text, std::uint32_t timeout = 100)
    {
        std::string data = text;
        std::uint32_t count = static_cast<std::uint32_t>(data.size());
        const std::int32_t result = library->SerialWrite(ref, data.data(), &count, timeout);
        EXPECT_EQ(count, data.size()) << "the whole command went";
        return result;
    }
    std::int32_t Read(std::string& text, std::uint32_t asked, std::uint32_t timeout)
    {
        text.assign(asked, '\0');
        std::uint32_t count = asked;
        const std::int32_t result = library->SerialRead(ref, text.data(), &count, timeout);
        text.resize(count);
        return result;
    }

    std::unique_ptr<SerialLibrary> library;
    void* ref = nullptr;
};

TEST_F(ThroughTheRealPort, ACommandAtTheCamerasRateGetsItsReply)
{
    machine->Camera(0, 0, [](ScriptedCamera& camera) {
        camera.SetFormat(SerialFormat::AtBaud(115200));
        camera.AddRule({ BytesOf("ID?\r"), BytesOf("FXCAM 1.0\r"), 2'000'000 });
    });
    std::string reply;
    // At 9600 the camera hears garbage and answers nothing.
    EXPECT_EQ(Write("ID?\r"), CL_ERR_NO_ERR);
    EXPECT_EQ(Read(reply, 10, 50), CL_ERR_TIMEOUT);
    EXPECT_NE(reply, "FXCAM 1.0\r");
    machine->Camera(0, 0, [](ScriptedCamera& camera) {
        EXPECT_NE(camera.HeardBytes(), BytesOf("ID?\r"));
        camera.ClearHeard();
    });
    ASSERT_EQ(library->FlushPort(ref), CL_ERR_NO_ERR);

    ASSERT_EQ(library->SetBaudRate(ref, CL_BAUDRATE_115200), CL_ERR_NO_ERR);
    EXPECT_EQ(Write("ID?\r"), CL_ERR_NO_ERR);
    EXPECT_EQ(Read(reply, 10, 100), CL_ERR_NO_ERR);
    EXPECT_EQ(reply, "FXCAM 1.0\r");
    machine->Camera(0, 0, [](ScriptedCamera& camera) { EXPECT_EQ(camera.HeardBytes(), BytesOf("ID?\r")); });
}

// A reply shorter than asked ends at the time-out, on the virtual clock, with what came.
TEST_F(ThroughTheRealPort, AReplyCutShortTimesOutWithItsCount)
{
    machine->Camera(0, 0, [](ScriptedCamera& camera) {
        camera.AddRule({ BytesOf("ST?\r"), BytesOf("OK"), 2'000'000 });
    });
    EXPECT_EQ(Write("ST?\r"), CL_ERR_NO_ERR);
    const std::int64_t before = machine->NowMs();
    std::string reply;
    EXPECT_EQ(Read(reply, 10, 100), CL_ERR_TIMEOUT);
    EXPECT_EQ(reply, "OK");
    EXPECT_GE(machine->NowMs() - before, 100);
    EXPECT_LT(machine->NowMs() - before, 200);
}

// Time-out 0 answers at once with what is waiting.
TEST_F(ThroughTheRealPort, TimeoutZeroReturnsTheWaitingBytesAtOnce)
{
    machine->Camera(0, 0, [](ScriptedCamera& camera) { camera.SendBurst(BytesOf("12345")); });
    SerialMachine::Run(20);
    const std::int64_t before = machine->clock.Now();
    std::string got;
    EXPECT_EQ(Read(got, 10, 0), CL_ERR_TIMEOUT);
    EXPECT_EQ(got, "12345");
    EXPECT_EQ(machine->clock.Now(), before) << "no wait";
    EXPECT_EQ(Read(got, 10, 0), CL_ERR_TIMEOUT);
    EXPECT_EQ(got, "");
}

TEST_F(ThroughTheRealPort, BytesAvailableAfterABurstAndAFlushEmptiesThem)
{
    machine->Camera(0, 0, [](ScriptedCamera& camera) { camera.SendBurst(BytesOf("burst!!")); });
    SerialMachine::Run(20);
    std::uint32_t waiting = 0;
    EXPECT_EQ(library->GetNumBytesAvail(ref, &waiting), CL_ERR_NO_ERR);
    EXPECT_EQ(waiting, 7u);
    EXPECT_EQ(library->FlushPort(ref), CL_ERR_NO_ERR);
    EXPECT_EQ(library->GetNumBytesAvail(ref, &waiting), CL_ERR_NO_ERR);
    EXPECT_EQ(waiting, 0u);
    machine->Camera(0, 0, [](ScriptedCamera& camera) { camera.SendBurst(BytesOf("ab")); });
    SerialMachine::Run(20);
    EXPECT_EQ(library->FlushInputBuffer(ref), CL_ERR_NO_ERR);
    EXPECT_EQ(library->GetNumBytesAvail(ref, &waiting), CL_ERR_NO_ERR);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(ThroughTheRealPort, TheSixRatesAndNoOther)
{
    std::uint32_t mask = 0;
    EXPECT_EQ(library->GetSupportedBaudRates(ref, &mask), CL_ERR_NO_ERR);
    EXPECT_EQ(mask, 63u);
    std::uint32_t divisor9600 = 0;
    machine->Uart(0, 0, [&](simchips::Uart& uart) { divisor9600 = uart.Divisor(); });
    EXPECT_EQ(library->SetBaudRate(ref, 64), CL_ERR_BAUD_RATE_NOT_SUPPORTED);
    EXPECT_EQ(library->SetBaudRate(ref, CL_BAUDRATE_115200), CL_ERR_NO_ERR);
    machine->Uart(0, 0, [&](simchips::Uart& uart) { EXPECT_NE(uart.Divisor(), divisor9600); });
    EXPECT_EQ(library->SetBaudRate(ref, CL_BAUDRATE_9600), CL_ERR_NO_ERR);
    machine->Uart(0, 0, [&](simchips::Uart& uart) { EXPECT_EQ(uart.Divisor(), divisor9600); });
}

// A closed reference is refused until the port is opened again; while the library
// holds the port nobody else opens it.
TEST_F(ThroughTheRealPort, CloseRefusesTheReferenceUntilInitAgain)
{
    OtherClient other("\\\\.\\fxb200");
    EXPECT_EQ(other.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(library->SerialClose(ref), CL_ERR_NO_ERR);
    std::uint32_t mask = 0;
    EXPECT_EQ(library->GetSupportedBaudRates(ref, &mask), CL_ERR_INVALID_REFERENCE);
    EXPECT_EQ(library->SerialClose(ref), CL_ERR_NO_ERR) << "closing a closed port";
    void* again = nullptr;
    EXPECT_EQ(library->SerialInit(0, &again), CL_ERR_NO_ERR);
    EXPECT_EQ(again, ref);
    EXPECT_EQ(library->GetSupportedBaudRates(ref, &mask), CL_ERR_NO_ERR);
}

// ---------------------------------------------------------------- one board of every row

struct EveryRowBoards {
    static std::vector<std::string> Boards()
    {
        std::vector<std::string> boards;
        for (const fx2g::ModelRow& row : fx2g::FX2G_MODELS)
            boards.emplace_back(row.driver);
        return boards;
    }
    static std::set<std::string> WithoutFirmware() { return {}; }
};

class OneOfEveryRow : public OnOneMachine<EveryRowBoards> { };

// The first generation's ports come from the double, the second's from the machine:
// the twelve families in probe order, each port at its path.
TEST_F(OneOfEveryRow, TheTwelveFamiliesInOrder)
{
    PortDoubles ports;
    for (const char* name : { "Sorvel00", "Trunnel00", "Trunnel01", "fxmarbis00" })
        ports.Add(name);
    SerialLibrary library;
    ASSERT_TRUE(library.Loaded());
    const struct {
        const char* path;
        const char* identifier;
    } families[] = {
        { "\\\\.\\Sorvel00", "Corvane Ferrox Sorvel#0" },
        { "\\\\.\\Trunnel00", "Corvane Ferrox Trunnel#0 Port A" },
        { "\\\\.\\Trunnel01", "Corvane Ferrox Trunnel#0 Port B" },
        { "\\\\.\\fxmarbis00", "Corvane Pondrel Marbis#0" },
        { "\\\\.\\fxgorvin00", "Corvane Ferrox Gorvin#0" },
        { "\\\\.\\fxcfa00", "Corvane Pondrel CFA#0" },
        { "\\\\.\\fxcfae00", "Corvane Pondrel CFA PCIe#0" },
        { "\\\\.\\fxfm100", "Corvane Ferrox Full#0" },
        { "\\\\.\\fxb200", "Corvane Ferrox Quendle#0 Port A" },
        { "\\\\.\\fxb201", "Corvane Ferrox Quendle#0 Port B" },
        { "\\\\.\\fxb100", "Corvane Ferrox Base#0" },
        { "\\\\.\\fxfullqz00", "Corvane Ferrox Full QZ#0" },
    };
    ASSERT_EQ(library.Count(), std::size(families));
    for (std::uint32_t i = 0; i < std::size(families); ++i) {
        SCOPED_TRACE(families[i].path);
        EXPECT_EQ(library.Identifier(i), families[i].identifier);
        void* ref = library.Init(i);
        // The port the record opened is the one at the family's path.
        OtherClient other(families[i].path);
        EXPECT_EQ(other.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(library.SerialClose(ref), CL_ERR_NO_ERR);
    }
}

// ---------------------------------------------------------------- families that end early

struct GapBoards {
    static std::vector<std::string> Boards() { return { "fxb2", "fxb2", "fxb2", "fxb1", "fxb1" }; }
    static std::set<std::string> WithoutFirmware() { return { "fxb1" }; }
};

class FamiliesThatEndEarly : public OnOneMachine<GapBoards> { };

// fxb2 board 1 is removed: board 2 is not listed. fxb1 names no firmware: its first
// board's open fails, and its second is never tried.
TEST_F(FamiliesThatEndEarly, AGapOrAFailedOpenEndsTheFamily)
{
    ASSERT_EQ(machine->host.Remove("fxb2", 1), STATUS_SUCCESS);
    {
        OtherClient third("\\\\.\\fxb220");
        EXPECT_EQ(third.error, static_cast<DWORD>(ERROR_SUCCESS)) << "board 2 is there";
    }
    machine->debug.Clear();
    SerialLibrary library;
    ASSERT_TRUE(library.Loaded());
    ASSERT_EQ(library.Count(), 2u);
    EXPECT_EQ(library.Identifier(0), "Corvane Ferrox Quendle#0 Port A");
    EXPECT_EQ(library.Identifier(1), "Corvane Ferrox Quendle#0 Port B");
    EXPECT_EQ(machine->DebugLinesStarting("fxb1: Registry access failed"), 1u) << machine->debug.Text();
}

} // namespace
} // namespace clserlux::test
