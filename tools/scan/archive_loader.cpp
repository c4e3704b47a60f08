// SCAN.EXE's libarchive, loaded when a file of a kind it reads first comes
// up rather than with the program (archive_library.h): a ZIP upload's scan
// then pays nothing for it. Each function hands the call on to libarchive's.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_library.h"

namespace {

struct Library {
    void* handle = nullptr;
    std::string failure;
};

const Library& library() {
    static const Library loaded = [] {
        Library opened;
        opened.handle = ::dlopen(KARV_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (opened.handle == nullptr) {
            const char* reason = ::dlerror();
            opened.failure =
                std::string{"cannot load " KARV_LIBARCHIVE_SONAME ": "} + (reason != nullptr ? reason : "not found");
        }
        return opened;
    }();
    return loaded;
}

// A call before the library was loaded is a fault in the scanner itself.
template <typename Function>
Function resolve(const char* name) {
    void* found = library().handle != nullptr ? ::dlsym(library().handle, name) : nullptr;
    if (found == nullptr) {
        std::fprintf(stderr, "SCAN.EXE: libarchive has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

}  // namespace

namespace unpack {

karv::Status loadArchiveLibrary() {
    const Library& loaded = library();
    return loaded.handle != nullptr ? karv::Status::success() : karv::Status::failure(loaded.failure);
}

}  // namespace unpack

#define KARV_FORWARD(result, name, parameters, arguments)         \
    extern "C" result name parameters {                           \
        static const auto real = resolve<decltype(&name)>(#name); \
        return real arguments;                                    \
    }
#define KARV_FORWARD_READER(name) KARV_FORWARD(int, name, (struct archive * reader), (reader))

KARV_FORWARD(struct archive*, archive_read_new, (void), ())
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
KARV_FORWARD(const char*, archive_error_string, (struct archive * reader), (reader))
KARV_FORWARD(la_int64_t, archive_filter_bytes, (struct archive * reader, int filter), (reader, filter))
KARV_FORWARD(int, archive_filter_code, (struct archive * reader, int filter), (reader, filter))
KARV_FORWARD(int, archive_read_next_header, (struct archive * reader, struct archive_entry** entry), (reader, entry))
KARV_FORWARD(la_ssize_t, archive_read_data, (struct archive * reader, void* buffer, size_t size),
             (reader, buffer, size))
KARV_FORWARD(int, archive_read_set_options, (struct archive * reader, const char* options), (reader, options))
KARV_FORWARD(int, archive_read_set_callback_data, (struct archive * reader, void* data), (reader, data))
KARV_FORWARD(int, archive_read_set_read_callback, (struct archive * reader, archive_read_callback* callback),
             (reader, callback))
KARV_FORWARD(int, archive_read_set_seek_callback, (struct archive * reader, archive_seek_callback* callback),
             (reader, callback))
KARV_FORWARD(int, archive_read_set_skip_callback, (struct archive * reader, archive_skip_callback* callback),
             (reader, callback))
KARV_FORWARD(mode_t, archive_entry_filetype, (struct archive_entry * entry), (entry))
KARV_FORWARD(int, archive_entry_is_encrypted, (struct archive_entry * entry), (entry))
KARV_FORWARD(const char*, archive_entry_pathname, (struct archive_entry * entry), (entry))
KARV_FORWARD(la_int64_t, archive_entry_size, (struct archive_entry * entry), (entry))
KARV_FORWARD(int, archive_entry_size_is_set, (struct archive_entry * entry), (entry))
