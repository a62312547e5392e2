// The filter's list of usable boards.
#include <ZsFilter/BoardList.h>

#include <mutex>
#include <vector>

#include <driverapi/Exception.h>

namespace zsfilter {

namespace {

using Corvane::Lumagrab::Board;
using Corvane::Lumagrab::BoardCollection;

std::mutex g_listLock;
bool g_built = false; // g_listLock
std::vector<int32_t> g_indices; // g_listLock

// Board i's parameter 0x3F5C000 reads 1; a driver exception counts as no.
bool ServesFilter(BoardCollection& boards, int32_t i)
{
    try {
        int32_t value = 0;
        boards.GetBoard(i)->GetParamInt(kParamServesFilter, value);
        return value == 1;
    } catch (const Corvane::Lumagrab::Exception&) {
        return false;
    }
}

bool ReadsValue(Board& board, uint32_t id, int32_t expected)
{
    try {
        int32_t value = 0;
        board.GetParamInt(id, value);
        return value == expected;
    } catch (const Corvane::Lumagrab::Exception&) {
        return false;
    }
}

} // namespace

void BuildFilterBoardList()
{
    std::lock_guard<std::mutex> guard(g_listLock);
    if (g_built)
        return;
    BoardCollection& boards = BoardCollection::GetInstance();
    const int32_t count = boards.GetCount();
    // Two passes, as the list is sized before it is filled: a board that changed its
    // mind between them makes the list shorter, never longer.
    size_t usable = 0;
    for (int32_t i = 0; i < count; ++i)
        usable += ServesFilter(boards, i) ? 1 : 0;
    std::vector<int32_t> indices;
    indices.reserve(usable);
    for (int32_t i = 0; i < count && indices.size() < usable; ++i)
        if (ServesFilter(boards, i))
            indices.push_back(i);
    g_indices = std::move(indices);
    g_built = true;
}

int32_t FilterBoardCount()
{
    BuildFilterBoardList();
    std::lock_guard<std::mutex> guard(g_listLock);
    return static_cast<int32_t>(g_indices.size());
}

int32_t FilterBoardDriverIndex(int32_t k)
{
    BuildFilterBoardList();
    std::lock_guard<std::mutex> guard(g_listLock);
    if (k < 0 || static_cast<size_t>(k) >= g_indices.size())
        return -1;
    return g_indices[static_cast<size_t>(k)];
}

Board* GetFilterBoard(int32_t k)
{
    // An index outside the list reaches the collection as −1, which refuses it with the
    // driver exception of status −1.
    return BoardCollection::GetInstance().GetBoard(FilterBoardDriverIndex(k));
}

void FreeFilterBoardList()
{
    std::lock_guard<std::mutex> guard(g_listLock);
    g_indices.clear();
    g_built = false;
}

bool IsIndividualControlAllowed(int32_t k)
{
    try {
        int32_t value = 0;
        GetFilterBoard(k)->GetParamInt(kParamIndividualControl, value);
        return value == 1 || value == 2;
    } catch (const Corvane::Lumagrab::Exception&) {
        return false;
    }
}

bool HasCapabilityValue1(Board& board)
{
    return ReadsValue(board, kParamIndividualControl, 1);
}

bool HasCapabilityValue2(Board& board)
{
    return ReadsValue(board, kParamIndividualControl, 2);
}

bool IsThreeConnectorBoard(Board& board)
{
    return ReadsValue(board, kParamBoardType, 13);
}

bool IsTwentyConnectorBoard(Board& board)
{
    return ReadsValue(board, kParamBoardType, 33);
}

} // namespace zsfilter
