/*
 * Models a small I2C device as a register file with a selected register, an event mask and a set
 * of pending events. Writes choose the register or change the mask, a read hands out a word fixed
 * when the read starts, and line events drive the pin callback.
 */
#include "simtavelpro/LineMicrocontroller.h"

#include <tavelpro/TavelModels.h>

#include <utility>

namespace simtavel {

using namespace tavel;

LineMicrocontroller::LineMicrocontroller(std::uint16_t version, std::function<void(bool)> line)
    : version_(version)
    , line_(std::move(line))
{
}

std::uint16_t LineMicrocontroller::Word() const
{
    switch (selected_) {
    case TAVEL_MCU_REG_EVENTS:
        return pending_;
    case TAVEL_MCU_REG_EVENT_MASK:
        return mask_;
    case TAVEL_MCU_REG_VERSION:
        return version_;
    default:
        return 0xFFFF;
    }
}

bool LineMicrocontroller::Start(bool read)
{
    writeIndex_ = 0;
    readIndex_ = 0;
    if (read) {
        // Latched before the events are cleared below, otherwise the read would return 0.
        latched_ = Word();
        if (selected_ == TAVEL_MCU_REG_EVENTS) {
            // Reading the events takes them: the pin goes high until the next.
            ++eventReads_;
            pending_ = 0;
            line_(false);
        }
    }
    return true;
}

bool LineMicrocontroller::WriteByte(std::uint8_t byte)
{
    if (writeIndex_ < sizeof written_)
        written_[writeIndex_] = byte;
    ++writeIndex_;
    if (writeIndex_ == 1)
        selected_ = byte;
    // The mask changes only on the third byte, so a shorter write leaves it alone: {1, 0x12, 0x34}
    // gives 0x1234.
    if (writeIndex_ == 3 && written_[0] == TAVEL_MCU_REG_EVENT_MASK)
        mask_ = static_cast<std::uint16_t>(written_[1] << 8 | written_[2]);
    return writeIndex_ <= sizeof written_;
}

std::uint8_t LineMicrocontroller::ReadByte()
{
    const auto byte = static_cast<std::uint8_t>(readIndex_ == 0 ? latched_ >> 8 : latched_);
    ++readIndex_;
    return byte;
}

void LineMicrocontroller::LinesChanged(std::uint16_t events)
{
    // The mask applies on arrival, so a later mask change neither drops nor adds pending events.
    pending_ = static_cast<std::uint16_t>(pending_ | (events & mask_));
    if (pending_ != 0)
        line_(true);
}

} // namespace simtavel
