// Board enumeration, families and the colour-format lookups of the catalogue.
#include "model/BoardCatalog.h"

#include "driverapi/Board.h"
#include "tools/ToolsException.h"

#include <algorithm>
#include <cctype>

namespace {

// Get and Destroy share this one holder, so Destroy can empty it and a later Get can fill it
// again.
std::unique_ptr<BoardCatalog>& Instance()
{
    static std::unique_ptr<BoardCatalog> instance;
    return instance;
}

} // namespace

// Keeps the text as given but searches an upper-case copy, so "Tavel 2" sets compositeVideo just
// as "TAVEL 2" does. Setting the type through here keeps the flag in step with the text.
void BoardInfo::SetBoardType(const std::string& text)
{
    boardType = text;
    std::string upper = text;
    // The unsigned char parameter matters: std::toupper is undefined for the negative values a
    // plain char may hold.
    std::transform(upper.begin(), upper.end(), upper.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    compositeVideo = upper.find("TAVEL") != std::string::npos || upper.find("BRISEL") != std::string::npos;
}

// Creates the catalogue on first use. After Destroy the next call makes a new one, whose boards
// have to be enumerated again, and references from before are dangling.
BoardCatalog& BoardCatalog::Get()
{
    std::unique_ptr<BoardCatalog>& instance = Instance();
    if (!instance)
        instance = std::make_unique<BoardCatalog>();
    return *instance;
}

void BoardCatalog::Destroy()
{
    Instance().reset();
}

void BoardCatalog::Enumerate()
{
    // Records of an earlier enumeration point into refs: a second one starts afresh
    // rather than moving them.
    refs.clear();
    boards.clear();
    // These are positions in boards, so they go with it; FilterBoards has to run again after each
    // enumeration.
    filtered.clear();
    Corvane::Lumagrab::BoardCollection& collection = Corvane::Lumagrab::BoardCollection::GetInstance();
    boardCount = collection.GetCount();
    // Reserving the full count keeps emplace_back from reallocating refs under the records. A
    // negative count becomes 0 here, as the cast would otherwise turn it into a huge size, and the
    // loop then runs no pass.
    refs.reserve(static_cast<std::size_t>(std::max(boardCount, 0)));
    for (int32_t i = 0; i < boardCount; ++i) {
        refs.emplace_back(collection.GetBoard(i), false);
        const LumagrabObjectRef& ref = refs.back();
        BoardInfo entry;
        entry.boardName = ref.GetParamString(LU_PARAM_BOARD_NAME);
        const std::string type = ref.GetParamString(LU_PARAM_BOARD_TYPE);
        int32_t typeNumber = 0;
        ref.GetParamInt(LU_PARAM_BOARD_TYPE, typeNumber);
        ref.GetParamInt(LU_PARAM_BOARD_PCI_POSITION, entry.pciPosition);
        entry.boardIdentifier = ref.GetParamString(LU_PARAM_BOARD_IDENTIFIER);
        entry.text28000 = ref.GetParamString(LU_PARAM_BOARD_FAMILY);
        ref.GetParamInt(LU_PARAM_BOARD_SERIAL, entry.serialNumber);
        entry.driverIndex = i;
        entry.SetBoardType(type);
        entry.modelName
            = ref.HasParam(LU_PARAM_BOARD_MODEL) ? ref.GetParamString(LU_PARAM_BOARD_MODEL) : UnknownModel;
        boards.push_back(entry);
    }
    BuildColorFormatTable();
}

void BoardCatalog::BuildColorFormatTable()
{
    FillColorFormatTable(colorFormats);
}

// Stores positions, not copies, in ascending order. If boards 0 and 2 of three match, filtered is
// {0, 2} and GetFilteredBoard(1) answers boards[2].
void BoardCatalog::FilterBoards(int32_t family)
{
    filtered.clear();
    for (int32_t position = 0; position < static_cast<int32_t>(boards.size()); ++position) {
        if (IsBoardOfFamily(family, position))
            filtered.push_back(position);
    }
}

// The index counts within the last filter result, not within boards. The pointer refers into
// boards, so the next Enumerate invalidates it.
const BoardInfo* BoardCatalog::GetFilteredBoard(int32_t i) const
{
    if (i < 0 || i >= static_cast<int32_t>(filtered.size()))
        return nullptr;
    const int32_t position = filtered[static_cast<std::size_t>(i)];
    if (position < 0 || position >= static_cast<int32_t>(boards.size()))
        return nullptr;
    return &boards[static_cast<std::size_t>(position)];
}

bool BoardCatalog::IsBoardOfFamily(int32_t family, int32_t position) const
{
    if (position < 0 || position >= static_cast<int32_t>(boards.size()))
        return false;
    const BoardInfo& entry = boards[static_cast<std::size_t>(position)];
    // Model names are matched with case, unlike the board type. A family without a case here
    // accepts every valid position.
    switch (family) {
    case BoardFamily::Quarn:
        return entry.modelName.find("Quarn") != std::string::npos;
    case BoardFamily::Ferrox:
        return entry.modelName.find("Ferrox") != std::string::npos;
    case BoardFamily::CompositeVideo:
        return entry.compositeVideo;
    default:
        return true;
    }
}

std::string BoardCatalog::GetBoardModelName(int32_t position) const
{
    if (position < 0 || position >= static_cast<int32_t>(boards.size()))
        return {};
    return boards[static_cast<std::size_t>(position)].modelName;
}

// Compares exactly and answers the first match as a position in boards, not in the filtered list.
int32_t BoardCatalog::FindBoard(const std::string& identifier) const
{
    for (std::size_t i = 0; i < boards.size(); ++i) {
        if (boards[i].boardIdentifier == identifier)
            return static_cast<int32_t>(i);
    }
    return -1;
}

bool BoardCatalog::IsColorFormatKnown(const std::string& name) const
{
    return colorFormats.count(name) != 0;
}

// An unknown name throws instead of answering a default entry; IsColorFormatKnown tests a name
// without the exception.
const ColorFormatInfo& BoardCatalog::GetColorFormatInfo(const std::string& name) const
{
    auto found = colorFormats.find(name);
    if (found == colorFormats.end())
        throw Corvane::LumagrabStudio::Tools::Exception("This color format is not supported!", 0);
    return found->second;
}

std::vector<std::string> BoardCatalog::GetPackedFormats() const
{
    std::vector<std::string> names;
    for (const auto& [name, info] : colorFormats) {
        if (info.packed)
            names.push_back(name);
    }
    return names;
}
