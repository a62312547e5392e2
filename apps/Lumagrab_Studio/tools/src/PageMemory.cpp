// Zeroed pages over anonymous mappings; the sizes of live blocks are kept for the unmap.
#include "tools/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "tools/ToolsException.h"

namespace {

std::mutex g_blocksLock;
std::map<void*, size_t>& Blocks()
{
    static auto* blocks = new std::map<void*, size_t>();
    return *blocks;
}

[[noreturn]] void Fail()
{
    throw Corvane::LumagrabStudio::Tools::Exception("Memory allocation failed.", 0);
}

} // namespace

void* AllocZeroedPages(size_t size)
{
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (size == 0 || size > SIZE_MAX - (page - 1))
        Fail();
    size_t rounded = (size + page - 1) / page * page;
    void* block = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        Fail();
    std::lock_guard<std::mutex> hold(g_blocksLock);
    Blocks()[block] = rounded;
    return block;
}

void FreePages(void* block)
{
    if (!block)
        return;
    size_t size = 0;
    {
        std::lock_guard<std::mutex> hold(g_blocksLock);
        auto found = Blocks().find(block);
        if (found == Blocks().end())
            return;
        size = found->second;
        Blocks().erase(found);
    }
    ::munmap(block, size);
}
