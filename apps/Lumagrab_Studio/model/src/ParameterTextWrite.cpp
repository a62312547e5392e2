// Text writes of a parameter record and the checks against what the studio can show.
#include "model/BoardCatalog.h"
#include "model/Parameter.h"

#include "driverapi/Board.h"
#include "tools/ToolsException.h"

namespace {

constexpr const char* ProductName = "Lumagrab Studio";

// On these two board types CheckColorFormatSupport accepts no color format but RGB24.
bool IsShadingBoardType(int32_t type)
{
    return type == 22 || type == 23;
}

} // namespace

// Runs in two stages: the format must be known to the catalog, then it must suit the board that
// the object's index parameter leads to.
void Parameter::CheckColorFormatSupport(const std::string& text)
{
    if (id != LU_PARAM_COLOR_FORMAT)
        return;
    if (!BoardCatalog::Get().IsColorFormatKnown(text))
        throw Corvane::LumagrabStudio::Tools::Exception(
            "The " + text + " color format is not supported by " + ProductName + ".", 0);
    int32_t boardIndex = 0;
    Ref().GetParamInt(LU_PARAM_INDEX, boardIndex);
    LumagrabObjectRef board(Corvane::Lumagrab::BoardCollection::GetInstance().GetBoard(boardIndex), false);
    int32_t boardType = 0;
    board.GetParamInt(LU_PARAM_BOARD_TYPE, boardType);
    if (IsShadingBoardType(boardType) && text != "RGB24")
        throw Corvane::LumagrabStudio::Tools::Exception(
            std::string(ProductName) + " does not support shading correction with the selected color format!",
            0);
}

// A parameter found in the map has exactly one accepted text, compared case-sensitively; a
// parameter outside the map accepts any text here.
void Parameter::CheckSpecialValue(const std::string& text)
{
    const std::map<uint32_t, std::string>& values = SpecialValueMap::Get();
    auto found = values.find(id);
    if (found == values.end() || text == found->second)
        return;
    // The message falls back to the driver's name when the record has no display name.
    const std::string name = displayName.empty() ? GetDriverName() : displayName;
    throw Corvane::LumagrabStudio::Tools::Exception(
        "The " + text + " " + name + " is not supported by " + ProductName + ".", 0);
}

// Both checks report by throwing, so they must precede the write: a refused text then never
// reaches the driver.
void Parameter::WriteString(const std::string& text)
{
    CheckColorFormatSupport(text);
    CheckSpecialValue(text);
    Ref().SetParamString(id, text);
}
