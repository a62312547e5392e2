// Reference counts of the objects kept in index tables.
#include <framework/ObjectTable.h>

namespace fw {

bool CTableObject::ReleaseUnlessLast()
{
    for (;;) {
        LONG now = InterlockedCompareExchange(&references_, 0, 0);
        if (now <= 1)
            return false;
        if (InterlockedCompareExchange(&references_, now - 1, now) == now)
            return true;
    }
}

} // namespace fw
