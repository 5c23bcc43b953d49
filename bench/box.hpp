// What the benchmark files share: a box of an external in the stand-in
// host, and the registration of each file's benchmarks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "pd_host.hpp"

namespace bench {

// Every block handed to the library's release given back, untimed, so
// that the memory one measurement dropped is not held through the next.
inline void drain_release()
{
    while (host::clocks_set())
        host::tick();
}

struct external
{
    void *object;
    external(const char *cls, std::vector<pd_value> args)
        : object(host::create(cls, args))
    {
        if (!object)
        {
            fprintf(stderr, "cannot create %s\n", cls);
            exit(1);
        }
    }
    ~external()
    {
        host::destroy(object);
        drain_release();
    }
    external(const external &) = delete;
    external &operator=(const external &) = delete;
    void fill(pd_value f) { host::send_float(object, f); }
    void send(pd_value f) { host::send_float(object, f); }
};

// The per-value benchmarks keep their filled window from one repetition to
// the next; a benchmark that makes windows of its own frees it first, so
// that only one large window is held at a time.
void release_held_window();

void register_message_cost();
void register_memory();
void register_release();
void register_pool();

// The process's resident memory, in bytes.
inline double resident_bytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r"))
    {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return (double)resident * (double)sysconf(_SC_PAGESIZE);
}

}  // namespace bench
