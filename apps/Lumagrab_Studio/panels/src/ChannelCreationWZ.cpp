// The source setup wizard's stand-in: one dialog over the board catalogue and the camera folder.
#include "panels/ChannelCreationWZ.h"

#include <algorithm>
#include <fstream>

#include <wx/button.h>
#include <wx/dir.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/Exception.h"
#include "model/BoardCatalog.h"
#include "shell_services/SettingsStore.h"

namespace {

wxChoice* AddRow(wxWindow* parent, wxFlexGridSizer* grid, const char* label)
{
    grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxSize(360, -1));
    grid->Add(choice, 1, wxEXPAND);
    return choice;
}

} // namespace

ChannelCreationWZ::ChannelCreationWZ(wxWindow* parent, wxWindowID id, const wxPoint& position)
    : wxDialog(
        parent, id, "New Image Source", position, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* grid = new wxFlexGridSizer(2, 8, 8);
    grid->AddGrowableCol(1);
    m_board = AddRow(this, grid, "Board:");
    m_connector = AddRow(this, grid, "Connector:");
    m_camera = AddRow(this, grid, "Camera file:");
    m_colorFormat = AddRow(this, grid, "Color format:");

    const BoardCatalog& catalog = BoardCatalog::Get();
    for (const BoardInfo& board : catalog.boards)
        m_board->Append(wxString::FromUTF8(board.boardName + " (" + board.boardIdentifier + ")"));
    std::string folder;
    if (SettingsStore::ReadString("", "CAMERAS", folder, 2))
        m_cameraFiles = ListCameraFiles(folder);
    for (const std::string& path : m_cameraFiles)
        m_camera->Append(wxString::FromUTF8(path.substr(folder.size() + (folder.empty() ? 0 : 1))));
    m_packedFormats = catalog.GetPackedFormats();
    if (!m_board->IsEmpty())
        m_board->SetSelection(0);
    if (!m_camera->IsEmpty())
        m_camera->SetSelection(0);
    FillConnectors();
    m_board->Bind(wxEVT_CHOICE, &ChannelCreationWZ::OnBoardChosen, this);
    m_camera->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ShowColorFormats(); });

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 1, wxEXPAND | wxALL, 10);
    if (catalog.boards.empty())
        sizer->Add(new wxStaticText(this, wxID_ANY, "No board is installed."), 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    FindWindow(wxID_OK)->Enable(!catalog.boards.empty());
}

std::string ChannelCreationWZ::CamFileColorFormat(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const auto trim = [](std::string text) {
            const size_t first = text.find_first_not_of(" \t\r");
            const size_t last = text.find_last_not_of(" \t\r");
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        if (trim(line.substr(0, equals)) == "ColorFormat")
            return trim(line.substr(equals + 1));
    }
    return std::string();
}

void ChannelCreationWZ::ShowColorFormats()
{
    m_colorFormat->Clear();
    const int board = m_board->GetSelection();
    const BoardCatalog& catalog = BoardCatalog::Get();
    const bool composite = board >= 0 && board < static_cast<int>(catalog.boards.size())
        && catalog.boards[static_cast<size_t>(board)].compositeVideo;
    if (composite) {
        for (const std::string& format : m_packedFormats)
            m_colorFormat->Append(wxString::FromUTF8(format));
    } else {
        // A camera brings its format in its file: shown, not chosen.
        const int camera = m_camera->GetSelection();
        const std::string format = camera >= 0 && camera < static_cast<int>(m_cameraFiles.size())
            ? CamFileColorFormat(m_cameraFiles[static_cast<size_t>(camera)])
            : std::string();
        if (!format.empty())
            m_colorFormat->Append(wxString::FromUTF8(format));
    }
    if (!m_colorFormat->IsEmpty())
        m_colorFormat->SetSelection(0);
    m_colorFormat->Enable(composite);
}

std::vector<std::string> ChannelCreationWZ::ListCameraFiles(const std::string& folder)
{
    std::vector<std::string> files;
    if (folder.empty() || !wxDir::Exists(folder))
        return files;
    wxLogNull quiet;
    wxArrayString found;
    wxDir::GetAllFiles(folder, &found, "*.cam", wxDIR_FILES | wxDIR_DIRS);
    for (const wxString& path : found)
        files.emplace_back(path.utf8_str());
    std::sort(files.begin(), files.end());
    return files;
}

void ChannelCreationWZ::OnBoardChosen(wxCommandEvent&)
{
    FillConnectors();
}

void ChannelCreationWZ::FillConnectors()
{
    m_connector->Clear();
    const int board = m_board->GetSelection();
    const BoardCatalog& catalog = BoardCatalog::Get();
    if (board < 0 || board >= static_cast<int>(catalog.boards.size()))
        return;
    const BoardInfo& info = catalog.boards[static_cast<size_t>(board)];
    SourceDescription probe;
    probe.SetBoardIdentifier(info.boardIdentifier);
    try {
        for (const std::string& name : probe.GetConnectorNames())
            m_connector->Append(wxString::FromUTF8(name));
    } catch (const Corvane::Exception&) {
        // A board the driver no longer answers for offers no connector.
    }
    if (!m_connector->IsEmpty())
        m_connector->SetSelection(0);
    ShowColorFormats();
}

bool ChannelCreationWZ::TransferChoices()
{
    const int board = m_board->GetSelection();
    const BoardCatalog& catalog = BoardCatalog::Get();
    if (board < 0 || board >= static_cast<int>(catalog.boards.size()))
        return false;
    const BoardInfo& info = catalog.boards[static_cast<size_t>(board)];
    m_description.Clear();
    m_description.SetComposite(info.compositeVideo);
    m_description.SetBoardIdentifier(info.boardIdentifier);
    m_description.SetConnector(std::string(m_connector->GetStringSelection().utf8_str()));
    const int camera = m_camera->GetSelection();
    if (camera >= 0 && camera < static_cast<int>(m_cameraFiles.size()))
        m_description.SetCamFile(m_cameraFiles[static_cast<size_t>(camera)]);
    if (info.compositeVideo)
        m_description.SetColorFormat(std::string(m_colorFormat->GetStringSelection().utf8_str()));
    return true;
}

bool ChannelCreationWZ::Run()
{
    return ShowModal() == wxID_OK && TransferChoices();
}
