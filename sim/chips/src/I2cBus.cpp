/*
 * Models an I2C bus from the master's side and logs each transaction. Start picks the addressed
 * device, and Write and Read pass bytes to it until Stop closes the transaction. The open log
 * entry also holds the direction, so a byte sent the wrong way, or outside a transaction, counts
 * as a master error and reaches no device.
 */
#include "simchips/I2cBus.h"

namespace simchips {

void I2cBus::Attach(std::uint8_t address, I2cDevice& device)
{
    devices_[address] = &device;
}

void I2cBus::Detach(std::uint8_t address)
{
    // A device removed in mid-transaction must not be called again; later writes get no
    // acknowledge and reads return ones.
    if (open_ && current_ == devices_[address])
        current_ = nullptr;
    devices_.erase(address);
}

bool I2cBus::Start(std::uint8_t addressByte)
{
    open_ = true;
    I2cTransaction transaction;
    // The low bit is the direction and the rest the address: 0xA1 is a read from 0x50.
    transaction.address = addressByte >> 1;
    transaction.read = (addressByte & 1) != 0;
    current_ = nullptr;
    auto nak = naks_.find(transaction.address);
    // Each planned refusal is used up by one start, and the device itself never hears of it.
    if (nak != naks_.end() && nak->second > 0) {
        --nak->second;
    } else if (auto device = devices_.find(transaction.address); device != devices_.end()) {
        if (device->second->Start(transaction.read))
            current_ = device->second;
    }
    transaction.addressAcked = current_ != nullptr;
    transaction.allAcked = transaction.addressAcked;
    log_.push_back(std::move(transaction));
    return current_ != nullptr;
}

bool I2cBus::Write(std::uint8_t byte)
{
    if (!open_ || log_.empty() || log_.back().read) {
        ++masterErrors_;
        return false;
    }
    I2cTransaction& transaction = log_.back();
    transaction.bytes.push_back(byte);
    // The byte is logged whether or not anyone takes it, so the log shows what the master sent.
    const bool acked = current_ != nullptr && current_->WriteByte(byte);
    transaction.allAcked = transaction.allAcked && acked;
    return acked;
}

std::uint8_t I2cBus::Read()
{
    if (!open_ || log_.empty() || !log_.back().read) {
        ++masterErrors_;
        return 0xFF;
    }
    // Nobody drives the data line: the pull-up reads as ones.
    const std::uint8_t byte = current_ != nullptr ? current_->ReadByte() : 0xFF;
    log_.back().bytes.push_back(byte);
    return byte;
}

void I2cBus::Stop()
{
    if (!open_)
        return;
    open_ = false;
    if (!log_.empty())
        log_.back().stopped = true;
    // Every part sees the stop, as on the wire; the one addressed ends its transaction.
    if (current_ != nullptr)
        current_->Stop();
    current_ = nullptr;
}

} // namespace simchips
