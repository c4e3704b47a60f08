#include "processor/steps.h"

// The archive steps arrive with the archive tools.
namespace karven {
void cleanStep() {}
void testStep() {}
void commentStep() {}
void zeroFileStep() {}
void adFileStep() {}
}  // namespace karven
