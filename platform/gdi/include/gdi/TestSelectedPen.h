// A solid pen selected into a DC for the length of a scope, for tests.
#pragma once

#include "gdi/Gdi.h"

namespace gdi::testing {

class SelectedPen {
public:
    SelectedPen(HDC hdc, int width, COLORREF color)
        : m_hdc(hdc)
    {
        m_pen = CreatePen(PS_SOLID, width, color);
        m_old = SelectObject(hdc, m_pen);
    }
    ~SelectedPen()
    {
        SelectObject(m_hdc, m_old);
        DeleteObject(m_pen);
    }
    SelectedPen(const SelectedPen&) = delete;
    SelectedPen& operator=(const SelectedPen&) = delete;

private:
    HDC m_hdc;
    HPEN m_pen;
    HGDIOBJ m_old;
};

} // namespace gdi::testing
