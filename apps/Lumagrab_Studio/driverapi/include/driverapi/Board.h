// The wrapper of one board of the driver.
#pragma once

#include "driverapi/BuildMode.h"
#include "driverapi/Signaling.h"
#include "driverapi/UserDataHook.h"

#include <cstdint>
#include <memory>

namespace Corvane::Lumagrab {

// Board i of the driver (handle 0xE0000000 + i). Construction asks the board for
// its index and raises −1 when it does not answer with i.
class Board : public LumagrabObjectWithSignaling {
public:
    explicit Board(int32_t index);
    // The driver's board stays: its signals are pointed at no object.
    ~Board() override;

#if LUMAGRAB_HAS_USER_DATA
    UserDataHook& GetUserDataHook()
    {
        return m_userData;
    }
#endif

private:
#if LUMAGRAB_HAS_USER_DATA
    UserDataHook m_userData;
#endif
};

// The boards of the driver, one wrapper each, owned here. The studio builds it
// on first use; the filter's OpenLumagrabDriver builds it. Used on one thread
// (the GUI thread); no lock.
class BoardCollection {
public:
    BoardCollection() = default;
    ~BoardCollection();
    BoardCollection(const BoardCollection&) = delete;
    BoardCollection& operator=(const BoardCollection&) = delete;

    // The process's instance.
    static BoardCollection& GetInstance();

    // Board wrapper of index (owned by the collection); −1 outside 0..count − 1.
    Board* GetBoard(int32_t index);
    int32_t GetCount();
    // Deletes the wrappers; the next use builds them again (count keeps its value).
    void DeleteAll();

    // Reads the board count and constructs every board, unless built already. A
    // failing board leaves no array behind, so the next call builds (and raises)
    // again.
    void Build();

#if LUMAGRAB_HAS_USER_DATA
    UserDataHook& GetUserDataHook()
    {
        return m_userData;
    }
#endif

private:
    std::unique_ptr<std::unique_ptr<Board>[]> m_boards;
    int32_t m_count = 0;
#if LUMAGRAB_HAS_USER_DATA
    UserDataHook m_userData;
#endif
};

#if defined(LUMAGRAB_FILTER_BUILD)
// Opens the driver ("Cannot open Lumagrab driver: …" on refusal) and builds the
// board collection.
void OpenLumagrabDriver();
#endif

} // namespace Corvane::Lumagrab
