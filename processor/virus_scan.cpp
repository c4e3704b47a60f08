#include "processor/steps.h"

// The virus scan arrives with the scanner.
namespace karven {
void virusScanStep() {}
}  // namespace karven
