// What the vector templates share: the bytes left in a file being read.
#include "imagelib/ZVectorTemplate.h"

#include <sys/types.h>

namespace ZVectorDetail {

int64_t RemainingBytes(FILE* file)
{
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0 || end < 0)
        return -1;
    return end > here ? static_cast<int64_t>(end - here) : 0;
}

} // namespace ZVectorDetail
