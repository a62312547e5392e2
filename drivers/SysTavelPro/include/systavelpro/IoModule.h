// An I/O module of the Ombrel board, found on its position-3 decoder's I2C bus: four
// lines (0x30..0x33, 0x37) or six (0x34). The board keeps one per answering address,
// made by its start's probe, and frees them with itself.
#pragma once

#include <framework/Pool.h>
#include <kernel/ntddk.h>

namespace tp {

class CIoModule final : public fw::CPoolObject {
public:
    CIoModule(UCHAR address, UCHAR lines)
        : address_(address)
        , lines_(lines)
    {
        KeInitializeMutex(&mutex_, 0);
    }

    UCHAR Address() const { return address_; }
    UCHAR Lines() const { return lines_; }
    UCHAR Output() const { return output_; }
    UCHAR Input() const { return input_; }
    bool Reserved() const { return reserve_; }

private:
    UCHAR address_;
    UCHAR lines_;
    UCHAR output_ = 0; // what the driver last wrote
    UCHAR input_ = 0; // what it last read
    bool reserve_ = true;
    KMUTEX mutex_; // one client at a time on the module
};

} // namespace tp
