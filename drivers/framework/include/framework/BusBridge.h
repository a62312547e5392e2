// The bus bridge between the PCI bus and a board's logic, behind one interface: the
// on-board PCI bridge and the register block of boards built without it, each with
// the bit-bang pin ports it offers (serial EEPROM, SPI flash). Bridge registers are
// 32-bit registers of window 0; every write is followed by a full barrier so that
// writes reach the bus in program order.
#pragma once

#include <framework/PciResources.h>
#include <framework/SerialEeprom.h>

namespace fw {

// A pin port of a bridge; the base drives nothing and reads 0.
class CBridgePinPort {
public:
    CBridgePinPort() = default;
    CBridgePinPort(const BoardWindows* windows, ULONG offset)
        : windows_(windows)
        , register_(offset)
    {
    }
    virtual ~CBridgePinPort() = default;
    CBridgePinPort(const CBridgePinPort&) = delete;
    CBridgePinPort& operator=(const CBridgePinPort&) = delete;

    virtual void SetChipSelect(ULONG level) { (void)level; }
    virtual void SetClock(ULONG level) { (void)level; }
    virtual void SetDataIn(ULONG level) { (void)level; }
    virtual ULONG ReadDataOut() { return 0; }

    ULONG Offset() const { return register_; }
    // The bridge hands its window table to its ports at Init.
    void Bind(const BoardWindows* windows) { windows_ = windows; }

protected:
    volatile ULONG* Register() const;
    // Writes the port's register, then the barrier.
    void Write(ULONG value) const;

    const BoardWindows* windows_ = nullptr;
    ULONG register_ = 0;
};

// The bridge interface; the base is the bridge of a board that has none: Init answers
// false, the FPGA counts as done, status reads 0, the rest does nothing.
class CBusBridge {
public:
    CBusBridge() = default;
    virtual ~CBusBridge() = default;
    CBusBridge(const CBusBridge&) = delete;
    CBusBridge& operator=(const CBusBridge&) = delete;

    // Keeps the window table (which must outlive the bridge) and readies the bridge.
    virtual bool Init(const BoardWindows* windows)
    {
        (void)windows;
        return false;
    }
    virtual void StartFpgaConfig() { }
    virtual void EndFpgaConfig(ULONG waitUs) { (void)waitUs; }
    // One byte of an FPGA bitstream; the register block writes it to `configRegister`
    // of `boardWindow`, the PCI bridge to its own data register.
    virtual void WriteConfigByte(UCHAR byte, ULONG configRegister, const BoardWindow* boardWindow)
    {
        (void)byte;
        (void)configRegister;
        (void)boardWindow;
    }
    virtual bool IsFpgaDone() { return true; }
    virtual void SetDma1OnDemand(bool onDemand, bool wide = false)
    {
        (void)onDemand;
        (void)wide;
    }
    // Sizes in bytes, multiples of 16 from 16 to 256.
    virtual void SetDmaThresholds(ULONG a, ULONG b, ULONG c, ULONG d)
    {
        (void)a;
        (void)b;
        (void)c;
        (void)d;
    }
    virtual void SetDmaDirection(ULONG address, ULONG channel, ULONG flag)
    {
        (void)address;
        (void)channel;
        (void)flag;
    }
    virtual void ResetDmaChannel(ULONG channel) { (void)channel; }
    // Bit 0: the board logic interrupted; bits 1 to 3: bridge events. What it reports
    // is acknowledged. Any IRQL.
    virtual ULONG GetInterruptStatus() { return 0; }
    virtual void ResetInterrupts() { }
    // Port 0 drives the serial EEPROM, port 1 the SPI flash; null when the bridge has
    // no such port.
    virtual CBridgePinPort* GetPinPort(ULONG n)
    {
        (void)n;
        return nullptr;
    }
    // Whether DMA channel `channel` still moves data (channel 1's descriptor fetch);
    // false for what the bridge does not report.
    virtual bool DmaChannelActive(ULONG channel)
    {
        (void)channel;
        return false;
    }

protected:
    // Window 0's register at `offset`; null before Init.
    volatile ULONG* Register(ULONG offset) const;
    ULONG Read(ULONG offset) const;
    void Write(ULONG offset, ULONG value) const;

    const BoardWindows* windows_ = nullptr;
};

// The on-board PCI bridge of the fxb2 boards: control registers written as set/clear
// pairs, pin port 0 (EEPROM) at 0x00 and pin port 1 (flash) at 0x40.
class CPciBridgePinPort : public CBridgePinPort {
public:
    using CBridgePinPort::CBridgePinPort;
    void SetChipSelect(ULONG level) override;
    void SetClock(ULONG level) override;
    void SetDataIn(ULONG level) override;
    ULONG ReadDataOut() override;
};

class CPciBridge : public CBusBridge {
public:
    CPciBridge();

    bool Init(const BoardWindows* windows) override;
    void StartFpgaConfig() override;
    void EndFpgaConfig(ULONG waitUs) override;
    void WriteConfigByte(UCHAR byte, ULONG configRegister, const BoardWindow* boardWindow) override;
    bool IsFpgaDone() override;
    void SetDma1OnDemand(bool onDemand, bool wide = false) override;
    void SetDmaThresholds(ULONG a, ULONG b, ULONG c, ULONG d) override;
    void SetDmaDirection(ULONG address, ULONG channel, ULONG flag) override;
    void ResetDmaChannel(ULONG channel) override;
    ULONG GetInterruptStatus() override;
    void ResetInterrupts() override;
    CBridgePinPort* GetPinPort(ULONG n) override;
    bool DmaChannelActive(ULONG channel) override;

    virtual ULONG ReadVersion();
    virtual void PulseConfigStart();
    virtual void SetConfigEndLine(ULONG level);
    virtual void SetStatusOutputA(ULONG level);
    virtual void SetStatusOutputB(ULONG level);
    virtual void ResetBridge();

private:
    CPciBridgePinPort port0_;
    CPciBridgePinPort port1_;
};

// The register block of boards built without the PCI bridge: one pin port (EEPROM)
// in the control register 0x6C, no flash port.
class CRegisterBlockPinPort : public CBridgePinPort {
public:
    using CBridgePinPort::CBridgePinPort;
    void SetChipSelect(ULONG level) override;
    void SetClock(ULONG level) override;
    void SetDataIn(ULONG level) override;
    ULONG ReadDataOut() override;

private:
    void Change(ULONG clear, ULONG set) const;
};

class CBridgeRegisterBlock : public CBusBridge {
public:
    CBridgeRegisterBlock();

    bool Init(const BoardWindows* windows) override;
    void StartFpgaConfig() override;
    void EndFpgaConfig(ULONG waitUs) override;
    void WriteConfigByte(UCHAR byte, ULONG configRegister, const BoardWindow* boardWindow) override;
    bool IsFpgaDone() override { return true; }
    void SetDma1OnDemand(bool onDemand, bool wide = false) override;
    void SetDmaThresholds(ULONG a, ULONG b, ULONG c, ULONG d) override;
    void SetDmaDirection(ULONG value, ULONG channel, ULONG flag) override;
    void ResetDmaChannel(ULONG channel) override;
    ULONG GetInterruptStatus() override;
    void ResetInterrupts() override;
    CBridgePinPort* GetPinPort(ULONG n) override;
    bool DmaChannelActive(ULONG channel) override;

    virtual void LowerConfigLine();
    virtual void RaiseConfigLine();
    virtual ULONG ReadInterruptControl();
    virtual void AcknowledgeDmaChannel(ULONG channel);
    virtual void ClearDmaChannel(ULONG channel);
    virtual void PulseControlBit30();
    virtual void PulseControlBit29();

private:
    void Change(ULONG offset, ULONG clear, ULONG set) const;
    void WriteCommand(ULONG channel, UCHAR command) const;
    UCHAR ReadCommand(ULONG channel) const;

    CRegisterBlockPinPort port0_;
};

// The serial EEPROM's pin routine over a bridge pin port (the operation's port is the
// CBridgePinPort).
LONG BridgeEepromPin(const SerialEepromPinOperation& operation);

} // namespace fw
