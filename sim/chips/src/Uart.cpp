// The Camera Link UART: registers, the transmitter's pacing, the receive queue and the
// interrupt request.
#include "simchips/Uart.h"

#include <algorithm>

namespace simchips {

using namespace uart;

// The receiver's callback and the callbacks made in Table capture this, so a Uart has to stay at
// one address for as long as they can run. The time passed with a decoded word is ignored: words
// are queued when the receiver delivers them.
Uart::Uart(std::string name, Offsets offsets, std::uint32_t clockPeriodNs, SerialTiming timing,
    LevelChanged levelChanged)
    : name_(std::move(name))
    , offsets_(offsets)
    , clockPeriodNs_(clockPeriodNs)
    , timing_(std::move(timing))
    , levelChanged_(std::move(levelChanged))
    , receiver_([this](const SerialWord& word, std::int64_t) { Received(word); })
{
    // The parameter has been moved from by now, so the receiver is given the member.
    receiver_.SetTiming(timing_);
    receiver_.SetFormat(Format());
}

Uart::~Uart()
{
    // The peer holds a pointer to this object from Attach; detaching makes it drop that pointer
    // before the object is gone.
    Attach(nullptr);
}

std::vector<simpci::Register> Uart::Table(std::function<void(std::uint32_t)> controlWritten)
{
    using simpci::Behaviour;
    std::vector<simpci::Register> table;
    simpci::Register control { names_[0].c_str(), offsets_.control, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
    // WriteControl runs first, so the board's own callback already sees the new control state and
    // emptied queues.
    control.onWrite = [this, controlWritten](std::uint32_t written, std::uint32_t) {
        WriteControl(written);
        if (controlWritten)
            controlWritten(written);
    };
    simpci::Register status { names_[1].c_str(), offsets_.status, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
    status.onWrite = [this](std::uint32_t written, std::uint32_t) { WriteStatus(written); };
    status.onRead = [this](std::uint32_t) { return ReadStatus(); };
    simpci::Register data { names_[2].c_str(), offsets_.data, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
    data.onWrite = [this](std::uint32_t written, std::uint32_t) { WriteData(written); };
    data.onRead = [this](std::uint32_t) { return ReadData(); };
    simpci::Register divisor { names_[3].c_str(), offsets_.divisor, 4, 0, 0xFFFFFFFF, Behaviour::Doorbell };
    divisor.onWrite = [this](std::uint32_t written, std::uint32_t) { WriteDivisor(written); };
    divisor.onRead = [this](std::uint32_t) { return divisor_; };
    table.push_back(std::move(control));
    table.push_back(std::move(status));
    table.push_back(std::move(data));
    table.push_back(std::move(divisor));
    return table;
}

std::uint32_t Uart::ReadStatus() const
{
    std::uint32_t status = 0;
    // StartNextWord takes a word out of tx_ as it goes onto the line, so ready means nothing is
    // waiting, not that the line is idle.
    if (tx_.empty())
        status |= UART_STATUS_TX_READY;
    if (!rx_.empty())
        status |= UART_STATUS_RX_READY;
    if (overrun_)
        status |= UART_STATUS_OVERRUN;
    if (framing_)
        status |= UART_STATUS_FRAMING;
    return status;
}

// Reading leaves the word in the queue, and repeated reads return the same one. The driver moves
// on by writing UART_STATUS_RX_TAKEN to the status register. An empty queue reads 0, which only
// the RX_READY bit tells apart from a received zero.
std::uint32_t Uart::ReadData() const
{
    return rx_.empty() ? 0 : rx_.front();
}

void Uart::Record(Reg reg, std::uint32_t value)
{
    // Each write handler records before it acts, so the logged status is the one from before the
    // write: taking the last received word is logged with RX_READY still set.
    AppendToLog(writes_, Write { Now(), reg, value, ReadStatus() });
}

void Uart::WriteControl(std::uint32_t value)
{
    Record(Reg::Control, value);
    const bool wasOn = control_ & UART_CONTROL_ON;
    control_ = value & UART_CONTROL_RUN;
    // Only the change from on to off empties the queues; writing off again while off leaves the
    // transmit generation alone.
    if (wasOn && !(control_ & UART_CONTROL_ON))
        EmptyQueues();
    Changed();
}

void Uart::WriteStatus(std::uint32_t value)
{
    Record(Reg::Status, value);
    if (value & UART_STATUS_OVERRUN)
        overrun_ = false;
    if (value & UART_STATUS_FRAMING)
        framing_ = false;
    if ((value & UART_STATUS_RX_TAKEN) && !rx_.empty())
        rx_.pop_front();
    Changed();
}

void Uart::WriteData(std::uint32_t value)
{
    Record(Reg::Data, value);
    // The word being shifted is no longer in tx_, so a busy transmitter holds UART_TX_DEPTH words
    // besides it. A refused word is counted but still appears in the write log.
    if (!(control_ & UART_CONTROL_ON) || tx_.size() >= UART_TX_DEPTH) {
        ++txDropped_;
        return;
    }
    tx_.push_back(static_cast<std::uint16_t>(value & UART_DATA_MASK));
    // lineFreeAt_ can lie ahead of now even with shifting_ false, because EmptyQueues forgets the
    // queue but not the word on the line. If that word ends at 6000 and this write comes at 5500,
    // the new word starts at 6000.
    if (!shifting_)
        StartNextWord(std::max(Now(), lineFreeAt_));
    Changed();
}

void Uart::WriteDivisor(std::uint32_t value)
{
    Record(Reg::Divisor, value);
    // Only the low 16 bits are kept, so 0x12345 reads back as 0x2345. A word already on the line
    // keeps its old timing; the next one picks up the new divisor in StartNextWord.
    divisor_ = value & 0xFFFF;
    receiver_.SetFormat(Format());
}

std::uint32_t Uart::BitNs() const
{
    return UartBitNs(clockPeriodNs_, divisor_);
}

SerialFormat Uart::Format() const
{
    SerialFormat format;
    format.bitNs = BitNs();
    format.dataBits = dataBits_;
    format.parity = parity_;
    format.stopBits = stopBits_;
    return format;
}

// Puts the oldest waiting word on the line at time at, then schedules itself for the end of that
// frame until tx_ runs empty. The peer gets the whole frame at once, with its times encoded in it.
void Uart::StartNextWord(std::int64_t at)
{
    if (tx_.empty()) {
        shifting_ = false;
        return;
    }
    shifting_ = true;
    const std::uint16_t word = tx_.front();
    tx_.pop_front();
    const SerialFormat format = Format();
    AppendToLog(sent_, Sent { at, word });
    if (peer_)
        peer_->Arrive(SerialFrame::Encode(word, format, at));
    // Times follow the line, not the moment the event happens to run: a clock that
    // jumps runs the events late, in order, and the words keep their spacing.
    const std::int64_t end = at + format.FrameNs();
    lineFreeAt_ = end;
    const std::uint64_t generation = txGeneration_;
    if (timing_.schedule)
        timing_.schedule(
            std::max<std::int64_t>(end - Now(), 0), name_ + " word sent", [this, generation, end] {
                // EmptyQueues has run since this was scheduled. shifting_ may now belong to a
                // newer word with its own event, so a stale one must not touch it.
                if (generation != txGeneration_)
                    return;
                StartNextWord(end);
                Changed();
            });
}

void Uart::Arrive(const SerialFrame& frame)
{
    receiver_.Arrive(frame);
}

void Uart::Received(const SerialWord& word)
{
    if (!(control_ & UART_CONTROL_ON))
        return;
    InjectReceived(word.value, word.framingError);
}

// Queues a word without checking that the UART is on; Received does that for words from the line.
// A word with a framing error is queued too, and a full queue keeps its old words and drops the
// new one.
void Uart::InjectReceived(std::uint16_t word, bool framingError)
{
    if (framingError)
        framing_ = true;
    if (rx_.size() >= UART_RX_DEPTH) {
        overrun_ = true;
        ++rxOverruns_;
    } else {
        rx_.push_back(static_cast<std::uint16_t>(word & UART_DATA_MASK));
    }
    Changed();
}

bool Uart::InterruptRequested() const
{
    if (!(control_ & UART_CONTROL_ON))
        return false;
    if ((control_ & UART_CONTROL_RX_INTERRUPT) && (!rx_.empty() || overrun_ || framing_))
        return true;
    // This is a level, not an event: enabling the transmit interrupt with nothing queued requests
    // it at once, and it lasts until a word has to wait or the enable is cleared.
    return (control_ & UART_CONTROL_TX_INTERRUPT) && tx_.empty();
}

void Uart::Changed()
{
    if (levelChanged_)
        levelChanged_();
}

void Uart::Reset()
{
    control_ = 0;
    divisor_ = 0;
    receiver_.SetFormat(Format());
    EmptyQueues();
}

void Uart::EmptyQueues()
{
    // What was queued either way is gone; a word on the line finishes there.
    tx_.clear();
    rx_.clear();
    overrun_ = false;
    framing_ = false;
    // Disowns the scheduled end of the word on the line. lineFreeAt_ is kept on purpose, so the
    // next word still waits for that one to finish.
    ++txGeneration_;
    shifting_ = false;
    receiver_.Reset();
}

void Uart::Attach(SerialLineEnd* peer)
{
    if (peer_ == peer)
        return;
    if (peer_)
        peer_->Connect(nullptr, SerialTiming {});
    peer_ = peer;
    receiver_.Reset();
    if (peer_)
        peer_->Connect(this, timing_);
}

// The other end's half of Attach. It only stores the pointer and never calls back, so two ends
// connecting do not recurse.
void Uart::Connect(SerialLineEnd* far, const SerialTiming&)
{
    peer_ = far;
    receiver_.Reset();
}

void Uart::SetLineFormat(unsigned dataBits, Parity parity, unsigned stopBits)
{
    dataBits_ = dataBits;
    parity_ = parity;
    stopBits_ = stopBits;
    receiver_.SetFormat(Format());
}

} // namespace simchips
