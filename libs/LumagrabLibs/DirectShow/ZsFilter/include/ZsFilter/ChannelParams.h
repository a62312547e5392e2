// The driver parameters the channel engine reads and writes, in one place. Ids the
// library's header names keep its names; the others are named here.
#pragma once

#include <cstdint>

#include <Lumagrab/Lumagrab.h>

namespace zsfilter {

// The driver's qualifier that reads a parameter's default.
constexpr uint32_t kDefaultOf = LU_QUALIFIER_DEFAULT;

// Channel.
constexpr uint32_t kParamClusterSurface = LU_PARAM_CLUSTER_SURFACE; // + i
constexpr uint32_t kParamChannelState = LU_PARAM_CHANNEL_STATE;
constexpr uint32_t kParamSurfaceAllocation = 0x3E28000; // written 2 once the surfaces are attached
constexpr uint32_t kParamVideoStandard = LU_PARAM_VIDEO_STANDARD;
constexpr uint32_t kParamMonochrome = 0x3E38000;
constexpr uint32_t kParamOutputFormat = LU_PARAM_OUTPUT_FORMAT;
constexpr uint32_t kParamResolutionMode = LU_PARAM_RESOLUTION_MODE;
constexpr uint32_t kParamImageWidth = LU_PARAM_CUSTOM_WIDTH;
constexpr uint32_t kParamImageHeight = LU_PARAM_CUSTOM_HEIGHT;
constexpr uint32_t kParamRegionWidth = 0x3CD8000;
constexpr uint32_t kParamRegionHeight = 0x3CF4000;
constexpr uint32_t kParamRegionX = 0x3D10000;
constexpr uint32_t kParamRegionY = 0x3D30000;
constexpr uint32_t kParamBrightness = LU_PARAM_BRIGHTNESS;
constexpr uint32_t kParamContrast = 0x3C84000;
constexpr uint32_t kParamSaturation = 0x3C9C000;
constexpr uint32_t kParamVerticalFlip = 0x834000; // 2 on, 1 off
constexpr uint32_t kParamTriggerControl = LU_PARAM_TRIGGER_CONTROL; // written 9
constexpr uint32_t kParamRequestedRate = LU_PARAM_REQUESTED_RATE; // float
constexpr uint32_t kParamRateInEffect = LU_PARAM_RATE_IN_EFFECT; // float
constexpr uint32_t kParamDefaultRate = 0x4188000; // float
constexpr uint32_t kParamRateSliderMaximum = 0x4180000;
constexpr uint32_t kParamRateSlider = 0x4184000;
constexpr uint32_t kParamSignalEnable = LU_PARAM_SIGNAL_ENABLE; // + signal
constexpr uint32_t kParamSignalEvent = LU_PARAM_SIGNAL_EVENT; // + signal
constexpr uint32_t kParamSurfaceCount = LU_PARAM_SURFACE_COUNT;
constexpr uint32_t kParamPlaneCount = LU_PARAM_PLANE_COUNT;
constexpr uint32_t kParamLinePitch = LU_PARAM_LINE_PITCH; // + plane
constexpr uint32_t kParamBufferSize = LU_PARAM_BUFFER_SIZE;
constexpr uint32_t kParamAcquisitionControl = LU_PARAM_ACQUISITION_CONTROL;
constexpr uint32_t kParamGopStructure = LU_PARAM_GOP_STRUCTURE;
constexpr uint32_t kParamKeyFrameInterval = LU_PARAM_KEY_FRAME_INTERVAL;
constexpr uint32_t kParamBitRateControl = 0x4028000; // 1 constant, 2 variable
constexpr uint32_t kParamAverageBitRate = 0x4030000;
constexpr uint32_t kParamVideoQuality = 0x4038000;

// Surface.
constexpr uint32_t kParamSurfaceState = LU_PARAM_SURFACE_STATE;
constexpr uint32_t kParamSurfacePlanes = LU_PARAM_SURFACE_PLANES;
constexpr uint32_t kParamPlanePitch = LU_PARAM_PLANE_PITCH; // + plane
constexpr uint32_t kParamTimestampLow = LU_PARAM_TIMESTAMP_LOW;
constexpr uint32_t kParamTimestampHigh = LU_PARAM_TIMESTAMP_HIGH;

// Configuration.
constexpr uint32_t kParamDriverClockLow = LU_PARAM_DRIVER_CLOCK;
constexpr uint32_t kParamDriverClockHigh = LU_PARAM_DRIVER_CLOCK + 1;

} // namespace zsfilter
