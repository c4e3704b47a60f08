// For the programs that link libzip: it was loaded with them.
#include "zip_library.h"

namespace archive {

Status loadZipLibrary() { return Status::success(); }

}  // namespace archive
