// Faults in the calls karvzip copies and syncs with, for the fault tests of
// archive_tools_test.py: loaded by LD_PRELOAD, set by the environment.
//     KARV_FAULT_SHORT_COPY=N        copy_file_range copies at most N bytes a call
//     KARV_FAULT_COPY_ERRNO=E        copy_file_range fails with errno E
//     KARV_FAULT_WRITEBACK_ERRNO=E   sync_file_range fails with errno E
//     KARV_FAULT_ALLOCATE_ERRNO=E    fallocate fails with errno E
//     KARV_FAULT_NO_THREADS=1        pthread_create fails with EAGAIN
//     KARV_FAULT_NO_PLACING=1        pthread_setaffinity_np and sched_setaffinity fail with EINVAL
//     KARV_FAULT_SYNC_LOG=PATH       a line for each fsync and fdatasync, appended
//     KARV_FAULT_DEFLATE_INIT=Z      deflateInit2 fails with zlib's code Z
//     KARV_FAULT_DEFLATE=Z           deflate fails with zlib's code Z
//     KARV_FAULT_READ_PATH=PATH      the file whose reads the next two change:
//     KARV_FAULT_READ_ERRNO=E          pread fails with errno E
//     KARV_FAULT_READ_RESIZE=N         the file is cut or grown to N bytes before its first pread
//     KARV_FAULT_NO_LIBZIP=1         dlopen finds no libzip
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

static long setting(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? strtol(value, NULL, 10) : 0;
}

static void logSync(const char* call, int fd) {
    const char* path = getenv("KARV_FAULT_SYNC_LOG");
    if (path == NULL) return;
    FILE* log = fopen(path, "a");
    if (log == NULL) return;
    fprintf(log, "%s %d\n", call, fd);
    fclose(log);
}

ssize_t copy_file_range(int inFd, off64_t* inOffset, int outFd, off64_t* outOffset, size_t length, unsigned int flags) {
    typedef ssize_t (*Call)(int, off64_t*, int, off64_t*, size_t, unsigned int);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "copy_file_range");
    const long failure = setting("KARV_FAULT_COPY_ERRNO");
    if (failure != 0) {
        errno = (int)failure;
        return -1;
    }
    const long most = setting("KARV_FAULT_SHORT_COPY");
    if (most > 0 && length > (size_t)most) length = (size_t)most;
    return real(inFd, inOffset, outFd, outOffset, length, flags);
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
    typedef int (*Call)(int, off64_t, off64_t, unsigned int);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "sync_file_range");
    const long failure = setting("KARV_FAULT_WRITEBACK_ERRNO");
    if (failure != 0) {
        errno = (int)failure;
        return -1;
    }
    return real(fd, offset, length, flags);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    typedef int (*Call)(int, int, off_t, off_t);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "fallocate");
    const long failure = setting("KARV_FAULT_ALLOCATE_ERRNO");
    if (failure != 0) {
        errno = (int)failure;
        return -1;
    }
    return real(fd, mode, offset, length);
}

int fsync(int fd) {
    typedef int (*Call)(int);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "fsync");
    logSync("fsync", fd);
    return real(fd);
}

int fdatasync(int fd) {
    typedef int (*Call)(int);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "fdatasync");
    logSync("fdatasync", fd);
    return real(fd);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    typedef int (*Call)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "pthread_create");
    if (setting("KARV_FAULT_NO_THREADS") != 0) return EAGAIN;
    return real(thread, attributes, start, argument);
}

int deflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int streamSize) {
    typedef int (*Call)(z_streamp, int, int, int, int, int, const char*, int);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "deflateInit2_");
    const long failure = setting("KARV_FAULT_DEFLATE_INIT");
    if (failure != 0) return (int)failure;
    return real(stream, level, method, windowBits, memLevel, strategy, version, streamSize);
}

int deflate(z_streamp stream, int flush) {
    typedef int (*Call)(z_streamp, int);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "deflate");
    const long failure = setting("KARV_FAULT_DEFLATE");
    if (failure != 0) return (int)failure;
    return real(stream, flush);
}

static int isFaultyFile(int fd) {
    const char* path = getenv("KARV_FAULT_READ_PATH");
    char link[64], target[4096];
    if (path == NULL) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) return 0;
    target[length] = '\0';
    return strcmp(target, path) == 0;
}

ssize_t pread(int fd, void* buffer, size_t length, off_t offset) {
    typedef ssize_t (*Call)(int, void*, size_t, off_t);
    static Call real;
    static int resized;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "pread");
    if (isFaultyFile(fd)) {
        const long failure = setting("KARV_FAULT_READ_ERRNO");
        if (failure != 0) {
            errno = (int)failure;
            return -1;
        }
        if (getenv("KARV_FAULT_READ_RESIZE") != NULL && !resized) {
            resized = 1;
            if (truncate(getenv("KARV_FAULT_READ_PATH"), setting("KARV_FAULT_READ_RESIZE")) != 0) return -1;
        }
    }
    return real(fd, buffer, length, offset);
}

void* dlopen(const char* name, int flags) {
    typedef void* (*Call)(const char*, int);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "dlopen");
    if (setting("KARV_FAULT_NO_LIBZIP") != 0 && name != NULL && strncmp(name, "libzip", 6) == 0)
        return real("libzip-that-is-not-there.so", flags);
    return real(name, flags);
}

int pthread_setaffinity_np(pthread_t thread, size_t size, const cpu_set_t* set) {
    typedef int (*Call)(pthread_t, size_t, const cpu_set_t*);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "pthread_setaffinity_np");
    if (setting("KARV_FAULT_NO_PLACING") != 0) return EINVAL;
    return real(thread, size, set);
}

int sched_setaffinity(pid_t pid, size_t size, const cpu_set_t* set) {
    typedef int (*Call)(pid_t, size_t, const cpu_set_t*);
    static Call real;
    if (real == NULL) real = (Call)dlsym(RTLD_NEXT, "sched_setaffinity");
    if (setting("KARV_FAULT_NO_PLACING") != 0) {
        errno = EINVAL;
        return -1;
    }
    return real(pid, size, set);
}
