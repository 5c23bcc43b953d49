// Replaces the nothrow forms of operator new for the whole test executable,
// and so for the externals it loads (they bind to the executable's symbols
// first).  Armed, it lets a given number of allocations through and then
// fails them, which is how the tests reach the externals' out-of-memory
// paths.  The throwing forms and every delete stay the library's own.

#include <new>

#include "pd_host.hpp"

namespace {
long allowed = -1;  // -1: never fail
long failed = 0;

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
}
void disarm_allocation_failure() { allowed = -1; }
long failed_allocations() { return failed; }
}  // namespace host

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    if (fail_now())
        return nullptr;
    try
    {
        return ::operator new(n);
    }
    catch (...)
    {
        return nullptr;
    }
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
