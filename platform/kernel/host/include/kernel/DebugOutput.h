// Where DbgPrint goes: stderr by default, or a sink a test installs to read it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kernel {

// Receives each DbgPrint call's formatted text (any thread, possibly at raised IRQL;
// keep it short). Returns the previous sink; an empty function restores stderr.
using DebugSink = std::function<void(const std::string& text)>;
DebugSink SetDebugSink(DebugSink sink);

// Collects DbgPrint output for its lifetime.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::string Text() const;
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    void Clear();

private:
    DebugSink previous_;
};

} // namespace kernel
