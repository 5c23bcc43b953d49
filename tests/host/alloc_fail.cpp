// Replaces the nothrow forms of operator new for the whole test executable,
// and so for the externals it loads (they bind to the executable's symbols
// first).  Armed, it lets a given number of allocations through and then
// fails them, which is how the tests reach the externals' out-of-memory
// paths.  The plain forms of new and delete are replaced too, as a pair
// over malloc and free (so that a sanitizer sees every block given back
// as it was taken); delete counts the blocks an external gives back (called
// from its code), not the host's own.  The array forms stay the library's.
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

#include <cstdlib>
#include <new>

#include "pd_host.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {
long allowed = -1;  // -1: never fail
long failed = 0;
std::uint64_t freed = 0;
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
        freed++;
    free(p);
}
#ifdef _WIN32
const void *failing_caller = nullptr;  // see failing_malloc
#endif

bool fail_now()
{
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
            else
                continue;
            DWORD was;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was);
            slot->u1.Function = replacement;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
        }
    }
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
    if (fail_now())
        return nullptr;
    return malloc(n ? n : 1);
}

void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    if (fail_now())
        return nullptr;
    try
    {
        return ::operator new[](n);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete(void *p) noexcept
{
    give_back(p, __builtin_return_address(0));
}

void operator delete(void *p, std::size_t) noexcept
{
    give_back(p, __builtin_return_address(0));
}
