// Boards of the driver, checked against the index they answer.
#include "driverapi/Board.h"

#include "driverapi/Configuration.h"
#include "driverapi/Errors.h"

#include "DriverCall.h"

#include <cstdio>

namespace Corvane::Lumagrab {

using namespace Internal;

Board::Board(int32_t index)
{
    m_handle = LU_BOARD_HANDLE_BASE + static_cast<uint32_t>(index);
    int32_t answered = -1;
    if (LU(LuGetParamInt)(m_handle, LU_PARAM_INDEX, &answered) != 0 || answered != index)
        ThrowError(ErrorBoardIndex, OperationNone, nullptr, nullptr);
}

Board::~Board()
{
#if !defined(LUMAGRAB_FILTER_BUILD)
    // Boards are never deleted in the driver: it would go on calling this wrapper.
    DetachFromDriver();
#endif
}

BoardCollection::~BoardCollection()
{
    DeleteAll();
}

BoardCollection& BoardCollection::GetInstance()
{
    static BoardCollection collection;
    return collection;
}

void BoardCollection::Build()
{
    // Wrappers handed out stay valid: a built collection is not built again.
    if (m_boards)
        return;
#if !defined(LUMAGRAB_FILTER_BUILD)
    LoadDriverLibrary();
#endif
    int32_t count = 0;
    Configuration::GetInstance().GetParamInt(LU_PARAM_BOARD_COUNT, count);
    m_count = count;
    if (count <= 0)
        return;
    auto boards = std::make_unique<std::unique_ptr<Board>[]>(static_cast<std::size_t>(count));
    // A board that fails takes the ones built before it along: no half-built
    // collection stays behind to hand out null boards.
    for (int32_t i = 0; i < count; ++i)
        boards[i] = std::make_unique<Board>(i);
    m_boards = std::move(boards);
}

Board* BoardCollection::GetBoard(int32_t index)
{
#if !defined(LUMAGRAB_FILTER_BUILD)
    if (!m_boards)
        Build();
#endif
    if (!m_boards || index < 0 || index >= m_count)
        ThrowError(ErrorBoardIndex, OperationNone, nullptr, nullptr);
    return m_boards[index].get();
}

int32_t BoardCollection::GetCount()
{
#if !defined(LUMAGRAB_FILTER_BUILD)
    if (!m_boards)
        Build();
#endif
    return m_count;
}

void BoardCollection::DeleteAll()
{
    m_boards.reset();
}

#if defined(LUMAGRAB_FILTER_BUILD)
void OpenLumagrabDriver()
{
    if (int32_t status = LuOpenDriver(nullptr)) {
        char description[ErrorTextSize];
        GetErrorDescription(status, description);
        char message[Exception::TextSize];
        std::snprintf(message, sizeof message, "%s: %s", "Cannot open Lumagrab driver", description);
        throw Exception(status, message);
    }
    BoardCollection::GetInstance().Build();
}
#endif

} // namespace Corvane::Lumagrab
