// The scripted camera: command matching, delayed replies and back-to-back frames.
#include "simchips/ScriptedCamera.h"

#include <algorithm>

namespace simchips {

namespace {
// The longest unanswered input kept for matching.
constexpr std::size_t kPendingLimit = 256;
} // namespace

ScriptedCamera::ScriptedCamera(SerialFormat format)
    : format_(format)
    , receiver_([this](const SerialWord& word, std::int64_t at) { OnHeard(word, at); })
{
    receiver_.SetFormat(format_);
}

ScriptedCamera::~ScriptedCamera()
{
    *live_ = false;
    if (far_)
        far_->Connect(nullptr, SerialTiming {});
}

void ScriptedCamera::SetFormat(const SerialFormat& format)
{
    format_ = format;
    receiver_.SetFormat(format_);
}

void ScriptedCamera::Connect(SerialLineEnd* far, const SerialTiming& timing)
{
    far_ = far;
    timing_ = far ? timing : SerialTiming {};
    *live_ = false;
    live_ = std::make_shared<bool>(true);
    receiver_.SetTiming(timing_);
    pending_.clear();
    lineFreeAt_ = 0;
}

void ScriptedCamera::OnHeard(const SerialWord& word, std::int64_t at)
{
    AppendToLog(heard_, Heard { at, word });
    pending_.push_back(static_cast<std::uint8_t>(word.value));
    if (pending_.size() > kPendingLimit)
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(kPendingLimit));
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const Rule& rule = rules_[i];
        if (rule.command.empty() || rule.command.size() > pending_.size()
            || !std::equal(rule.command.begin(), rule.command.end(),
                pending_.end() - static_cast<std::ptrdiff_t>(rule.command.size())))
            continue;
        AppendToLog(answered_, i);
        pending_.clear();
        SendAt(std::vector<std::uint16_t>(rule.reply.begin(), rule.reply.end()), at + rule.delayNs);
        return;
    }
}

void ScriptedCamera::SendBurst(const Bytes& bytes, std::int64_t delayNs)
{
    SendWords(std::vector<std::uint16_t>(bytes.begin(), bytes.end()), delayNs);
}

void ScriptedCamera::SendWords(const std::vector<std::uint16_t>& words, std::int64_t delayNs)
{
    SendAt(words, Now() + delayNs);
}

void ScriptedCamera::SendAt(std::vector<std::uint16_t> words, std::int64_t at)
{
    if (words.empty() || !timing_.schedule)
        return;
    // Replies under way when the camera is unplugged, or destroyed, do nothing.
    std::shared_ptr<bool> live = live_;
    // Timed from when the command ended on the line, not from when the event ran.
    timing_.schedule(
        std::max<std::int64_t>(at - Now(), 0), "camera reply", [this, words = std::move(words), live, at] {
            if (*live)
                Send(words, at);
        });
}

void ScriptedCamera::Send(const std::vector<std::uint16_t>& words, std::int64_t start)
{
    // Frames go on the line back to back, each no later than it starts: all of them
    // now, the later ones starting in the future.
    std::int64_t at = std::max(start, lineFreeAt_);
    for (std::uint16_t word : words) {
        const SerialFrame frame = SerialFrame::Encode(word, format_, at);
        if (far_)
            far_->Arrive(frame);
        at = frame.End();
    }
    lineFreeAt_ = at;
}

ScriptedCamera::Bytes ScriptedCamera::HeardBytes() const
{
    Bytes bytes;
    for (const struct Heard& h : heard_)
        bytes.push_back(static_cast<std::uint8_t>(h.word.value));
    return bytes;
}

std::size_t ScriptedCamera::FramingErrors() const
{
    return static_cast<std::size_t>(std::count_if(
        heard_.begin(), heard_.end(), [](const struct Heard& h) { return h.word.framingError; }));
}

void ScriptedCamera::ClearHeard()
{
    heard_.clear();
    answered_.clear();
}

} // namespace simchips
