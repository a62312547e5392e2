// A board's input or output lines, grouped by the connector that carries them.
#pragma once

#include "model/LumagrabObjectRef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IoLineModel;

// The lines of one connector in one direction. Texts and codes are read fresh from the
// driver through the owning model's board reference; a refused read gives an empty
// text, or a locked line. GUI thread only.
class IoLineGroup {
public:
    IoLineGroup(std::string connector, bool input, const IoLineModel& model);

    const std::vector<int32_t>& GetLines() const { return m_lines; }
    const std::string& GetConnector() const { return m_connector; }
    bool IsInput() const { return m_input; }
    const IoLineModel& GetModel() const { return m_model; }
    void AddLine(int32_t line) { m_lines.push_back(line); }

    // True unless the function code allows configuring: 1, 2, 15 (and 16 for an
    // output); an unreadable code locks the line.
    bool IsLineLocked(int32_t line) const;
    std::string GetLabel(int32_t line) const;
    std::string GetFunction(int32_t line) const;
    std::string GetState(int32_t line) const;
    // An input line whose function is not "OUTPUT"; false in an output group.
    bool IsUsedAsInput(int32_t line) const;
    // An output line whose function is not "INPUT"; false in an input group.
    bool IsUsedAsOutput(int32_t line) const;
    // The line is used in its group's own direction.
    bool IsUsedInOwnDirection(int32_t line) const
    {
        return m_input ? IsUsedAsInput(line) : IsUsedAsOutput(line);
    }

private:
    std::string ReadText(uint32_t id) const;

    std::vector<int32_t> m_lines;
    std::string m_connector;
    bool m_input;
    const IoLineModel& m_model;
};

// The input or the output lines of one board, scanned once when it is made. The board
// belongs to the layer's board collection. GUI thread only.
class IoLineModel {
public:
    // Takes the board at position of the layer's board collection: an invalid position
    // throws Corvane::Lumagrab::Exception. Driver refusals during the scan are not
    // reported: they end it (or leave one line out).
    IoLineModel(int32_t boardPosition, bool input);
    ~IoLineModel();
    IoLineModel(const IoLineModel&) = delete;
    IoLineModel& operator=(const IoLineModel&) = delete;

    // The board answers the set signal of line 1 as an integer.
    bool HasSetSignal() const;

    bool IsInput() const { return m_input; }
    const LumagrabObjectRef& GetBoard() const { return m_board; }
    // What the value controls bind to.
    LumagrabObjectRef& GetBoard() { return m_board; }
    const std::vector<std::unique_ptr<IoLineGroup>>& GetGroups() const { return m_groups; }

    // Parameter bases of a direction: line n is base + n.
    static uint32_t LabelBase(bool input);
    static uint32_t FunctionBase(bool input);
    static uint32_t StateBase(bool input);
    // Function codes that mean "no such line".
    static constexpr int32_t AbsentInput = 9;
    static constexpr int32_t AbsentOutput = 14;
    // The scan ends before a line number would leave the parameter's element bits.
    static constexpr int32_t MaxLine = 0x3FFF;

private:
    void Build();
    void AddLine(int32_t line);

    LumagrabObjectRef m_board;
    bool m_input;
    std::vector<std::unique_ptr<IoLineGroup>> m_groups;
};
