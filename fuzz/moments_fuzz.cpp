// Coverage-guided differential fuzzing of both externals (libFuzzer).
//
// Each input is decoded into one slidestat box (with or without a creation
// argument) and one runstat box living side by side, and a sequence of
// messages for them.  Every message goes to the external through the
// stand-in host and to the reference model; any difference in what they
// send or print aborts, and so does any crash or sanitizer report.
//
// Input layout (bytes; a missing byte reads as 0):
//   first byte    0xff: slidestat without a creation argument; otherwise
//                 the first byte of a value (below) that is the argument
//   then, repeated:
//     op          bit 0: the box (0 slidestat, 1 runstat)
//                 bits 1-3: what to send (see the tables below)
//                 bits 4-6: how many times to send it, less one
//     [value]     for the messages that carry a float
//   What-to-send 2 is a ramp for either box: the value is a step, and
//   8 times as many floats go out, each one step on from the last float of
//   that box's ramp, so a run of ramps makes long monotonic windows.
//   value: c = one byte
//     c < 96      the integer c - 48 (small counts, ties, zero, below 1)
//     c < 128     one of the awkward values (zeros, infinities, NaNs,
//                 denormals, extremes, 2^24 and around)
//     c < 192     +-2^(c - 160) times a mantissa, sign and mantissa from
//                 three more bytes: full-precision values over a moderate
//                 spread of scales
//     else        the next four bytes as the float's bits: any float

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lockstep.hpp"

namespace {

using reference::message;

class reader
{
public:
    reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    pd_value value() { return value(byte()); }
    pd_value value(std::uint8_t c)
    {
        if (c < 96)
            return (pd_value)(c - 48);
        if (c < 128)
        {
            const std::vector<pd_value> &awkward = reference::awkward_values();
            return awkward[(std::size_t)(c - 96) % awkward.size()];
        }
        if (c < 192)
        {
            std::uint32_t sign_and_mantissa = bytes(3);  // sign in bit 23
            std::uint32_t exponent = (std::uint32_t)(127 + c - 160);
            return reference::from_bits((sign_and_mantissa >> 23) << 31 | exponent << 23 |
                                        (sign_and_mantissa & 0x7fffff));
        }
        if (sizeof(pd_value) == 8 && c >= 224)  // any double
            return (pd_value)reference::double_from_bits((std::uint64_t)bytes(4) |
                                                         (std::uint64_t)bytes(4) << 32);
        return reference::from_bits(bytes(4));
    }

    // n bytes, little-endian
    std::uint32_t bytes(int n)
    {
        std::uint32_t bits = 0;
        for (int i = 0; i < n; i++)
            bits |= (std::uint32_t)byte() << (8 * i);
        return bits;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

const unsigned ramp = 2;
const message::kind_t slidestat_kinds[8] = {
    message::value, message::tick, message::value /* ramp */, message::value_no_memory,
    message::size, message::size_without_argument, message::right_inlet, message::bang,
};
const message::kind_t runstat_kinds[8] = {
    message::value, message::value, message::value /* ramp */, message::value,
    message::value_no_memory, message::bang, message::clear, message::value,
};

bool carries_value(message::kind_t kind)
{
    return kind == message::value || kind == message::value_no_memory ||
           kind == message::size || kind == message::right_inlet;
}

std::uint64_t inputs_run = 0;
std::uint64_t messages_sent = 0;

void report_totals()
{
    fprintf(stderr, "moments_fuzz: %llu messages over %llu inputs\n",
            (unsigned long long)messages_sent, (unsigned long long)inputs_run);
}

template <typename Model>
void check(const reference::lockstep<Model> &run)
{
    if (run.ok())
        return;
    fprintf(stderr, "%s: %s\n", reference::lockstep<Model>::sliding ? "slidestat" : "runstat",
            run.failure().c_str());
    abort();
}

}  // namespace

// The host interns symbol names for the life of the process, as Pd does;
// they are not leaks of the objects under test.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:gensym\n";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!host::load("slidestat") || !host::load("runstat"))
    {
        fprintf(stderr, "moments_fuzz: cannot load the externals from %s\n",
                host::external_dir().c_str());
        exit(1);
    }
    atexit(report_totals);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    reader in(data, size);
    std::vector<pd_value> creation;
    std::uint8_t first = in.byte();
    if (first != 0xff)
        creation.push_back(in.value(first));

    reference::lockstep<reference::slidestat_model> sliding(creation);
    check(sliding);
    reference::lockstep<reference::runstat_model> running;
    check(running);
    inputs_run++;

    pd_value ramp_at[2] = {0, 0};
    while (!in.done())
    {
        std::uint8_t op = in.byte();
        bool to_runstat = op & 1;
        unsigned what = (op >> 1) & 7;
        message m = {(to_runstat ? runstat_kinds : slidestat_kinds)[what]};
        if (carries_value(m.kind))
            m.x = in.value();
        int times = 1 + ((op >> 4) & 7);
        pd_value step = m.x;
        if (what == ramp)
            times *= 8;
        for (int i = 0; i < times; i++)
        {
            if (what == ramp)
                m.x = ramp_at[to_runstat] = ramp_at[to_runstat] + step;
            messages_sent++;
            if (to_runstat)
            {
                running.send(m);
                check(running);
            }
            else
            {
                sliding.send(m);
                check(sliding);
            }
        }
    }
    return 0;
}
