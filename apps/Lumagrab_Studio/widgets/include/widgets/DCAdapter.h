// A toolkit device context together with a drawing-layer handle over it, for code that draws both ways.
#pragma once

#include <cstdint>
#include <string>

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/pen.h>
#include <wx/window.h>

#include <win32/Types.h>

// The image library draws regions through an HDC while labels are drawn through the
// toolkit; both land on the same surface. The HDC is taken once at construction and
// follows the context's pen and brush, so a pen set here is what the handle draws with.
//
// The adapter owns its HDC (freed with DeleteDC) and is move-only; it does not own the
// context, which must outlive it. GUI thread only, inside a paint of the window that
// owns the context.
class DCAdapter {
public:
    // window: the window being painted; kept out of the adapter, callers name it for
    // the reader.
    DCAdapter(wxDC& dc, wxWindow* window);
    ~DCAdapter();
    DCAdapter(DCAdapter&& other) noexcept;
    DCAdapter& operator=(DCAdapter&& other) noexcept;
    DCAdapter(const DCAdapter&) = delete;
    DCAdapter& operator=(const DCAdapter&) = delete;

    // NULL when the context does not draw through cairo, and after a move.
    HDC GetHDC() const { return m_hdc; }

    void SetPen(const wxPen& pen);
    void SetFont(const wxFont& font);
    void SetTextForeground(const wxColour& colour);
    // The text's extent in the context's current font, without descent or leading;
    // both outputs are written (0 after a move).
    void GetTextExtent(const std::string& text, int32_t& width, int32_t& height) const;
    void DrawText(const std::string& text, int32_t x, int32_t y);

private:
    HDC m_hdc = nullptr;
    wxDC* m_dc = nullptr;
};
