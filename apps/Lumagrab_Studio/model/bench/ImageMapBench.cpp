// The image map's conversion of a new 4096 x 3072 surface per iteration, through
// GetImage, against memcpy of the same bytes in the same run. BAYER12 is scaled by 16 in
// place, BAYER8 reconstructed to colour; Y8 and RGB24 are only attached, so their cost
// is also measured on a small frame: it must not grow with the frame.
#include "model/ImageMap.h"
#include "model/LumagrabObjectRef.h"

#include "driverapi/Surface.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZThreadContext.h"

#include "Lumagrab/Lumagrab.h"

#include <benchmark/benchmark.h>
#include <win32/Library.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The name selects the record in the colour-format table, the code goes to the surface as
// LU_PARAM_SURFACE_FORMAT, and plane is a DisplayPlane value: 2 asks for luminance, 1 for colour.
struct Format {
    const char* name;
    int32_t code;
    int32_t bytesPerPixel;
    int32_t plane;
};

constexpr Format kFormats[] = {
    { "BAYER12", 16, 2, 2 },
    { "BAYER8", 14, 1, 1 },
    { "Y8", 7, 1, 2 },
    { "RGB24", 1, 3, 1 },
};

void AttachLibrary()
{
    // The benchmark library may call Convert several times for one benchmark; the function-local
    // static keeps the attach and initialise steps to a single run per process.
    static const bool attached = [] {
        win32::SetLibrarySearchFolder(LUMAGRAB_LIBRARY_FOLDER);
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
        ZInitialize();
        return true;
    }();
    (void)attached;
}

// Two driver surfaces over one buffer: each iteration hands the map the other one, as
// a new frame would.
class Frames {
public:
    // Rows carry no padding: 4096 BAYER12 pixels give a pitch of 8192 bytes. m_pitch must stay
    // declared before m_buffer, whose size is computed from it.
    Frames(const Format& format, int32_t width, int32_t height)
        : m_pitch(width * format.bytesPerPixel)
        , m_buffer(static_cast<size_t>(m_pitch) * height)
    {
        // In two-byte formats the odd byte, the high half of a little-endian sample, keeps only
        // its low four bits. Samples therefore start within 12 bits, at most 4095, and 16 times
        // that still fits a 16-bit word.
        for (size_t i = 0; i < m_buffer.size(); ++i)
            m_buffer[i]
                = static_cast<uint8_t>(i * 7 % 251) & (format.bytesPerPixel == 2 && (i & 1) ? 0x0F : 0xFF);
        for (auto& surface : m_surfaces) {
            surface = std::make_unique<Corvane::Lumagrab::Surface>();
            surface->SetParamInt(LU_PARAM_SURFACE_WIDTH, width);
            surface->SetParamInt(LU_PARAM_SURFACE_HEIGHT, height);
            surface->SetParamInt(LU_PARAM_SURFACE_FORMAT, format.code);
            surface->SetParamPtr(LU_PARAM_PLANE_ADDRESS, m_buffer.data());
            surface->SetParamInt(LU_PARAM_PLANE_PITCH, m_pitch);
            surface->SetParamInt(LU_PARAM_PLANE_SIZE, static_cast<int32_t>(m_buffer.size()));
        }
    }
    // The lowest bit of the counter alternates 0, 1, 0, 1, and still does so when the unsigned
    // counter wraps.
    Corvane::Lumagrab::Surface& Next() { return *m_surfaces[m_next++ & 1]; }
    size_t Bytes() const { return m_buffer.size(); }

private:
    int32_t m_pitch;
    std::vector<uint8_t> m_buffer;
    // Declared after m_buffer, so the surfaces are destroyed before the memory they point to.
    std::unique_ptr<Corvane::Lumagrab::Surface> m_surfaces[2];
    unsigned m_next = 0;
};

void Convert(benchmark::State& state, const Format& format, int32_t width, int32_t height)
{
    AttachLibrary();
    Frames frames(format, width, height);
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    {
        // This inner scope destroys the map and the reference while the critical section they were
        // given still exists.
        LumagrabObjectRef ref;
        ImageMap map(&ref, &lock);
        ImageFormat imageFormat;
        imageFormat.colorFormat = format.name;
        map.SetFormat(imageFormat);
        for (auto _ : state) {
            ref.Reset(&frames.Next(), false);
            benchmark::DoNotOptimize(map.GetImage(format.plane));
        }
        ref.Reset(nullptr, false);
        // Counts source bytes, not converted output, so the rate compares directly with
        // CopyReference at the same frame size.
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.Bytes()));
    }
    DeleteCriticalSection(&lock);
}

void CopyReference(benchmark::State& state, const Format& format, int32_t width, int32_t height)
{
    const size_t bytes = static_cast<size_t>(width) * height * format.bytesPerPixel;
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// Runs during static initialisation, before main. The lambdas run later but may hold format by
// reference, because it names an element of the static kFormats.
const bool g_registered = [] {
    for (const Format& format : kFormats) {
        const std::string name = format.name;
        benchmark::RegisterBenchmark(("Reference_memcpy/" + name).c_str(),
            [&format](benchmark::State& state) { CopyReference(state, format, 4096, 3072); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ImageMap/" + name + "/4096x3072").c_str(),
            [&format](benchmark::State& state) { Convert(state, format, 4096, 3072); })
            ->Unit(benchmark::kMillisecond);
        // Y8 and RGB24 only: 256 x 192 has 1/256 of the large frame's pixels, so a cost that
        // depended on frame size would show.
        if (format.code == 7 || format.code == 1)
            benchmark::RegisterBenchmark(("ImageMap/" + name + "/256x192").c_str(),
                [&format](benchmark::State& state) { Convert(state, format, 256, 192); })
                ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
