// The arithmetic of caption bars: gradient strips, caption shortening and the close
// cross's area, without a window.
#pragma once

#include <string>
#include <vector>

#include <wx/gdicmn.h>

// One colour channel of each of n strips, from start toward target: start + k * step,
// step = (target - start) / n, the sum accumulated strip by strip and cut toward zero.
std::vector<int> GradientChannel(int start, int target, int strips);
// The caption as drawn in available pixels when the whole caption is textWidth wide: the
// whole caption when it fits, else its first n characters and "...", with
// n = length / (textWidth / available) - 3 (at least 1). An empty caption stays empty.
std::string ShortenCaption(const std::string& caption, int textWidth, int available);
// The area of the close cross of a caption bar clientWidth wide.
wxRect CrossArea(int clientWidth, int crossOffset, int crossY, const wxSize& bitmap);
