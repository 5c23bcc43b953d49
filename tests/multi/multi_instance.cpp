// Several Pd instances in one process, each on a thread of its own, as a
// host that embeds Pd as a library (libpd) runs them: every instance opens
// the same patch (instances.pd) and gets the same messages, a tick a step:
// values, bangs, sizes, the right inlet, boxes made and deleted.  What each
// prints must be what one instance alone prints; no instance may disturb
// another (a sanitized build shows any race or stray access), and once an
// instance is freed, the memory its boxes held is back with the system.
//
//   multi_instance LIBPD EXTERNALS_DIR PATCH_DIR INSTANCES STEPS
//
// LIBPD is a libpd.so (Debian's libpd0, or libpd64-0 for a double Pd),
// loaded here, not linked.  A libpd built without multiple instances runs
// one instance only.  Exit 0 when every instance agreed.

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool sanitized = true;
#else
const bool sanitized = false;
#endif

struct libpd
{
    int (*init)();
    void (*set_printhook)(void (*)(const char *));
    void (*add_to_search_path)(const char *);
    void *(*openfile)(const char *, const char *);
    void (*closefile)(void *);
    int (*init_audio)(int, int, int);
    int (*process_float)(int, const float *, float *);
    int (*send_float)(const char *, float);
    int (*send_bang)(const char *);
    int (*start_message)(int);
    void (*add_float)(float);
    void (*add_symbol)(const char *);
    int (*finish_message)(const char *, const char *);
    void *(*new_instance)();
    void (*set_instance)(void *);
    void (*free_instance)(void *);
};

libpd pd;

template <typename F>
bool find(void *lib, const char *name, F *slot)
{
    *slot = (F)dlsym(lib, name);
    if (!*slot)
        fprintf(stderr, "multi_instance: %s has no %s\n", "libpd", name);
    return *slot != nullptr;
}

bool open_libpd(const char *path)
{
    void *lib = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!lib)
    {
        fprintf(stderr, "multi_instance: %s\n", dlerror());
        return false;
    }
    return find(lib, "libpd_init", &pd.init) && find(lib, "libpd_set_printhook", &pd.set_printhook) &&
           find(lib, "libpd_add_to_search_path", &pd.add_to_search_path) &&
           find(lib, "libpd_openfile", &pd.openfile) && find(lib, "libpd_closefile", &pd.closefile) &&
           find(lib, "libpd_init_audio", &pd.init_audio) &&
           find(lib, "libpd_process_float", &pd.process_float) &&
           find(lib, "libpd_float", &pd.send_float) && find(lib, "libpd_bang", &pd.send_bang) &&
           find(lib, "libpd_start_message", &pd.start_message) &&
           find(lib, "libpd_add_float", &pd.add_float) &&
           find(lib, "libpd_add_symbol", &pd.add_symbol) &&
           find(lib, "libpd_finish_message", &pd.finish_message) &&
           find(lib, "libpd_new_instance", &pd.new_instance) &&
           find(lib, "libpd_set_instance", &pd.set_instance) &&
           find(lib, "libpd_free_instance", &pd.free_instance);
}

// what the instance of this thread prints
thread_local std::string *printed;

void print_hook(const char *s)
{
    if (printed)
        *printed += s;
}

long long status_kib(const char *field)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long long kib = -1;
    std::size_t n = strlen(field);
    while (f && fgets(line, sizeof line, f))
        if (!strncmp(line, field, n) && line[n] == ':')
            kib = atoll(line + n + 1);
    if (f)
        fclose(f);
    return kib;
}

// A message of atoms in order: a word that reads as a number is a float.
void message(const char *to, const char *selector, const std::vector<std::string> &atoms)
{
    pd.start_message((int)atoms.size());
    for (const std::string &a : atoms)
    {
        char *end;
        float f = strtof(a.c_str(), &end);
        if (*end || a.empty())
            pd.add_symbol(a.c_str());
        else
            pd.add_float(f);
    }
    pd.finish_message(to, selector);
}

// One instance's life: the patch, the steps, the patch closed, the pool's
// delay ticked away; the same for every instance.
void run(void *instance, const char *externals, const char *patches, int steps, std::string *out)
{
    if (instance)
        pd.set_instance(instance);
    printed = out;
    pd.set_printhook(print_hook);
    pd.add_to_search_path(externals);
    pd.init_audio(0, 0, 44100);
    void *patch = pd.openfile("instances.pd", patches);
    if (!patch)
    {
        *out += "cannot open instances.pd\n";
        return;
    }
    float none[64] = {0};
    unsigned seed = 12345;
    int churned = 0;
    for (int step = 0; step < steps; step++)
    {
        seed = seed * 1103515245u + 12345u;
        pd.send_float("in", (float)((int)(seed >> 16) % 2001 - 1000) / 8);
        if (step % 97 == 96)
            pd.send_bang("bang");
        if (step % 131 == 130)
            pd.send_float("size", (float)(200 + (seed >> 8) % 1500));
        if (step % 173 == 172)
            pd.send_float("right", (float)(10 + (seed >> 4) % 3000));
        if (step % 53 == 0)
        {
            // a box that fills from the same values, and goes again later
            std::string y = std::to_string(20 * (churned % 10));
            message("pd-churn", "obj", {"10", y, "r", "in"});
            message("pd-churn", "obj", {"10", y, "slidestat", churned % 2 ? "3000" : "20000"});
            message("pd-churn", "connect",
                    {std::to_string(2 * churned), "0", std::to_string(2 * churned + 1), "0"});
            churned++;
        }
        if (step % 419 == 418)
        {
            message("pd-churn", "clear", {});
            churned = 0;
        }
        pd.process_float(1, none, none);
    }
    message("pd-churn", "clear", {});
    pd.closefile(patch);
    // the pool's delay and its thread's giving back, ticked at real time
    for (int tick = 0; tick < 1500; tick++)
    {
        pd.process_float(1, none, none);
        std::this_thread::sleep_for(std::chrono::microseconds(1451));
    }
    printed = nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6)
    {
        fprintf(stderr, "usage: multi_instance LIBPD EXTERNALS_DIR PATCH_DIR INSTANCES STEPS\n");
        return 2;
    }
    if (!open_libpd(argv[1]))
        return 1;
    const char *externals = argv[2], *patches = argv[3];
    int instances = atoi(argv[4]), steps = atoi(argv[5]);
    pd.set_printhook(print_hook);
    pd.init();
    const long long empty = status_kib("VmRSS");

    // one instance alone: what every one must print
    std::string alone;
    void *first = pd.new_instance();
    if (!first)
    {
        printf("multi_instance: %s has one instance only: running that\n", argv[1]);
        instances = 1;
    }
    run(first, externals, patches, steps, &alone);
    if (first)
        pd.free_instance(first);
    if (alone.find("count: ") == std::string::npos || alone.find("error") != std::string::npos ||
        alone.find("couldn't create") != std::string::npos)
    {
        fprintf(stderr, "multi_instance: the patch did not run as it should:\n%s", alone.c_str());
        return 1;
    }

    std::vector<std::string> outs((std::size_t)instances);
    if (first)
    {
        std::vector<void *> made;
        for (int i = 0; i < instances; i++)
            made.push_back(pd.new_instance());
        std::vector<std::thread> threads;
        for (int i = 0; i < instances; i++)
            threads.emplace_back(run, made[(std::size_t)i], externals, patches, steps,
                                 &outs[(std::size_t)i]);
        for (std::thread &t : threads)
            t.join();
        for (void *instance : made)
            pd.free_instance(instance);
    }
    else
        outs[0] = alone;

    int failures = 0;
    for (int i = 0; i < instances; i++)
        if (outs[(std::size_t)i] != alone)
        {
            fprintf(stderr, "multi_instance: instance %d printed %zu bytes, one alone %zu, "
                            "differing\n", i, outs[(std::size_t)i].size(), alone.size());
            failures++;
        }
    // every instance freed: what their windows held is back with the
    // system (each instance held some 30 MiB at its fullest; the C
    // library's arenas of the threads keep a little)
    const long long after = status_kib("VmRSS");
    printf("multi_instance: %d instance(s) x %d steps, %zu bytes printed each; resident "
           "%lld KiB after libpd's start, %lld KiB after every instance was freed (most %lld KiB)\n",
           instances, steps, alone.size(), empty, after, status_kib("VmHWM"));
    // (a sanitizer's shadow and quarantine hold memory of their own)
    if (!sanitized && after - empty > 16 * 1024)
    {
        fprintf(stderr, "multi_instance: %lld KiB stayed resident\n", after - empty);
        failures++;
    }
    return failures ? 1 : 0;
}
