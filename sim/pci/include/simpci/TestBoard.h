// The generic test board (registers in TestBoardRegisters.h): one function with a
// register window, on-board memory, optionally a few ports, an interrupt status/enable pair driving its line,
// a DMA engine that completes on the clock, a timer and a loop-back fifo.
#pragma once

#include "simpci/Function.h"
#include "testboard/TestBoardRegisters.h"

namespace simpci {

class TestBoard : public Function {
public:
    // `withPorts` adds BAR 2, a small I/O window (TB_PORT_xxx). With `msiMessages`
    // the board has an MSI capability asking for that many messages; once the host
    // enables it, each enabled status bit raised signals its message (bit i: message
    // i, message 0 when fewer were granted) instead of driving the line.
    explicit TestBoard(std::uint16_t subsystemId = testboard::TB_SUBSYSTEM_ID, bool withPorts = false,
        unsigned msiMessages = 0);

    // Power states the host set, in order.
    std::vector<int> PowerLog() const;

protected:
    void AfterAccess() override;
    // What a board made of the test board and more chips adds to its line (under the
    // board lock): the line is up while the test board's or this asks for it.
    virtual bool MoreInterrupts() const { return false; }
    // Brings the line up to date; call under the board lock after the extra state changed.
    void UpdateInterrupt();
    void OnPowerState(int deviceState) override;

private:
    void OnDoorbell(std::uint32_t command);
    void StartDma(bool toHost);
    void FinishDma(bool toHost, std::uint64_t address, std::uint32_t length);
    void RaiseStatus(std::uint32_t bits);

    simpci::Window* registers_ = nullptr;
    simpci::Window* memory_ = nullptr;
    simpci::Window* ports_ = nullptr;
    const std::atomic<std::uint32_t>* status_ = nullptr; // INT_STATUS and INT_ENABLE, read on every access
    const std::atomic<std::uint32_t>* enable_ = nullptr;
    std::vector<int> powerLog_;
};

} // namespace simpci
