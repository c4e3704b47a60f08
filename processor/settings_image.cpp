#include "processor/settings.h"

namespace karven {

namespace {

// Placed at SETTINGS_OFFSET of the file by cmake/settings_block.ld.
[[gnu::section(".karven_settings"), gnu::used, gnu::aligned(1)]] constinit const SettingsBlock loadedSettings =
    DEFAULT_SETTINGS;

}  // namespace

const SettingsBlock& settings() noexcept {
    const SettingsBlock* block = &loadedSettings;
    // The optimiser must not fold the initial values into the code: the bytes
    // in the file may have been changed since the build.
    asm volatile("" : "+r"(block));
    return *block;
}

}  // namespace karven
