// The industrial camera source of the boards with shading correction: two profiles,
// light and dark, built from one software-triggered image each.
#pragma once

#include "model/CameraSources.h"

#include <cstdint>

// Owns two profile surfaces of three planes of one float per image column each.
// BuildBackground runs on the GUI thread and blocks it up to 10 s; the profile is
// computed on the driver library's thread under the source's lock.
class ShadingCalibrationSource : public IndustrialCameraSource {
public:
    ShadingCalibrationSource();
    ~ShadingCalibrationSource() override;

    // Frees both profiles and their surfaces, then closes.
    bool Close() override;
    // Opens, makes both profiles (light all 1.0, dark all 0.0) and disables the
    // correction.
    bool Open(SourceDescription& description) override;

    // Hands both profile surfaces to the channel and enables the correction, or
    // disables it; false at the first driver error.
    bool EnableShadingCorrection(bool on);
    bool IsMonochrome();
    // The three plane addresses of the light (flag set) or dark profile.
    bool GetProfiles(float** plane0, float** plane1, float** plane2, bool light);
    // Light: every value 1.0; dark: every value 0.0.
    void ResetProfile(bool light);
    // 0 success, 1 failure (error text set), 2 saturation of a light profile.
    int BuildBackground(bool light);

    // The five settings saved by SetupBackgroundAcquisition, in their order.
    const int32_t* GetSavedSettings() const { return m_saved; }
    int GetProfileWidth() const { return m_profileWidth; }

protected:
    void OnSurfaceFilled(Corvane::Lumagrab::SignalInfo& info) override;
    void OnEndOfActivity(Corvane::Lumagrab::SignalInfo& info) override;
    void PrepareStart() override;

    bool PrepareProfileSurface(LumagrabObjectRef& surface, float*& profile, int width);
    void SetupBackgroundAcquisition();
    void RestoreAcquisition();

private:
    void ComputeProfile(Corvane::Lumagrab::Surface& surface);
    bool IsBuilding() const { return m_buildingLight || m_buildingDark; }
    void EndBuilding();
    void ReleaseProfiles();

    LumagrabObjectRef m_lightSurface;
    LumagrabObjectRef m_darkSurface;
    float* m_lightProfile = nullptr;
    float* m_darkProfile = nullptr;
    int m_profileWidth = 0;
    // Changed under the lock (the signal thread reads them there).
    bool m_buildingLight = false;
    bool m_buildingDark = false;
    bool m_profileDone = false;
    // The build's own image came (whether or not it could be averaged).
    bool m_buildFrameSeen = false;
    bool m_saturated = false;
    // LU_PARAM_ACTIVITY_LENGTH, the count setting, LU_PARAM_TRIG_DELAY_LN, LU_PARAM_TRIGGER_MODE,
    // LU_PARAM_BREAK_EFFECT.
    int32_t m_saved[5] = { 1, 300, 300, 3, 1 };
};
