// Drawing a 2048 x 2048 gray frame into a 1280 x 1024 window, each road alternated
// call by call with what a straightforward port does (the frame expanded to a 32-bit
// cairo surface, then painted scaled with nearest neighbour):
//   Window: the road a source window takes, DrawDC through a DC over the window's
//           cairo context (made for each paint, as a paint handler does);
//   MemoryDC: DrawDC into a memory DC over a 32-bit DIB section;
//   ColourScale: ZImageBW8::Draw with a gray lookup through the window's DC.
// Before every call a camera writes a new frame into the next of a few buffers, so no
// road finds the pixels it drew last time in its caches. After the timed part every
// pixel of the window is checked against the frame for one more frame of each road.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdi/CairoDC.h>
#include <gdi/Gdi.h>
#include <testsupport/BenchPair.h>

#include "imagelib/ZC24Vector.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZThreadContext.h"

namespace {

constexpr int kImageSize = 2048;
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 1024;
constexpr int kFrames = 3;

struct Scene {
    Scene()
    {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
        for (ZImage<ZBW8>& frame : frames)
            frame.SetSize(kImageSize, kImageSize);
        for (int i = 0; i < 256; ++i)
            lookup.AddElement(
                ZC24 { static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i) });
        window = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWindowWidth, kWindowHeight);
        expanded = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kImageSize, kImageSize);
        BITMAPINFO info {};
        info.bmiHeader
            = { sizeof(BITMAPINFOHEADER), kWindowWidth, -kWindowHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
        void* bits = nullptr;
        section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        sectionBits = static_cast<uint8_t*>(bits);
        memoryDC = CreateCompatibleDC(nullptr);
        old = SelectObject(memoryDC, section);
        NextFrame();
    }
    ~Scene()
    {
        SelectObject(memoryDC, old);
        DeleteObject(section);
        DeleteDC(memoryDC);
        cairo_surface_destroy(expanded);
        cairo_surface_destroy(window);
        for (ZImage<ZBW8>& frame : frames)
            frame.Free();
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
    }

    // The camera: new pixels in the next buffer, which becomes the current frame.
    void NextFrame()
    {
        ++count;
        current = &frames[count % kFrames];
        for (int y = 0; y < kImageSize; ++y) {
            uint8_t* row = current->GetImagePtr(0, y);
            for (int x = 0; x < kImageSize; ++x)
                row[x] = static_cast<uint8_t>(x * 7 + y * 3 + count * 11);
        }
    }

    // A paint of the window: a cairo context and a DC over it, as a paint handler makes.
    template <class Body> void PaintWindow(Body&& body)
    {
        cairo_t* cr = cairo_create(window);
        HDC hdc = gdi::CreateDCOverCairo(cr, nullptr);
        body(hdc);
        DeleteDC(hdc);
        cairo_destroy(cr);
        cairo_surface_flush(window);
    }

    void Window(float zoom)
    {
        PaintWindow([&](HDC hdc) { current->DrawDC(hdc, zoom, 0.0f); });
    }
    void ColourScale(float zoom)
    {
        PaintWindow([&](HDC hdc) { current->Draw(hdc, lookup, zoom, 0.0f); });
    }
    void MemoryDC(float zoom) { current->DrawDC(memoryDC, zoom, 0.0f); }

    // The reference: the frame expanded to 32 bits, then painted scaled.
    void ExpandAndPaint(float zoom)
    {
        cairo_surface_flush(expanded);
        uint8_t* data = cairo_image_surface_get_data(expanded);
        const int stride = cairo_image_surface_get_stride(expanded);
        for (int y = 0; y < kImageSize; ++y) {
            const uint8_t* in = current->GetImagePtr(0, y);
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(stride) * y);
            for (int x = 0; x < kImageSize; ++x)
                row[x] = static_cast<uint32_t>(in[x]) * 0x010101u;
        }
        cairo_surface_mark_dirty(expanded);
        cairo_t* cr = cairo_create(window);
        cairo_scale(cr, zoom, zoom);
        cairo_set_source_surface(cr, expanded, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(window);
    }

    // Every pixel of 32-bit rows `pixels` (stride in bytes) against the current frame
    // at `zoom`; pixels outside the drawn rectangle must keep `background`.
    bool Matches(const uint8_t* pixels, ptrdiff_t stride, float zoom, uint32_t background) const
    {
        const int64_t drawn = static_cast<int64_t>(kImageSize * zoom);
        for (int y = 0; y < kWindowHeight; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(pixels + stride * y);
            const uint8_t* source
                = y < drawn ? current->GetImagePtr(0, static_cast<int32_t>(y * kImageSize / drawn)) : nullptr;
            for (int x = 0; x < kWindowWidth; ++x) {
                const uint32_t expected = source != nullptr && x < drawn
                    ? source[x * kImageSize / drawn] * 0x010101u
                    : background;
                if ((row[x] & 0x00FFFFFFu) != expected)
                    return false;
            }
        }
        return true;
    }

    bool CheckWindow(float zoom, bool colourScale)
    {
        ClearWindow();
        if (colourScale)
            ColourScale(zoom);
        else
            Window(zoom);
        return Matches(
            cairo_image_surface_get_data(window), cairo_image_surface_get_stride(window), zoom, kBackground);
    }

    bool CheckMemoryDC(float zoom)
    {
        auto* words = reinterpret_cast<uint32_t*>(sectionBits);
        std::fill(words, words + static_cast<size_t>(kWindowWidth) * kWindowHeight, kBackground);
        MemoryDC(zoom);
        return Matches(sectionBits, ptrdiff_t { kWindowWidth } * 4, zoom, kBackground);
    }

    void ClearWindow()
    {
        cairo_t* cr = cairo_create(window);
        cairo_set_source_rgb(cr, ((kBackground >> 16) & 0xFF) / 255.0, ((kBackground >> 8) & 0xFF) / 255.0,
            (kBackground & 0xFF) / 255.0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(window);
    }

    static constexpr uint32_t kBackground = 0x00336699;
    ZImage<ZBW8> frames[kFrames];
    ZImage<ZBW8>* current = nullptr;
    int count = 0;
    ZC24Vector lookup;
    cairo_surface_t* window = nullptr;
    cairo_surface_t* expanded = nullptr;
    HBITMAP section = nullptr;
    uint8_t* sectionBits = nullptr;
    HDC memoryDC = nullptr;
    HGDIOBJ old = nullptr;
};

Scene& TheScene()
{
    static Scene g_scene;
    return g_scene;
}

float Zoom(const benchmark::State& state)
{
    return static_cast<float>(state.range(0)) / 1000.0f;
}

enum class Road { Window, MemoryDC, ColourScale };

template <Road road> void BM_DrawVsExpandAndPaint(benchmark::State& state)
{
    Scene& scene = TheScene();
    const float zoom = Zoom(state);
    testsupport::bench::AlternatePair(
        state, [&] { scene.NextFrame(); },
        [&] {
            if constexpr (road == Road::Window)
                scene.Window(zoom);
            else if constexpr (road == Road::MemoryDC)
                scene.MemoryDC(zoom);
            else
                scene.ColourScale(zoom);
        },
        [&] { scene.ExpandAndPaint(zoom); });
    scene.NextFrame();
    const bool right = road == Road::MemoryDC ? scene.CheckMemoryDC(zoom)
                                              : scene.CheckWindow(zoom, road == Road::ColourScale);
    if (!right)
        state.SkipWithError("the drawn pixels differ from the frame");
}

// Zooms in thousandths: the whole frame in the window's height, the view's fit of the
// width, unscaled, and magnified.
void Zooms(benchmark::internal::Benchmark* b)
{
    b->Arg(500)->Arg(625)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DrawVsExpandAndPaint<Road::Window>)->Name("Window/vs_expand_and_paint")->Apply(Zooms);
BENCHMARK(BM_DrawVsExpandAndPaint<Road::MemoryDC>)->Name("MemoryDC/vs_expand_and_paint")->Apply(Zooms);
BENCHMARK(BM_DrawVsExpandAndPaint<Road::ColourScale>)->Name("ColourScale/vs_expand_and_paint")->Apply(Zooms);

} // namespace

BENCHMARK_MAIN();
