// A contract header that reaches for a board model, for the boundary tests: compiled as
// the contract's headers are, it must not compile.
#include <chips/BlockWriteRegisters.h>

#include <simpci/Window.h>

int ContractThatKnowsAModel()
{
    return 0;
}
