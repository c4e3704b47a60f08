// The extractor's reading of an untrusted archive: testing it, then
// extracting it flat into a scratch folder. The scratch folders are made in
// a private folder of this process, which must be empty again after every
// input: nothing but plain files was written, and all of it inside.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_require.h"
#include "fuzz/private_folder.h"
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Where readArchiveBytes makes its scratch folders.
    const std::string& parent = fuzz::privateTemporaryFolder("karvunzip");
    archive::readArchiveBytes(data, size);
    FUZZ_REQUIRE(fuzz::isEmptyFolder(parent));
    return 0;
}
