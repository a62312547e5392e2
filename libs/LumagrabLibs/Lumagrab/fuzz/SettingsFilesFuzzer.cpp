// Boards files and camera files are outside input: whatever they hold, reading them
// either succeeds with values inside their ranges or fails with a bounded message and
// leaves the caller's values alone. The first byte chooses the file type and board kind.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "BoardKinds.h"
#include "Status.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Error texts quote what they echo: no raw control character reaches a caller.
bool Printable(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    using namespace lumagrab;
    const uint8_t selector = data[0];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    std::string error;
    if (selector & 1u) {
        std::vector<BoardSpec> boards(1);
        if (ParseBoards("fuzz.txt", in, boards, error)) {
            Require(boards.size() <= kMaxBoards);
            std::set<std::string> identifiers;
            for (const BoardSpec& board : boards) {
                Require(board.kind != nullptr);
                Require(board.identifier.size() <= 63);
                Require(lumagrab::IsPrintableText(board.identifier));
                Require(board.identifier.empty() || identifiers.insert(board.identifier).second);
            }
        } else {
            Require(boards.size() == 1 && boards[0].kind == nullptr);
            Require(!error.empty() && error.size() <= kMaxMessage && Printable(error));
        }
        return 0;
    }
    const std::vector<BoardKind>& kinds = BoardKinds();
    const BoardKind& kind = kinds[(selector >> 1) % kinds.size()];
    CameraSettings settings;
    settings.width = -1;
    if (ParseCameraSettings("fuzz.txt", in, kind, settings, error)) {
        Require(settings.width >= 1 && settings.width <= 8192);
        Require(settings.height >= 1 && settings.height <= 8192);
        Require((kind.formatMask >> (settings.formatItem - 1)) & 1u);
        Require(std::isfinite(settings.rate) && settings.rate >= kMinRate && settings.rate <= kMaxRate);
        // Every accepted rate has a period a board can keep, in range of a signed count.
        Require(PeriodOf(settings.rate) >= 1000 && PeriodOf(settings.rate) <= 86400ll * 1000000000ll);
    } else {
        Require(settings.width == -1);
        Require(!error.empty() && error.size() <= kMaxMessage && Printable(error));
    }
    return 0;
}
