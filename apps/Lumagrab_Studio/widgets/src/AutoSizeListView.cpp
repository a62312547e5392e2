// The self-sizing list view.
#include "widgets/AutoSizeListView.h"

#include <algorithm>

// Sizes the columns of a list to the wider of header and content, then lets the last one take up
// the client width left over.
int FillingLastColumnWidth(int sum, int clientWidth, int lastWidth)
{
    constexpr int kScrollBarRoom = 22;
    // With a sum of 300, a client width of 400 and a last column of 100 the answer is 400 + 100 -
    // 300 - 22 = 178, so the columns together end 22 pixels short of the edge.
    if (sum < clientWidth)
        return clientWidth + lastWidth - sum - kScrollBarRoom;
    return lastWidth;
}

AutoSizeListView::AutoSizeListView(wxWindow* parent, wxWindowID id, const wxPoint& position,
    const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxListView(parent, id, position, size, style, validator, name)
{
}

void AutoSizeListView::AutoSizeColumns(int margin)
{
    int columns = GetColumnCount();
    if (columns == 0)
        return;
    int sum = 0;
    for (int i = 0; i < columns; ++i) {
        // An automatic width can be read only after it is applied, so both modes are set in turn
        // and the wider result wins.
        SetColumnWidth(i, wxLIST_AUTOSIZE_USEHEADER);
        int header = GetColumnWidth(i);
        SetColumnWidth(i, wxLIST_AUTOSIZE);
        int content = GetColumnWidth(i);
        int width = std::max(header, content);
        SetColumnWidth(i, i == columns - 1 ? width : width + margin);
        sum += GetColumnWidth(i);
    }
    int last = columns - 1;
    int filled = FillingLastColumnWidth(sum, GetClientSize().GetWidth(), GetColumnWidth(last));
    if (filled != GetColumnWidth(last))
        SetColumnWidth(last, filled);
}

void AutoSizeListView::ClearSelection()
{
    long item = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (item != -1)
        SetItemState(item, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}
