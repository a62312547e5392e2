// A memory DC over a 32-bit top-down DIB section, for tests that read pixels back.
#pragma once

#include <cstdint>

#include "gdi/Gdi.h"

namespace gdi::testing {

// Pixels are read from the section's memory, not through GetPixel, so a test of the
// layer does not check it with itself. Tests check `hdc` is not null.
class MemoryDC {
public:
    MemoryDC(int width, int height, COLORREF fill = RGB(255, 255, 255))
        : width(width)
        , height(height)
    {
        BITMAPINFO info {};
        info.bmiHeader = { sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
        void* memory = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
        bits = static_cast<uint32_t*>(memory);
        hdc = CreateCompatibleDC(nullptr);
        previous = SelectObject(hdc, bitmap);
        if (bits != nullptr)
            Fill(fill);
    }
    ~MemoryDC()
    {
        SelectObject(hdc, previous);
        DeleteObject(bitmap);
        DeleteDC(hdc);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;

    void Fill(COLORREF color)
    {
        for (int i = 0; i < width * height; ++i)
            bits[i] = Rgb(color);
    }
    // The pixel as a COLORREF, read from memory (not through GetPixel).
    COLORREF At(int x, int y) const
    {
        const uint32_t p = bits[y * width + x];
        return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
    }
    int Count(COLORREF color) const
    {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                n += At(x, y) == color ? 1 : 0;
        return n;
    }
    static uint32_t Rgb(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

    int width;
    int height;
    HDC hdc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint32_t* bits = nullptr;
};

} // namespace gdi::testing
