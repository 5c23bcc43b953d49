// A stand-in for libstdc++.so.6 in the ARMv6 test root: what the externals
// import from the C++ runtime, nothrow operator new, operator delete and
// std::nothrow, over the C library's malloc and free.  Debian's libstdc++
// for armhf is ARMv7 Thumb-2 code, which an ARM1176 cannot run.  Built
// without any C++ library (no header of one), so the types are declared
// here as the standard has them.  Another symbol is one more definition.

extern "C" void *malloc(decltype(sizeof 0) bytes);
extern "C" void free(void *p);
extern "C" [[noreturn]] void abort();

namespace std {
using size_t = decltype(sizeof 0);
struct nothrow_t
{
    explicit nothrow_t() = default;
};
extern const nothrow_t nothrow;
}  // namespace std

#define EXPORT __attribute__((visibility("default")))

EXPORT const std::nothrow_t std::nothrow{};

EXPORT void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept
{
    return malloc(bytes ? bytes : 1);
}

EXPORT void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept
{
    return malloc(bytes ? bytes : 1);
}

// nothing here can throw bad_alloc: running out is the end
EXPORT void *operator new(std::size_t bytes)
{
    if (void *p = malloc(bytes ? bytes : 1))
        return p;
    abort();
}

EXPORT void operator delete(void *p) noexcept { free(p); }
EXPORT void operator delete(void *p, std::size_t) noexcept { free(p); }
EXPORT void operator delete[](void *p) noexcept { free(p); }
EXPORT void operator delete[](void *p, std::size_t) noexcept { free(p); }
