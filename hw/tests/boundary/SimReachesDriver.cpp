// A board model that reaches for the driver framework, for the boundary tests: built as
// a model it must not compile, since a model sees the hardware contract, the other
// models and the host side only.
#include <simpci/Function.h>

#include <framework/RequestEngine.h>

int ModelThatKnowsItsDriver()
{
    return sizeof(fw::CRequestEngine) != 0 ? 0 : 1;
}
