// The framework's pool blocks, all tagged "OMal".
#include <framework/Pool.h>

namespace fw {

PVOID AllocatePool(SIZE_T size, bool paged)
{
    if (paged && KeGetCurrentIrql() >= DISPATCH_LEVEL)
        KeBugCheckEx(kBugCheckBase, 0, 0, 0, 0);
    return ExAllocatePoolWithTag(paged ? PagedPool : NonPagedPool, size, kFrameworkPoolTag);
}

void FreePool(PVOID block)
{
    if (block != nullptr)
        ExFreePoolWithTag(block, kFrameworkPoolTag);
}

} // namespace fw
