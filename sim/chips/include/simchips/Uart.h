// The Camera Link UART of the second-generation boards' FPGA (registers and bits in
// chips/UartRegisters.h): control, status, data and divisor registers; a
// transmitter queue that puts one word on the line per character time at the rate the
// divisor and the clock period give; a small receive queue with overrun and framing
// errors; an interrupt request the board routes. A far line end (a camera) attaches to
// it. Not thread-safe: the board calls it under its lock; its events run on the
// board's clock under the same lock.
#pragma once

#include <simchips/SerialLine.h>
#include <simpci/Registers.h>

#include <chips/UartRegisters.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace simchips {

class Uart : public SerialLineEnd {
public:
    // Where the four registers sit in the board's window.
    struct Offsets {
        std::uint64_t control;
        std::uint64_t status;
        std::uint64_t data;
        std::uint64_t divisor;
    };
    // The interrupt request may have changed (called under the board's lock).
    using LevelChanged = std::function<void()>;

    enum class Reg : std::uint8_t { Control, Status, Data, Divisor };
    // One register write by the host, with the status as it stood just before.
    struct Write {
        std::int64_t time;
        Reg reg;
        std::uint32_t value;
        std::uint32_t statusBefore;
    };

    Uart(std::string name, Offsets offsets, std::uint32_t clockPeriodNs, SerialTiming timing,
        LevelChanged levelChanged);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // The four registers, for the board's window table. `controlWritten` also hears
    // every control write (a board whose interrupt acknowledge shares the register).
    std::vector<simpci::Register> Table(std::function<void(std::uint32_t)> controlWritten = {});

    // The host's side, as the registers answer (also what Table's entries call).
    std::uint32_t ReadStatus() const;
    std::uint32_t ReadData() const;
    void WriteControl(std::uint32_t value);
    void WriteStatus(std::uint32_t value);
    void WriteData(std::uint32_t value);
    void WriteDivisor(std::uint32_t value);

    bool InterruptRequested() const;
    std::uint32_t Control() const { return control_; }
    std::uint32_t Divisor() const { return divisor_; }
    std::uint32_t BitNs() const;

    // Power lost or the FPGA reloaded: registers to reset, queues empty, line forgotten.
    void Reset();

    // The far end: frames the transmitter sends go there, its frames reach the receiver.
    // One at a time; null detaches. The peer must outlive the attachment.
    void Attach(SerialLineEnd* peer);
    SerialLineEnd* Peer() const { return peer_; }

    // SerialLineEnd: the far end's frames.
    void Connect(SerialLineEnd* far, const SerialTiming& timing) override;
    void Arrive(const SerialFrame& frame) override;

    // The line format besides the rate (the divisor's): 8 data bits, no parity, one
    // stop bit unless set; Parity::Ninth sends and receives bit 8 of the data word.
    void SetLineFormat(unsigned dataBits, Parity parity, unsigned stopBits);
    // A received word as if it came off the line (the ninth bit as given), with or
    // without a framing error; into the receive queue now.
    void InjectReceived(std::uint16_t word, bool framingError = false);

    // Looks for tests (the latest kSerialLogLimit entries of each).
    const std::vector<Write>& Writes() const { return writes_; }
    void ClearWrites() { writes_.clear(); }
    // Words put on the line, in order, and when each started.
    struct Sent {
        std::int64_t time;
        std::uint16_t word;
    };
    const std::vector<Sent>& SentWords() const { return sent_; }
    void ClearSent() { sent_.clear(); }
    std::size_t ReceiveQueued() const { return rx_.size(); }
    // Words written while the transmitter queue was full, or while off (dropped).
    std::size_t TxDropped() const { return txDropped_; }
    // Words lost to a full receive queue.
    std::size_t RxOverruns() const { return rxOverruns_; }

private:
    void Record(Reg reg, std::uint32_t value);
    void StartNextWord(std::int64_t at);
    void EmptyQueues();
    void Received(const SerialWord& word);
    void Changed();
    SerialFormat Format() const;
    std::int64_t Now() const { return timing_.now ? timing_.now() : 0; }

    std::string name_;
    std::array<std::string, 4> names_;
    Offsets offsets_;
    std::uint32_t clockPeriodNs_;
    SerialTiming timing_;
    LevelChanged levelChanged_;
    SerialReceiver receiver_;
    SerialLineEnd* peer_ = nullptr;

    std::uint32_t control_ = 0;
    std::uint32_t divisor_ = 0;
    bool overrun_ = false;
    bool framing_ = false;
    unsigned dataBits_ = 8;
    Parity parity_ = Parity::None;
    unsigned stopBits_ = 1;
    std::deque<std::uint16_t> tx_;
    bool shifting_ = false; // the transmitter is busy with its queue
    std::int64_t lineFreeAt_ = 0; // the end of the last word sent
    std::uint64_t txGeneration_ = 0; // bumped when switched off: a word's end event is void
    std::deque<std::uint16_t> rx_;

    std::vector<Write> writes_;
    std::vector<Sent> sent_;
    std::size_t txDropped_ = 0;
    std::size_t rxOverruns_ = 0;
};

} // namespace simchips
