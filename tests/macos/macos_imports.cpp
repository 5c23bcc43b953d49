// What a macOS external imports, bound to the test host's own functions,
// so that the host can run the slice of its processor (macho_loader.hpp):
// Pd's API as the host defines it, and the few functions of libSystem and
// libc++ the externals take.  Any other import fails the load, naming it:
// an external that needs one more gets a line in `imports` below.
//
// Where macOS and Linux differ, the binding translates:
// - Apple's arm64 code passes every variadic argument on the stack, where
//   Linux passes the first ones in registers: post, pd_error, class_new
//   and class_addmethod are reached there through a trampoline that hands
//   the host the caller's stack as a va_list;
// - mmap's MAP_ANON and MAP_NORESERVE and madvise's MADV_FREE and
//   MADV_FREE_REUSABLE have other values on macOS (or none on Linux);
// - on arm64 macOS long double is a double, so ldexpl is ldexp there.
// The functions of libSystem that compute (ceil, ldexpl ...) are Linux's
// here, not Apple's: that is a difference these runs cannot see.

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "macho_loader.hpp"
#include "pd_host.hpp"

#define PD_CLASS_DEF
#include "m_pd.h"

extern "C" unsigned __int128 __udivti3(unsigned __int128, unsigned __int128);
// Pd 0.57's, which the host defines and the installed m_pd.h may not declare
extern "C" void class_setinstancedata(t_class *, void *, void (*)(void *));
extern "C" void *class_getinstancedata(t_class *);

namespace {

// macOS's values (<sys/mman.h> there)
const int macos_map_shared = 0x1, macos_map_private = 0x2, macos_map_fixed = 0x10,
          macos_map_anon = 0x1000, macos_map_noreserve = 0x40;
const int macos_madv_free = 5, macos_madv_free_reusable = 7;
const int macos_sc_pagesize = 29;

[[noreturn]] void untranslated(const char *what, int value)
{
    fprintf(stderr, "host: a macOS external called %s with %#x, which the host does not "
                    "translate (tests/macos/macos_imports.cpp)\n", what, (unsigned)value);
    abort();
}

void *macos_mmap(void *at, std::size_t bytes, int prot, int flags, int fd, long offset)
{
    const int known = macos_map_shared | macos_map_private | macos_map_fixed | macos_map_anon |
                      macos_map_noreserve;
    if (flags & ~known)
        untranslated("mmap's flags", flags & ~known);
    int linux_flags = (flags & macos_map_shared ? MAP_SHARED : 0) |
                      (flags & macos_map_private ? MAP_PRIVATE : 0) |
                      (flags & macos_map_fixed ? MAP_FIXED : 0) |
                      (flags & macos_map_anon ? MAP_ANONYMOUS : 0) |
                      (flags & macos_map_noreserve ? MAP_NORESERVE : 0);
    return host::map_from(__builtin_return_address(0), at, bytes, prot, linux_flags, fd, offset);
}

int macos_munmap(void *at, std::size_t bytes)
{
    return host::unmap_from(__builtin_return_address(0), at, bytes);
}

// Normal, random, sequential, will need and don't need have the same
// numbers on both (though macOS's don't need lets the pages go when it
// likes, where Linux's drops them at once)
// MADV_FREE_REUSABLE (the pages go, and are taken again on first touch)
// is Linux's don't need.
int macos_madvise(void *at, std::size_t bytes, int advice)
{
    if (advice == macos_madv_free)
        advice = MADV_FREE;
    else if (advice == macos_madv_free_reusable)
        advice = MADV_DONTNEED;
    else if (advice < MADV_NORMAL || advice > MADV_DONTNEED)
        untranslated("madvise", advice);
    return host::advise_from(__builtin_return_address(0), at, bytes, advice);
}

void macos_bzero(void *at, std::size_t bytes) { memset(at, 0, bytes); }

// Only the page size is asked for; its name has another number on Linux.
long macos_sysconf(int name)
{
    if (name != macos_sc_pagesize)
        untranslated("sysconf", name);
    return sysconf(_SC_PAGESIZE);
}

// dyld's lazy binder: never reached, as every lazy pointer is bound at load
[[noreturn]] void macos_dyld_stub_binder()
{
    fprintf(stderr, "host: a macOS external reached dyld_stub_binder: a lazy pointer was left unbound\n");
    abort();
}

#if defined(__aarch64__)
// Apple's arm64 variadic convention: each variadic argument in an 8-byte
// slot on the stack from the caller's stack pointer on.  A Linux va_list
// whose register parts are used up reads exactly that.
va_list on_the_stack(void *stack)
{
    struct
    {
        void *stack, *gr_top, *vr_top;
        int gr_offs, vr_offs;
    } raw = {stack, nullptr, nullptr, 0, 0};
    static_assert(sizeof raw == sizeof(va_list), "AAPCS64's va_list");
    va_list ap;
    memcpy((void *)&ap, &raw, sizeof ap);
    return ap;
}
#endif

}  // namespace

#if defined(__aarch64__)
// Each trampoline passes its caller's stack pointer, where the variadic
// arguments lie, as one more argument to its C side.
extern "C" {
void apple_post(const char *fmt, ...);
void apple_pd_error(const void *object, const char *fmt, ...);
t_class *apple_class_new(t_symbol *, t_newmethod, t_method, size_t, int, t_atomtype, ...);
void apple_class_addmethod(t_class *, t_method, t_symbol *, t_atomtype, ...);

void apple_post_stack(const char *fmt, void *stack) { host::vpost(fmt, on_the_stack(stack)); }
void apple_pd_error_stack(const void *object, const char *fmt, void *stack)
{
    host::vpd_error(object, fmt, on_the_stack(stack));
}
t_class *apple_class_new_stack(t_symbol *name, t_newmethod newmethod, t_method freemethod,
                               size_t size, int flags, t_atomtype arg1, void *stack)
{
    return host::vclass_new(name, (void *)newmethod, (void *)freemethod, size, flags, arg1,
                            on_the_stack(stack));
}
void apple_class_addmethod_stack(t_class *c, t_method fn, t_symbol *sel, t_atomtype arg1, void *stack)
{
    host::vclass_addmethod(c, (void *)fn, sel, arg1, on_the_stack(stack));
}
}

__asm__(".text\n"
        ".p2align 2\n"
        ".globl apple_post\n.type apple_post, %function\n"
        "apple_post: mov x1, sp\n b apple_post_stack\n"
        ".globl apple_pd_error\n.type apple_pd_error, %function\n"
        "apple_pd_error: mov x2, sp\n b apple_pd_error_stack\n"
        ".globl apple_class_new\n.type apple_class_new, %function\n"
        "apple_class_new: mov x6, sp\n b apple_class_new_stack\n"
        ".globl apple_class_addmethod\n.type apple_class_addmethod, %function\n"
        "apple_class_addmethod: mov x4, sp\n b apple_class_addmethod_stack\n");
#define VARIADIC(name) apple_##name
#else
// x86_64: macOS and Linux pass variadic arguments alike
#define VARIADIC(name) name
#endif

namespace {

struct import
{
    const char *name;  // as the Mach-O spells it, with its leading underscore
    void *address;
};

// Every import a macOS external may have, and what it is bound to.
const import imports[] = {
    // Pd's API
    {"_class_addbang", (void *)&class_addbang},
    {"_class_addmethod", (void *)&VARIADIC(class_addmethod)},
    {"_class_doaddfloat", (void *)&class_doaddfloat},
#if PD_FLOATSIZE == 64
    {"_class_new64", (void *)&VARIADIC(class_new)},
#else
    {"_class_new", (void *)&VARIADIC(class_new)},
#endif
    {"_class_getinstancedata", (void *)&class_getinstancedata},
    {"_class_setinstancedata", (void *)&class_setinstancedata},
    {"_clock_delay", (void *)&clock_delay},
    {"_clock_free", (void *)&clock_free},
    {"_clock_getlogicaltime", (void *)&clock_getlogicaltime},
    {"_clock_gettimesince", (void *)&clock_gettimesince},
    {"_clock_new", (void *)&clock_new},
    {"_clock_set", (void *)&clock_set},
    {"_clock_setunit", (void *)&clock_setunit},
    {"_gensym", (void *)&gensym},
    {"_inlet_new", (void *)&inlet_new},
    {"_outlet_float", (void *)&outlet_float},
    {"_outlet_new", (void *)&outlet_new},
    {"_pd_bind", (void *)&pd_bind},
    {"_pd_error", (void *)&VARIADIC(pd_error)},
    {"_pd_findbyclass", (void *)&pd_findbyclass},
    {"_pd_free", (void *)&pd_free},
    {"_pd_new", (void *)&pd_new},
    {"_post", (void *)&VARIADIC(post)},
    // libSystem
    {"___bzero", (void *)&macos_bzero},
    {"_bzero", (void *)&macos_bzero},
    {"_ceil", (void *)(double (*)(double))&ceil},
    {"_ceilf", (void *)(float (*)(float))&ceilf},
    {"_floor", (void *)(double (*)(double))&floor},
#if defined(__aarch64__)
    {"_ldexpl", (void *)(double (*)(double, int))&ldexp},
#else
    {"_ldexpl", (void *)(long double (*)(long double, int))&ldexpl},
#endif
    {"_madvise", (void *)&macos_madvise},
    {"_memcpy", (void *)&memcpy},
    {"_memmove", (void *)&memmove},
    {"_memset", (void *)&memset},
    {"_mmap", (void *)&macos_mmap},
    {"_munmap", (void *)&macos_munmap},
    {"_nanosleep", (void *)&nanosleep},
    // the threads' attributes: macOS's pthread_attr_t (64 bytes) holds
    // Linux's (56), and a pthread_t is a word on both
    {"_pthread_attr_destroy", (void *)&pthread_attr_destroy},
    {"_pthread_attr_init", (void *)&pthread_attr_init},
    {"_pthread_attr_setstacksize", (void *)&pthread_attr_setstacksize},
    {"_pthread_create", (void *)&pthread_create},
    {"_pthread_join", (void *)&pthread_join},
    {"_sqrt", (void *)(double (*)(double))&sqrt},
    {"_sysconf", (void *)&macos_sysconf},
    {"___udivti3", (void *)&__udivti3},
    {"dyld_stub_binder", (void *)&macos_dyld_stub_binder},
    // libc++: nothrow new and its tag, delete
    {"__ZnwmRKSt9nothrow_t", (void *)(void *(*)(std::size_t, const std::nothrow_t &) noexcept) & ::operator new},
    {"__ZSt7nothrow", (void *)&std::nothrow},
    {"__ZdlPv", (void *)(void (*)(void *) noexcept) & ::operator delete},
};

void *listed(const std::string &name)
{
    for (const import &i : imports)
        if (name == i.name)
            return i.address;
    return nullptr;
}

// MOMENTS_MACHO_MISBIND=A=B binds import A to what B is bound to: a wrong
// binding on purpose, which the comparison of a run must catch.
void *resolve(const std::string &name)
{
    const char *misbind = getenv("MOMENTS_MACHO_MISBIND");
    if (misbind && *misbind)
    {
        std::string rule = misbind;
        std::size_t eq = rule.find('=');
        if (eq != std::string::npos && rule.substr(0, eq) == name)
            return listed(rule.substr(eq + 1));
    }
    return listed(name);
}

}  // namespace

namespace host {

void *open_macho(const std::string &path)
{
    auto *b = new macho::bundle;
    std::string why = macho::load(path, macho::host_processor(), resolve, b);
    if (!why.empty())
    {
        fprintf(stderr, "host: cannot load the %s slice of %s: %s\n",
                macho::name_of(macho::host_processor()), path.c_str(), why.c_str());
        delete b;
        return nullptr;
    }
    count_frees_from(b->base, b->base + b->size);
    return b;
}

void *find_in_macho(void *bundle, const std::string &name)
{
    return macho::find(*(const macho::bundle *)bundle, "_" + name);
}

}  // namespace host
