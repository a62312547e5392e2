// The device-context entry points of regions, images and frames, and Draw's pan rule.
#include <win32/Types.h>

#include "ZRegionMath.h"
#include "imagelib/GDIDrawAdapter.h"
#include "imagelib/ZROI.h"

// Draws regions, images and frames straight to a device context. The DC entry points wrap the
// handle in a GDIDrawAdapter that lives for the one call, then hand over to the drawing method
// that takes an adapter. Image drawing ends in the adapter's DrawImage, which takes whole-number
// pans.
template <typename Pixel>
void ZROI<Pixel>::DrawMaskDC(HDC hdc, float zoomX, float zoomY, float panX, float panY)
{
    Corvane::GDIDrawAdapter adapter(hdc);
    DrawMask(adapter, zoomX, zoomY, panX, panY);
}

template <typename Pixel>
void ZROI<Pixel>::Draw(Corvane::DrawAdapter& adapter, float zoomX, float zoomY, float panX, float panY)
{
    // Opacity 1.0 with the Current colour asks for a plain, untinted copy.
    adapter.DrawImage(this, zoomX, zoomY, ZRegionMath::Truncate(panX), ZRegionMath::Truncate(panY), 1.0,
        Corvane::DrawColor::Current());
}

template <typename Pixel> void ZROI<Pixel>::DrawDC(HDC hdc, float zoomX, float zoomY)
{
    Corvane::GDIDrawAdapter adapter(hdc);
    Draw(adapter, zoomX, zoomY, 0.0f, 0.0f);
}

void ZGenericROI::DrawFrameDC(
    HDC hdc, int32_t positionMode, int32_t handles, float zoomX, float zoomY, float panX, float panY)
{
    Corvane::GDIDrawAdapter adapter(hdc);
    DrawFrame(adapter, positionMode, handles, zoomX, zoomY, panX, panY);
}

// The template bodies are in this source file, so other sources can link only to the pixel types
// instantiated here; a new type needs its own line below. The use supplies the last semicolon.
#define Z_INSTANTIATE_DRAW_DC(Pixel)                                                                         \
    template void ZROI<Pixel>::DrawMaskDC(HDC, float, float, float, float);                                  \
    template void ZROI<Pixel>::Draw(Corvane::DrawAdapter&, float, float, float, float);                      \
    template void ZROI<Pixel>::DrawDC(HDC, float, float)

Z_INSTANTIATE_DRAW_DC(ZBW1);
Z_INSTANTIATE_DRAW_DC(ZBW8);
Z_INSTANTIATE_DRAW_DC(ZBW16);
Z_INSTANTIATE_DRAW_DC(ZBW32);
Z_INSTANTIATE_DRAW_DC(ZC15);
Z_INSTANTIATE_DRAW_DC(ZC16);
Z_INSTANTIATE_DRAW_DC(ZC24);
Z_INSTANTIATE_DRAW_DC(ZC24A);
Z_INSTANTIATE_DRAW_DC(ZSubPixel64);
Z_INSTANTIATE_DRAW_DC(ZComplex64);
Z_INSTANTIATE_DRAW_DC(ZRaw32);
Z_INSTANTIATE_DRAW_DC(ZRaw96);
Z_INSTANTIATE_DRAW_DC(ZYUY2);
