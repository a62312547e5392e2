// The description a source is made from, and the board it names.
#include "model/SourceDescription.h"

#include "model/LumagrabObjectRef.h"
#include "model/Parameter.h"

#include "driverapi/Board.h"

#include "Lumagrab/Lumagrab.h"

namespace {

// Board types of the boards with shading correction.
constexpr int32_t kShadingCalibrationBoard = 22;
constexpr int32_t kShadingCalibrationBoard2 = 23;

} // namespace

SourceDescription::SourceDescription()
{
    Clear();
}

void SourceDescription::Clear()
{
    m_composite = false;
    m_allConnectors = false;
    // -1 means the index has not been found yet; GetBoardIndex then searches.
    m_boardIndex = -1;
    m_boardIdentifier.clear();
    m_connector.clear();
    m_colorFormat.clear();
    m_camFile.clear();
    m_boardTopology.clear();
    m_lastError.clear();
}

void SourceDescription::SetBoardIdentifier(const std::string& text)
{
    // The cached index belongs to the old identifier. Setting the same text again keeps it and
    // saves a new search.
    if (text != m_boardIdentifier)
        m_boardIndex = -1;
    m_boardIdentifier = text;
}

// Compares the identifier with each board's in index order, and caches the first exact match. A
// miss or a driver exception gives -1, which is not cached, so the next call searches again.
int SourceDescription::GetBoardIndex()
{
    if (m_boardIndex >= 0)
        return m_boardIndex;
    try {
        auto& boards = Corvane::Lumagrab::BoardCollection::GetInstance();
        const int32_t count = boards.GetCount();
        for (int32_t i = 0; i < count; ++i) {
            char text[4096] = {};
            boards.GetBoard(i)->GetParamStr(LU_PARAM_BOARD_IDENTIFIER, text, sizeof text);
            if (m_boardIdentifier == text) {
                m_boardIndex = i;
                return i;
            }
        }
    } catch (const Corvane::Exception&) {
    }
    return -1;
}

// False also covers a board that is not found or whose type cannot be read; CreateSource then
// falls back to the industrial camera source.
bool SourceDescription::IsShadingCalibrationBoard()
{
    const int index = GetBoardIndex();
    if (index < 0)
        return false;
    try {
        int32_t type = 0;
        Corvane::Lumagrab::BoardCollection::GetInstance().GetBoard(index)->GetParamInt(
            LU_PARAM_BOARD_TYPE, type);
        return type == kShadingCalibrationBoard || type == kShadingCalibrationBoard2;
    } catch (const Corvane::Exception&) {
        return false;
    }
}

std::vector<std::string> SourceDescription::GetConnectorNames()
{
    Corvane::Lumagrab::Board* board
        = Corvane::Lumagrab::BoardCollection::GetInstance().GetBoard(GetBoardIndex());
    LumagrabObjectRef ref(board, false);
    Parameter connector(&ref, LU_PARAM_CONNECTOR, true, "");
    // A connector parameter that cannot be refreshed gives an empty list, not an error.
    if (!connector.Refresh())
        return {};
    return connector.itemNames;
}
