#pragma once
// libarchive is linked into every program but SCAN.EXE, which loads it the
// first time a file needs it (tools/scan/archive_loader.cpp): loading it with
// the program was a millisecond of every scan, a ZIP upload's too. No
// libarchive function may be called before this succeeded.
#include "outcome.h"

namespace unpack {

karv::Status loadArchiveLibrary();

}  // namespace unpack
