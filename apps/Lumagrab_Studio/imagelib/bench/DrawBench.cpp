// Drawing a 2048 x 2048 gray image into a 1280 x 1024 32-bit surface: the library's two
// roads against two cairo references on the same surface and scale.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdi/Gdi.h>

#include "imagelib/ZC24Vector.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZThreadContext.h"

namespace {

constexpr int kImageSize = 2048;
constexpr int kSurfaceWidth = 1280;
constexpr int kSurfaceHeight = 1024;

// The image, a gray lookup, and a memory DC over a 32-bit DIB section whose memory is
// also a cairo image surface for the references.
struct Scene {
    Scene()
    {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
        image.SetSize(kImageSize, kImageSize);
        for (int y = 0; y < kImageSize; ++y) {
            uint8_t* row = image.GetImagePtr(0, y);
            for (int x = 0; x < kImageSize; ++x)
                row[x] = static_cast<uint8_t>(x * 7 + y * 3);
        }
        for (int i = 0; i < 256; ++i)
            lookup.AddElement(
                ZC24 { static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i) });
        BITMAPINFO info {};
        info.bmiHeader
            = { sizeof(BITMAPINFOHEADER), kSurfaceWidth, -kSurfaceHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
        void* bits = nullptr;
        section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        hdc = CreateCompatibleDC(nullptr);
        old = SelectObject(hdc, section);
        surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits), CAIRO_FORMAT_RGB24,
            kSurfaceWidth, kSurfaceHeight, kSurfaceWidth * 4);
        converted = Convert(nullptr);
    }
    ~Scene()
    {
        cairo_surface_destroy(converted);
        cairo_surface_destroy(surface);
        SelectObject(hdc, old);
        DeleteObject(section);
        DeleteDC(hdc);
        image.Free();
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
    }

    // The gray image expanded to a 32-bit cairo surface (into `into` when given).
    cairo_surface_t* Convert(cairo_surface_t* into)
    {
        cairo_surface_t* out
            = into != nullptr ? into : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageSize, kImageSize);
        cairo_surface_flush(out);
        uint8_t* data = cairo_image_surface_get_data(out);
        const int stride = cairo_image_surface_get_stride(out);
        for (int y = 0; y < kImageSize; ++y) {
            const uint8_t* in = image.GetImagePtr(0, y);
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(stride) * y);
            for (int x = 0; x < kImageSize; ++x)
                row[x] = static_cast<uint32_t>(in[x]) * 0x010101u;
        }
        cairo_surface_mark_dirty(out);
        return out;
    }

    // A cairo paint of `source` scaled onto the surface, nearest neighbour.
    void Paint(cairo_surface_t* source, double zoomX, double zoomY)
    {
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, zoomX, zoomY);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }

    ZImage<ZBW8> image;
    ZC24Vector lookup;
    HBITMAP section = nullptr;
    HDC hdc = nullptr;
    HGDIOBJ old = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* converted = nullptr;
};

Scene& TheScene()
{
    static Scene g_scene;
    return g_scene;
}

float ZoomX(const benchmark::State& state)
{
    return static_cast<float>(state.range(0)) / 1000.0f;
}
float ZoomY(const benchmark::State& state)
{
    return static_cast<float>(state.range(1)) / 1000.0f;
}

void BM_DrawDC(benchmark::State& state)
{
    Scene& scene = TheScene();
    for (auto _ : state)
        scene.image.DrawDC(scene.hdc, ZoomX(state), ZoomY(state));
}

void BM_ColorScaleDraw(benchmark::State& state)
{
    Scene& scene = TheScene();
    for (auto _ : state)
        scene.image.Draw(scene.hdc, scene.lookup, ZoomX(state), ZoomY(state));
}

// Reference (a): what a straightforward port does each frame.
void BM_ReferenceExpandAndPaint(benchmark::State& state)
{
    Scene& scene = TheScene();
    cairo_surface_t* expanded = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageSize, kImageSize);
    for (auto _ : state) {
        scene.Convert(expanded);
        scene.Paint(expanded, ZoomX(state), ZoomY(state));
    }
    cairo_surface_destroy(expanded);
}

// Reference (b): only the paint of an image converted once, outside the loop.
void BM_ReferencePaintConverted(benchmark::State& state)
{
    Scene& scene = TheScene();
    for (auto _ : state)
        scene.Paint(scene.converted, ZoomX(state), ZoomY(state));
}

// Zooms in thousandths: the view's fit (0.625, 0.5), then 1 and 2.
void Zooms(benchmark::internal::Benchmark* b)
{
    b->Args({ 625, 500 })->Args({ 1000, 1000 })->Args({ 2000, 2000 })->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DrawDC)->Apply(Zooms);
BENCHMARK(BM_ColorScaleDraw)->Apply(Zooms);
BENCHMARK(BM_ReferenceExpandAndPaint)->Apply(Zooms);
BENCHMARK(BM_ReferencePaintConverted)->Apply(Zooms);

} // namespace

BENCHMARK_MAIN();
