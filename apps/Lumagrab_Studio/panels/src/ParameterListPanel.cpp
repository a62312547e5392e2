// The name-and-value list of a category with its one editor.
#include "panels/ParameterListPanel.h"

#include "panels/ParameterComboBox.h"
#include "panels/ParameterFloatTextCtrl.h"
#include "panels/ParameterSliderAndSpin.h"
#include "panels/ParameterSpinCtrl.h"
#include "panels/ParameterTextCtrl.h"

#include "shell_services/BitmapRegistry.h"
#include "widgets/AutoSizeListView.h"

#include <wx/sizer.h>

// Shows parameter records as rows of name and value, with a single editor below the list that
// changes with the selected row. AttachList takes the records and the listener and rebuilds the
// rows; OnItemSelected picks an editor for the row, binds it to the record's object and id and
// keeps it as m_current. OnChanged then rereads the records into the existing rows, and CommitAll
// hands over to m_current. Rows and records are matched by index alone, and the records are held
// by pointer, so the vector must outlive its use here and needs a Refresh after it grows, shrinks
// or is reordered.
ParameterListPanel::ParameterListPanel(
    wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : wxPanel(parent, id, position, size, style, "panel")
{
    const char* const levels[] = { "select", "adjust", "expert", "private" };
    const wxBitmap& first = BitmapRegistry::GetBitmap(levels[0]);
    // All images in a wxImageList share one size. The first level's bitmap sets it, or 16 by 16 if
    // that bitmap cannot be had.
    const wxSize iconSize = first.IsOk() ? first.GetSize() : wxSize(16, 16);
    m_images.Create(iconSize.GetWidth(), iconSize.GetHeight(), true, 4);
    for (const char* level : levels) {
        const wxBitmap& bitmap = BitmapRegistry::GetBitmap(level);
        // A missing or differently sized bitmap is replaced by an empty one instead of being
        // skipped, so that the image index stays equal to the level minus one.
        m_images.Add(bitmap.IsOk() && bitmap.GetSize() == iconSize ? bitmap : wxBitmap(iconSize));
    }
    m_grey = wxTheColourDatabase->Find("GREY");
    if (!m_grey.IsOk())
        m_grey = *wxBLACK;

    m_main = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_main);
    m_list = new AutoSizeListView(this, wxID_ANY, wxDefaultPosition, wxSize(200, 300),
        wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES, wxDefaultValidator, "listctrl");
    m_list->SetImageList(&m_images, wxIMAGE_LIST_SMALL);
    m_main->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_editorSizer = new wxBoxSizer(wxVERTICAL);
    m_main->Add(m_editorSizer, 0, wxEXPAND | wxALL, 5);

    m_combo = new ParameterComboBox(
        this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY);
    m_text = new ParameterTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0);
    m_spin = new ParameterSpinCtrl(
        this, wxID_ANY, "0", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 100, 0);
    m_slider = new ParameterSliderAndSpin(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_float = new ParameterFloatTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0);
    // All five editors sit in the same sizer, which gives hidden windows no room. The combo box
    // starts out visible, so the editor area is not empty before the first selection.
    for (ListEditor kind : { ListEditor::ComboBox, ListEditor::TextCtrl, ListEditor::SpinCtrl,
             ListEditor::SliderAndSpin, ListEditor::FloatTextCtrl }) {
        wxWindow* editor = GetEditorWindow(kind);
        m_editorSizer->Add(editor, 0, wxEXPAND | wxALL, 5);
        editor->Show(kind == ListEditor::ComboBox);
    }
    m_bold = m_list->GetFont();
    m_bold.SetWeight(wxFONTWEIGHT_BOLD);
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &ParameterListPanel::OnItemSelected, this);
}

ValueControl* ParameterListPanel::GetEditor(ListEditor kind) const
{
    switch (kind) {
    case ListEditor::ComboBox:
        return m_combo;
    case ListEditor::TextCtrl:
        return m_text;
    case ListEditor::SpinCtrl:
        return m_spin;
    case ListEditor::SliderAndSpin:
        return m_slider;
    case ListEditor::FloatTextCtrl:
        return m_float;
    case ListEditor::None:
        break;
    }
    return nullptr;
}

// Casts at run time from the ValueControl side of an editor to its window side. For
// ListEditor::None the result is null, as a dynamic_cast of null gives null.
wxWindow* ParameterListPanel::GetEditorWindow(ListEditor kind) const
{
    return dynamic_cast<wxWindow*>(GetEditor(kind));
}

void ParameterListPanel::AttachList(Listener* listener_, std::vector<Parameter>* records_)
{
    // A null vector changes nothing, the listener included, so this call cannot be used to detach
    // the list.
    if (records_ == nullptr)
        return;
    records = records_;
    if (listener_ != nullptr) {
        for (ValueControl* editor : { static_cast<ValueControl*>(m_combo), static_cast<ValueControl*>(m_text),
                 static_cast<ValueControl*>(m_spin), static_cast<ValueControl*>(m_slider),
                 static_cast<ValueControl*>(m_float) }) {
            // The previous listener comes off each editor before the new one goes on; otherwise a
            // change would still reach the old one after a second attach. A null listener_ leaves
            // the present one in place.
            if (listener != nullptr)
                editor->listeners.RemoveListener(listener);
            editor->listeners.AddListener(listener_);
        }
        listener = listener_;
    }
    Refresh();
}

void ParameterListPanel::StyleRow(long row, Parameter& record)
{
    const RowStyle style = ChooseRowStyle(record.valid, record.IsReadOnly());
    m_list->SetItemTextColour(row,
        style.colour == RowStyle::Red        ? *wxRED
            : style.colour == RowStyle::Grey ? m_grey
                                             : *wxBLACK);
    // The font is set in both cases, so that a row that was bold goes back to the list's own font
    // when its style changes.
    m_list->SetItemFont(row, style.bold ? m_bold : m_list->GetFont());
}

// Rebuilds the list from what the records hold, without rereading them first. ClearAll drops the
// columns together with the rows, which is why both columns are inserted again.
void ParameterListPanel::Refresh()
{
    m_list->ClearAll();
    m_list->InsertColumn(0, "Name");
    m_list->InsertColumn(1, "Value");
    if (records != nullptr) {
        long row = 0;
        for (Parameter& record : *records) {
            // Levels 1 to 4 map to images 0 to 3, so level 3 shows the "expert" image at index 2.
            // Any other level gets -1, which means no image.
            const int level = record.GetLevel();
            m_list->InsertItem(
                row, wxString::FromUTF8(record.GetName()), level >= 1 && level <= 4 ? level - 1 : -1);
            m_list->SetItem(row, 1, wxString::FromUTF8(record.GetValueText()));
            m_list->SetItemData(row, static_cast<long>(record.id));
            StyleRow(row, record);
            ++row;
        }
    }
    Layout();
    m_main->SetSizeHints(this);
}

void ParameterListPanel::OnItemSelected(wxListEvent& event)
{
    const long row = event.GetIndex();
    if (records == nullptr || row < 0 || static_cast<size_t>(row) >= records->size())
        return;
    Parameter& record = (*records)[static_cast<size_t>(row)];
    // The record is reread before its type and limits decide on the editor.
    record.Refresh();
    ValueControl::ShowHelpFor(record);
    // NeedsWideControl is asked for integers only; for other types the second argument is false.
    const ListEditor kind
        = ChooseListEditor(record.GetType(), record.GetType() == LU_TYPE_INT && record.NeedsWideControl());
    ValueControl* editor = GetEditor(kind);
    // With no editor for the type, the editor shown before stays visible and current.
    if (editor == nullptr)
        return;
    for (ListEditor other : { ListEditor::ComboBox, ListEditor::TextCtrl, ListEditor::SpinCtrl,
             ListEditor::SliderAndSpin, ListEditor::FloatTextCtrl })
        GetEditorWindow(other)->Show(other == kind);
    // The editors may differ in height, so the inner sizer is laid out again and then the whole
    // panel.
    m_editorSizer->Layout();
    Layout();
    m_current = editor;
    editor->Bind(record.ref, record.GetName(), record.id, true, false);
}

// Updates every row in place, so that a write that also alters other parameters shows in their
// rows, and the columns and the selection are kept.
void ParameterListPanel::OnChanged(Broadcaster* broadcaster)
{
    if (records != nullptr) {
        long row = 0;
        for (Parameter& record : *records) {
            record.Refresh();
            m_list->SetItem(row, 1, wxString::FromUTF8(record.GetValueText()));
            StyleRow(row, record);
            ++row;
        }
    }
    // The editor whose own listener list sent the change is left alone, as it holds the value it
    // has just written. For a change from elsewhere it is refreshed too.
    if (m_current != nullptr && &m_current->listeners != broadcaster)
        m_current->Refresh();
}

void ParameterListPanel::CommitAll()
{
    if (m_current != nullptr)
        m_current->CommitIfModified();
}

void ParameterListPanel::AutoSizeColumns()
{
    m_list->AutoSizeColumns(0);
}
