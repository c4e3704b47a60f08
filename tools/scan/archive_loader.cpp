// SCAN.EXE's libarchive, loaded when a file of a kind it reads first comes
// up rather than with the program (archive_library.h): a ZIP upload's scan
// then pays nothing for it. Each function hands the call on to libarchive's.
#include <archive.h>
#include <archive_entry.h>
#include "archive_library.h"
#include "lazy_library.h"

namespace {

karv::LazyLibrary& libarchive() {
    static karv::LazyLibrary library(KARV_LIBARCHIVE_SONAME, "SCAN.EXE");
    return library;
}

}  // namespace

namespace unpack {

karv::Status loadArchiveLibrary() { return libarchive().load(); }

}  // namespace unpack

#define KARV_FORWARD_READER(name) KARV_FORWARD(libarchive(), int, name, (struct archive * reader), (reader))

KARV_FORWARD(libarchive(), struct archive*, archive_read_new, (void), ())
KARV_FORWARD_READER(archive_read_free)
KARV_FORWARD_READER(archive_read_open1)
KARV_FORWARD_READER(archive_filter_count)
KARV_FORWARD_READER(archive_read_support_filter_bzip2)
KARV_FORWARD_READER(archive_read_support_filter_compress)
KARV_FORWARD_READER(archive_read_support_filter_gzip)
KARV_FORWARD_READER(archive_read_support_filter_lz4)
KARV_FORWARD_READER(archive_read_support_filter_lzip)
KARV_FORWARD_READER(archive_read_support_filter_xz)
KARV_FORWARD_READER(archive_read_support_filter_zstd)
KARV_FORWARD_READER(archive_read_support_format_7zip)
KARV_FORWARD_READER(archive_read_support_format_ar)
KARV_FORWARD_READER(archive_read_support_format_cab)
KARV_FORWARD_READER(archive_read_support_format_cpio)
KARV_FORWARD_READER(archive_read_support_format_empty)
KARV_FORWARD_READER(archive_read_support_format_iso9660)
KARV_FORWARD_READER(archive_read_support_format_lha)
KARV_FORWARD_READER(archive_read_support_format_rar)
KARV_FORWARD_READER(archive_read_support_format_rar5)
KARV_FORWARD_READER(archive_read_support_format_raw)
KARV_FORWARD_READER(archive_read_support_format_tar)
KARV_FORWARD_READER(archive_read_support_format_xar)
KARV_FORWARD(libarchive(), const char*, archive_error_string, (struct archive * reader), (reader))
KARV_FORWARD(libarchive(), la_int64_t, archive_filter_bytes, (struct archive * reader, int filter), (reader, filter))
KARV_FORWARD(libarchive(), int, archive_filter_code, (struct archive * reader, int filter), (reader, filter))
KARV_FORWARD(libarchive(), int, archive_read_next_header, (struct archive * reader, struct archive_entry** entry),
             (reader, entry))
KARV_FORWARD(libarchive(), la_ssize_t, archive_read_data, (struct archive * reader, void* buffer, size_t size),
             (reader, buffer, size))
KARV_FORWARD(libarchive(), int, archive_read_set_options, (struct archive * reader, const char* options),
             (reader, options))
KARV_FORWARD(libarchive(), int, archive_read_set_callback_data, (struct archive * reader, void* data), (reader, data))
KARV_FORWARD(libarchive(), int, archive_read_set_read_callback,
             (struct archive * reader, archive_read_callback* callback), (reader, callback))
KARV_FORWARD(libarchive(), int, archive_read_set_seek_callback,
             (struct archive * reader, archive_seek_callback* callback), (reader, callback))
KARV_FORWARD(libarchive(), int, archive_read_set_skip_callback,
             (struct archive * reader, archive_skip_callback* callback), (reader, callback))
KARV_FORWARD(libarchive(), mode_t, archive_entry_filetype, (struct archive_entry * entry), (entry))
KARV_FORWARD(libarchive(), int, archive_entry_is_encrypted, (struct archive_entry * entry), (entry))
KARV_FORWARD(libarchive(), const char*, archive_entry_hardlink, (struct archive_entry * entry), (entry))
KARV_FORWARD(libarchive(), const char*, archive_entry_pathname, (struct archive_entry * entry), (entry))
KARV_FORWARD(libarchive(), la_int64_t, archive_entry_size, (struct archive_entry * entry), (entry))
KARV_FORWARD(libarchive(), const char*, archive_entry_symlink, (struct archive_entry * entry), (entry))
KARV_FORWARD(libarchive(), int, archive_entry_size_is_set, (struct archive_entry * entry), (entry))
