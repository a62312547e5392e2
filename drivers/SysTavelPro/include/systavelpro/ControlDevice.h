// The one device user mode opens ("\Device\UniLUFilter0", linked in \DosDevices): it
// gives each open its id, checks every private request against its code's length rule
// in one switch, and passes board requests to the board the request names, holding
// that board (TakeBoard: a reference and its request lock), so the board stays while
// it answers and requests to other boards go on meanwhile. Every request completes
// here.
#pragma once

#include "systavelpro/TavelDevice.h"

namespace tp {

class CControlDevice final : public CTavelDeviceBase {
public:
    static constexpr const char* kName = "UniLUFilter";
    explicit CControlDevice(const TavelBirth& birth);
    ~CControlDevice() override;

    NTSTATUS Create(PVOID* fsContext, PIRP irp) override;
    NTSTATUS Read(PIRP irp) override;
    NTSTATUS Write(PIRP irp) override;
    NTSTATUS DeviceControl(PIRP irp) override;
    NTSTATUS Close(PVOID* fsContext, PIRP irp) override;
    NTSTATUS Power(PIRP irp) override;
    void StartIo(PIRP irp) override;
    NTSTATUS Pnp(PIRP irp) override;

    bool Linked() const { return linked_; }

private:
    NTSTATUS Dispatch(
        ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information);
    NTSTATUS ToBoard(ULONG board, ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength,
        ULONG_PTR* information);

    bool linked_ = false;
    bool scanned_ = false;
    KSEMAPHORE openLock_;
    UNICODE_STRING linkName_ {};
    WCHAR linkBuffer_[kNameCharacters] {};
};

} // namespace tp
