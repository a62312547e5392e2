// Checks of stored counts against what a reading stream still holds.
#include "ZStreamBudget.h"

#include <algorithm>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFilePointerSerializer.h"

namespace {

// A piece small enough to allocate whatever a stream claims.
constexpr uint64_t kPiece = 64 * 1024;

} // namespace

int64_t ZStreamBytesLeft(ZSerializer& serializer)
{
    // Asking the target lets a serializer that forwards to a file be measured too.
    auto* file = dynamic_cast<ZFilePointerSerializer*>(serializer.GetTarget());
    if (file == nullptr || !file->IsReading() || file->GetFileLength() < 0)
        return -1;
    const int64_t here = file->Tell();
    if (here < 0)
        return -1;
    // A position of 120 in a file of 100 bytes gives 0; a plain -20 would pass for an unknown
    // length.
    return std::max<int64_t>(file->GetFileLength() - here, 0);
}

void ZRequireBytes(ZSerializer& serializer, uint64_t bytes)
{
    const int64_t left = ZStreamBytesLeft(serializer);
    // An unknown length (-1) lets any count through; ZReadBytes then limits the memory by reading
    // in pieces.
    if (left >= 0 && bytes > static_cast<uint64_t>(left))
        throw Corvane::Ortelan::Exception(Z_ERROR_FILE_READ);
}

std::vector<uint8_t> ZReadBytes(ZSerializer& serializer, uint64_t bytes, const char* label)
{
    ZRequireBytes(serializer, bytes);
    std::vector<uint8_t> data;
    if (ZStreamBytesLeft(serializer) >= 0) {
        data.resize(bytes);
        if (bytes > 0)
            serializer.Transfer(data.data(), bytes, label);
        return data;
    }
    // A count of 150000 is read as 65536, 65536 and 18928 bytes. A Transfer that throws ends the
    // loop with the buffer sized at most one piece beyond what arrived.
    while (data.size() < bytes) {
        const size_t done = data.size();
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, bytes - done));
        data.resize(done + piece);
        serializer.Transfer(data.data() + done, piece, label);
    }
    return data;
}
