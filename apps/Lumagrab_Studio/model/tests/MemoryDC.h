// A 32-bit DIB section in a memory DC, for drawing tests that read pixels back.
#pragma once

#include <gdi/Gdi.h>

#include <cstdint>
#include <cstring>

class MemoryDC {
public:
    MemoryDC(int width, int height)
        : m_width(width)
    {
        BITMAPINFO info {};
        info.bmiHeader = { sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
        m_section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &m_bits, nullptr, 0);
        m_hdc = CreateCompatibleDC(nullptr);
        m_old = SelectObject(m_hdc, m_section);
    }
    ~MemoryDC()
    {
        SelectObject(m_hdc, m_old);
        DeleteDC(m_hdc);
        DeleteObject(m_section);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;

    HDC Get() const { return m_hdc; }
    // 0x00RRGGBB of pixel (x, y), row 0 at the top.
    uint32_t Pixel(int x, int y) const
    {
        uint32_t value = 0;
        std::memcpy(
            &value, static_cast<const uint8_t*>(m_bits) + (static_cast<size_t>(y) * m_width + x) * 4, 4);
        return value & 0xFFFFFF;
    }

private:
    int m_width;
    void* m_bits = nullptr;
    HBITMAP m_section = nullptr;
    HDC m_hdc = nullptr;
    HGDIOBJ m_old = nullptr;
};
