#pragma once
// A shared library loaded the first time a program needs it rather than
// with the program, so that a run that needs none of it pays nothing. The
// program defines, with KARV_FORWARD, each of the library's functions it
// calls: each hands the call on to the library's own.
#include <mutex>
#include <string>

#include "outcome.h"

namespace karv {

class LazyLibrary {
public:
    // `soname` is the name the library gives itself; `program` names the
    // caller in the message of a fault.
    LazyLibrary(const char* soname, const char* program) noexcept : soname_(soname), program_(program) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Loads it once, whichever thread asks first; the reason when it cannot be loaded.
    Status load();
    // Its function of that name. A call before load() succeeded, or for a
    // function it lacks, is a fault of the program: it aborts.
    void* function(const char* name);

private:
    const char* soname_;
    const char* program_;
    std::once_flag loading_;
    void* handle_ = nullptr;
    std::string failure_;
};

}  // namespace karv

// Defines the library's function `name` in the program, handing each call on.
#define KARV_FORWARD(library, result, name, parameters, arguments)                             \
    extern "C" result name parameters {                                                        \
        static const auto real = reinterpret_cast<decltype(&name)>((library).function(#name)); \
        return real arguments;                                                                 \
    }
