#pragma once
#include "processor/settings_block.h"

namespace karven {

// The block as it stands in this executable's loaded image: whatever KARVSET
// last wrote into the file, read from memory, never from a file.
const SettingsBlock& settings() noexcept;

}  // namespace karven
