// The process-wide list of installed boards and the colour-format table.
#pragma once

#include "model/ColorFormats.h"
#include "model/LumagrabObjectRef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One board as the wizard, the recent-sources list and the board dialog show it.
class BoardInfo {
public:
    // boardType := text; composite video when its upper-cased copy holds "TAVEL" or
    // "BRISEL".
    void SetBoardType(const std::string& text);
    std::string GetBoardType() const { return boardType; }

    std::string boardName;
    std::string boardIdentifier;
    std::string text28000;
    std::string modelName;
    std::string boardType;
    int32_t serialNumber = 0;
    int32_t driverIndex = 0;
    int32_t pciPosition = 0;
    bool compositeVideo = false;
};

// Board families of IsBoardOfFamily and FilterBoards.
namespace BoardFamily {
constexpr int32_t Quarn = 1;
constexpr int32_t Ferrox = 2;
constexpr int32_t CompositeVideo = 3;
} // namespace BoardFamily

// Created on the first Get, enumerated once at start-up, destroyed at exit. Entries
// are not refreshed later. GUI thread only.
//
// The panels and the project code read refs, boards, boardCount and videoStandard
// directly and address a board's reference by its position in refs.
class BoardCatalog {
public:
    static BoardCatalog& Get();
    static void Destroy();

    // Reads every board of the layer's board collection (loading the driver library on
    // first use) and builds the colour-format table. A driver failure leaves as
    // Corvane::Lumagrab::Exception; the entries read before it stay.
    void Enumerate();
    void BuildColorFormatTable();

    void FilterBoards(int32_t family);
    // The entry of the i-th filtered position; null when there is none.
    const BoardInfo* GetFilteredBoard(int32_t i) const;
    bool IsBoardOfFamily(int32_t family, int32_t position) const;
    std::string GetBoardModelName(int32_t position) const;
    // The first entry whose identifier equals identifier exactly; -1 when none.
    int32_t FindBoard(const std::string& identifier) const;
    bool IsColorFormatKnown(const std::string& name) const;
    // Tools::Exception "This color format is not supported!" for a name it lacks.
    const ColorFormatInfo& GetColorFormatInfo(const std::string& name) const;
    // The packed formats in name order (the wizard's analog video page).
    std::vector<std::string> GetPackedFormats() const;

    std::vector<LumagrabObjectRef> refs;
    // 119 PAL (initial), 120 NTSC: the wizard's choice for analog video sources.
    int32_t videoStandard = 119;
    std::vector<BoardInfo> boards;
    std::vector<int32_t> filtered;
    ColorFormatTable colorFormats;
    int32_t boardCount = 0;

    static constexpr const char* UnknownModel = "<Unknown Board>";
};
