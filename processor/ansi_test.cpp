#include "processor/steps.h"

// The ANSI test arrives with its scanner.
namespace karven {
void ansiTest() {}
}  // namespace karven
