// For the programs that link libarchive: it was loaded with them.
#include "archive_library.h"

namespace unpack {

karv::Status loadArchiveLibrary() { return karv::Status::success(); }

}  // namespace unpack
