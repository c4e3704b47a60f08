// karvzip's libzip, loaded when the archiver first needs it rather than with
// the program (zip_library.h). karvzip calls these in its place; each hands
// the call on to libzip's own function.
#include <zip.h>

#include "lazy_library.h"
#include "zip_library.h"

namespace {

karv::LazyLibrary& libzip() {
    static karv::LazyLibrary library(KARV_LIBZIP_SONAME, "karvzip");
    return library;
}

}  // namespace

namespace archive {

Status loadZipLibrary() { return libzip().load(); }

}  // namespace archive

KARV_FORWARD(libzip(), int, zip_close, (zip_t * za), (za))
KARV_FORWARD(libzip(), int, zip_delete, (zip_t * za, zip_uint64_t index), (za, index))
KARV_FORWARD(libzip(), void, zip_discard, (zip_t * za), (za))
KARV_FORWARD(libzip(), int, zip_error_code_system, (const zip_error_t* error), (error))
KARV_FORWARD(libzip(), int, zip_error_code_zip, (const zip_error_t* error), (error))
KARV_FORWARD(libzip(), void, zip_error_fini, (zip_error_t * error), (error))
KARV_FORWARD(libzip(), void, zip_error_init, (zip_error_t * error), (error))
KARV_FORWARD(libzip(), void, zip_error_set, (zip_error_t * error, int zipError, int systemError),
             (error, zipError, systemError))
KARV_FORWARD(libzip(), const char*, zip_error_strerror, (zip_error_t * error), (error))
KARV_FORWARD(libzip(), zip_int64_t, zip_error_to_data, (const zip_error_t* error, void* data, zip_uint64_t length),
             (error, data, length))
KARV_FORWARD(libzip(), zip_int64_t, zip_file_add,
             (zip_t * za, const char* name, zip_source_t* source, zip_flags_t flags), (za, name, source, flags))
KARV_FORWARD(libzip(), const char*, zip_get_archive_comment, (zip_t * za, int* length, zip_flags_t flags),
             (za, length, flags))
KARV_FORWARD(libzip(), const char*, zip_get_name, (zip_t * za, zip_uint64_t index, zip_flags_t flags),
             (za, index, flags))
KARV_FORWARD(libzip(), zip_int64_t, zip_get_num_entries, (zip_t * za, zip_flags_t flags), (za, flags))
KARV_FORWARD(libzip(), zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error),
             (source, flags, error))
KARV_FORWARD(libzip(), int, zip_set_file_compression,
             (zip_t * za, zip_uint64_t index, zip_int32_t method, zip_uint32_t flags), (za, index, method, flags))
KARV_FORWARD(libzip(), void, zip_source_free, (zip_source_t * source), (source))
KARV_FORWARD(libzip(), zip_source_t*, zip_source_function_create,
             (zip_source_callback callback, void* userdata, zip_error_t* error), (callback, userdata, error))
KARV_FORWARD(libzip(), zip_int64_t, zip_source_seek_compute_offset,
             (zip_uint64_t offset, zip_uint64_t length, void* data, zip_uint64_t dataLength, zip_error_t* error),
             (offset, length, data, dataLength, error))
KARV_FORWARD(libzip(), int, zip_stat_index, (zip_t * za, zip_uint64_t index, zip_flags_t flags, zip_stat_t* st),
             (za, index, flags, st))
KARV_FORWARD(libzip(), void, zip_stat_init, (zip_stat_t * st), (st))
KARV_FORWARD(libzip(), const char*, zip_strerror, (zip_t * za), (za))
