// googletest's hook for ports, found before Debian's empty one: the win32
// thread model of mingw's libstdc++ has no std::mutex, which googletest's
// Notification is built on.  Only googletest's own thread helpers use it,
// and no test here starts a thread through them, so a spin on an atomic
// flag does; it keeps <windows.h> and its macros out of every test.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification
{
public:
    Notification() = default;
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;
    void Notify() { notified_.store(true); }
    void WaitForNotification()
    {
        while (!notified_.load())
        {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
