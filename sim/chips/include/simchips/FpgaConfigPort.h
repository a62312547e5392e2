// An FPGA's configuration port: a program pulse blanks the part and opens a
// configuration, bytes arrive one at a time, and the end line's rise closes it. The
// part is done only after a whole valid stream (the simulation's own format, below)
// and the end line. A part wired without an end line closes the configuration itself
// once the stream's header told its length and that many bytes arrived. Fault knobs for
// tests. Not thread-safe: the board calls it under its lock.
//
// Bitstream (little-endian): "FXBS", u32 design id, u32 body length n, n body bytes,
// u32 checksum = the sum of every byte before it, modulo 2^32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simchips {

class FpgaConfigPort {
public:
    enum class Ending : std::uint8_t {
        EndLine, // the end line's rise closes the stream
        WholeStream, // no end line: the stream's last byte closes it
    };
    static constexpr std::uint32_t kHeaderBytes = 12;
    static constexpr std::uint32_t kTrailerBytes = 4;

    explicit FpgaConfigPort(Ending ending = Ending::EndLine)
        : ending_(ending)
    {
    }

    // A stream the part accepts, carrying `designId` and `body`.
    static std::vector<std::uint8_t> MakeBitstream(
        std::uint32_t designId, const std::vector<std::uint8_t>& body);

    // The program line's pulse: the part is blank and listens for a stream.
    void Program();
    // One configuration byte. Bytes while not listening are counted as stray.
    void WriteByte(std::uint8_t byte);
    // The end line: its rise closes the stream and checks it; while low, bytes flow.
    // Without an end line (Ending::WholeStream) the part ignores it.
    void SetEndLine(bool high);
    // Power cut or a halt by reset: the part is blank and not listening.
    void Blank();

    bool Done() const { return done_; }
    std::uint32_t DesignId() const { return done_ ? designId_ : 0; }
    bool Listening() const { return listening_; }
    std::size_t BytesReceived() const { return stream_.size(); }
    std::size_t StrayBytes() const { return stray_; }
    unsigned Configurations() const { return configurations_; }
    // Why the last stream was refused ("" after a good one or none).
    const std::string& LastError() const { return error_; }

    // Fault knobs: a part that never reports done, whatever it gets; a part that
    // flips a bit of every stream's byte `index` as it arrives (a bad cable).
    void SetNeverDone(bool on) { neverDone_ = on; }
    void SetCorruptByte(long index) { corruptIndex_ = index; }

private:
    void Check();

    Ending ending_;
    std::vector<std::uint8_t> stream_;
    bool listening_ = false;
    bool endLine_ = true;
    bool done_ = false;
    std::uint32_t designId_ = 0;
    std::size_t stray_ = 0;
    unsigned configurations_ = 0;
    std::string error_;
    bool neverDone_ = false;
    long corruptIndex_ = -1;
};

} // namespace simchips
