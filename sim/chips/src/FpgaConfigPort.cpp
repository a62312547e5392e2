// The FPGA configuration port: the stream's framing and its check.
#include "simchips/FpgaConfigPort.h"

#include <cstring>

namespace simchips {

namespace {

constexpr char kMagic[4] = { 'F', 'X', 'B', 'S' };

// Little-endian read; the caller must make sure that four bytes exist at this offset. The top byte
// is widened to unsigned before its shift, since 0x80 or more would reach the sign bit of an int.
std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16
        | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void Put32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t Sum(const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

} // namespace

// Lays out the magic, the design id at offset 4, the body length at offset 8, the body, and a sum
// over everything before it. A body of 2 bytes gives 4 + 4 + 4 + 2 + 4 = 18 bytes. Check expects
// exactly this layout.
std::vector<std::uint8_t> FpgaConfigPort::MakeBitstream(
    std::uint32_t designId, const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> stream(kMagic, kMagic + 4);
    Put32(stream, designId);
    Put32(stream, static_cast<std::uint32_t>(body.size()));
    stream.insert(stream.end(), body.begin(), body.end());
    // The sum is computed before Put32 appends anything, so it doesn't cover itself.
    Put32(stream, Sum(stream, stream.size()));
    return stream;
}

void FpgaConfigPort::Program()
{
    // Blank also clears listening_, so it has to run before the flag is set.
    Blank();
    listening_ = true;
    error_.clear();
}

void FpgaConfigPort::WriteByte(std::uint8_t byte)
{
    // With an end line, bytes count only while that line is low. Others are tallied as stray and
    // change nothing.
    const bool flowing = ending_ == Ending::WholeStream || !endLine_;
    if (!listening_ || !flowing) {
        ++stray_;
        return;
    }
    // Compared before the byte is appended, so index 0 spoils the first byte of the stream.
    if (corruptIndex_ >= 0 && stream_.size() == static_cast<std::size_t>(corruptIndex_))
        byte ^= 0x10;
    stream_.push_back(byte);
    // Without an end line the header's length tells where the stream ends; a stream
    // without a header is refused once a header and trailer's worth arrived.
    if (ending_ == Ending::WholeStream && stream_.size() >= kHeaderBytes) {
        const bool framed = std::memcmp(stream_.data(), kMagic, 4) == 0;
        // Held in 64 bits, because a header length near 4 GiB plus the framing would wrap in 32
        // and match far too early.
        const std::uint64_t whole
            = (framed ? std::uint64_t { Get32(stream_, 8) } : 0) + kHeaderBytes + kTrailerBytes;
        if (stream_.size() == whole)
            Check();
    }
}

void FpgaConfigPort::SetEndLine(bool high)
{
    if (ending_ == Ending::WholeStream)
        return;
    // Only a low-to-high change ends the stream; holding the line high doesn't check again.
    const bool rise = high && !endLine_;
    endLine_ = high;
    if (rise && listening_)
        Check();
}

void FpgaConfigPort::Blank()
{
    stream_.clear();
    listening_ = false;
    done_ = false;
    designId_ = 0;
}

// The size test must come first, as the later ones read fixed offsets in the header and trailer.
// neverDone_ comes last, so a damaged stream still reports its own error. Pass or fail, the stream
// is dropped and a new Program() is needed before more bytes are accepted.
void FpgaConfigPort::Check()
{
    listening_ = false;
    const std::size_t size = stream_.size();
    if (size < kHeaderBytes + kTrailerBytes)
        error_ = "stream too short";
    else if (std::memcmp(stream_.data(), kMagic, 4) != 0)
        error_ = "no stream header";
    else if (Get32(stream_, 8) != size - kHeaderBytes - kTrailerBytes)
        error_ = "stream length differs from its header";
    else if (Get32(stream_, size - kTrailerBytes) != Sum(stream_, size - kTrailerBytes))
        error_ = "checksum mismatch";
    else if (neverDone_)
        error_ = "the part never reports done";
    else
        error_.clear();
    if (error_.empty()) {
        done_ = true;
        designId_ = Get32(stream_, 4);
        ++configurations_;
    }
    stream_.clear();
}

} // namespace simchips
