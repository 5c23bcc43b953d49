// Both externals against the reference model over long random message
// sequences: every outlet value must be bit-identical and every console
// line the same.  Seeds are fixed; a disagreement prints the seed, the
// message index and the messages before it.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "../reference/lockstep.hpp"

namespace {

using reference::lockstep;
using reference::message;

// Raw bits from a fixed generator: std::mt19937_64 yields the same sequence
// with every standard library, its distributions do not, so none is used.
class source
{
public:
    explicit source(std::uint64_t seed) : bits_(seed) {}
    std::uint32_t below(std::uint32_t n) { return (std::uint32_t)(bits_() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    std::uint32_t word() { return (std::uint32_t)bits_(); }
    std::uint64_t wide_word() { return bits_(); }
    template <typename T>
    const T &pick(const std::vector<T> &from) { return from[below((std::uint32_t)from.size())]; }

    // A slow ramp that turns now and then: long monotonic runs, which make
    // the extreme queues of the external long.
    pd_value ramp()
    {
        if (below(400) == 0)
            ramp_step_ = -ramp_step_;
        ramp_ += ramp_step_;
        return ramp_;
    }

private:
    pd_value ramp_ = 0;
    pd_value ramp_step_ = 0.5f;
    std::mt19937_64 bits_;
};

// How a run leans: which kinds of values it favours.  Weights, in order:
// small integers (ties, both zeros), awkward values, any bit pattern,
// denormals, huge magnitudes, moderate fractions, values clustered around
// a large offset (the variance then cancels almost all of E2), and full
// mantissas at scales 2^9 to 2^11 apart (E2 falls by about 2^-20 as the
// larger leave, with rounding in the sums), a ramp, and values that are
// not finite.
struct profile
{
    const char *name;
    std::vector<std::uint32_t> weights;
    std::uint32_t large_capacity_percent;  // of capacity settings
    std::uint32_t bang_permille;           // of messages: how long windows grow
    std::uint32_t resize_permille;         // of messages: "size" or the right inlet
};

const std::vector<profile> &profiles()
{
    static const std::vector<profile> all = {
        {"ties", {60, 5, 2, 3, 5, 25, 0, 0, 0, 0}, 2, 15, 120},
        {"wild", {20, 25, 25, 10, 10, 10, 0, 0, 0, 0}, 5, 15, 120},
        {"cancellation", {10, 5, 0, 5, 25, 15, 20, 20, 0, 0}, 3, 15, 120},
        {"large windows", {30, 10, 15, 5, 10, 30, 5, 5, 0, 0}, 40, 1, 8},
        {"offsets", {5, 2, 0, 0, 2, 5, 60, 26, 0, 0}, 3, 15, 120},
        {"ramps", {1, 1, 0, 0, 0, 1, 0, 0, 400, 0}, 40, 1, 4},
        // huge and non-finite values among ordinary ones, in windows they
        // soon leave: what they did to the sums must go with them
        {"departures", {25, 5, 0, 2, 20, 30, 5, 5, 0, 8}, 2, 10, 100},
        // trims of every depth over windows holding infinities and NaNs,
        // bangs, and the scheduler's ticks between them: the sums a trim
        // leaves, and the spares it makes and the memory they save
        {"trims", {20, 10, 0, 2, 5, 30, 0, 0, 0, 15}, 3, 20, 250},
        // subnormal values, which the host flushes as Pd does, among zeros
        // and infinities, in windows that slide, shrink and grow again
        {"subnormals", {15, 2, 0, 50, 0, 8, 0, 0, 0, 15}, 2, 10, 200},
    };
    return all;
}

// In a double build the kinds that are about bit patterns are drawn as
// doubles: any pattern, denormals, exponents 2^40 .. 2^1023 (squares past
// the double range), full 53-bit significands at scales apart.
pd_value random_double(source &s, std::size_t kind)
{
    std::uint64_t sign = s.chance(50) ? 1ull << 63 : 0;
    std::uint64_t mantissa = s.wide_word() & 0x000fffffffffffffull;
    std::uint64_t exponent = 0;
    switch (kind)
    {
    case 2: return (pd_value)reference::double_from_bits(s.wide_word());
    case 3: break;
    case 4: exponent = 1063 + s.below(984); break;
    default: exponent = 1023 + s.pick(std::vector<std::uint64_t>{0, 9, 10, 11, 20, 40}); break;
    }
    return (pd_value)reference::double_from_bits(sign | exponent << 52 | mantissa);
}

pd_value random_value(source &s, const profile &p)
{
    std::uint32_t total = 0;
    for (std::uint32_t w : p.weights)
        total += w;
    std::uint32_t roll = s.below(total);
    std::size_t kind = 0;
    while (roll >= p.weights[kind])
        roll -= p.weights[kind++];
    if (sizeof(pd_value) == 8 && (kind == 2 || kind == 3 || kind == 4 || kind == 7))
        return random_double(s, kind);
    std::uint32_t sign = s.chance(50) ? 0x80000000u : 0;
    std::uint32_t mantissa = s.word() & 0x007fffffu;
    switch (kind)
    {
    case 0: return s.chance(10) ? reference::from_bits(sign) : (pd_value)((int)s.below(7) - 3);
    case 1: return s.pick(reference::awkward_values());
    case 2: return reference::from_bits(s.word());
    case 3: return reference::from_bits(sign | mantissa);
        // exponents 2^40 .. 2^126: squares that swamp everything else held
    case 4: return reference::from_bits(sign | ((167 + s.below(87)) << 23) | mantissa);
    case 5: return (pd_value)((int)s.below(2001) - 1000) / 64.f;
    case 6: return s.pick(std::vector<pd_value>{1048576.f, 4096.5f, 100000.f, -2097152.f}) +
                   (pd_value)((int)s.below(5) - 2);
    case 7: return reference::from_bits(sign | ((127 + s.pick(std::vector<std::uint32_t>{0, 9, 10, 11, 20})) << 23) | mantissa);
    case 8: return s.ramp();
    default:
        return s.pick(std::vector<pd_value>{reference::from_bits(0x7f800000), reference::from_bits(0xff800000),
                                         reference::from_bits(0x7fc00000), reference::from_bits(0xffc00000),
                                         reference::from_bits(0x7fa00001)});
    }
}

// Mostly small windows, so the model's full walk stays cheap; now and then
// something fractional, not a number, at most 0 or beyond 2^24.
pd_value random_capacity(source &s, const profile &p)
{
    if (s.chance(p.large_capacity_percent))
        return s.pick(std::vector<pd_value>{
            16777216.f, 16777218.f, 1e9f, reference::from_bits(0x7f800000), 3e38f, 3000.f, 1000.5f});
    switch (s.below(10))
    {
    case 0: return (pd_value)(1 + s.below(12)) + s.pick(std::vector<pd_value>{0.5f, 0.25f, 0.999f, 1e-6f});
    case 1: return s.pick(std::vector<pd_value>{0.f, -0.f, -3.f, 0.5f, 0.999f, 1e-30f,
                                             reference::from_bits(0xff800000)});
    case 2: return reference::from_bits(s.chance(50) ? 0x7fc00000u : 0xffc00001u);  // NaN
    default: return (pd_value)(1 + s.below(9));
    }
}

message random_message(source &s, const profile &p, bool sliding)
{
    if (s.below(1000) < 15)
        return {message::tick};
    if (s.below(1000) < p.bang_permille)
        return {message::bang};
    if (sliding && s.below(1000) < p.resize_permille)
    {
        std::uint32_t roll = s.below(100);
        if (roll < 8)
            return {message::size_without_argument};
        return {roll < 54 ? message::size : message::right_inlet, random_capacity(s, p)};
    }
    std::uint32_t roll = s.below(1000);
    if (roll < 30)
        return {message::value_no_memory, random_value(s, p)};
    if (!sliding && roll < 45)
        return {message::clear};
    return {message::value, random_value(s, p)};
}

template <typename Model>
void run_seeds(std::uint64_t first_seed, int seeds, int messages, std::uint64_t *corrections = nullptr)
{
    constexpr bool sliding = lockstep<Model>::sliding;
    int failures = 0;
    for (std::uint64_t seed = first_seed; seed < first_seed + (std::uint64_t)seeds; seed++)
    {
        source s(seed);
        const profile &p = profiles()[(std::size_t)(seed % profiles().size())];
        std::vector<pd_value> creation;
        if (sliding && !s.chance(10))
            creation.push_back(random_capacity(s, p));
        lockstep<Model> run(creation);
        for (int i = 0; i < messages && run.ok(); i++)
            run.send(random_message(s, p, sliding));
        if (!run.ok())
        {
            ADD_FAILURE() << (sliding ? "slidestat" : "runstat") << " seed " << seed << " ("
                          << p.name << "): " << run.failure();
            if (++failures == 3)
                return;  // the first few are enough to go on
        }
        if constexpr (sliding)
            if (corrections)
                *corrections += run.model().corrections();
    }
}

TEST(SlidestatDifferential, RandomSequencesMatchTheModel)
{
    std::uint64_t corrections = 0;
    run_seeds<reference::slidestat_model>(1000, 80, 6000, &corrections);
    // the sequences must often leave sums that the exact ones correct, or
    // they test little of what makes the window more than a queue
    EXPECT_GT(corrections, 1000u);
}

TEST(RunstatDifferential, RandomSequencesMatchTheModel)
{
    run_seeds<reference::runstat_model>(2000, 20, 6000);
}

// Trims that drop fewer values than they keep (taken out one at a time)
// and more (the kept ones made again), with infinities and NaNs among the
// values that go, those that stay, both or neither, over windows whose fold
// of the extremes is at every stage of its refold; then values that push
// out what stayed, a trim right after a bang, and a bang after a trim.
TEST(SlidestatDifferential, TrimsMatchTheModel)
{
    const float inf = reference::from_bits(0x7f800000), minus_inf = reference::from_bits(0xff800000);
    const float nan = reference::from_bits(0x7fc00000), minus_nan = reference::from_bits(0xffc12345);
    const std::vector<std::vector<float>> oddities = {
        {}, {inf}, {minus_inf}, {nan}, {inf, minus_nan, minus_inf}, {minus_nan, nan, inf, inf}};
    for (int window : {8, 100})
        for (int slid : {0, 3, window / 2 + 1})
            for (int kept : {1, 2, window / 2 - 1, window / 2 + 1, window - 2})
                for (const auto &going : oddities)
                    for (const auto &staying : oddities)
                    {
                        // oldest first: what goes, then what stays
                        std::vector<float> values;
                        for (int i = 0; i < window + slid; i++)
                            values.push_back((float)((i * 37) % 23) - 11.f);
                        for (std::size_t i = 0; i < going.size(); i++)
                            values[(std::size_t)slid + 2 * i] = going[i];
                        for (std::size_t i = 0; i < staying.size(); i++)
                            values[values.size() - 1 - 2 * i % (std::size_t)kept] = staying[i];
                        lockstep<reference::slidestat_model> run({(float)window});
                        for (float f : values)
                            run.send({message::value, f});
                        run.send({message::size, (float)kept});
                        for (int i = 0; i < kept + 2; i++)
                            run.send({message::value, (float)i});
                        run.send({message::size, (float)window});
                        for (int i = 0; i < window; i++)
                            run.send({message::value, values[(std::size_t)i]});
                        run.send({message::bang});
                        run.send({message::size, 1});
                        for (float f : {3.f, inf, 4.f})
                            run.send({message::value, f});
                        run.send({message::right_inlet, 1});
                        run.send({message::bang});
                        run.send({message::value, 5});
                        ASSERT_TRUE(run.ok()) << "window " << window << ", slid " << slid
                                              << ", kept " << kept << ": " << run.failure();
                    }
}

// Windows whose values cross the boundaries of their blocks: fills,
// slides, bangs, trims both ways and refills, with allocation failing now
// and then, so that a value finds a place in its block or needs a new
// block that cannot be had, either one as the model says.
TEST(SlidestatDifferential, BlocksMatchTheModel)
{
    for (int capacity : {20, 300, 3000})
    {
        source s((std::uint64_t)capacity);
        lockstep<reference::slidestat_model> run({(pd_value)capacity});
        std::uint64_t failed = 0, taken_anyway = 0;
        auto values = [&](int n, std::uint32_t failing_percent) {
            for (int i = 0; i < n && run.ok(); i++)
            {
                bool failing = s.chance(failing_percent);
                run.send({failing ? message::value_no_memory : message::value,
                          (pd_value)((int)s.below(2001) - 1000) / 8});
                if (failing)
                    (host::console().empty() ? taken_anyway : failed)++;
            }
        };
        for (int round = 0; round < 6 && run.ok(); round++)
        {
            values(capacity + capacity / 3, 20);          // fill and slide
            run.send({message::size, (pd_value)(capacity / 3)});  // more go than stay
            values(capacity / 2, 20);
            run.send({message::right_inlet, (pd_value)capacity});
            values(capacity / 2, 30);
            run.send({message::size, (pd_value)(capacity - capacity / 4)});  // fewer go
            run.send({message::bang});
            values(capacity / 3, 50);                      // refill
            run.send({message::size, (pd_value)(1 + s.below((std::uint32_t)capacity))});
            run.send({message::tick});
            run.send({message::size, (pd_value)capacity});
            values(capacity / 5, 50);
            run.send({message::bang});
            run.send({message::bang});
        }
        ASSERT_TRUE(run.ok()) << "capacity " << capacity << ": " << run.failure();
        EXPECT_GT(failed, 0u) << capacity;
        EXPECT_GT(taken_anyway, 0u) << capacity;
    }
}

// Of its free blocks a window keeps only the one it was filling, and only
// while it could fill it again: after a trim or a "size" (on an empty
// window too) every other one is in its instance's pool, after a bang
// every one.  So values
// taken with the system refusing every mapping find that block's places,
// then what the pool holds of the sizes they need, and then none, as the
// model says.  A window of 1000 fills blocks of 8, 8, 16, 32, ..., 256 and
// 488; one of 16 two of 8.
TEST(SlidestatDifferential, KeepsTheBlockItFillsOnlyWhileItCanFillItAgain)
{
    const pd_value nan = std::numeric_limits<pd_value>::quiet_NaN();
    auto ones = [](int n) { return std::vector<message>((std::size_t)n, message{message::value, 1}); };
    auto then = [](std::vector<message> a, std::vector<message> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const message bang{message::bang};
    auto size = [](pd_value n) { return message{message::size, n}; };
    struct keeping
    {
        const char *name;
        pd_value capacity;
        std::vector<message> before;  // then values with the system refusing
        int taken;                    // before the first that finds no place
    };
    // a window that refills to its capacity from its own block and the
    // pool's, and then slides, never needing another
    const int never = 2000;
    // how far it gets as the model says: which sizes come from chunks
    // follows the size of a node, which differs between builds
    const int as_modelled = -1;
    for (const keeping &k : {
             // a bang hands over every block: the refill takes them back
             keeping{"bang", 1000, then(ones(1000), {bang}), never},
             // the blocks a window handed over serve its refill, and so do
             // the chunks its small blocks lie in; a block of the 488's
             // class is the window's own
             keeping{"bang on a smaller window", 1000, then(ones(1000), {size(300), bang}), never},
             keeping{"trim, then grow again", 1000, then(ones(1000), {size(10), size(1000)}), as_modelled},
             keeping{"fewer go than stay, then grow again", 1000,
                     then(ones(1000), {{message::right_inlet, 700}, {message::right_inlet, 1000}}),
                     as_modelled},
             keeping{"bang on a window of 16", 16, then(ones(16), {bang}), never},
             // its block of 6 is of the class of 8, and so is the next
             // one, from the chunk; then one of 4 would need a chunk anew
             keeping{"bang on a window of 6", 6, then(ones(6), {bang, size(20)}), as_modelled},
             keeping{"size on an empty window", 16, then(ones(16), {bang, size(4), size(16)}), never},
             // a value an empty window turns away under a NaN capacity
             // takes no block: what follows finds what the pool holds
             keeping{"a value turned away", 8, {size(nan), {message::value, 1}, size(16)}, as_modelled},
             keeping{"a value turned away, then a bang", 8,
                     {size(nan), {message::value, 1}, bang, size(16)}, as_modelled},
             keeping{"bang after a trim", 2,
                     {{message::value, 1}, {message::value, 2}, size(1), bang, bang, size(2)}, never}})
    {
        lockstep<reference::slidestat_model> run({k.capacity});
        for (const message &m : k.before)
            run.send(m);
        int taken = 0;
        for (; taken < never && run.ok(); taken++)
        {
            run.send({message::value_no_memory, (pd_value)(5 + taken)});
            if (!host::console().empty())
                break;
        }
        EXPECT_TRUE(run.ok()) << k.name << ": " << run.failure();
        if (k.taken != as_modelled)
        {
            EXPECT_EQ(taken, k.taken) << k.name;
        }
    }
}

// The reference itself, on the written examples, so that agreement with it
// means something.
TEST(ReferenceModel, SlidestatWrittenExamples)
{
    using reference::outputs;
    auto values = [](reference::slidestat_model &m, std::vector<pd_value> in) {
        outputs out;
        for (pd_value f : in)
        {
            out.clear();
            m.float_message(f, &out);
        }
        return reference::describe(out);
    };
    const std::string last_of_one_to_four =
        "4:3, 3:4, 2:2, 0:3, 1:" + reference::describe((pd_value)std::sqrt(2.0 / 3));
    reference::slidestat_model three(3);
    EXPECT_EQ(values(three, {1, 2, 3, 4}), last_of_one_to_four);
    reference::slidestat_model two(2);
    EXPECT_EQ(values(two, {1e20f, 1, 1}), "4:2, 3:1, 2:1, 0:1, 1:0");
    pd_value nan = reference::from_bits(0x7fc00000), inf = reference::from_bits(0x7f800000);
    for (pd_value odd : {nan, inf})
    {
        reference::slidestat_model m(3);
        EXPECT_EQ(values(m, {1, odd, 2, 3, 4}), last_of_one_to_four);
    }
    reference::slidestat_model trimmed(3);
    values(trimmed, {5, 1, 9});
    outputs out;
    trimmed.size_message(2, &out);
    EXPECT_EQ(reference::describe(out), "3:9, 2:1");
}

TEST(ReferenceModel, RunstatWrittenExamples)
{
    reference::runstat_model m;
    reference::outputs out;
    for (pd_value f : {2.f, 4.f, 4.f, 4.f, 5.f, 5.f, 7.f, 9.f})
    {
        out.clear();
        m.float_message(f, &out);
    }
    EXPECT_EQ(reference::describe(out), "4:8, 3:9, 2:2, 0:5, 1:2");
    out.clear();
    m.clear(&out);
    m.clear(&out);
    EXPECT_EQ(reference::describe(out), "4:0");
}

}  // namespace
