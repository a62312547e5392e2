// The industrial camera source (lookup tables, white balance) and the composite video
// source (colour format, automatic restart after a failure).
#pragma once

#include "model/IFGSource.h"

#include <cstdint>

// A channel configured from a camera file. It keeps a lookup-table surface of four
// tables of 32-bit entries that the lookup-table panel fills, stores them into the
// channel and resets the white-balance gains at every start. An acquisition failure
// puts it in state 6: the shell recreates it.
class IndustrialCameraSource : public IFGSource {
public:
    IndustrialCameraSource();
    ~IndustrialCameraSource() override;

    // Releases the lookup table, then closes.
    bool Close() override;

    // 2 to the power of the channel's table size; 256 when it cannot be read.
    int GetLutSize();
    void StoreLut();
    void ClearLutStore();
    void ReloadLut();
    void ResetWhiteBalance();
    // The four tables (made or remade for the channel's size first), each the table
    // size of 32-bit entries after the previous; false when they cannot be had.
    bool GetLutTables(uint32_t* tables[4]);
    bool EnsureLutSurface();
    // Frees what exists; detaches the surface from the channel only when there is one.
    void ReleaseLut();

protected:
    explicit IndustrialCameraSource(int32_t kind);

    void OnAcquisitionFailure(Corvane::Lumagrab::SignalInfo& info) override;
    void OnEndOfActivity(Corvane::Lumagrab::SignalInfo& info) override;
    bool ConfigureCamera(SourceDescription& description) override;
    bool FinishOpen() override;
    void PrepareStart() override;

    bool PrepareLutSurface(int size);

private:
    LumagrabObjectRef m_lutSurface;
    uint32_t* m_tables = nullptr;
    int m_tableSize = 0;
};

// A composite video input: also sets the colour format and leaves the channel idle
// after opening; a failure of a continuous acquisition the user did not stop asks the
// shell for a restart (state 3), which StartIfReady attempts.
class CompositeVideoSource : public IFGSource {
public:
    CompositeVideoSource();

    // The shell's one-second retry while the state is 3: true in any other state; false
    // until the previous activity has ended; then starts again.
    bool StartIfReady();

protected:
    void OnAcquisitionFailure(Corvane::Lumagrab::SignalInfo& info) override;
    bool ConfigureCamera(SourceDescription& description) override;
    bool FinishOpen() override;
    bool SetColorFormat(const std::string& name) override;
};
