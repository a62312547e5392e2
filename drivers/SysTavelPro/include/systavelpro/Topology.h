// The board topology: each started decoder has its per-chip device (C878Device), which
// belongs to the board of its bus (four-decoder models) or of its bus and device. The
// board table holds at most 16 living boards by index; a board keeps its index while it
// lives, a board coming back (its decoders start again) takes back its old slot when
// free, a new one the first empty slot. Changes run in the video devices' PnP paths
// under the topology lock and the changed board's request lock (in that order); a
// board leaving the table is deleted once the requests that hold it have ended.
#pragma once

#include "systavelpro/TavelDevice.h"

#include <tavelpro/TavelModels.h>

namespace tp {

class CTavelBoard;
class C878VideoDevice;

class C878Device final : public CTavelDeviceBase {
public:
    static constexpr const char* kName = "878Device";
    C878Device(const TavelBirth& birth, ULONG type, ULONG bus, ULONG device);

    NTSTATUS Create(PVOID* fsContext, PIRP irp) override;
    NTSTATUS Read(PIRP irp) override;
    NTSTATUS Write(PIRP irp) override;
    NTSTATUS DeviceControl(PIRP irp) override;
    NTSTATUS Close(PVOID* fsContext, PIRP irp) override;
    NTSTATUS Power(PIRP irp) override;
    void StartIo(PIRP irp) override;

    NTSTATUS AttachVideo(C878VideoDevice* video, ULONG bus, ULONG device);
    void DetachVideo(C878VideoDevice* video, ULONG bus, ULONG device);
    bool HasVideo() const { return video_ != nullptr; }
    C878VideoDevice* Video() const { return video_; }
    CTavelBoard* Board() const { return board_; }
    void SetBoard(CTavelBoard* board) { board_ = board; }
    ULONG Type() const { return type_; }
    ULONG BusNumber() const { return bus_; }
    ULONG DeviceNumber() const { return device_; }

    // 0x80B, 0x80C, 0x810 passed on by the board: the video device's answer.
    NTSTATUS Request(
        ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information);
    // The I/O modules answering on this decoder's bus, bit i for TAVEL_IO_MODULES[i].
    ULONG ProbeIoModules();

private:
    ULONG type_;
    ULONG bus_;
    ULONG device_;
    C878VideoDevice* video_ = nullptr;
    CTavelBoard* board_ = nullptr;
};

void TopologyInitialize(PDRIVER_OBJECT driver);
// Deletes what is left (nothing, once every video device was removed). PASSIVE_LEVEL.
void TopologyUnload();

// A starting video device joins the topology: its C878Device, null when none could be
// made or its board could not take it.
C878Device* TopologyAttach(C878VideoDevice* video, ULONG type, ULONG bus, ULONG device);
// A stopping video device leaves it: its board is shut down, and deleted once empty.
void TopologyDetach(C878VideoDevice* video, ULONG bus, ULONG device);

// The board table, under the topology lock.
void LockTopology();
void UnlockTopology();
ULONG BoardCount();
CTavelBoard* BoardAt(ULONG index);

// A request's board: the living board at `index` with a reference and its request lock
// held, null when none lives there; the topology lock is held only for the lookup, so
// requests to different boards do not wait on each other. PASSIVE_LEVEL.
CTavelBoard* TakeBoard(ULONG index);
void GiveBoard(CTavelBoard* board);

} // namespace tp
