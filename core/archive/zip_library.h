#pragma once
// libzip is linked into every program but karvzip, which loads it itself
// (zip_loader.cpp): libzip brings libcrypto, whose loading at the start was a
// tenth of an add, and an add has its file to deflate meanwhile. No libzip
// function may be called before this succeeded.
#include "status.h"

namespace archive {

Status loadZipLibrary();

}  // namespace archive
