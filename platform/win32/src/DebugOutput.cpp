// OutputDebugStringA and its sinks.
#include <win32/DebugOutput.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace win32 {
namespace {

// Guards g_sink and is held only while the sink is swapped or copied, so a sink may itself call
// OutputDebugStringA or SetDebugOutputSink without deadlock.
std::mutex g_sinkLock;
DebugOutputSink g_sink;

// Appends text to path in one write; false when the file cannot be opened or written.
bool Append(const char* path, const std::string& text)
{
    // O_APPEND places each write at the file's current end, so processes sharing it do not
    // overwrite each other's text.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
    return written == static_cast<ssize_t>(text.size());
}

} // namespace

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard<std::mutex> hold(g_sinkLock);
    DebugOutputSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

} // namespace win32

void OutputDebugStringA(LPCSTR text)
{
    if (!text)
        return;
    win32::DebugOutputSink sink;
    {
        std::lock_guard<std::mutex> hold(win32::g_sinkLock);
        sink = win32::g_sink;
    }
    const std::string line = text;
    if (sink) {
        sink(line);
        return;
    }
    const char* file = std::getenv("LUMAGRAB_DEBUG_OUTPUT");
    // An unset or empty variable, or an append that fails or writes only part of the text, leads
    // on to stderr.
    if (file && *file && win32::Append(file, line))
        return;
    std::fputs(text, stderr);
}
