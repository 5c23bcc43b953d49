// main() of the Windows test programs: the whole suite in the main thread,
// or with --new-thread in a thread made with CreateThread.  A Windows thread
// starts with the x87 at 53-bit precision (a mingw program sets 64 bits for
// main() only), as the threads Pd calls externals from may, so the second
// run shows whether the externals compute as they must whatever the thread.
// In both, a test fails when an external left its caller another control
// word or sent a value under another (the host counts those).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "pd_host.hpp"

namespace {

class control_word_watch : public ::testing::EmptyTestEventListener
{
    std::uint64_t faults_before_ = 0;
    unsigned short word_before_ = 0;

    void OnTestStart(const ::testing::TestInfo &) override
    {
        faults_before_ = host::control_word_faults();
        word_before_ = host::control_word();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        EXPECT_EQ(host::control_word_faults(), faults_before_)
            << "an external changed its caller's x87 control word";
        EXPECT_EQ(host::control_word(), word_before_) << "the thread's control word changed";
    }
};

struct suite_run
{
    unsigned short start_word;
    int result;
};

DWORD WINAPI run_suite(void *p)
{
    auto run = (suite_run *)p;
    run->start_word = host::control_word();
    printf("x87 control word at start: 0x%04x\n", run->start_word);
    fflush(stdout);
    run->result = RUN_ALL_TESTS();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bool new_thread = argc > 1 && strcmp(argv[argc - 1], "--new-thread") == 0;
    if (new_thread)
        argc--;
    ::testing::InitGoogleTest(&argc, argv);
    host::watch_control_word(true);
    ::testing::UnitTest::GetInstance()->listeners().Append(new control_word_watch);
    suite_run run = {0, 1};
    if (!new_thread)
    {
        run_suite(&run);
        return run.result;
    }
    HANDLE thread = CreateThread(nullptr, 64 << 20, run_suite, &run,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread)
    {
        fprintf(stderr, "CreateThread failed (error %lu)\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // a thread that started at 64 bits would make this run a copy of the
    // main thread's, testing nothing more
    if ((run.start_word & 0x0300) != 0x0200)
    {
        fprintf(stderr, "the new thread did not start at 53-bit precision\n");
        return 1;
    }
    return run.result;
}
