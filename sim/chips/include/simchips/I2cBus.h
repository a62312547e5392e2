// An I2C bus at transaction level: the master's start (address byte), byte writes and
// reads, and stop, reaching the device attached at the address. Every transaction is
// logged (address, direction, bytes, whether each was acknowledged, how it ended), and
// knobs make an address refuse its next starts. Not thread-safe: the board that
// carries the master calls it under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace simchips {

// A part on the bus. Start answers the address byte (true: acknowledged), WriteByte
// a data byte from the master, ReadByte gives the next byte to the master, Stop ends
// the transaction (a repeated start does not stop).
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    virtual bool Start(bool read) = 0;
    virtual bool WriteByte(std::uint8_t byte) = 0;
    virtual std::uint8_t ReadByte() = 0;
    virtual void Stop() { }
};

struct I2cTransaction {
    std::uint8_t address = 0; // 7 bits
    bool read = false;
    bool addressAcked = false;
    std::vector<std::uint8_t> bytes; // written by the master, or read by it
    bool allAcked = false; // the address and every written byte acknowledged
    bool stopped = false; // ended by a stop, not a repeated start
};

class I2cBus {
public:
    void Attach(std::uint8_t address, I2cDevice& device);
    void Detach(std::uint8_t address);
    bool Has(std::uint8_t address) const { return devices_.count(address) != 0; }

    // The master's steps. Start takes the address byte (address << 1 | read); a start
    // while a transaction is open is a repeated start. Write and Read outside a
    // transaction, or Read in a write, are the master's error: refused and counted.
    bool Start(std::uint8_t addressByte);
    bool Write(std::uint8_t byte);
    std::uint8_t Read();
    void Stop();
    bool Open() const { return open_; }

    // The next `count` starts at `address` are not acknowledged, device or not.
    void NakNext(std::uint8_t address, unsigned count) { naks_[address] = count; }

    const std::vector<I2cTransaction>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    // Steps the master took outside a transaction or against its direction.
    unsigned MasterErrors() const { return masterErrors_; }

private:
    std::map<std::uint8_t, I2cDevice*> devices_;
    std::map<std::uint8_t, unsigned> naks_;
    std::vector<I2cTransaction> log_;
    bool open_ = false;
    I2cDevice* current_ = nullptr; // null: nobody answered the address
    unsigned masterErrors_ = 0;
};

} // namespace simchips
