// Driver surfaces made with LuCreate over a test's own buffers, with the geometry and
// colour-format code a test chooses.
#pragma once

#include "driverapi/Surface.h"

#include "Lumagrab/Lumagrab.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ModelTests {

// One plane: rows of `pitch` bytes.
struct PlaneData {
    int32_t pitch = 0;
    std::vector<uint8_t> bytes;
};

// width x height pixels of bytesPerPixel bytes, each the little-endian value
// sample(x, y), in rows of `pitch` bytes (the padding filled with 0xEE).
template <typename Sample>
PlaneData MakePlane(int32_t width, int32_t height, int32_t bytesPerPixel, int32_t pitch, Sample sample)
{
    PlaneData plane { pitch, std::vector<uint8_t>(static_cast<size_t>(pitch) * height, 0xEE) };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint64_t value = static_cast<uint64_t>(sample(x, y));
            for (int32_t k = 0; k < bytesPerPixel; ++k, value >>= 8)
                plane.bytes[static_cast<size_t>(y) * pitch + x * bytesPerPixel + k]
                    = static_cast<uint8_t>(value);
        }
    return plane;
}

// A surface of the driver (owned) whose planes are the given buffers (kept here).
class TestSurface {
public:
    TestSurface(int32_t code, int32_t width, int32_t height, std::vector<PlaneData> planes)
        : m_planes(std::move(planes))
        , m_surface(std::make_unique<Corvane::Lumagrab::Surface>())
    {
        m_surface->SetParamInt(LU_PARAM_SURFACE_WIDTH, width);
        m_surface->SetParamInt(LU_PARAM_SURFACE_HEIGHT, height);
        m_surface->SetParamInt(LU_PARAM_SURFACE_FORMAT, code);
        m_surface->SetParamInt(LU_PARAM_SURFACE_PLANES, static_cast<int32_t>(m_planes.size()));
        for (uint32_t i = 0; i < m_planes.size(); ++i) {
            PlaneData& plane = m_planes[i];
            m_surface->SetParamPtr(
                LU_PARAM_PLANE_ADDRESS + i, plane.bytes.empty() ? nullptr : plane.bytes.data());
            m_surface->SetParamInt(LU_PARAM_PLANE_PITCH + i, plane.pitch);
            m_surface->SetParamInt(LU_PARAM_PLANE_SIZE + i, static_cast<int32_t>(plane.bytes.size()));
        }
    }

    Corvane::Lumagrab::Surface& Get() { return *m_surface; }
    std::vector<PlaneData>& Planes() { return m_planes; }

private:
    std::vector<PlaneData> m_planes;
    std::unique_ptr<Corvane::Lumagrab::Surface> m_surface;
};

} // namespace ModelTests
