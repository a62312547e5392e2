/* The public header is C: a C client declares the entry points and codes as the
   library defines them (the library is loaded, never linked, so nothing is called). */
#include <stddef.h>

#include "clserlux/clserlux.h"

int ClserluxHeaderSeenFromC(void)
{
    return sizeof(&clSerialInit) == sizeof(void*) && sizeof(clSerialRead(NULL, NULL, NULL, 0)) == 4
        && CL_ERR_INVALID_PTR == -10011 && CL_ERR_NO_ERR == 0 && CL_BAUDRATE_230400 == 32u;
}
