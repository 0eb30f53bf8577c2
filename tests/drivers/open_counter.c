/* Counts the opens of one file name, for tests only: preloaded, it stands
 * between the program and the C library's open and openat, counts each call
 * whose path ends in "/" + $OPEN_COUNTER_NAME (or is that name), and when the
 * process ends appends "<program> <opens>" to the file named by
 * $OPEN_COUNTER_LOG. Children inherit it, so a whole process tree is counted,
 * each process on its own line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The wrappers forward the mode as a third argument through these variadic types, matching how the
   C library declares open and openat. */
typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

/* Atomic because any thread of the process may open files while others do; report reads it once at
   exit. */
static atomic_int opened;

/* Counts by suffix. With OPEN_COUNTER_NAME "cache.json", both "/a/cache.json" and "cache.json"
   count, but "/a/mycache.json" does not, because the character before the match is 'y' and not
   '/'. The name is read on every call, and an unset or empty name counts nothing. */
static void count(const char* path) {
    const char* name = getenv("OPEN_COUNTER_NAME");
    if (path == NULL || name == NULL || *name == '\0') return;
    size_t length = strlen(path), nameLength = strlen(name);
    if (length < nameLength || strcmp(path + length - nameLength, name) != 0) return;
    if (length == nameLength || path[length - nameLength - 1] == '/') atomic_fetch_add(&opened, 1);
}

/* The mode argument is read only when the flags ask for one, as the C library does. */
static mode_t modeOf(int flags, va_list arguments) {
    /* O_TMPFILE shares bits with O_DIRECTORY, so the whole mask must match; otherwise a plain
       O_DIRECTORY open would read a mode that was never passed. The mode is read as int because
       variadic arguments are promoted. */
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

/* RTLD_NEXT finds the next definition after this library, which is the C library's. When none is
   found, errno is ENOSYS, so the wrapper's -1 looks like a failed open. */
static void* next(const char* symbol) {
    void* found = dlsym(RTLD_NEXT, symbol);
    if (found == NULL) errno = ENOSYS;
    return found;
}

/* Resolves the real function once and keeps it in a static. memcpy moves the void* into a function
   pointer, since C has no direct conversion between them. The path is counted before the real
   call, so failed opens count too; the mode is always forwarded, as 0 when none was given. */
#define OPEN_WRAPPER(symbol)                                                                                 \
    int symbol(const char* path, int flags, ...) {                                                           \
        static OpenFunction real;                                                                            \
        if (real == NULL) {                                                                                  \
            void* found = next(#symbol);                                                                     \
            if (found == NULL) return -1;                                                                    \
            memcpy(&real, &found, sizeof real);                                                              \
        }                                                                                                    \
        va_list arguments;                                                                                   \
        va_start(arguments, flags);                                                                          \
        mode_t mode = modeOf(flags, arguments);                                                              \
        va_end(arguments);                                                                                   \
        count(path);                                                                                         \
        return real(path, flags, mode);                                                                      \
    }

/* Only the path is matched and the directory descriptor is ignored, so a relative name counts
   whatever folder it is opened from. */
#define OPENAT_WRAPPER(symbol)                                                                               \
    int symbol(int folder, const char* path, int flags, ...) {                                               \
        static OpenAtFunction real;                                                                          \
        if (real == NULL) {                                                                                  \
            void* found = next(#symbol);                                                                     \
            if (found == NULL) return -1;                                                                    \
            memcpy(&real, &found, sizeof real);                                                              \
        }                                                                                                    \
        va_list arguments;                                                                                   \
        va_start(arguments, flags);                                                                          \
        mode_t mode = modeOf(flags, arguments);                                                              \
        va_end(arguments);                                                                                   \
        count(path);                                                                                         \
        return real(folder, path, flags, mode);                                                              \
    }

/* Each wrapper defines the exported symbol itself; the 64 variants catch programs built for large
   files. */
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

__attribute__((destructor)) static void report(void) {
    /* As an ELF destructor this runs only at a normal exit, so a process killed by a signal or
       ended with _exit writes no line. Without OPEN_COUNTER_LOG, or when the log cannot be opened,
       nothing is reported. */
    const char* path = getenv("OPEN_COUNTER_LOG");
    if (path == NULL) return;
    FILE* log = fopen(path, "a");
    if (log == NULL) return;
    fprintf(log, "%s %d\n", program_invocation_short_name, atomic_load(&opened));
    fclose(log);
}
