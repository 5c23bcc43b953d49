// Drives an external through the stand-in host and the reference model with
// the same messages, one at a time, and compares what each did: every
// outlet value bit for bit (the sign of zero and NaN payloads included) and
// every console line.  Shared by the differential test and the fuzzer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "model.hpp"
#include "pd_host.hpp"
#include "precision.hpp"
#include "pool.hpp"
#include "window.hpp"

namespace reference {

struct message
{
    enum kind_t {
        value,             // a float on the left inlet
        value_no_memory,   // the same, with every allocation failing
        size,              // "size x"
        size_without_argument,
        right_inlet,       // a float x on the right inlet
        bang,
        clear,
        tick,              // one tick of the scheduler
    } kind;
    pd_value x = 0;
};

inline float from_bits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline double double_from_bits(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The bits of a value, as wide as the value.
using value_bits = std::conditional<sizeof(pd_value) == 8, std::uint64_t, std::uint32_t>::type;

inline value_bits bits_of(pd_value f)
{
    value_bits bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Values where arithmetic and comparisons are at their edges: both zeros,
// both infinities, quiet and signalling NaNs of either sign, the smallest
// and largest denormals, the extremes of the normal range, magnitudes that
// swamp a sum, and counts around 2^24; for doubles also the double range's
// own edges and values a float cannot hold.
inline const std::vector<pd_value> &awkward_values()
{
    static const std::vector<pd_value> values = [] {
        std::vector<pd_value> v = {
            0.f, -0.f, 1.f, -1.f, 0.5f, 0.1f, 2.5f, 3.f,
            from_bits(0x7f800000), from_bits(0xff800000),  // +inf, -inf
            from_bits(0x7fc00000), from_bits(0xffc00000),  // quiet NaN, -NaN
            from_bits(0x7f800001), from_bits(0x7fc12345),  // signalling, payload
            from_bits(0x00000001), from_bits(0x80000001),  // +-smallest denormal
            from_bits(0x007fffff), from_bits(0x00800000),  // largest denormal, FLT_MIN
            from_bits(0x7f7fffff), from_bits(0xff7fffff),  // +-FLT_MAX
            1e20f, -1e20f, 3e38f, 1e-20f, 1e-38f,
            16777215.f, 16777216.f, 16777218.f, 1e9f, 0.25f, -3.f, 8388607.5f,
        };
        if (sizeof(pd_value) == 8)
        {
            const double doubles[] = {
                double_from_bits(0x0000000000000001), double_from_bits(0x8000000000000001),
                double_from_bits(0x000fffffffffffff), double_from_bits(0x0010000000000000),
                double_from_bits(0x7fefffffffffffff), double_from_bits(0xffefffffffffffff),
                double_from_bits(0x7ff0000000000001), double_from_bits(0xfff8000000abcdef),
                1e300, -1e300, 1e-300, 1e154, 0x1p512, 0x1p-600, 0.1, 1.0 / 3,
                9007199254740993.0 - 1, 9007199254740992.0 + 2, 100000001.0, 16777217.0,
            };
            for (double d : doubles)
                v.push_back((pd_value)d);
        }
        return v;
    }();
    return values;
}

inline std::string describe(pd_value f)
{
    char buf[64];
    if (f != f)
        snprintf(buf, sizeof buf, "nan(0x%0*llx)", (int)(2 * sizeof f),
                 (unsigned long long)bits_of(f));
    else
        snprintf(buf, sizeof buf, sizeof f == 8 ? "%.17g" : "%.9g", (double)f);
    return buf;
}

inline std::string describe(const message &m)
{
    switch (m.kind)
    {
    case message::value: return "float " + describe(m.x);
    case message::value_no_memory: return "float " + describe(m.x) + " (allocation fails)";
    case message::size: return "size " + describe(m.x);
    case message::size_without_argument: return "size";
    case message::right_inlet: return "right inlet " + describe(m.x);
    case message::bang: return "bang";
    case message::clear: return "clear";
    case message::tick: return "tick";
    }
    return "?";
}

inline std::string describe(const outputs &v)
{
    std::string s;
    for (const output &o : v)
    {
        if (!s.empty())
            s += ", ";
        if (o.kind == output::outlet)
            s += std::to_string(o.index) + ":" + describe(o.value);
        else
            s += (o.kind == output::post ? "post \"" : "error \"") + o.text + "\"";
    }
    return s.empty() ? "(nothing)" : s;
}

// Bit for bit, with one allowance: a signalling NaN may arrive quiet.
// Widening it to long double quiets it, but a compiler may skip a widening
// that is narrowed straight back, so whether the quiet bit is set depends
// on code generation, not on the object.  Sign and payload must match.
inline bool same_value(pd_value a, pd_value b)
{
    value_bits x = bits_of(a), y = bits_of(b);
    const value_bits quiet = (value_bits)1 << (std::numeric_limits<pd_value>::digits - 2);
    if (a != a && b != b)
        return (x | quiet) == (y | quiet);
    return x == y;
}

inline bool same(const output &a, const output &b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind != output::outlet)
        return a.text == b.text;
    return a.index == b.index && same_value(a.value, b.value);
}

inline bool same(const outputs &a, const outputs &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

// What the host saw since its last clear: the object's outlet values and
// every console line.
inline outputs seen_from(const void *object)
{
    outputs seen;
    for (const host::event &e : host::events())
    {
        if (e.kind == host::event::outlet)
        {
            if (e.object == object)
                seen.push_back({output::outlet, e.index, e.value, {}});
        }
        else
            seen.push_back({e.kind == host::event::post ? output::post : output::error,
                            0, 0, e.text});
    }
    return seen;
}

inline void deliver(void *object, const message &m)
{
    switch (m.kind)
    {
    case message::value: host::send_float(object, m.x); break;
    case message::value_no_memory:
        host::fail_allocations_after(0);
        host::send_float(object, m.x);
        host::disarm_allocation_failure();
        break;
    case message::size: host::send_message(object, "size", {m.x}); break;
    case message::size_without_argument: host::send_message(object, "size"); break;
    case message::right_inlet: host::send_float(object, m.x, 1); break;
    case message::bang: host::send_bang(object); break;
    case message::clear: host::send_message(object, "clear"); break;
    case message::tick: host::tick(); break;
    }
}


// runstat never allocates, so a failing allocation changes nothing there;
// it has neither "size" nor a right inlet, and slidestat has no "clear".
inline void apply(runstat_model &model, const message &m, outputs *out)
{
    switch (m.kind)
    {
    case message::value:
    case message::value_no_memory: model.float_message(m.x, out); break;
    case message::bang: model.bang(out); break;
    case message::clear: model.clear(out); break;
    default: break;
    }
}

inline void apply(slidestat_model &model, const message &m, outputs *out)
{
    switch (m.kind)
    {
    case message::value: model.float_message(m.x, out); break;
    case message::value_no_memory:
        if (model.needs_new_memory())
            model.float_without_memory(out);
        else
            model.float_message(m.x, out);
        break;
    case message::size: model.size_message(m.x, out); break;
    case message::size_without_argument: model.size_message(0, out); break;
    case message::right_inlet: model.right_inlet(m.x, out); break;
    case message::bang: model.bang(out); break;
    case message::tick: model.tick(); break;
    default: break;
    }
}

// One external and its model side by side.  Model is runstat_model or
// slidestat_model; a slidestat takes the creation argument, which may be
// absent as in a box without one.
template <typename Model>
class lockstep
{
public:
    static constexpr bool sliding = std::is_same<Model, slidestat_model>::value;

    explicit lockstep(std::vector<pd_value> creation = {})
        : model_(make_model(creation, &expected_)), pool_(sizeof(node), pool_header, chunk_bytes())
    {
        // an instance of its own, whose every block the system maps on its
        // own (so that a refusal reaches each) and whose pool keeps what it
        // gives back in its classes (no thread, whose hand-off takes time)
        if constexpr (sliding)
        {
            host::free_instance();
            host::refuse_threads(true);
            host::limit_mappings(chunk_bytes() * 8);
            model_.use_pool(&pool_);
        }
        host::clear_events();
        object_ = host::create(sliding ? "slidestat" : "runstat", creation);
        if (!object_)
        {
            failure_ = "cannot create the external from " + host::external_dir();
            return;
        }
        std::string what = sliding ? "slidestat" : "runstat";
        for (pd_value c : creation)
            what += " " + describe(c);
        compare("create [" + what + "]");
    }
    ~lockstep()
    {
        host::destroy(object_);
        host::limit_mappings(0);
    }
    lockstep(const lockstep &) = delete;
    lockstep &operator=(const lockstep &) = delete;

    // Sends m to both; false once they have disagreed (see failure()).
    bool send(message m)
    {
        if (!ok())
            return false;
        // the pool's delay never passes: what it gives back after it
        // changes which blocks it can give, which the model does not follow
        if (m.kind == message::tick && ++ticks_ > most_ticks)
            return true;
        host::clear_events();
        deliver(object_, m);
        // the model computes as the externals do, at a 64-bit significand
        // rounding to nearest, whatever the thread was started with
        moments_control_word caller = moments_precision_enter();
        apply(model_, m, &expected_);
        moments_precision_leave(caller, expected_);
        return compare(describe(m));
    }

    bool ok() const { return failure_.empty(); }
    const std::string &failure() const { return failure_; }
    std::size_t messages() const { return index_; }
    const Model &model() const { return model_; }

private:
    static std::size_t chunk_bytes()
    {
        std::size_t page = pool_system_page();
        return page > (64 << 10) ? page : 64 << 10;
    }

    static Model make_model(const std::vector<pd_value> &creation, outputs *out)
    {
        if constexpr (sliding)
            return Model(creation.empty() ? 0.f : creation[0], out);
        else
            return Model();
    }

    bool compare(const std::string &what)
    {
        outputs got = seen_from(object_);
        outputs want;
        want.swap(expected_);
        std::string line = "#" + std::to_string(index_) + " " + what + " -> " + describe(got);
        index_++;
        history_.push_back(line);
        if (history_.size() > 16)
            history_.pop_front();
        if (same(got, want))
            return true;
        failure_ = "external and model disagree at message " + std::to_string(index_ - 1) +
                   " (" + what + ")\n  external: " + describe(got) +
                   "\n  model:    " + describe(want) + "\n  recent history (external's outputs):\n";
        for (const std::string &h : history_)
            failure_ += "    " + h + "\n";
        return false;
    }

    outputs expected_;  // before model_: the model's creation writes to it
    Model model_;
    pool_model pool_;
    // 600 ticks of 64 samples at 44.1 kHz: 0.87 s, within the pool's delay
    static constexpr long most_ticks = 600;
    long ticks_ = 0;
    void *object_ = nullptr;
    std::size_t index_ = 0;  // messages compared, creation included
    std::deque<std::string> history_;
    std::string failure_;
};

}  // namespace reference
