// A plain second implementation of runstat and slidestat, written from the
// behaviour and not from the externals' sources, to check them against and
// to serve the benchmarks as the slow, obvious baseline.
//
// slidestat here keeps its values in a std::deque and finds the extremes by
// walking every held value after each change, as the object was first
// described; the externals track them incrementally.  The sums are the same
// running extended sums, formed in the same order, until a value leaves;
// from then until the next bang, what the held values give, worked out
// afresh after every message: the exact sums with big integers of the
// model's own (exact_total), or what the infinities and NaNs held make of
// them.  So every result must come out bit for bit as the external sends
// it.
//
// Each method appends what the object would send, in order, to an outputs
// vector; pass nullptr to run without recording (for timing).
//
// Whether a value finds memory is visible too (its error line), so the
// model follows the blocks slidestat keeps its values in: a growing window
// takes the next unused place of the block it is filling, and a new block
// when that one is used up (8 places at first, then as many as it holds
// but no more than it can still take, at most 8192; fewer than 8 only
// when it can take fewer); a full window passes its oldest value's place
// on, and an empty one that can take nothing takes no place.  A block
// whose values have all left is gone, but for the one being filled, which starts over; that one goes too
// after a "size" when it is empty and larger than what the window can
// still take, and after every bang.  A block a window no longer needs goes to its
// instance's pool (pool_model), where a window that needs one of its size
// takes it again; a value is refused only when its window needs a block
// that the pool cannot give and the system refuses.  Giving blocks back to
// the system (at ticks) changes nothing a window can see.
// A trim here still takes its values out one at a time, as written; the
// object gets the same sums another way.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "extended.hpp"
#include "pd_value.hpp"

namespace reference {

// One thing the object does that a patch can see: a float on an outlet, or
// a console line (post for information, error through pd_error).
struct output
{
    enum kind_t { outlet, post, error } kind;
    int index;    // outlet, left to right (outlets only)
    pd_value value;  // (outlets only)
    std::string text;  // (console lines only)
};
using outputs = std::vector<output>;

// outlets, left to right
enum : int { mean_outlet = 0, deviation_outlet = 1, min_outlet = 2, max_outlet = 3, count_outlet = 4 };

namespace detail {

// Unrecorded, a value is still formed and stored here: a timing run must
// not let the compiler drop the walk that finds it.
inline volatile pd_value unrecorded;

inline void send(outputs *out, int outlet, pd_value value)
{
    if (out)
        out->push_back({output::outlet, outlet, value, {}});
    else
        unrecorded = value;
}

inline void say(outputs *out, output::kind_t kind, const char *text)
{
    if (out)
        out->push_back({kind, 0, 0, text});
}

// The running sum and sum of squares.  Squares of widened floats are exact
// in extended; the sums round at each step, which is the point: the
// model must round exactly where the objects do.
struct sums
{
    extended E = 0;
    extended E2 = 0;

    void add(extended v)
    {
        E2 = E2 + v * v;
        E = E + v;
    }
    void subtract(extended v)
    {
        E2 = E2 - v * v;
        E = E - v;
    }
};

// The exact sum of some floats (or doubles), or of their squares, rounded
// once to the nearest extended value, ties to even.  Worked out from
// scratch, plainly: a two's complement integer of 32-bit limbs in units of
// the smallest square (2^-298 for floats, 2^-2148 for doubles; every value
// is a whole multiple of the smallest denormal), each term added a 32-bit
// piece at a time in place, then read off bit by bit.
inline extended exact_total(const std::vector<pd_value> &terms, bool squares)
{
    const bool wide = sizeof(pd_value) == 8;
    const int p = wide ? 52 : 23;              // fraction bits
    const int bias = wide ? 1023 : 127;
    const int smallest = 1 - bias - p;         // exponent of the smallest denormal
    const int unit = -2 * smallest;            // the integer counts units of 2^-unit
    // the square of the largest value, 2^24 times over, and a sign
    const int bits = 2 * (bias + 1) + unit + 26;
    std::vector<std::uint32_t> limb((std::size_t)(bits + 31) / 32, 0);
    // adds (or subtracts) piece * 2^at, piece < 2^64
    auto add_at = [&](int at, std::uint64_t piece, bool negative) {
        std::size_t i = (std::size_t)(at / 32);
        // piece << (at % 32), as three 32-bit digits and a carry
        std::uint64_t low = (piece & 0xffffffffu) << (at % 32);
        std::uint64_t high = (piece >> 32) << (at % 32);
        std::uint64_t digits[3] = {low & 0xffffffffu, (low >> 32) + (high & 0xffffffffu), high >> 32};
        std::uint64_t carry = 0;
        for (std::size_t k = 0; i < limb.size(); i++, k++)
        {
            std::uint64_t digit = (k < 3 ? digits[k] : 0) + carry;
            if (k >= 3 && !carry)
                break;
            if (negative)
            {
                std::uint64_t was = limb[i];
                limb[i] = (std::uint32_t)(was - digit);
                carry = (was < digit) ? (digit - was + 0xffffffffu) >> 32 : 0;
            }
            else
            {
                std::uint64_t sum = limb[i] + digit;
                limb[i] = (std::uint32_t)sum;
                carry = sum >> 32;
            }
        }
    };
    for (pd_value f : terms)
    {
        std::uint64_t raw = 0;
        std::memcpy(&raw, &f, sizeof f);
        int biased = (int)((raw >> p) & (std::uint64_t)(2 * bias + 1));
        std::uint64_t m = raw & (((std::uint64_t)1 << p) - 1);
        int e = smallest;
        if (biased)
        {
            m |= (std::uint64_t)1 << p;
            e = biased - bias - p;
        }
        bool negative = (raw >> (8 * sizeof f - 1)) && !squares;
        std::uint64_t m0 = m & 0xffffffffu, m1 = m >> 32;
        if (squares)
        {
            // (m1 2^32 + m0)^2, a product of 32-bit digits at a time
            add_at(2 * e + unit, m0 * m0, false);
            add_at(2 * e + unit + 32, m0 * m1, false);
            add_at(2 * e + unit + 32, m0 * m1, false);
            add_at(2 * e + unit + 64, m1 * m1, false);
        }
        else
            add_at(e + unit, m, negative);
    }
    bool negative = limb.back() >> 31;
    if (negative)  // magnitude: invert and add one
    {
        std::uint64_t carry = 1;
        for (std::uint32_t &l : limb)
        {
            std::uint64_t sum = (std::uint64_t)(std::uint32_t)~l + carry;
            l = (std::uint32_t)sum;
            carry = sum >> 32;
        }
    }
    auto bit = [&](int i) { return i >= 0 && ((limb[(std::size_t)i / 32] >> (i % 32)) & 1); };
    int top = (int)limb.size() * 32 - 1;
    while (top >= 0 && !bit(top))
        top--;
    if (top < 0)
        return 0;
    std::uint64_t significand = 0;
    for (int i = top; i > top - 64; i--)
        significand = significand << 1 | (bit(i) ? 1 : 0);
    bool half = bit(top - 64);
    bool below = false;
    for (int i = top - 65; i >= 0 && !below; i--)
        below = bit(i);
    int exponent = top - 63 - unit;
    if (half && (below || (significand & 1)))
    {
        significand++;
        if (significand == 0)
        {
            significand = (std::uint64_t)1 << 63;
            exponent++;
        }
    }
    return extended_compose(negative, significand, exponent);
}

// Mean and population deviation of n values, sent to outlets 0 and 1;
// nothing at all when n >= 1 fails (n is 0, or a NaN count).
inline void send_summary(const sums &s, extended n, outputs *out)
{
    if (!(n >= 1))
        return;
    extended mean = s.E / n;
    extended deviation = 0;
    if (n != 1)
    {
        extended square_of_sum = s.E * s.E;
        extended variance = (s.E2 - square_of_sum / n) / n;
        // a variance outside the double's normal range is brought into it
        // four at a time, exactly, and the root taken back two at a time;
        // a variance not above 0 (rounding can take it below) or a NaN
        // gives +0
        int doublings = 0;
        for (; extended_isfinite(variance) && variance > (extended)DBL_MAX; doublings++)
            variance = variance / 4;
        for (; variance > 0 && variance < (extended)DBL_MIN; doublings--)
            variance = variance * 4;
        if (variance > 0)
            deviation = std::sqrt((double)variance);
        for (; doublings > 0; doublings--)
            deviation = deviation * 2;
        for (; doublings < 0; doublings++)
            deviation = deviation / 2;
    }
    if (mean != mean)
        mean = 0;
    send(out, mean_outlet, (pd_value)mean);
    send(out, deviation_outlet, (pd_value)deviation);
}

}  // namespace detail

// Everything since creation or the last reset; keeps no values.
class runstat_model
{
public:
    void float_message(pd_value f, outputs *out)
    {
        extended v = f;
        sums_.add(v);
        count_ = count_ + 1;
        size_ = (pd_value)count_;  // nearest float once 2^24 is passed
        if (count_ == 1)
        {
            min_ = v;
            max_ = v;
        }
        else if (min_ > v)
            min_ = v;
        else if (max_ < v)
            max_ = v;
        detail::send(out, count_outlet, size_);
        detail::send(out, max_outlet, (pd_value)max_);
        detail::send(out, min_outlet, (pd_value)min_);
        detail::send_summary(sums_, (extended)count_, out);
    }

    void bang(outputs *out)
    {
        if (size_ > 0)
            detail::send(out, count_outlet, 0);
        *this = runstat_model();
    }

    void clear(outputs *out) { bang(out); }

    std::uint64_t count() const { return count_; }

private:
    detail::sums sums_;
    extended min_ = 0;
    extended max_ = 0;
    pd_value size_ = 0;
    std::uint64_t count_ = 0;
};

// The free blocks of one Pd instance, as far as a window can tell: whether
// a block of some size can be had without the system.  Blocks come in size
// classes, a power of two of nodes; those of at most a quarter of a chunk
// are carved from chunks of their class, taken from the chunk the pool
// last handed a block to; a chunk whose blocks are all free is a free
// chunk, for any class.  What a window hands over waits in the order it
// came until it is sorted into its class: 32 blocks at each tick while any
// wait, 4 whenever a window needs a block, and all of them when it needs
// one of a size that is not sorted then (where every block must come from
// the system, as in the tests).
// Given the sizes of the externals' build: a node, a block's header, a
// chunk.
class pool_model
{
public:
    pool_model(std::size_t node, std::size_t header, std::size_t chunk_bytes)
        : node_(node), header_(header), chunk_(chunk_bytes)
    {
    }

    // where a block lies: its class and, carved from one, its chunk
    struct place
    {
        unsigned size_class;
        long chunk;  // -1: none
    };

    // A window needs a block: four of what waits are sorted first, and all
    // of it when none of its size is then.
    void look_for(std::uint64_t nodes)
    {
        for (int n = 0; n < 4 && !handed_.empty(); n++)
            sort_one();
        while (!can_give(nodes) && !handed_.empty())
            sort_one();
    }

    void hand_over(place p) { handed_.push_back(p); }

    void tick()
    {
        for (int n = 0; n < 32 && !handed_.empty(); n++)
            sort_one();
    }

    bool can_give(std::uint64_t nodes) const
    {
        unsigned c = class_of(nodes);
        if (!small(c))
            return free_.count(c) && free_.at(c) > 0;
        return !partial(c).empty() || free_chunks_ > 0;
    }

    // A block, from the pool or (when it cannot give one) the system.
    place take(std::uint64_t nodes)
    {
        unsigned c = class_of(nodes);
        if (!small(c))
        {
            if (free_[c] > 0)
                free_[c]--;
            return {c, -1};
        }
        std::list<long> &with_room = partial_[c];
        if (with_room.empty())
        {
            if (free_chunks_ > 0)
                free_chunks_--;
            long id = next_chunk_++;
            chunks_[id] = chunk{c, 0, 0, 0};
            with_room.push_front(id);
        }
        long id = with_room.front();
        chunk &k = chunks_[id];
        if (k.spare)
            k.spare--;
        else
            k.carved++;
        k.in_use++;
        if (!k.spare && k.carved == capacity(c))
            with_room.pop_front();
        return {c, id};
    }

private:
    void sort_one()
    {
        place p = handed_.front();
        handed_.pop_front();
        give(p);
    }

    void give(place p)
    {
        if (p.chunk < 0)
        {
            free_[p.size_class]++;
            return;
        }
        chunk &k = chunks_[p.chunk];
        bool listed = k.spare || k.carved < capacity(k.size_class);
        k.spare++;
        std::list<long> &with_room = partial_[k.size_class];
        if (--k.in_use == 0)
        {
            if (listed)
                with_room.remove(p.chunk);
            chunks_.erase(p.chunk);
            free_chunks_++;
        }
        else if (!listed)
            with_room.push_front(p.chunk);
    }

    struct chunk
    {
        unsigned size_class;
        std::uint64_t carved, in_use, spare;
    };
    static unsigned class_of(std::uint64_t nodes)
    {
        unsigned c = 0;
        while (((std::uint64_t)1 << c) < nodes)
            c++;
        return c;
    }
    std::size_t bytes(unsigned c) const
    {
        return (header_ + ((std::size_t)1 << c) * node_ + 15) / 16 * 16;
    }
    bool small(unsigned c) const { return 4 * (header_ + ((std::size_t)1 << c) * node_) <= chunk_; }
    std::uint64_t capacity(unsigned c) const { return (chunk_ - header_) / bytes(c); }
    const std::list<long> &partial(unsigned c) const
    {
        static const std::list<long> none;
        auto found = partial_.find(c);
        return found == partial_.end() ? none : found->second;
    }

    std::size_t node_, header_, chunk_;
    std::map<unsigned, std::uint64_t> free_;  // free large blocks by class
    std::map<unsigned, std::list<long>> partial_;  // chunks with room, last handed first
    std::map<long, chunk> chunks_;
    std::uint64_t free_chunks_ = 0;
    long next_chunk_ = 0;
    std::deque<place> handed_;  // handed over, not yet sorted
};

// The most recent values, up to a capacity.
class slidestat_model
{
public:
    static constexpr pd_value largest_capacity = 16777216.f;  // 2^24

    // `capacity` is the creation argument; a box without one gets 0.
    explicit slidestat_model(pd_value capacity, outputs *out = nullptr)
    {
        capacity_ = clamped(capacity, out);
    }

    void float_message(pd_value f, outputs *out)
    {
        take(f);
        detail::send(out, count_outlet, size_);
        send_extremes(out);
        detail::send_summary(sums_, (extended)size_, out);
    }

    // What a float does to the window, without the walk and without
    // sending: the benchmarks fill large windows with it, where filling
    // through float_message would walk W^2/2 values.
    void take(pd_value f)
    {
        bool full = !(capacity_ > size_);
        // an empty window under a NaN capacity turns the value away: it
        // never enters, so nothing has left and nothing changes
        if (full && held_.empty())
            return;
        pd_value newsize = full ? size_ : size_ + 1;
        // a full window passes its oldest value's place on
        std::uint64_t home = full ? homes_.front() : take_place();
        extended v = f;
        held_.push_back(v);
        homes_.push_back(home);
        sums_.add(v);
        if (full)
            drop_oldest(false);
        size_ = newsize;
        if (full || departed_)
            settle();
    }

    // The pool blocks come from and go to (none: the system always gives).
    void use_pool(pool_model *pool) { pool_ = pool; }

    // Whether a float would ask the system for memory: it needs a place,
    // the block it is filling has none left, and the pool has no block of
    // the size it needs.
    bool needs_new_memory()
    {
        bool new_block = capacity_ > size_ &&
                         !(filling_ && used_ < blocks_.at(current_).places);
        if (new_block && pool_)
        {
            pool_->look_for(next_places());  // as the take that follows
            looked_ = true;
        }
        return new_block && !(pool_ && pool_->can_give(next_places()));
    }

    // A tick of the scheduler: the pool sorts a share of what waits.
    void tick()
    {
        if (pool_)
            pool_->tick();
    }

    // A float whose storage could not be had: ignored, with one error line.
    void float_without_memory(outputs *out)
    {
        looked_ = false;
        detail::say(out, output::error, "slidestat: out of memory, value ignored");
    }

    // "size n" on the left inlet ("size" alone gives n = 0).
    void size_message(pd_value n, outputs *out)
    {
        n = clamped(n, out);
        capacity_ = n;
        if (!(size_ > n))
        {
            keep_only_what_can_be_filled();
            return;
        }
        // what stays is the capacity rounded up: from 3 to 2.5 nothing goes
        std::int64_t deleted = (std::int64_t)size_ - (std::int64_t)std::ceil(n);
        for (std::int64_t i = 0; i < deleted; i++)
        {
            drop_oldest(true);
            size_ = size_ - 1;
        }
        if (deleted > 0)
            settle();
        keep_only_what_can_be_filled();
        send_extremes(out);
    }

    // A float on the right inlet is "size" with that float.
    void right_inlet(pd_value n, outputs *out) { size_message(n, out); }

    void bang(outputs *out)
    {
        if (size_ > 0)
            detail::send(out, count_outlet, 0);
        while (!held_.empty())
            drop_oldest(true);
        sums_ = detail::sums();
        size_ = 0;
        departed_ = false;
        if (filling_)
            let_go(current_);
        filling_ = false;
    }

    const std::deque<extended> &held() const { return held_; }
    // the places of the blocks the window keeps
    std::uint64_t places() const
    {
        std::uint64_t n = 0;
        for (const auto &b : blocks_)
            n += b.second.places;
        return n;
    }
    const detail::sums &sums() const { return sums_; }
    pd_value count() const { return size_; }
    pd_value capacity() const { return capacity_; }
    // how often the sums became the exact sums while something else stood
    // in the running ones: lets a test see that its input reaches that path
    std::uint64_t corrections() const { return corrections_; }

private:
    static pd_value clamped(pd_value n, outputs *out)
    {
        if (1 > n)
        {
            detail::say(out, output::post, "slidestat: buffer size set to minimum = 1");
            n = 1;
        }
        if (n > largest_capacity)
        {
            detail::say(out, output::post, "slidestat: buffer size set to maximum = 16777216");
            n = largest_capacity;
        }
        return n;  // NaN passes both tests untouched
    }

    std::uint64_t room() const
    {
        return capacity_ > size_ ? (std::uint64_t)std::ceil(capacity_) - (std::uint64_t)size_ : 0;
    }

    // The places of a window's next block.
    std::uint64_t next_places() const
    {
        std::uint64_t places = std::min((std::uint64_t)held_.size(), room());
        if (places < 8)
            places = std::max<std::uint64_t>(1, std::min<std::uint64_t>(8, room()));
        return std::min<std::uint64_t>(8192, places);
    }

    // A block no value needs any more: to the pool.
    void let_go(std::uint64_t id)
    {
        if (pool_)
            pool_->hand_over(blocks_[id].where);
        blocks_.erase(id);
    }

    // A place for a new value, in a new block when the one being filled
    // has none left; returns its block.
    std::uint64_t take_place()
    {
        if (!filling_ || used_ == blocks_[current_].places)
        {
            std::uint64_t places = next_places();
            current_ = next_block_++;
            if (pool_ && !looked_)
                pool_->look_for(places);
            looked_ = false;
            blocks_[current_] = block{places, 0, pool_ ? pool_->take(places) : pool_model::place{0, -1}};
            filling_ = true;
            used_ = 0;
        }
        used_++;
        blocks_[current_].live++;
        return current_;
    }

    // The oldest value goes, and with `frees` its place: a block left
    // without values is gone, but for the one being filled.
    void drop_oldest(bool frees)
    {
        extended v = held_.front();
        std::uint64_t home = homes_.front();
        held_.pop_front();
        homes_.pop_front();
        sums_.subtract(v);
        if (!frees || --blocks_[home].live)
            return;
        if (filling_ && home == current_)
            used_ = 0;
        else
            let_go(home);
    }

    // The block being filled goes when it holds nothing and is larger than
    // what the window can still take.
    void keep_only_what_can_be_filled()
    {
        if (filling_ && !blocks_[current_].live && blocks_[current_].places > room())
        {
            let_go(current_);
            filling_ = false;
        }
    }

    // After values have left, and after every message from then until the
    // next bang: the sums become what the held values give.  With every one
    // finite, their exact sums, each rounded once.  Otherwise what adding
    // them up would give in any order: a NaN held makes both sums NaN;
    // infinities of both signs make the sum NaN, of one sign that
    // infinity; either way the sum of squares is +inf.  (The running sums
    // go on beside, to count the messages where the two differ.)
    void settle()
    {
        departed_ = true;
        std::vector<pd_value> values;
        bool nan = false, plus = false, minus = false;
        for (extended v : held_)
        {
            if (v != v)
                nan = true;
            else if (!extended_isfinite(v))
                (v > 0 ? plus : minus) = true;
            else
                values.push_back((pd_value)v);
        }
        const extended inf = (extended)HUGE_VALF, default_nan = inf - inf;
        detail::sums exact;
        if (nan)
            exact.E = exact.E2 = default_nan;
        else if (plus || minus)
        {
            exact.E = plus && minus ? default_nan : plus ? inf : -inf;
            exact.E2 = inf;
        }
        else
        {
            exact.E = detail::exact_total(values, false);
            exact.E2 = detail::exact_total(values, true);
        }
        if (!(exact.E == sums_.E) || !(exact.E2 == sums_.E2))
            corrections_++;
        sums_ = exact;
    }

    // The walk from the oldest value: a NaN oldest value wins no comparison
    // and so stays both extremes; a later NaN loses every comparison and is
    // skipped; of equal values the oldest stays (so +0 and -0 keep the sign
    // of the older).
    void send_extremes(outputs *out) const
    {
        if (held_.empty())
            return;
        extended lowest = held_.front();
        extended highest = lowest;
        for (extended v : held_)
        {
            if (lowest > v)
                lowest = v;
            else if (highest < v)
                highest = v;
        }
        detail::send(out, max_outlet, (pd_value)highest);
        detail::send(out, min_outlet, (pd_value)lowest);
    }

    detail::sums sums_;
    pd_value size_ = 0;
    pd_value capacity_ = 1;
    std::deque<extended> held_;  // oldest first
    bool departed_ = false;      // a value has left since the last bang
    std::uint64_t corrections_ = 0;
    // the blocks: their places and how many hold a value, by number; the
    // block of each held value; the one being filled and its places used
    struct block
    {
        std::uint64_t places;
        std::uint64_t live;
        pool_model::place where;
    };
    std::map<std::uint64_t, block> blocks_;
    std::deque<std::uint64_t> homes_;
    std::uint64_t next_block_ = 0;
    std::uint64_t current_ = 0;
    std::uint64_t used_ = 0;
    bool filling_ = false;
    pool_model *pool_ = nullptr;
    bool looked_ = false;  // the pool has been looked in for the next block
};

}  // namespace reference
