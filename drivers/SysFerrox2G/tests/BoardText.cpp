// Reads a loaded board's type text straight from its device extension.
#include "BoardText.h"

#include <sysferrox2g/BoardDevice.h>

using namespace fw;

namespace fxb2::test {

std::string TypeTextOf(void* extension)
{
    // The module builds its board in place at the start of the device extension.
    auto* board = static_cast<fx2g::CFx2gBoardDevice*>(static_cast<fx2g::CModelBoardDevice*>(extension));
    char text[64] = {};
    const int length = board->GetTypeText(text, sizeof text);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

} // namespace fxb2::test
