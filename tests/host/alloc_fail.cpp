// Replaces the nothrow forms of operator new for the whole test executable,
// and so for the externals it loads (they bind to the executable's symbols
// first).  Armed, it lets a given number of allocations through and then
// fails them, which is how the tests reach the externals' out-of-memory
// paths.  The plain forms of new and delete are replaced too, as a pair
// over malloc and free (so that a sanitizer sees every block given back
// as it was taken); delete counts the blocks an external gives back (called
// from its code), not the host's own.  So are the array forms: where the
// C++ runtime is linked in (Zig's libc++), taking any of them from it would
// bring its own definitions of all the forms, hidden, and the nothrow new
// defined here would then be hidden from the externals too.
//
// A Windows external carries its own C++ runtime, whose operator new no
// replacement here can reach; but that runtime takes its memory from
// malloc, imported from the C library's DLL.  So there the host points
// each loaded external's import of malloc at a malloc that fails when
// armed: the DLL itself stays as shipped.
//
// There a failing operator new throws a bad_alloc inside the DLL before the
// nothrow form turns it into nullptr, and the throw takes memory of its own
// (the exception, the thread's exception state on first use); if that
// fails, the runtime aborts.  So once armed failure has begun, only calls
// from the place of the first failing call fail (that is the runtime's
// operator new), and the throw's own allocations go through.  The import
// of free is pointed at one that counts, likewise.
//
// Large blocks an external maps from the system itself: mmap and munmap
// are defined here too (the externals bind to them first), VirtualAlloc and
// VirtualFree on Windows are pointed at through the imports; mapping fails
// when armed, for calls from an external only, and unmapping is counted.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pd_host.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <cstring>
#else
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/types.h>

#include <cerrno>
#include <vector>
#endif

namespace {
long allowed = -1;  // -1: never fail
long failed = 0;
// given back from an external's own thread as well
std::atomic<std::uint64_t> freed{0};
std::atomic<std::uint64_t> freed_bytes{0};
// calls to the system from the externals, on the thread that runs the
// host's scheduler (the one that loaded them) and on any other
std::atomic<std::uint64_t> calls_here{0};
std::atomic<std::uint64_t> calls_elsewhere{0};
// MOMENTS_HOST_THREADS=0 refuses every external's thread, whatever a test
// asks: a run whose memory requests must come in the same order each time
// (the pool's thread gives back whenever it runs)
const bool threads_forbidden = [] {
    const char *threads = getenv("MOMENTS_HOST_THREADS");
    return threads && threads[0] == '0';
}();
bool threads_refused = threads_forbidden;
std::size_t mapping_limit = 0;  // 0: none

#ifdef _WIN32
unsigned long this_thread() { return GetCurrentThreadId(); }
#else
unsigned long this_thread() { return (unsigned long)pthread_self(); }
#endif
unsigned long scheduler_thread = this_thread();

// A memory request in the trace: only those made on the scheduler's
// thread, whose order the messages fix (the pool's own thread gives back
// whenever it runs)
void mapping_traced(char kind, const std::string &text)
{
    if (this_thread() == scheduler_thread)
        host::trace_line(kind, text);
}

void system_call()
{
    if (this_thread() == scheduler_thread)
        calls_here++;
    else
        calls_elsewhere++;
}
// the code of each loaded external, [begin, end)
struct code_range
{
    const char *begin;
    const char *end;
};
code_range externals[8];
int external_count = 0;

bool from_external(const void *caller)
{
    for (int i = 0; i < external_count; i++)
        if ((const char *)caller >= externals[i].begin && (const char *)caller < externals[i].end)
            return true;
    return false;
}

// Every way a block goes back ends here, with the address it was given
// back from.
void give_back(void *p, const void *caller)
{
    if (p && from_external(caller))
    {
        host::trace_line('d', "");
        freed++;
#ifdef _WIN32
        freed_bytes += _msize(p);
#else
        freed_bytes += malloc_usable_size(p);
#endif
    }
    free(p);
}

void unmapped(std::size_t bytes, const void *caller)
{
    if (from_external(caller))
    {
        freed++;
        freed_bytes += bytes;
    }
}
#ifdef _WIN32
const void *failing_caller = nullptr;  // see failing_malloc
#endif

std::uint64_t asked = 0;

bool fail_now()
{
    asked++;
    if (allowed < 0)
        return false;
    if (allowed > 0)
    {
        allowed--;
        return false;
    }
    failed++;
    return true;
}
}  // namespace

namespace host {
void fail_allocations_after(long after)
{
    allowed = after;
    failed = 0;
#ifdef _WIN32
    failing_caller = nullptr;
#endif
}
void disarm_allocation_failure() { allowed = -1; }
long failed_allocations() { return failed; }
std::uint64_t frees() { return freed; }
std::uint64_t system_calls() { return calls_here; }
std::uint64_t system_calls_elsewhere() { return calls_elsewhere; }
void refuse_threads(bool refuse) { threads_refused = refuse || threads_forbidden; }
void limit_mappings(std::size_t bytes) { mapping_limit = bytes; }
std::uint64_t allocations() { return asked; }
std::uint64_t freed_bytes() { return ::freed_bytes; }
void count_frees_from(const void *begin, const void *end)
{
    if (external_count < 8)
        externals[external_count++] = {(const char *)begin, (const char *)end};
}
}  // namespace host

#ifdef _WIN32

namespace {
void *failing_malloc(std::size_t n)
{
    const void *caller = __builtin_return_address(0);
    bool failing = allowed == 0;
    if (failing && failing_caller && caller != failing_caller)
        return malloc(n);
    if (!fail_now())
        return malloc(n);
    failing_caller = caller;
    return nullptr;
}

void counting_free(void *p)
{
    give_back(p, __builtin_return_address(0));
}

LPVOID WINAPI failing_virtual_alloc(LPVOID at, SIZE_T bytes, DWORD type, DWORD protect)
{
    system_call();
    if (mapping_limit && bytes > mapping_limit && (type & MEM_RESERVE))
        return nullptr;
    if (fail_now())
        return nullptr;
    return VirtualAlloc(at, bytes, type, protect);
}

// Of a range, the bytes still committed (as resident on Linux: pages
// decommitted before are not given back again)
SIZE_T committed(LPVOID at, SIZE_T bytes)
{
    SIZE_T n = 0;
    MEMORY_BASIC_INFORMATION run;
    for (char *p = (char *)at, *end = p + bytes; p < end && VirtualQuery(p, &run, sizeof run);)
    {
        char *next = (char *)run.BaseAddress + run.RegionSize;
        if (run.State == MEM_COMMIT)
            n += (SIZE_T)((next < end ? next : end) - p);
        p = next;
    }
    return n;
}

// What is still committed goes back with the release; pages decommitted
// before went back then
BOOL WINAPI counting_virtual_free(LPVOID at, SIZE_T bytes, DWORD type)
{
    const void *caller = __builtin_return_address(0);
    MEMORY_BASIC_INFORMATION region;
    if (from_external(caller))
        system_call();
    if (type == MEM_DECOMMIT && from_external(caller))
        freed_bytes += committed(at, bytes);
    else if (type == MEM_RELEASE && VirtualQuery(at, &region, sizeof region))
        unmapped(region.State == MEM_COMMIT ? region.RegionSize : 0, caller);
    return VirtualFree(at, bytes, type);
}

// An external's thread, refused on demand (as where none can be had)
HANDLE WINAPI refusing_create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                     LPTHREAD_START_ROUTINE start, LPVOID arg, DWORD flags,
                                     LPDWORD id)
{
    if (threads_refused)
        return nullptr;
    return CreateThread(security, stack, start, arg, flags, id);
}
}  // namespace

void host::intercept_allocations(void *library)
{
    auto base = (unsigned char *)library;
    auto dos = (const IMAGE_DOS_HEADER *)base;
    auto nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    count_frees_from(base, base + nt->OptionalHeader.SizeOfImage);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress)
        return;
    for (auto dll = (const IMAGE_IMPORT_DESCRIPTOR *)(base + imports.VirtualAddress);
         dll->Name; dll++)
    {
        // the names, and beside them the slots the loader filled in
        auto name = (const IMAGE_THUNK_DATA *)(base + (dll->OriginalFirstThunk
                                                           ? dll->OriginalFirstThunk
                                                           : dll->FirstThunk));
        auto slot = (IMAGE_THUNK_DATA *)(base + dll->FirstThunk);
        for (; name->u1.AddressOfData; name++, slot++)
        {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            auto by_name = (const IMAGE_IMPORT_BY_NAME *)(base + name->u1.AddressOfData);
            ULONG_PTR replacement;
            if (strcmp((const char *)by_name->Name, "malloc") == 0)
                replacement = (ULONG_PTR)&failing_malloc;
            else if (strcmp((const char *)by_name->Name, "free") == 0)
                replacement = (ULONG_PTR)&counting_free;
            else if (strcmp((const char *)by_name->Name, "VirtualAlloc") == 0)
                replacement = (ULONG_PTR)&failing_virtual_alloc;
            else if (strcmp((const char *)by_name->Name, "VirtualFree") == 0)
                replacement = (ULONG_PTR)&counting_virtual_free;
            else if (strcmp((const char *)by_name->Name, "CreateThread") == 0)
                replacement = (ULONG_PTR)&refusing_create_thread;
            else
                continue;
            DWORD was;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was);
            slot->u1.Function = replacement;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
        }
    }
}

#else

// Declared here, not through <sys/mman.h>, whose names depend on the file
// offset size.  The externals are built against glibc, whose mmap takes a
// long offset and mmap64 a long long; each is passed on to the C library
// the host runs on with its own off_t, which musl (the ARMv6 suites) makes
// 64 bits wide even where a long is 32.
namespace {
template <typename F>
F next_definition(const char *name)
{
    return (F)dlsym(RTLD_NEXT, name);
}

void *const map_failed = (void *)-1;
const int advice_dont_need = 4;  // MADV_DONTNEED
}  // namespace

extern "C" int mincore(void *at, std::size_t bytes, unsigned char *resident) noexcept;

namespace {
// Of a range about to be given back, what is still resident: a page that
// has been given back already is not given back again.
std::size_t resident(void *at, std::size_t bytes)
{
    const std::size_t page = 4096;
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (mincore(at, bytes, in.data()))
        return bytes;
    std::size_t n = 0;
    for (unsigned char r : in)
        n += (r & 1) * page;
    return n;
}
}  // namespace

void *host::map_from(const void *caller, void *at, std::size_t bytes, int prot, int flags, int fd,
                     long offset)
{
    static auto next = next_definition<void *(*)(void *, std::size_t, int, int, int, off_t)>("mmap");
    if (from_external(caller))
    {
        system_call();
        mapping_traced('m', std::to_string(bytes) + " " + std::to_string(prot) + " " +
                                std::to_string(flags));
    }
    if (from_external(caller) && mapping_limit && bytes > mapping_limit)
    {
        errno = ENOMEM;
        return map_failed;
    }
    if (from_external(caller) && fail_now())
    {
        errno = ENOMEM;
        return map_failed;
    }
    return next(at, bytes, prot, flags, fd, offset);
}

int host::unmap_from(const void *caller, void *at, std::size_t bytes)
{
    static auto next = next_definition<int (*)(void *, std::size_t)>("munmap");
    if (from_external(caller))
    {
        system_call();
        mapping_traced('u', std::to_string(bytes));
        unmapped(resident(at, bytes), caller);
    }
    return next(at, bytes);
}

// Giving pages back without unmapping them counts as freeing them; it is
// not a block of its own
int host::advise_from(const void *caller, void *at, std::size_t bytes, int advice)
{
    static auto next = next_definition<int (*)(void *, std::size_t, int)>("madvise");
    if (from_external(caller))
    {
        system_call();
        mapping_traced('a', std::to_string(bytes) + " " + std::to_string(advice));
    }
    if (advice == advice_dont_need && from_external(caller))
        ::freed_bytes += resident(at, bytes);
    return next(at, bytes, advice);
}

extern "C" void *mmap(void *at, std::size_t bytes, int prot, int flags, int fd, long offset)
{
    return host::map_from(__builtin_return_address(0), at, bytes, prot, flags, fd, offset);
}

extern "C" void *mmap64(void *at, std::size_t bytes, int prot, int flags, int fd, long long offset)
{
    static auto next = next_definition<void *(*)(void *, std::size_t, int, int, int, long long)>("mmap64");
    if (from_external(__builtin_return_address(0)))
        system_call();
    if (from_external(__builtin_return_address(0)) && mapping_limit && bytes > mapping_limit)
    {
        errno = ENOMEM;
        return map_failed;
    }
    if (from_external(__builtin_return_address(0)) && fail_now())
    {
        errno = ENOMEM;
        return map_failed;
    }
    return next(at, bytes, prot, flags, fd, offset);
}

extern "C" int munmap(void *at, std::size_t bytes)
{
    return host::unmap_from(__builtin_return_address(0), at, bytes);
}

extern "C" int madvise(void *at, std::size_t bytes, int advice)
{
    return host::advise_from(__builtin_return_address(0), at, bytes, advice);
}

// An external's thread, refused on demand (as where none can be had): its
// attributes cannot be had then.  (Not pthread_create itself, which a
// sanitizer's runtime intercepts to follow every thread.)
extern "C" int pthread_attr_init(pthread_attr_t *attr)
{
    static auto next = next_definition<int (*)(pthread_attr_t *)>("pthread_attr_init");
    if (threads_refused && from_external(__builtin_return_address(0)))
        return ENOMEM;
    return next(attr);
}

#endif

void *operator new(std::size_t n)
{
    if (void *p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
#ifndef _WIN32
    if (from_external(__builtin_return_address(0)))
        host::trace_line('n', std::to_string(n));
#endif
    if (fail_now())
        return nullptr;
    return malloc(n ? n : 1);
}

void *operator new[](std::size_t n) { return ::operator new(n); }

void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    return ::operator new(n, std::nothrow);
}

void operator delete(void *p) noexcept
{
    give_back(p, __builtin_return_address(0));
}

void operator delete(void *p, std::size_t) noexcept
{
    give_back(p, __builtin_return_address(0));
}

void operator delete[](void *p) noexcept
{
    give_back(p, __builtin_return_address(0));
}

void operator delete[](void *p, std::size_t) noexcept
{
    give_back(p, __builtin_return_address(0));
}
