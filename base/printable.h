#pragma once
#include <string>
#include <string_view>

namespace karv {

// Text that came with an upload (its name, member names, comments, signature
// names) made safe to show on a UTF-8 terminal: it cannot move the cursor,
// set the title or start any other control sequence.
//  - Well-formed UTF-8 stays as it is; control characters in it (C0, DEL,
//    and C1 as U+0080..U+009F) become "\x1b" and "\u009b".
//  - Any other byte is taken as code page 437, the DOS names' code page, and
//    shown as its character; but bytes 0x80..0x9F, which an 8-bit terminal
//    reads as C1 controls, become "\x9b", even where CP437 has a letter.
// The result holds only printable characters, so showing it twice is as
// showing it once.
std::string printable(std::string_view text);

}  // namespace karv
