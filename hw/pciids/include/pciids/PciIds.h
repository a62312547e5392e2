// The PCI ids of every board the drivers of this installation serve, in one list. Each
// family names its ids in its own header; a family or a model that takes ids adds its
// boards here, and the list refuses two boards answering the same ids, so no two
// drivers match one board.
#pragma once

#include <chips/BusBridgeRegisters.h>
#include <chips/UartRegisters.h>
#include <ferrox1g/Ferrox1gRegisters.h>
#include <ferrox2g/Ferrox2gRegisters.h>
#include <q3/Q3Registers.h>
#include <rundelnovik/RundelNovikRegisters.h>
#include <tavelpro/TavelModels.h>
#include <testboard/TestBoardRegisters.h>
#include <videobridge/VideoBridgeRegisters.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pciids {

struct BoardIds {
    std::string_view board;
    std::uint16_t vendorId;
    std::uint16_t deviceId;
    std::uint16_t subsystemVendorId;
    std::uint16_t subsystemId;
};

// The generic test board and the chip test boards made on it: one vendor and device id,
// told apart by the subsystem id (the EEPROM and block-writer boards are the plain one).
constexpr BoardIds TestBoard(std::string_view board, std::uint16_t subsystemId)
{
    return { board, testboard::TB_VENDOR_ID, testboard::TB_DEVICE_ID, testboard::TB_SUBSYSTEM_VENDOR_ID,
        subsystemId };
}

constexpr BoardIds Ferrox2gBoard(const fx2g::ModelRow& row)
{
    return { row.driver, row.vendorId, row.deviceId, row.subsystemVendorId, row.subsystemId };
}

inline constexpr std::size_t kFerrox2gBoards = sizeof fx2g::FX2G_MODELS / sizeof fx2g::FX2G_MODELS[0];

constexpr BoardIds Ferrox1gBoard(const fx1g::ModelRow& row)
{
    return { row.name, row.vendorId, row.deviceId, row.subsystemVendorId, row.subsystemId };
}

inline constexpr std::size_t kFerrox1gBoards = sizeof fx1g::FX1G_MODELS / sizeof fx1g::FX1G_MODELS[0];

constexpr BoardIds Q3Board(const q3::ModelRow& row)
{
    return { row.driver, row.vendorId, row.deviceId, row.subsystemVendorId, row.subsystemId };
}

inline constexpr std::size_t kQ3Boards = sizeof q3::Q3_MODELS / sizeof q3::Q3_MODELS[0];

constexpr BoardIds RundelNovikBoard(const rn::BoardModel& model)
{
    return { model.name, model.vendorId, model.deviceId, model.subsystemVendorId, model.subsystemId };
}

inline constexpr std::size_t kRundelNovikBoards = rn::RN_MODEL_COUNT;

// A Tavel board answers with each decoder: its video and its audio function, at the
// chip's ids and the subsystem id of the decoder's position.
constexpr std::size_t TavelFunctions()
{
    std::size_t count = 0;
    for (const tavel::ModelRow& row : tavel::TAVEL_MODELS)
        count += 2 * row.decoders;
    return count;
}
inline constexpr std::size_t kTavelFunctions = TavelFunctions();

constexpr BoardIds VideoBridgeBoard(const vbr::BuildRow& row)
{
    return { row.driver, vbr::VB_VENDOR_ID, row.deviceId, vbr::VB_SUBSYSTEM_VENDOR_ID, vbr::VB_SUBSYSTEM_ID };
}

struct BoardList {
    BoardIds boards[4 + kFerrox2gBoards + kFerrox1gBoards + kQ3Boards + kRundelNovikBoards + kTavelFunctions
        + vbr::VB_BUILD_COUNT];
};

constexpr BoardList MakeBoards()
{
    BoardList list {};
    std::size_t at = 0;
    list.boards[at++] = TestBoard("test board", testboard::TB_SUBSYSTEM_ID);
    list.boards[at++] = TestBoard("test board with the PCI bridge", bridgeboard::BB_SUBSYSTEM_PCI_BRIDGE);
    list.boards[at++]
        = TestBoard("test board with the register block", bridgeboard::BB_SUBSYSTEM_REGISTER_BLOCK);
    list.boards[at++] = TestBoard("test board with a UART", uart::UART_TEST_SUBSYSTEM_ID);
    for (const fx2g::ModelRow& row : fx2g::FX2G_MODELS)
        list.boards[at++] = Ferrox2gBoard(row);
    for (const fx1g::ModelRow& row : fx1g::FX1G_MODELS)
        list.boards[at++] = Ferrox1gBoard(row);
    for (const q3::ModelRow& row : q3::Q3_MODELS)
        list.boards[at++] = Q3Board(row);
    for (const rn::BoardModel& model : rn::RN_MODELS)
        list.boards[at++] = RundelNovikBoard(model);
    for (const tavel::ModelRow& row : tavel::TAVEL_MODELS)
        for (unsigned p = 0; p < row.decoders; ++p) {
            list.boards[at++] = { row.className, bt878::BT878_VENDOR_ID, bt878::BT878_VIDEO_DEVICE_ID,
                row.subsystemVendorId, row.subsystemIds[p] };
            list.boards[at++] = { row.className, bt878::BT878_VENDOR_ID, bt878::BT878_AUDIO_DEVICE_ID,
                row.subsystemVendorId, row.subsystemIds[p] };
        }
    for (const vbr::BuildRow& row : vbr::VB_BUILDS)
        list.boards[at++] = VideoBridgeBoard(row);
    return list;
}

inline constexpr BoardList BOARDS = MakeBoards();

constexpr bool SameIds(const BoardIds& a, const BoardIds& b)
{
    return a.vendorId == b.vendorId && a.deviceId == b.deviceId && a.subsystemVendorId == b.subsystemVendorId
        && a.subsystemId == b.subsystemId;
}

constexpr bool IdsDistinct(const BoardList& list)
{
    for (const BoardIds& a : list.boards)
        for (const BoardIds& b : list.boards)
            if (&a != &b && SameIds(a, b))
                return false;
    return true;
}
static_assert(IdsDistinct(BOARDS), "two boards answer the same PCI ids");

} // namespace pciids
