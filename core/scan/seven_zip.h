#pragma once
// The folders of a 7-Zip archive, read from its header (LZMA-packed, as
// 7-Zip writes it, or plain), to tell which methods libclamav's 7-Zip
// decoder would refuse: it then skips the members without a word.
#include <optional>
#include <string>

#include "archive_kind.h"

namespace scan {

// Nothing when every folder is one the engine decodes, or when the header
// cannot be read here (the engine could not either).
std::optional<std::string> sevenZipUnreadablePart(Bytes archive);

}  // namespace scan
