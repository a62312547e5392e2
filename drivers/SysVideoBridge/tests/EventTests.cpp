// The interrupt routine on the simulated board (each cause acknowledged at its source,
// the bridge's DMA done beside a board cause), the 257 event slots, the EEPROM image
// through the register block's pins, and the silicon id per build.
#include "VideoBridgeFixture.h"

#include <kernel/Verifier.h>
#include <win32/Sync.h>

namespace vbtest {
namespace {

using namespace lumaproto;
using namespace vbr;

// Provokes a simulated board and checks what the driver left in its registers, in its parts and in
// the answers to user requests. A test gets a started board and an open handle from Ready, then
// raises causes and pumps the simulated kernel, or sends requests through the handle. Interrupt
// and EEPROM results are read from the simulation itself, so the driver is not its own witness.
// Tests on EachBuildEvents repeat for each build row, while those on Events run once.
class Events : public VideoBridgeTest { };
class EachBuildEvents : public EachBuild { };
INSTANTIATE_TEST_SUITE_P(
    Builds, EachBuildEvents, ::testing::Range(0u, static_cast<unsigned>(VB_BUILD_COUNT)), BuildName);

TEST_P(EachBuildEvents, EachCauseIsAcknowledgedAtItsSourceAndTheLineDrops)
{
    simvb::VideoBridgeBoard* board = nullptr;
    ASSERT_NE(Ready(&board), INVALID_HANDLE_VALUE);
    const struct {
        const char* what;
        std::uint64_t source;
    } cases[] = {
        { "acquisition failures", VB_REG_FAILURE },
        { "a board event", VB_REG_BOARD_EVENT },
        { "a channel-group stop", VB_REG_GROUP_STOP },
        { "frame events", VB_REG_FRAME },
        { "secondary events", VB_REG_SECONDARY },
        { "a processor event", VB_REG_PROCESSOR_EVENTS },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A cause left standing would keep the line up: the host reports the storm.
        kernel::FaultRecorder recorder;
        board->RegisterWindow().EnableLog(true);
        // End requests have no cause of their own: they wait for the frame events.
        if (c.source == VB_REG_FRAME)
            board->RaiseCause(VB_REG_END_REQUEST, 0x3);
        // 0x1F0 sets bits 4 to 8; the log must then hold one write of 0x1F0 at the source, so a
        // partial, missing or repeated acknowledgement fails.
        ASSERT_TRUE(board->RaiseCause(c.source, 0x1F0));
        kernel::Pump();
        EXPECT_EQ(board->InterruptStatus(), 0u);
        EXPECT_EQ(WritesAt(board->RegisterWindow(), c.source), std::vector<std::uint32_t> { 0x1F0 })
            << "the value read, written back";
        if (c.source == VB_REG_FRAME) {
            EXPECT_EQ(
                WritesAt(board->RegisterWindow(), VB_REG_END_REQUEST), std::vector<std::uint32_t> { 0x3 });
        }
        // The message is evaluated only when the check fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
        board->RegisterWindow().EnableLog(false);
    }
}

TEST_F(Events, TheBridgesDmaDoneAndAPendingBoardCauseAreBothHandled)
{
    simvb::VideoBridgeBoard* board = nullptr;
    ASSERT_NE(Ready(&board), INVALID_HANDLE_VALUE);
    kernel::FaultRecorder recorder;
    // Both causes are raised before the single pump, so the board's cause is already pending when
    // the bridge's is dealt with.
    board->RaiseCause(VB_REG_FAILURE, 0x4);
    board->RaiseBridgeDma1Done();
    kernel::Pump();
    // The done is acknowledged and answered as not handled; the line, still up for the
    // board's cause, brings the routine back for it.
    EXPECT_EQ(board->BridgeInterrupt() & regblock::RB_INT_DMA1_DONE, 0u);
    EXPECT_EQ(board->InterruptStatus(), 0u);
    EXPECT_TRUE(recorder.Faults().empty()) << recorder.Faults().front().detail;
}

TEST_F(Events, TheTwoHundredFiftyEighthRegistrationFails)
{
    HANDLE device = Ready();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::vector<HANDLE> events;
    // Keeps each event handle for closing at the end; index means something only after
    // ERROR_SUCCESS.
    auto registerOne = [&](std::uint32_t* index) {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        events.push_back(event);
        std::vector<std::uint8_t> out(4);
        const DWORD error = Call(device, Code(kRegisterEvent),
            LayoutBytes(
                RegisterEventIn { static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event)) }),
            out);
        *index = WordOf(out);
        return error;
    };
    std::uint32_t index = 0;
    // The family row gives 257 signal queues, so indices 0 to 256 are handed out in order and the
    // next call has no slot left.
    for (std::uint32_t expected = 0; expected < 257; ++expected) {
        ASSERT_EQ(registerOne(&index), ERROR_SUCCESS) << expected;
        ASSERT_EQ(index, expected);
    }
    EXPECT_EQ(registerOne(&index), ErrorOf(STATUS_UNSUCCESSFUL));
    std::vector<std::uint8_t> none;
    // Releasing one slot in the middle shows that the gap is found again: 100 comes back, not 257.
    ASSERT_EQ(Call(device, Code(kReleaseEvent), LayoutBytes(IndexIn { 100 }), none), ERROR_SUCCESS);
    EXPECT_EQ(registerOne(&index), ERROR_SUCCESS);
    EXPECT_EQ(index, 100u) << "the first empty slot";
    Close(device);
    for (HANDLE event : events)
        CloseHandle(event);
}

TEST_F(Events, TheEepromImageRoundTripsThroughTheRegisterBlocksPins)
{
    simvb::VideoBridgeBoard* board = nullptr;
    HANDLE device = Ready(&board);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    board->WithEeprom(
        [](simchips::SerialEeprom& part) { part.SetWord(143, 0x3042); }); // bytes 286, 287: 'B', '0'
    // Byte 286 lies in word 286 / 2 = 143, low byte first: 0x3042 reads as 0x42 'B', then 0x30
    // '0'.
    std::uint32_t offset = 286;
    std::vector<std::uint8_t> read(2);
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(device, kCodeReadEeprom, &offset, 4, read.data(), 2, &got, nullptr))
        << GetLastError();
    EXPECT_EQ(read, (std::vector<std::uint8_t> { 'B', '0' }));

    std::vector<std::uint8_t> written { '1', 0x00 };
    offset = 288;
    // The bytes to write travel in the output buffer; the input holds just the offset. Offset 288
    // is word 144, and 0x31 followed by 0x00 makes 0x0031.
    ASSERT_TRUE(DeviceIoControl(device, kCodeWriteEeprom, &offset, 4, written.data(), 2, &got, nullptr))
        << GetLastError();
    std::uint16_t word = 0;
    board->WithEeprom([&](simchips::SerialEeprom& part) { word = part.Word(144); });
    EXPECT_EQ(word, 0x0031) << "written through to the part";
}

TEST_P(EachBuildEvents, TheSiliconIdIsTheRomsOnTheBoardsThatCarryIt)
{
    simvb::VideoBridgeBoard* board = nullptr;
    HANDLE device = Ready(&board);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> out(8);
    const DWORD error = Call(device, Code(kReadBoardId), {}, out);
    // IoctlBoardId refuses on these builds before it goes near the ROM, so there is no id to
    // compare.
    if (!build->readsBoardId) {
        EXPECT_EQ(error, ErrorOf(STATUS_UNSUCCESSFUL));
        return;
    }
    ASSERT_EQ(error, ERROR_SUCCESS);
    std::uint64_t code = 0;
    board->WithRom([&](simchips::OneWireRom& rom) { code = rom.Code(); });
    std::uint64_t id = 0;
    std::memcpy(&id, out.data(), 8);
    EXPECT_EQ(id, code);
}

TEST_F(Events, RequestsThisBoardDoesNotServeFail)
{
    HANDLE device = Ready();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The first three functions have a table entry, IoctlUnsupported, which answers
    // STATUS_UNSUCCESSFUL; the last two have none in MakeTables and come back as an invalid
    // parameter.
    const struct {
        std::uint32_t function;
        DWORD error;
    } cases[] = {
        { kUnsupported4, ErrorOf(STATUS_UNSUCCESSFUL) },
        { kUnsupported5, ErrorOf(STATUS_UNSUCCESSFUL) },
        { kSelectProgramKind, ErrorOf(STATUS_UNSUCCESSFUL) },
        { kSetBoardVariant, ErrorOf(STATUS_INVALID_PARAMETER) },
        { kSerialInit, ErrorOf(STATUS_INVALID_PARAMETER) },
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(16);
        EXPECT_EQ(Call(device, Code(c.function), Words({ 0, 0, 0, 0 }), out), c.error)
            << std::hex << c.function;
    }
}

} // namespace
} // namespace vbtest
