/*
 * Models a mailbox that carries one word at a time through a status and a data register. A data
 * write clears ready, looks up an answer and schedules it; the event then stores the answer and
 * sets ready again. Wire must supply the window before any write arrives, because the handlers use
 * it unchecked.
 */
#include "simchips/LocalBusMailbox.h"

namespace simchips {

LocalBusMailbox::LocalBusMailbox(const Layout& layout, std::int64_t transactionNs)
    : layout_(layout)
    , transactionNs_(transactionNs)
{
}

void LocalBusMailbox::Wire(simpci::Window* window, Schedule schedule, Cancel cancel, Responder responder,
    std::function<void()> answered)
{
    window_ = window;
    schedule_ = std::move(schedule);
    cancel_ = std::move(cancel);
    responder_ = std::move(responder);
    answered_ = std::move(answered);
}

void LocalBusMailbox::CancelPending()
{
    if (event_ && cancel_)
        cancel_(*event_);
    event_.reset();
    pending_ = false;
}

void LocalBusMailbox::OnStatusWrite(std::uint32_t written)
{
    // Writing the ready bit has two meanings: with a word pending it abandons that word and ready
    // comes back, otherwise it clears ready.
    if (!(written & layout_.ready))
        return;
    if (pending_) {
        // The host gave up on a word nobody answered: the controller drops it.
        CancelPending();
        ready_ = true;
    } else {
        ready_ = false;
    }
    window_->SetValue(layout_.status, ready_ ? layout_.ready : 0);
}

void LocalBusMailbox::OnDataWrite(std::uint32_t word)
{
    carried_.push_back(word);
    pending_ = true;
    ready_ = false;
    window_->SetValue(layout_.status, 0);
    std::optional<std::uint16_t> answer;
    if (!silent_) {
        // A fixed answer in words_ takes precedence over the responder.
        auto it = words_.find(word);
        if (it != words_.end())
            answer = it->second;
        else if (responder_)
            answer = responder_(word);
    }
    if (!answer || !schedule_)
        return; // pending until the host clears ready
    event_ = schedule_(transactionNs_, [this, value = *answer] {
        // The event has fired, so its handle is dropped first; CancelPending must not later cancel
        // a spent one.
        event_.reset();
        pending_ = false;
        ready_ = true;
        // Data is stored before ready is shown, and answered_ runs last, when both registers are
        // in place.
        window_->SetValue(layout_.data, value);
        window_->SetValue(layout_.status, layout_.ready);
        if (answered_)
            answered_();
    });
}

void LocalBusMailbox::Reset()
{
    CancelPending();
    ready_ = true;
}

} // namespace simchips
