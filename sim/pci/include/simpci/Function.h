// A simulated PCI function: configuration space, memory and I/O windows built from register
// tables, a driver of one interrupt line, bus-master DMA and a power hook. A board
// model derives from it and keeps all its state in the derived object, guarded by the
// one board lock that every register access takes.
#pragma once

#include "simpci/Line.h"
#include "simpci/Registers.h"
#include "simpci/Window.h"

#include <kernel/Hardware.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kernel {
struct DmaPiece;
}

namespace simpci {

class Bus;

// The board lock: held for the few instructions of one register access, so a waiter
// spins (yielding) rather than sleeping, and a release is a plain store. Register
// reads are the hot path of bit-banged serial buses.
class BoardLock {
public:
    void lock()
    {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed))
                std::this_thread::yield();
    }
    bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_ { false };
};

struct Identity {
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t subsystemVendorId = 0;
    std::uint16_t subsystemId = 0;
    std::uint8_t revisionId = 0;
    std::uint32_t classCode = 0; // 24 bits: class, subclass, programming interface
};

class Function : public kernel::HardwareFunction {
public:
    explicit Function(const Identity& identity);
    ~Function() override;
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

    // kernel::HardwareFunction
    std::uint32_t BusNumber() const override { return busNumber_; }
    std::uint32_t DeviceNumber() const override { return device_; }
    std::uint32_t FunctionNumber() const override { return function_; }
    std::uint16_t VendorId() const override { return identity_.vendorId; }
    std::uint16_t DeviceId() const override { return identity_.deviceId; }
    std::uint16_t SubsystemVendorId() const override { return identity_.subsystemVendorId; }
    std::uint16_t SubsystemId() const override { return identity_.subsystemId; }
    std::uint8_t RevisionId() const override { return identity_.revisionId; }
    bool ReadConfig(std::uint32_t offset, unsigned width, std::uint32_t& value) override;
    bool WriteConfig(std::uint32_t offset, unsigned width, std::uint32_t value) override;
    unsigned BarCount() const override { return kernel::PCI_MAX_BARS; }
    kernel::BarInfo Bar(unsigned index) const override;
    kernel::RegisterWindow* Window(unsigned index) override;
    kernel::InterruptLine* Line() override { return line_; }
    void SetMessageReceiver(MessageReceiver receiver) override;
    void SetPowerState(int deviceState) override;
    std::string Describe() const override;

    simpci::Window* WindowAt(unsigned bar) { return bar < windows_.size() ? windows_[bar].get() : nullptr; }
    int PowerState() const;
    std::uint16_t Command() const;

    // Surprise removal: the board is gone from the bus while the host still holds its
    // mappings. From now on every window and configuration read gives all-ones,
    // writes are dropped, DMA is dropped and the line stays low. For good.
    void SurpriseRemove();
    bool Removed() const { return removed_.load(std::memory_order_acquire); }
    // DMA accesses the board tried after its removal and were dropped.
    std::size_t DroppedDma() const;

    // The board lock. Board code that runs outside a register access (a device
    // event, a test poking the model) goes through RunLocked, which also brings the
    // line up to date afterwards.
    void RunLocked(const std::function<void()>& work);

protected:
    // Declares BAR `index` as a memory window of `size` bytes (a power of two of at
    // least 16) made of `table`. A 64-bit BAR takes two slots. Call in the constructor.
    simpci::Window& AddMemoryBar(unsigned index, std::uint64_t size, std::vector<Register> table,
        bool is64Bit = false, bool prefetchable = false);
    // Declares BAR `index` as an I/O window of `size` bytes (a power of two from 4 to
    // 256) in port space, made of `table`. Call in the constructor.
    simpci::Window& AddIoBar(unsigned index, std::uint64_t size, std::vector<Register> table);

    // Called under the board lock after every host register access that may change
    // something, so the model can bring derived state (its interrupt level) up to
    // date: every write, and every read but a whole-word one of a register that only
    // returns its stored word (plain, read-only, write-one-to-clear, set, clear, with
    // no onRead), which the host makes without the lock. Derive state from registers
    // and the model's own fields, never from the count or order of such reads.
    virtual void AfterAccess() { }
    // Called under the board lock when the host changes the power state.
    virtual void OnPowerState(int /*deviceState*/) { }

    // Declares an MSI capability asking for `messages` messages (1, 2, 4, 8, 16 or 32).
    // Call in the constructor.
    void DeclareMsi(unsigned messages);
    // Signals message `id` when the host has enabled MSI and granted more than `id`
    // messages; false otherwise (the board then keeps to its line). Call under the
    // board lock; the message reaches the host once the lock is released.
    bool SignalMessage(std::uint32_t id);
    // Whether the host has enabled MSI (the line then stays low); under the board lock.
    bool MsiEnabledLocked() const;

    // The board's own change of its configuration space, as a reset of its bridge
    // clears a field the firmware set (the interrupt line): any bytes but the header's
    // first 16 (ids, command, status, class) and the BARs', whatever the host may
    // write there. False for such bytes or a range outside the space. Call under the
    // board lock.
    bool WriteOwnConfigLocked(std::uint32_t offset, unsigned width, std::uint32_t value);

    // The level this function drives its line to; call under the board lock. It
    // reaches the line when the lock is released. INTx disable in the command
    // register keeps the line low whatever the board wants.
    void SetInterruptLevel(bool asserted);

    // Bus-master access to host memory by bus address. Refused and logged as the
    // driver's error when bus mastering is off or the range is not mapped for this
    // function. Call under the board lock.
    bool DmaRead(std::uint64_t busAddress, void* buffer, std::size_t length);
    bool DmaWrite(std::uint64_t busAddress, const void* data, std::size_t length);
    // The pieces in order, each as DmaWrite would write it, at one check of the
    // function and one lock of host memory per stretch. Returns how many were refused.
    std::size_t DmaWriteGather(const kernel::DmaPiece* pieces, std::size_t count);

    // Queues `action` on the bus's clock; it runs under the board lock. Only while plugged.
    std::uint64_t ScheduleAfter(std::int64_t delay, std::string name, std::function<void()> action);
    bool CancelEvent(std::uint64_t id);

    mutable BoardLock lock_;

private:
    friend class Bus;
    friend class simpci::Window;
    struct BarSlot {
        std::uint64_t size = 0; // 0: not implemented (or the upper half of a 64-bit BAR)
        bool is64Bit = false;
        bool upperHalf = false;
        bool io = false;
        bool prefetchable = false;
    };

    // Whether a DMA access may go on the bus; a refused one is counted or reported.
    bool DmaAllowedLocked(const char* verb, std::uint64_t busAddress, std::size_t length);
    void Attach(Bus* bus, std::uint32_t device, std::uint32_t function, simpci::Line* line);
    void Detach();
    void UpdateLine(); // with no board lock held
    // Under the board lock: brings what the line sees up to date; true when it changed,
    // and the caller then refreshes the line once the lock is released.
    bool SyncDrivenLocked();
    void RefreshLine();
    std::uint32_t ConfigWritableMask(std::uint32_t offset) const; // of the dword at offset
    std::uint64_t BarAddressLocked(unsigned index) const;

    Identity identity_;
    std::array<std::uint8_t, kernel::PCI_CFG_SIZE> config_ {};
    std::array<BarSlot, kernel::PCI_MAX_BARS> bars_ {};
    std::vector<std::unique_ptr<simpci::Window>> windows_;
    Bus* bus_ = nullptr;
    std::uint32_t busNumber_ = 0;
    std::uint32_t device_ = 0;
    std::uint32_t function_ = 0;
    simpci::Line* line_ = nullptr;
    bool wanted_ = false; // the board's level, under lock_
    std::atomic<bool> driven_ { false }; // what the line sees
    int power_ = 0;
    std::vector<std::uint64_t> pendingEvents_; // under lock_; cancelled when unplugged
    std::uint32_t msiOffset_ = 0; // the MSI capability's place in config_, 0 for none
    std::vector<std::uint32_t> pendingMessages_; // under lock_; delivered once it is released
    MessageReceiver messageReceiver_; // under lock_
    std::atomic<bool> removed_ { false }; // set under lock_
    std::size_t droppedDma_ = 0; // under lock_
};

} // namespace simpci
