// Where pixels land: a 32-bit DIB section's memory, or a cairo context painted 1:1.
#include <cmath>
#include <vector>

#include "GdiObjects.h"

namespace gdi::internal {

namespace {

inline uint32_t Blend(uint32_t src, uint32_t dst, uint32_t alpha)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t s = src >> shift & 0xFFu;
        const uint32_t d = dst >> shift & 0xFFu;
        out |= ((s * alpha + d * (255u - alpha) + 127u) / 255u) << shift;
    }
    return out;
}

// The pixels of a 32-bit DIB section: rows of 0x00RRGGBB words, top-down or bottom-up.
class BitmapTarget : public Target {
public:
    BitmapTarget(uint8_t* top, ptrdiff_t rowStep, int width, int height)
        : m_top(top)
        , m_rowStep(rowStep)
        , m_width(width)
        , m_height(height)
    {
    }

    RECT ClipBox() const override { return { 0, 0, m_width, m_height }; }

    void FillSpan(int y, int x0, int x1, uint32_t rgb) override
    {
        uint32_t* row = Row(y);
        for (int x = x0; x < x1; ++x)
            row[x] = rgb;
    }

    bool ReadPixel(int x, int y, uint32_t& rgb) const override
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return false;
        rgb = Row(y)[x] & 0x00FFFFFFu;
        return true;
    }

    void PutBlock(const RECT& r, uint8_t alpha, const std::function<void(int, uint32_t*)>& fillRow) override
    {
        if (alpha == 255) {
            // Converted straight into the destination row: no copy of the source.
            for (int y = r.top; y < r.bottom; ++y)
                fillRow(y, Row(y) + r.left);
            return;
        }
        std::vector<uint32_t> scratch(static_cast<size_t>(r.right - r.left));
        for (int y = r.top; y < r.bottom; ++y) {
            fillRow(y, scratch.data());
            uint32_t* row = Row(y) + r.left;
            for (size_t i = 0; i < scratch.size(); ++i)
                row[i] = Blend(scratch[i], row[i], alpha);
        }
    }

private:
    uint32_t* Row(int y) const { return reinterpret_cast<uint32_t*>(m_top + m_rowStep * y); }

    uint8_t* m_top;
    ptrdiff_t m_rowStep;
    int m_width;
    int m_height;
};

// A toolkit's cairo context: spans become pixel-aligned rectangles filled without
// antialiasing, blocks an image of just that rectangle painted 1:1. Coordinates are
// the context's user space as it stands; its state is restored after every write.
class CairoTarget : public Target {
public:
    explicit CairoTarget(cairo_t* cr)
        : m_cr(cr)
    {
    }

    RECT ClipBox() const override
    {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(m_cr, &x1, &y1, &x2, &y2);
        auto clamp = [](double v) {
            return static_cast<LONG>(std::fmax(-1073741824.0, std::fmin(1073741824.0, v)));
        };
        return { clamp(std::floor(x1)), clamp(std::floor(y1)), clamp(std::ceil(x2)), clamp(std::ceil(y2)) };
    }

    void FillSpan(int y, int x0, int x1, uint32_t rgb) override
    {
        cairo_save(m_cr);
        cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(
            m_cr, (rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
        cairo_rectangle(m_cr, x0, y, x1 - x0, 1);
        cairo_fill(m_cr);
        cairo_restore(m_cr);
    }

    // A toolkit's window is not read back.
    bool ReadPixel(int, int, uint32_t&) const override { return false; }

    void PutBlock(const RECT& r, uint8_t alpha, const std::function<void(int, uint32_t*)>& fillRow) override
    {
        if (alpha == 255 && PutStraight(r, fillRow))
            return;
        const int width = r.right - r.left;
        const int height = r.bottom - r.top;
        // The block's pixels go through memory kept between blits: a surface of its
        // own per blit costs fresh pages (a frame's worth of page faults and
        // zeroing), more than converting the pixels.
        thread_local std::vector<uint32_t> t_scratch;
        const size_t words = static_cast<size_t>(width) * static_cast<size_t>(height);
        if (t_scratch.size() < words)
            t_scratch.resize(words);
        const int stride = width * 4;
        cairo_surface_t* image = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(t_scratch.data()), CAIRO_FORMAT_RGB24, width, height, stride);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            return;
        }
        for (int y = r.top; y < r.bottom; ++y)
            fillRow(y, t_scratch.data() + static_cast<size_t>(width) * static_cast<size_t>(y - r.top));
        cairo_surface_mark_dirty(image);
        cairo_save(m_cr);
        cairo_set_source_surface(m_cr, image, r.left, r.top);
        cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(m_cr, r.left, r.top, width, height);
        cairo_clip(m_cr);
        if (alpha == 255) {
            cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(m_cr);
        } else {
            cairo_paint_with_alpha(m_cr, alpha / 255.0);
        }
        cairo_restore(m_cr);
        // Whoever still holds the surface (a recording target) takes its own copy
        // now, before the memory serves the next blit.
        cairo_surface_finish(image);
        cairo_surface_destroy(image);
    }

private:
    // Converts the block straight into the pixels of the context's target when that is
    // a 32-bit image surface the block lands on 1:1 (user space a whole-pixel shift of
    // the device, the block inside one clip rectangle and inside the surface): no
    // surface in between and no paint. False, having written nothing, otherwise.
    bool PutStraight(const RECT& r, const std::function<void(int, uint32_t*)>& fillRow)
    {
        cairo_surface_t* target = cairo_get_group_target(m_cr);
        if (target == nullptr || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
            return false;
        const cairo_format_t format = cairo_image_surface_get_format(target);
        if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32)
            return false;
        cairo_matrix_t m;
        cairo_get_matrix(m_cr, &m);
        double scaleX = 0, scaleY = 0, offsetX = 0, offsetY = 0;
        cairo_surface_get_device_scale(target, &scaleX, &scaleY);
        cairo_surface_get_device_offset(target, &offsetX, &offsetY);
        const double shiftX = m.x0 + offsetX;
        const double shiftY = m.y0 + offsetY;
        if (m.xx != 1.0 || m.yy != 1.0 || m.xy != 0.0 || m.yx != 0.0 || scaleX != 1.0 || scaleY != 1.0
            || shiftX != std::floor(shiftX) || shiftY != std::floor(shiftY) || std::fabs(shiftX) > 1e9
            || std::fabs(shiftY) > 1e9)
            return false;
        if (!InsideOneClipRectangle(r))
            return false;
        const int64_t left = r.left + static_cast<int64_t>(shiftX);
        const int64_t top = r.top + static_cast<int64_t>(shiftY);
        const int64_t right = r.right + static_cast<int64_t>(shiftX);
        const int64_t bottom = r.bottom + static_cast<int64_t>(shiftY);
        if (left < 0 || top < 0 || right > cairo_image_surface_get_width(target)
            || bottom > cairo_image_surface_get_height(target))
            return false;
        cairo_surface_flush(target);
        uint8_t* data = cairo_image_surface_get_data(target);
        if (data == nullptr)
            return false;
        const ptrdiff_t stride = cairo_image_surface_get_stride(target);
        const size_t width = static_cast<size_t>(right - left);
        for (int y = r.top; y < r.bottom; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + stride * (y - r.top + top)) + left;
            fillRow(y, row);
            // An opaque copy: with alpha, the pixels are opaque.
            if (format == CAIRO_FORMAT_ARGB32)
                for (size_t x = 0; x < width; ++x)
                    row[x] |= 0xFF000000u;
        }
        cairo_surface_mark_dirty(target);
        return true;
    }

    // Whether the clip leaves the whole block: the clip narrowed to the block is
    // then exactly the block, one rectangle (also when the context has no clip).
    bool InsideOneClipRectangle(const RECT& r) const
    {
        cairo_save(m_cr);
        cairo_new_path(m_cr);
        cairo_rectangle(m_cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
        cairo_clip(m_cr);
        cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(m_cr);
        const bool inside = list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles == 1
            && list->rectangles[0].x == r.left && list->rectangles[0].y == r.top
            && list->rectangles[0].width == r.right - r.left
            && list->rectangles[0].height == r.bottom - r.top;
        cairo_rectangle_list_destroy(list);
        cairo_restore(m_cr);
        return inside;
    }

    cairo_t* m_cr;
};

} // namespace

std::unique_ptr<Target> MakeBitmapTarget(Bitmap& bitmap)
{
    const BITMAPINFOHEADER& h = bitmap.Info()->bmiHeader;
    if (h.biBitCount != 32 || h.biCompression != BI_RGB)
        return nullptr;
    const int width = h.biWidth;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * 4;
    if (h.biHeight < 0)
        return std::make_unique<BitmapTarget>(bitmap.bits.get(), stride, width, height);
    return std::make_unique<BitmapTarget>(bitmap.bits.get() + stride * (height - 1), -stride, width, height);
}

std::unique_ptr<Target> MakeCairoTarget(cairo_t* cr)
{
    return std::make_unique<CairoTarget>(cr);
}

} // namespace gdi::internal
