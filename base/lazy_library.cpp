#include "lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace karv {

Status LazyLibrary::load() {
    std::call_once(loading_, [this] {
        handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr) return;
        const char* reason = ::dlerror();
        failure_ = std::string("cannot load ") + soname_ + ": " + (reason != nullptr ? reason : "not found");
    });
    return handle_ != nullptr ? Status::success() : Status::failure(failure_);
}

void* LazyLibrary::function(const char* name) {
    void* found = handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
    if (found == nullptr) {
        std::fprintf(stderr, "%s: %s has no %s\n", program_, soname_, name);
        std::abort();
    }
    return found;
}

}  // namespace karv
