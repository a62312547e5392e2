// Text through pango: measuring, drawing aliased in the text colour, DrawTextA layout.
#include <algorithm>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "GdiObjects.h"

using namespace gdi::internal;

namespace {

// A font's character height when it asks for none.
constexpr int kDefaultCharacterHeight = 12;

// One line of text laid out in the DC's font on a scratch surface, aliased.
class LineLayout {
public:
    LineLayout(const Font& font, const std::string& text)
    {
        // One pixel is enough: the surface only gives pango a cairo context to lay out with, and
        // Rasterise draws on a mask of its own.
        m_scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        m_cr = cairo_create(m_scratch);
        m_layout = pango_cairo_create_layout(m_cr);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
        pango_cairo_context_set_font_options(pango_layout_get_context(m_layout), options);
        cairo_font_options_destroy(options);
        // The layout caches results from its context, so it has to be told that the font options
        // changed.
        pango_layout_context_changed(m_layout);

        PangoFontDescription* description = pango_font_description_new();
        // The face falls back through fontconfig when it is not installed.
        pango_font_description_set_family(description, font.face.empty() ? "Sans" : font.face.c_str());
        pango_font_description_set_weight(description, static_cast<PangoWeight>(font.weight));
        pango_font_description_set_style(description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        // A negative height is the character height itself, so -16 asks for 16 pixels.
        const int characterHeight = font.height < 0 ? -font.height : kDefaultCharacterHeight;
        // An absolute size is in device units, not points, so the screen resolution does not alter
        // it.
        pango_font_description_set_absolute_size(description, characterHeight * PANGO_SCALE);
        pango_layout_set_font_description(m_layout, description);
        if (font.height > 0) {
            // A positive height is the cell height: scale the character height to it.
            const int cell = CellHeight();
            if (cell > 0) {
                pango_font_description_set_absolute_size(
                    description, static_cast<double>(font.height) * font.height / cell * PANGO_SCALE);
                pango_layout_set_font_description(m_layout, description);
            }
        }
        // The layout holds its own copy of the description, so this one can go.
        pango_font_description_free(description);
        // Line breaks inside the text do not start a new line in this mode, so one LineLayout
        // stays one line high.
        pango_layout_set_single_paragraph_mode(m_layout, TRUE);
        pango_layout_set_text(m_layout, text.data(), static_cast<int>(text.size()));
    }

    ~LineLayout()
    {
        g_object_unref(m_layout);
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_scratch);
    }
    // The three handles are owned, and a copy would release them a second time. DrawTextA
    // therefore keeps its layouts behind unique_ptr.
    LineLayout(const LineLayout&) = delete;
    LineLayout& operator=(const LineLayout&) = delete;

    // The width is the logical one, covering the advance of spaces too. The height comes from the
    // font and not from the text, so an empty line is still a full line high.
    SIZE Extent() const
    {
        PangoRectangle logical {};
        pango_layout_get_pixel_extents(m_layout, nullptr, &logical);
        return { logical.width, CellHeight() };
    }

    // Calls plot(x, y) for each pixel the glyphs cover, relative to the line's top left.
    template <typename Plot> void Rasterise(Plot plot) const
    {
        const SIZE size = Extent();
        // Empty text has no width and therefore no pixels to plot.
        if (size.cx <= 0 || size.cy <= 0)
            return;
        // The mask is exactly as large as the extent, so plot receives only positions inside 0 ..
        // cx - 1 and 0 .. cy - 1.
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, size.cx, size.cy);
        cairo_t* cr = cairo_create(mask);
        // The layout was made for the scratch context and has to be matched to this one before it
        // is shown.
        pango_cairo_update_layout(cr, m_layout);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, m_layout);
        cairo_destroy(cr);
        // Pending drawing must reach the memory before the bytes are read directly.
        cairo_surface_flush(mask);
        const uint8_t* data = cairo_image_surface_get_data(mask);
        // Cairo pads its rows, so the step from row to row can be larger than the width: rows are
        // found by stride, not by cx.
        const int stride = cairo_image_surface_get_stride(mask);
        for (int y = 0; y < size.cy; ++y)
            for (int x = 0; x < size.cx; ++x)
                if (data[static_cast<ptrdiff_t>(y) * stride + x] >= 128)
                    plot(x, y);
        // Only after the loop, because data points into this surface.
        cairo_surface_destroy(mask);
    }

private:
    int CellHeight() const
    {
        PangoContext* context = pango_layout_get_context(m_layout);
        PangoFontMetrics* metrics
            = pango_context_get_metrics(context, pango_layout_get_font_description(m_layout), nullptr);
        // Added in pango units and rounded once: 11.4 + 3.4 gives 15 pixels, while rounding each
        // part first would give 14.
        const int height
            = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics));
        pango_font_metrics_unref(metrics);
        return height;
    }

    cairo_surface_t* m_scratch = nullptr;
    cairo_t* m_cr = nullptr;
    PangoLayout* m_layout = nullptr;
};

// Can return null, so both callers test the result before laying out text.
std::shared_ptr<Font> FontOf(const DeviceContext& dc)
{
    return FindAs<Font>(dc.font, Kind::Font);
}

// Writes pixels of a line at device position (x, y), clipped to `clip`.
void PaintLine(DeviceContext& dc, const LineLayout& line, int64_t x, int64_t y, const RECT& clip)
{
    const SIZE size = line.Extent();
    auto inside = [&](int64_t px, int64_t py) {
        return px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom;
    };
    // The background goes first, as the glyph pixels are written over it. In any other mode the
    // pixels between the glyphs keep what they had.
    if (dc.bkMode == OPAQUE) {
        // The loop bounds do the clipping, and FillSpan may not check again. So clip must already
        // lie within the target's clip box, as DrawTextA arranges.
        for (int64_t row = std::max<int64_t>(y, clip.top); row < std::min<int64_t>(y + size.cy, clip.bottom);
             ++row) {
            const int64_t x0 = std::max<int64_t>(x, clip.left);
            const int64_t x1 = std::min<int64_t>(x + size.cx, clip.right);
            if (x0 < x1)
                dc.target->FillSpan(
                    static_cast<int>(row), static_cast<int>(x0), static_cast<int>(x1), ToRgb(dc.bkColor));
        }
    }
    const uint32_t rgb = ToRgb(dc.textColor);
    // Each covered pixel is written as a span of one in the plain text colour, with no blending at
    // the edges.
    line.Rasterise([&](int px, int py) {
        if (inside(x + px, y + py))
            dc.target->FillSpan(
                static_cast<int>(y + py), static_cast<int>(x + px), static_cast<int>(x + px) + 1, rgb);
    });
}

// Rectangles that do not meet give an inverted result: 0 .. 10 and 20 .. 30 yield left 20 and
// right 10. PaintLine's tests let nothing through such a clip, so it works as an empty one.
RECT Intersect(const RECT& a, const RECT& b)
{
    return { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
        std::min(a.bottom, b.bottom) };
}

} // namespace

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size)
{
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    // Null text is accepted with a count of 0, which measures as no width and one line's height.
    // No target is needed, since nothing is drawn.
    if (dc == nullptr || size == nullptr || count < 0 || (text == nullptr && count > 0))
        return FALSE;
    std::shared_ptr<Font> font = FontOf(*dc);
    if (font == nullptr)
        return FALSE;
    const LineLayout line(*font, std::string(text != nullptr ? text : "", static_cast<size_t>(count)));
    *size = line.Extent();
    return TRUE;
}

int DrawTextA(HDC hdc, LPCSTR text, int count, LPRECT rect, UINT format)
{
    constexpr UINT kOffered = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOCLIP;
    std::shared_ptr<DeviceContext> dc = FindDC(hdc);
    // A count of -1 means the text ends at its terminator; lower values are refused.
    if (dc == nullptr || text == nullptr || rect == nullptr || count < -1)
        return 0;
    // Flags outside the offered set fail the call before anything is drawn. DT_LEFT and DT_TOP are
    // zero, so they pass and mean the defaults.
    if ((format & ~kOffered) != 0) {
        Unsupported("DrawTextA", "these format flags");
        return 0;
    }
    if (dc->target == nullptr) {
        Unsupported("DrawTextA", "drawing on a bitmap other than a 32-bit DIB section");
        return 0;
    }
    std::shared_ptr<Font> font = FontOf(*dc);
    if (font == nullptr)
        return 0;
    // With an explicit count exactly that many bytes are read, so the caller's buffer must hold
    // them.
    const std::string all = count == -1 ? std::string(text) : std::string(text, static_cast<size_t>(count));

    // Lines end at line feeds (a carriage return before one goes with it), except
    // on a single line.
    std::vector<std::string> lines;
    // Line feeds stay in the text here, and the layout's single paragraph mode keeps them on the
    // one line.
    if ((format & DT_SINGLELINE) != 0) {
        lines.push_back(all);
    } else {
        // "a\r\nb" gives "a" and "b". Text ending in a line feed gives a last empty line, which
        // adds to the height.
        size_t start = 0;
        for (;;) {
            const size_t end = all.find('\n', start);
            std::string piece = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!piece.empty() && piece.back() == '\r')
                piece.pop_back();
            lines.push_back(piece);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }

    // All lines are laid out before any is drawn, because the vertical placement below needs the
    // total height.
    std::vector<std::unique_ptr<LineLayout>> layouts;
    int total = 0;
    for (const std::string& piece : lines) {
        layouts.push_back(std::make_unique<LineLayout>(*font, piece));
        total += layouts.back()->Extent().cy;
    }
    // Vertical placement applies to a single line only.
    int64_t top = rect->top;
    if ((format & DT_SINGLELINE) != 0) {
        if ((format & DT_VCENTER) != 0)
            top = rect->top + (static_cast<int64_t>(rect->bottom) - rect->top - total) / 2;
        else if ((format & DT_BOTTOM) != 0)
            top = static_cast<int64_t>(rect->bottom) - total;
    }
    // Half the int range stands for no clipping, which leaves room to add the viewport origin
    // below.
    const RECT logicalClip = (format & DT_NOCLIP) != 0
        ? RECT { INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2 }
        : *rect;
    RECT clip { static_cast<LONG>(logicalClip.left + dc->viewportOrg.x),
        static_cast<LONG>(logicalClip.top + dc->viewportOrg.y),
        static_cast<LONG>(logicalClip.right + dc->viewportOrg.x),
        static_cast<LONG>(logicalClip.bottom + dc->viewportOrg.y) };
    // Even with DT_NOCLIP the target's own box applies, which keeps PaintLine's writes inside the
    // target.
    clip = Intersect(clip, dc->target->ClipBox());
    int64_t y = top;
    for (const auto& layout : layouts) {
        const SIZE size = layout->Extent();
        int64_t x = rect->left;
        if ((format & DT_CENTER) != 0)
            x = rect->left + (static_cast<int64_t>(rect->right) - rect->left - size.cx) / 2;
        else if ((format & DT_RIGHT) != 0)
            x = static_cast<int64_t>(rect->right) - size.cx;
        PaintLine(*dc, *layout, x + dc->viewportOrg.x, y + dc->viewportOrg.y, clip);
        // After the last line y is the bottom of the text. The centred line from 40 to 60 in a
        // rectangle starting at 0 thus makes the function return 60, not 20.
        y += size.cy;
    }
    // The height of the text; from the rectangle's top when placed lower.
    return static_cast<int>(top == rect->top ? total : y - rect->top);
}
