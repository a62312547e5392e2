// What the fxb2 bit-banging benchmarks share: the plain register access they are priced
// against (a test board's scratch register) and the fxb2 driver loaded over one
// simulated board, with the register accesses a request makes counted by the board's
// window logs.
#pragma once

#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simpci/Bus.h>
#include <win32/FileIo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx2gbench {

// Nanoseconds of one READ_/WRITE_REGISTER_ULONG on a test board's register: a write and
// a read, halved; the best of a few runs.
double RegisterAccessNs();

// The fxb2 driver over one simulated board, its first device open.
class DriverBoard {
public:
    DriverBoard();
    ~DriverBoard();
    DriverBoard(const DriverBoard&) = delete;
    DriverBoard& operator=(const DriverBoard&) = delete;

    simfx2g::Ferrox2gBoard& Board() { return board_; }
    // A request as the driver library makes it; true when it succeeded.
    bool Call(std::uint32_t code, const void* in, std::size_t inLength, void* out, std::size_t outLength);
    // Closes the device and opens it again: the last close forgets the applied firmware.
    void Reopen();

    // Register accesses `body` makes on the board's three windows.
    template <class Body> std::size_t AccessesOf(Body&& body)
    {
        Log(true);
        body();
        const std::size_t count = Logged();
        Log(false);
        return count;
    }

private:
    void Open();
    void Log(bool on);
    std::size_t Logged();
    std::vector<simpci::Window*> Windows();

    kernel::DebugCapture debug_;
    simfx2g::Ferrox2gBoard board_;
    simpci::Bus bus_;
    kernel::KernelHost host_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
};

} // namespace fx2gbench
