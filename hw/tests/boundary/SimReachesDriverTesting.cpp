// A board model that reaches for the drivers' test support, for the boundary tests:
// built as a model it must not compile, since the support loads drivers onto models and
// so stands above both.
#include <simpci/Function.h>

#include <drivertesting/DriverOnBoard.h>

int ModelThatLoadsADriver()
{
    return 0;
}
