// Which source to make: board, connector, camera file, colour format, topology, name.
#pragma once

#include <string>
#include <vector>

// Filled by the setup wizard and the project reader; turned into an opened source by
// CreateSource, which leaves its failure text in the last error. GUI thread.
class SourceDescription {
public:
    SourceDescription();

    // Both flags false, the board unresolved, every text but the name emptied.
    void Clear();

    void SetComposite(bool composite) { m_composite = composite; }
    void SetAllConnectors(bool all) { m_allConnectors = all; }
    // A new identifier forgets a board already resolved for the old one.
    void SetBoardIdentifier(const std::string& text);
    void SetConnector(const std::string& text) { m_connector = text; }
    void SetColorFormat(const std::string& text) { m_colorFormat = text; }
    void SetCamFile(const std::string& text) { m_camFile = text; }
    void SetBoardTopology(const std::string& text) { m_boardTopology = text; }
    void SetName(const std::string& text) { m_name = text; }
    void SetLastError(const std::string& text) { m_lastError = text; }

    bool IsComposite() const { return m_composite; }
    bool IsAllConnectors() const { return m_allConnectors; }
    const std::string& GetBoardIdentifier() const { return m_boardIdentifier; }
    const std::string& GetConnector() const { return m_connector; }
    const std::string& GetColorFormat() const { return m_colorFormat; }
    const std::string& GetCamFile() const { return m_camFile; }
    const std::string& GetBoardTopology() const { return m_boardTopology; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetLastError() const { return m_lastError; }

    // The index of the first board whose "BoardIdentifier" equals the identifier
    // exactly, cached once found; −1 when none matches or the search fails (the next
    // call searches again).
    int GetBoardIndex();
    // The board's type is 22 or 23; false on any error or without a board.
    bool IsShadingCalibrationBoard();
    // The board's connector names (its "Connector" items the board offers); empty when
    // they cannot be read. Without a matching board the collection's −1 passes through
    // as Corvane::Lumagrab::Exception.
    std::vector<std::string> GetConnectorNames();

private:
    bool m_composite = false;
    bool m_allConnectors = false;
    int m_boardIndex = -1;
    std::string m_boardIdentifier;
    std::string m_connector;
    std::string m_colorFormat;
    std::string m_camFile;
    std::string m_boardTopology;
    std::string m_name;
    std::string m_lastError;
};
