// The I/O-line table a test gives a board in place of the catalogue's lines 1 to 4.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumagrab {

// One line as the table row gave it.
struct IoLine {
    std::string label;
    std::string connector;
    int32_t function = 0;
    std::string functionText;
    bool hasFunctionText = false; // else the text is the code's item name
    bool configurable = false;
};

struct IoLineTable {
    bool set = false; // false: the catalogue's lines answer
    std::vector<IoLine> inputs;
    std::vector<IoLine> outputs;
};

// Which lines an I/O-line parameter describes; the connector is one parameter for both.
enum class LineSide { None, Inputs, Outputs, Both };
LineSide SideOfLineParam(uint32_t base);

// The function code a write of "Config" value `config` gives a configurable line.
int32_t ConfiguredFunction(LineSide side, int32_t config);

} // namespace lumagrab
