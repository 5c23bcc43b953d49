// Soak: long runs and feedback loops through the stand-in host.
//
// Long runs: runstat over 2^(shift+1) values, and a full slidestat window
// of 2^shift values slid by as many again while its memory is watched.
// Feedback: every way an outlet can be wired back into its own object,
// under a long stream of awkward messages; meant for the sanitizer build.
//
// MOMENTS_SOAK_SHIFT sets the scale: 24 (the default) is the full form, a
// window of 16777216; smaller values give a shorter run of the same checks.

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "expect.hpp"

namespace {

const pd_value inf = std::numeric_limits<pd_value>::infinity();
const pd_value nan = std::numeric_limits<pd_value>::quiet_NaN();

int shift()
{
    const char *s = getenv("MOMENTS_SOAK_SHIFT");
    int n = s && *s ? atoi(s) : 24;
    return n < 12 ? 12 : n > 24 ? 24 : n;
}

// VmRSS, VmHWM, ... of this process in bytes
long long status_bytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t len = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, len, field) == 0 && line[len] == ':')
            return std::atoll(line.c_str() + len + 1) * 1024;
    return -1;
}

// what malloc has handed out and not had back, mmapped blocks included
long long heap_in_use()
{
    struct mallinfo2 m = mallinfo2();
    return (long long)(m.uordblks + m.hblkhd);
}

double mib(long long bytes) { return (double)bytes / (1024.0 * 1024.0); }

struct Soak : ::testing::Test
{
    void TearDown() override
    {
        host::disconnect_all();
        host::set_recording(true);
        host::clear_events();
        host::set_max_depth(8);
    }
};

// ------------------------------------------------------------ long runs

TEST_F(Soak, RunstatKeepsCountAndMeanExactPast2To24)
{
    // alternating 1 and 3: at every even count the mean is 2 and the
    // deviation 1 exactly; a count stuck at 2^24 would make the mean 4
    void *x = host::create("runstat");
    ASSERT_NE(x, nullptr);
    host::set_recording(false);
    const long long total = 1LL << (shift() + 1);
    long long checkpoint = 1 << 12;  // and every power of two after it
    for (long long i = 1; i <= total; i++)
    {
        host::send_float(x, (i & 1) ? 1.f : 3.f);
        if (i != checkpoint)
            continue;
        EXPECT_EQ(host::last_value(x, 4), (pd_value)i);
        EXPECT_EQ(host::last_value(x, 3), 3.f);
        EXPECT_EQ(host::last_value(x, 2), 1.f);
        EXPECT_EQ(host::last_value(x, 0), 2.f) << "mean after " << i;
        EXPECT_EQ(host::last_value(x, 1), 1.f) << "deviation after " << i;
        checkpoint *= 2;
    }
    EXPECT_GT(checkpoint, total) << "the last checkpoint is the last value";
    printf("soak: runstat took %lld values, count %.9g, mean %.9g, deviation %.9g\n",
           total, host::last_value(x, 4), host::last_value(x, 0), host::last_value(x, 1));
    host::destroy(x);
}

// Past 2^32 values, where a 32-bit count would wrap: 2^32 + 2 values
// alternating 1 and 3 give the count 4294967298 as the nearest float
// (4.2949673e+09), mean 2 and deviation 1.  Four billion messages take a
// few minutes, so this runs only when asked (MOMENTS_SOAK_PAST_2_TO_32
// set): by `make soak`, and by `make test` beside its other steps (`make
// test-count`); nothing is recorded, only each outlet's last value kept.
TEST_F(Soak, RunstatCountPast2To32)
{
    const char *asked = getenv("MOMENTS_SOAK_PAST_2_TO_32");
    if (!asked || !*asked)
        GTEST_SKIP() << "set MOMENTS_SOAK_PAST_2_TO_32 (make soak does)";
    void *x = host::create("runstat");
    ASSERT_NE(x, nullptr);
    host::set_recording(false);
    const std::uint64_t total = (1ULL << 32) + 2;
    for (std::uint64_t i = 0; i < total; i += 2)
    {
        host::send_float(x, 1);
        host::send_float(x, 3);
    }
    EXPECT_EQ(host::last_value(x, 4), (pd_value)4294967298.0);
    EXPECT_EQ(host::last_value(x, 0), 2.f);
    EXPECT_EQ(host::last_value(x, 1), 1.f);
    EXPECT_EQ(host::last_value(x, 3), 3.f);
    EXPECT_EQ(host::last_value(x, 2), 1.f);
    printf("soak: runstat took %llu values, count %.9g, mean %.9g, deviation %.9g\n",
           (unsigned long long)total, (double)host::last_value(x, 4),
           (double)host::last_value(x, 0), (double)host::last_value(x, 1));
    host::destroy(x);
}

// Two inputs.  "spread": integers in [-65536, 65536), with +70000 and
// -70000 planted every 1024 values so that any window of 1024 or more holds
// both extremes.  "constant": 7 over and over, the costliest input, as
// every value then waits in both extremes' queues.  All sums of these stay
// exact integers in long double, so the mean of a window of 2^k values is
// exactly its integer sum over 2^k, rounded to float.
struct window_input
{
    const char *name;
    bool constant;
    pd_value max, min;
};

void PrintTo(const window_input &w, std::ostream *os) { *os << w.name; }

struct stream
{
    bool constant;
    std::uint64_t state = 12345;
    long long index = 0;
    explicit stream(bool c) : constant(c) {}
    long long next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        long long i = index++;
        if (constant)
            return 7;
        if (i % 1024 == 0)
            return 70000;
        if (i % 1024 == 512)
            return -70000;
        return (long long)(state >> 47) - 65536;
    }
};

struct SlidingWindow : Soak, ::testing::WithParamInterface<window_input>
{
};

TEST_P(SlidingWindow, MemoryStaysFlatWhileAFullWindowSlides)
{
    const window_input &input = GetParam();
    const long long n = 1LL << shift();
    // load the class, and let the host and this test make their one-time
    // allocations before the baseline
    host::set_recording(false);
    void *warm = host::create("slidestat", {1});
    host::send_float(warm, 1);
    host::destroy(warm);
    malloc_trim(0);  // what earlier tests freed leaves RSS: a clean baseline
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts VmHWM here
    const long long heap_empty = heap_in_use();
    const long long rss_empty = status_bytes("VmRSS");

    void *x = host::create("slidestat", {(pd_value)n});
    ASSERT_NE(x, nullptr);
    stream in(input.constant), out(input.constant);  // `out` replays what leaves
    long long sum = 0;
    double squares = 0;
    for (long long i = 0; i < n; i++)
    {
        long long v = in.next();
        sum += v;
        squares += (double)v * (double)v;
        host::send_float(x, (pd_value)v);
    }
    ASSERT_EQ(host::last_value(x, 4), (pd_value)n);
    const long long heap_full = heap_in_use();
    const long long rss_full = status_bytes("VmRSS");

    long long heap_most = heap_full, rss_most = rss_full;
    const long long every = n / 16;
    for (long long i = 1; i <= n; i++)
    {
        long long v = in.next(), gone = out.next();
        sum += v - gone;
        squares += (double)v * (double)v - (double)gone * (double)gone;
        host::send_float(x, (pd_value)v);
        if (i % every)
            continue;
        heap_most = std::max(heap_most, heap_in_use());
        rss_most = std::max(rss_most, status_bytes("VmRSS"));
        EXPECT_EQ(host::last_value(x, 4), (pd_value)n);
        EXPECT_EQ(host::last_value(x, 3), input.max);
        EXPECT_EQ(host::last_value(x, 2), input.min);
        EXPECT_EQ(host::last_value(x, 0), (pd_value)((long double)sum / n)) << "mean after " << i;
        double mean = (double)sum / (double)n;
        double deviation = std::sqrt(squares / (double)n - mean * mean);
        EXPECT_NEAR(host::last_value(x, 1), deviation, deviation * 1e-6) << "after " << i;
    }
    const long long peak = status_bytes("VmHWM");
    host::destroy(x);
    // its blocks go back once they have waited the pool's delay: handed on
    // at the ticks to the pool's thread, which gives them back on its own
    // time, and the ranges they lay in go once all is back; the clock runs
    // until then (real time here, as the thread's is)
    long long release_ticks = 0;
    for (; host::clocks_set() && release_ticks < (1LL << 24); release_ticks++)
    {
        host::tick();
        if (release_ticks > 700)
            std::this_thread::sleep_for(std::chrono::microseconds(1451));
    }
    const long long heap_after = heap_in_use();
    const long long rss_after = status_bytes("VmRSS");

    // Flat: sliding reuses the leaving node and the queues' rings are
    // already grown, so the heap may only move by a ring that doubles (a
    // few thousand entries for "spread"); RSS gets a little more room for
    // pages the allocator touches anew.
    EXPECT_LE(heap_most - heap_full, 1LL << 20);
    EXPECT_LE(rss_most - rss_full, 8LL << 20);
    // mallinfo2 counts the few small blocks glibc keeps in its per-thread
    // cache as in use, hence the slack; a lost window would be megabytes
    EXPECT_LE(heap_after - heap_empty, 64LL << 10) << "freeing the object gives its memory back";
    // and the blocks mapped from the system go back to it
    EXPECT_LE(rss_after - rss_empty, 8LL << 20) << "the system gets the memory back";
    EXPECT_EQ(host::clocks_set(), 0u);
    printf("soak: slidestat %lld filled with \"%s\" input, then slid by %lld\n", n,
           input.name, n);
    printf("soak:   heap held %.1f MiB, %.1f bytes per held value (blocks of 64 KiB and more "
           "are mapped apart from it); RSS %.1f MiB, "
           "%.1f bytes per held value\n",
           mib(heap_full - heap_empty), (double)(heap_full - heap_empty) / (double)n,
           mib(rss_full - rss_empty), (double)(rss_full - rss_empty) / (double)n);
    printf("soak:   while sliding: heap grew %lld bytes, RSS grew %.2f MiB; "
           "peak RSS %.1f MiB, %.1f MiB above the empty object\n",
           heap_most - heap_full, mib(rss_most - rss_full), mib(peak), mib(peak - rss_empty));
    printf("soak:   deleted: back in %lld ticks, RSS %.1f MiB above the empty object\n",
           release_ticks, mib(rss_after - rss_empty));
}

INSTANTIATE_TEST_SUITE_P(Inputs, SlidingWindow, ::testing::Values(
    window_input{"spread", false, 70000.f, -70000.f},
    window_input{"constant", true, 7.f, 7.f}),
    [](const auto &param) { return std::string(param.param.name); });

// ------------------------------------------------------------ feedback

// Floats of every class, and a few messages that change the object's shape
std::vector<pd_value> awkward_floats()
{
    return {0.f, -0.f, 1.f, -1.f, 2.5f, 0.1f, 3.f, 1e20f, -1e20f, 3e38f, -3e38f,
            inf, -inf, nan, std::numeric_limits<pd_value>::denorm_min(), 1e-38f,
            16777216.f, 16777217.f, 1e30f};
}

struct wiring
{
    int outlet;
    host::delivery how;
    int inlet;
    const char *selector;  // for as_selector
};

std::string describe(const wiring &w)
{
    const char *how = w.how == host::delivery::as_float ? "float"
                      : w.how == host::delivery::as_bang ? "bang"
                                                         : w.selector;
    return "outlet " + std::to_string(w.outlet) + " as " + how + " into inlet " +
           std::to_string(w.inlet);
}

// Every count is a whole number >= 0; mean and deviation are never NaN and
// the deviation never negative.
::testing::AssertionResult sound_outputs(const outputs_t &got)
{
    for (const auto &o : got)
    {
        pd_value v = o.second;
        bool ok = true;
        if (o.first == 4)
            ok = v >= 0 && v == std::floor(v);
        else if (o.first == 0)
            ok = !std::isnan(v);
        else if (o.first == 1)
            ok = !std::isnan(v) && v >= 0;
        if (!ok)
            return ::testing::AssertionFailure() << "outlet " << o.first << " sent " << v;
    }
    return ::testing::AssertionSuccess();
}

// Drives `x`, wired as given, with `count` random messages: floats of every
// class on the left, resets, and for slidestat sizes on both inlets.
void drive(void *x, bool window, long count, std::mt19937 &rng)
{
    const std::vector<pd_value> floats = awkward_floats();
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<std::size_t> which(0, floats.size() - 1);
    std::uniform_real_distribution<pd_value> plain(-100.f, 100.f);
    for (long i = 0; i < count; i++)
    {
        int p = pick(rng);
        pd_value f = p < 50 ? plain(rng) : floats[which(rng)];
        if (p < 85)
            host::send_float(x, f);
        else if (p < 90)
            host::send_bang(x);
        else if (!window)
            host::send_message(x, "clear");
        else if (p < 95)
            host::send_message(x, "size", {std::floor(plain(rng)) / 4});
        else
            host::send_float(x, std::floor(plain(rng)) / 4, 1);
        if (i % 1024 == 1023)
        {
            ASSERT_TRUE(sound_outputs(host::outputs(x)));
            host::clear_events();
        }
    }
    ASSERT_TRUE(sound_outputs(host::outputs(x)));
    host::clear_events();
}

long feedback_messages() { return 1L << (shift() - 8); }

struct feedback_case
{
    const char *cls;
    std::vector<wiring> wires;  // all wired at once
};

std::vector<feedback_case> feedback_cases()
{
    std::vector<feedback_case> cases;
    auto f = host::delivery::as_float, b = host::delivery::as_bang,
         s = host::delivery::as_selector;
    std::vector<wiring> every_runstat, every_slidestat;
    for (int o = 0; o < 5; o++)
    {
        for (wiring w : {wiring{o, f, 0, ""}, wiring{o, b, 0, ""}, wiring{o, s, 0, "clear"}})
        {
            cases.push_back({"runstat", {w}});
            every_runstat.push_back(w);
        }
        for (wiring w : {wiring{o, f, 0, ""}, wiring{o, b, 0, ""}, wiring{o, f, 1, ""}})
        {
            cases.push_back({"slidestat", {w}});
            every_slidestat.push_back(w);
        }
    }
    cases.push_back({"runstat", every_runstat});
    cases.push_back({"slidestat", every_slidestat});
    return cases;
}

TEST_F(Soak, EveryFeedbackWiringLeavesASoundObject)
{
    std::mt19937 rng(2024);
    const std::uint64_t calls_before = host::outlet_calls();
    const std::vector<feedback_case> cases = feedback_cases();
    for (const feedback_case &c : cases)
    {
        bool window = std::string(c.cls) == "slidestat";
        void *x = host::create(c.cls, {4});
        ASSERT_NE(x, nullptr);
        std::string name = c.cls;
        for (const wiring &w : c.wires)
        {
            host::connect(x, w.outlet, x, w.inlet, w.how, w.selector);
            name += (name == c.cls ? ": " : ", ") + describe(w);
        }
        // every wire at once fans out at each level: keep the tree small
        host::set_max_depth(c.wires.size() > 1 ? 3 : 8);
        SCOPED_TRACE(name);
        host::clear_events();
        drive(x, window, feedback_messages(), rng);
        host::disconnect_all();
        host::set_max_depth(8);

        if (window)
        {
            // without a reset: eight values replace whatever was held, and
            // the extremes (from the queues, not the sums) must be theirs
            host::send_float(x, 8, 1);
            deliver(x, {F(2), F(4), F(4), F(4), F(5), F(5), F(7), F(9)});
            outputs_t got = tail(host::outputs(x), 5);
            ASSERT_EQ(got.size(), 5u);
            EXPECT_EQ(got[0], std::make_pair(4, 8.f));
            EXPECT_EQ(got[1], std::make_pair(3, 9.f));
            EXPECT_EQ(got[2], std::make_pair(2, 2.f));
        }
        host::clear_events();
        deliver(x, {BANG(), F(2), F(4), F(4), F(4), F(5), F(5), F(7), F(9)});
        EXPECT_TRUE(same_outputs(tail(host::outputs(x), 5), stats(8, 9, 2, 5, 2)));
        host::destroy(x);
        host::clear_events();
    }
    printf("soak: %zu feedback wirings, %ld messages into each, %llu outlet calls in all\n",
           cases.size(), feedback_messages(),
           (unsigned long long)(host::outlet_calls() - calls_before));
}

}  // namespace
