// The Mach-O loader of the test host: see macho_loader.hpp.  The layouts
// and numbers are those of Apple's <mach-o/loader.h>, <mach-o/fat.h> and
// dyld's opcode streams, written out here as there are no such headers on
// Linux.

#include "macho_loader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace macho {

namespace {

// The universal header is compared after a byte swap (read_be32), a Mach-O header as it is read,
// so the same first four bytes tell a universal file from a thin one.
const std::uint32_t fat_magic = 0xcafebabe;     // big-endian fat_header
const std::uint32_t fat_magic_64 = 0xcafebabf;
const std::uint32_t mh_magic_64 = 0xfeedfacf;   // little-endian mach_header_64
// This magic and mh_magic are known only so that such a file counts as a thin one in pick_slice();
// read_header() then turns it away with a message that fits better than "neither a universal file
// nor a Mach-O".
const std::uint32_t mh_cigam_64 = 0xcffaedfe;
const std::uint32_t mh_magic = 0xfeedface;
const std::uint32_t mh_bundle = 8;
const std::uint32_t mh_has_tlv_descriptors = 0x800000;
const std::int32_t cpu_type_x86_64 = 0x01000007;
const std::int32_t cpu_type_arm64 = 0x0100000c;

// load commands
const std::uint32_t lc_req_dyld = 0x80000000;
const std::uint32_t lc_segment_64 = 0x19;
const std::uint32_t lc_dyld_info = 0x22;
// With the high bit set this is 0x80000022. The bit belongs to the command number, so the switch
// in read_commands() compares whole values and the two spellings of the command need a case each.
const std::uint32_t lc_dyld_info_only = 0x22 | lc_req_dyld;
const std::uint32_t lc_dyld_chained_fixups = 0x34 | lc_req_dyld;
const std::uint32_t lc_dyld_exports_trie = 0x33 | lc_req_dyld;
const std::uint32_t lc_load_dylib = 0xc;
const std::uint32_t lc_load_weak_dylib = 0x18 | lc_req_dyld;
const std::uint32_t lc_rpath = 0x1c | lc_req_dyld;
// (LC_SYMTAB, LC_DYSYMTAB, LC_UUID, LC_BUILD_VERSION, LC_CODE_SIGNATURE,
// LC_FUNCTION_STARTS, LC_DATA_IN_CODE ... need nothing of a loader: dyld
// passes over them, as over every command without LC_REQ_DYLD)

// section types that would need work at load this loader does not do
const std::uint32_t section_type_mask = 0xff;
const std::uint32_t s_mod_init_func_pointers = 0x9;
const std::uint32_t s_mod_term_func_pointers = 0xa;
const std::uint32_t s_thread_local_first = 0x11, s_thread_local_last = 0x15;
const std::uint32_t s_init_func_offsets = 0x16;

// rebase opcodes
const std::uint8_t rebase_opcode_mask = 0xf0, rebase_immediate_mask = 0x0f;
// The high four bits of a byte are the opcode, the low four its immediate: 0x53 is
// rebase_do_rebase_imm_times with 3, thus three pointers in a row. Opcodes named uleb take further
// operands from the bytes that follow.
enum : std::uint8_t {
    rebase_done = 0x00,
    rebase_set_type_imm = 0x10,
    rebase_set_segment_and_offset_uleb = 0x20,
    rebase_add_addr_uleb = 0x30,
    rebase_add_addr_imm_scaled = 0x40,
    rebase_do_rebase_imm_times = 0x50,
    rebase_do_rebase_uleb_times = 0x60,
    rebase_do_rebase_add_addr_uleb = 0x70,
    rebase_do_rebase_uleb_times_skipping_uleb = 0x80,
};
const std::uint8_t rebase_type_pointer = 1;

// bind opcodes
const std::uint8_t bind_opcode_mask = 0xf0, bind_immediate_mask = 0x0f;
// Split like the rebase opcodes: 0x72 sets segment 2 and is followed by a ULEB128 offset within
// it. The numbers mean other things than in the rebase stream, so the two need decoders of their
// own.
enum : std::uint8_t {
    bind_done = 0x00,
    bind_set_dylib_ordinal_imm = 0x10,
    bind_set_dylib_ordinal_uleb = 0x20,
    bind_set_dylib_special_imm = 0x30,
    bind_set_symbol_trailing_flags_imm = 0x40,
    bind_set_type_imm = 0x50,
    bind_set_addend_sleb = 0x60,
    bind_set_segment_and_offset_uleb = 0x70,
    bind_add_addr_uleb = 0x80,
    bind_do_bind = 0x90,
    bind_do_bind_add_addr_uleb = 0xa0,
    bind_do_bind_add_addr_imm_scaled = 0xb0,
    bind_do_bind_uleb_times_skipping_uleb = 0xc0,
    bind_threaded = 0xd0,
};
const std::uint8_t bind_type_pointer = 1;

// export trie flags
const std::uint64_t export_kind_mask = 0x03, export_kind_regular = 0x00;
const std::uint64_t export_reexport = 0x08, export_stub_and_resolver = 0x10;

const unsigned vm_prot_read = 1, vm_prot_write = 2, vm_prot_execute = 4;

// One LC_SEGMENT_64. vmaddr is the address it was linked for and fileoff counts from the start of
// the slice, not of the file; in memory the segment lies at base_ + (vmaddr - low_). initprot
// takes effect only in protect(), but pointer_at() already goes by it.
struct segment
{
    std::string name;
    std::uint64_t vmaddr, vmsize, fileoff, filesize;
    unsigned initprot;
};

// A failure on the way: the message, as load() returns it.
struct refusal
{
    // Thrown by the checks below and caught in load(), so it never leaves this file as an
    // exception.
    std::string why;
};

std::string hex(std::uint64_t v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%#llx", (unsigned long long)v);
    return buf;
}

// Every fixed-size field of the file is read through here. Testing `at` against the size first
// keeps the subtraction from wrapping: with 10 bytes and at = 8, 2 remain and a 4-byte read is
// refused. The memcpy allows fields at unaligned offsets, and both supported processors are
// little-endian, so no swap is needed.
template <typename T>
T read_le(const std::vector<unsigned char> &data, std::size_t at)
{
    if (at > data.size() || data.size() - at < sizeof(T))
        throw refusal{"truncated: " + std::to_string(sizeof(T)) + " bytes at " + hex(at) +
                      " lie beyond its " + std::to_string(data.size())};
    T v;
    std::memcpy(&v, data.data() + at, sizeof v);
    return v;
}

// The bytes ca fe ba be are read as 0xbebafeca and swapped to 0xcafebabe. Only the universal
// header and its table are big-endian; the slices are not.
std::uint32_t read_be32(const std::vector<unsigned char> &data, std::size_t at)
{
    std::uint32_t v = read_le<std::uint32_t>(data, at);
    return __builtin_bswap32(v);
}

// Segment and section names fill a field of 16 bytes and have no terminating zero when they use
// all of it; the 17th byte here supplies one. Shorter names end at their first zero.
std::string fixed_name(const std::vector<unsigned char> &data, std::size_t at)
{
    char name[17] = {};
    for (int i = 0; i < 16; i++)
        name[i] = (char)read_le<std::uint8_t>(data, at + (std::size_t)i);
    return name;
}

// An opcode stream (rebase, bind, lazy bind, the trie): bytes [p, end).
struct stream
{
    // The pointers look into the file's bytes and own nothing. A stream is passed by value, so
    // each pass moves a cursor of its own; `what` names the stream in the messages.
    const unsigned char *p, *end;
    const char *what;

    bool more() const { return p < end; }
    std::uint8_t byte()
    {
        if (p >= end)
            throw refusal{std::string(what) + " ends inside an opcode"};
        return *p++;
    }
    // Seven bits a byte, lowest first, the top bit saying that more follow: e5 8e 26 gives 0x65 +
    // (0x0e << 7) + (0x26 << 14) = 624485. The tenth byte is shifted by 63; an eleventh would be
    // shifted by more than the type holds, which is undefined, hence the check before the shift.
    std::uint64_t uleb()
    {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7)
        {
            std::uint8_t b = byte();
            if (shift > 63)
                throw refusal{std::string(what) + ": a ULEB128 wider than 64 bits"};
            v |= (std::uint64_t)(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    // As uleb(), but bit 0x40 of the last byte is the sign and is extended upwards: the single
    // byte 0x78 gives 120 - 128 = -8. With shift at 64 or more there are no bits left to fill, and
    // the shift itself would be undefined.
    std::int64_t sleb()
    {
        std::int64_t v = 0;
        int shift = 0;
        std::uint8_t b;
        do
        {
            b = byte();
            if (shift > 63)
                throw refusal{std::string(what) + ": an SLEB128 wider than 64 bits"};
            v |= (std::int64_t)(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40))
            v |= -((std::int64_t)1 << shift);
        return v;
    }
    // Returns the name without its zero and leaves p just behind that zero, where the next opcode
    // or the edge's node offset begins.
    std::string cstring()
    {
        const unsigned char *start = p;
        while (p < end && *p)
            p++;
        if (p >= end)
            throw refusal{std::string(what) + ": a name without its terminating zero"};
        return std::string((const char *)start, (const char *)p++);
    }
};

// Carries one load from the bytes of the file to mapped memory. The commands are gathered first
// into segments_ and the offsets of the opcode streams; map() then copies the segments to one
// block, rebase() and bind() patch pointers in it, and protect() sets the final access. Each step
// uses members set by the earlier ones, and any of them may throw a refusal. An image is good for
// one load() only, as segments_, exports_ and bound_ just grow.
class image
{
public:
    image(const std::vector<unsigned char> &file, processor which, resolver resolve)
        : file_(file), which_(which), resolve_(resolve)
    {
    }
    // Unmaps the block when a step after map() threw; after a successful load base_ is null and
    // the bundle keeps the memory.
    ~image()
    {
        if (base_)
            munmap(base_, size_);
    }

    // *out is written only after the last step that can refuse, so a failed load leaves the
    // caller's bundle as it was.
    void load(bundle *out)
    {
        std::size_t at = pick_slice();
        read_header(at);
        read_commands(at);
        map();
        // Rebasing must come before binding: a lazy pointer is commonly listed in both streams,
        // first as a pointer to its stub helper inside the image, then as the import. The other
        // way round, the slide would be added to the address of the function just bound.
        rebase(span(rebase_off_, rebase_size_, "the rebase information"));
        bind(span(bind_off_, bind_size_, "the bind information"), false);
        bind(span(lazy_off_, lazy_size_, "the lazy bind information"), true);
        protect();
        // The trie is read from the file's bytes, not from the mapped image, so the protections
        // just set do not matter to it.
        read_exports(span(export_off_, export_size_, "the export trie"));
        out->base = base_;
        out->size = size_;
        out->slide = slide_;
        out->exports = exports_;
        out->bound = bound_;
        base_ = nullptr;  // the caller's now
    }

private:
    // The offset of the slice of our processor within the file.
    std::size_t pick_slice()
    {
        std::uint32_t magic = read_le<std::uint32_t>(file_, 0);
        if (magic == mh_magic_64 || magic == mh_cigam_64 || magic == mh_magic)
        {
            slice_size_ = file_.size();
            return 0;
        }
        // The first word is read again, now as big-endian, since it was none of the Mach-O magics.
        std::uint32_t be = read_be32(file_, 0);
        if (be == fat_magic_64)
            throw refusal{"a universal file with 64-bit offsets (FAT_MAGIC_64), not handled"};
        if (be != fat_magic)
            throw refusal{"neither a universal file nor a Mach-O (magic " + hex(be) + ")"};
        std::uint32_t count = read_be32(file_, 4);
        std::string held;
        // A count larger than the table needs no check of its own: read_le() refuses as soon as an
        // entry lies beyond the file. The first entry for the processor wins, whatever its
        // subtype.
        for (std::uint32_t i = 0; i < count; i++)
        {
            // The header takes 8 bytes and each entry 20, so entry 1 starts at 28, with its
            // processor at 28, its offset at 36 and its size at 40.
            std::size_t arch = 8 + 20 * (std::size_t)i;
            std::int32_t cputype = (std::int32_t)read_be32(file_, arch);
            std::uint32_t offset = read_be32(file_, arch + 8), size = read_be32(file_, arch + 12);
            held += (held.empty() ? "" : ", ") + hex((std::uint32_t)cputype);
            if (cputype != wanted_cputype())
                continue;
            // Added in 64 bits, as two 32-bit values could wrap round to a small sum and pass.
            if ((std::uint64_t)offset + size > file_.size())
                throw refusal{std::string("its ") + name_of(which_) + " slice lies beyond the file"};
            slice_size_ = size;
            return offset;
        }
        throw refusal{std::string("the universal file holds no ") + name_of(which_) +
                      " slice (its processors: " + held + ")"};
    }

    std::int32_t wanted_cputype() const
    {
        return which_ == processor::x86_64 ? cpu_type_x86_64 : cpu_type_arm64;
    }

    // Needs slice_size_ from pick_slice(). The processor is checked again here because a thin file
    // has no table that named it, and a table may disagree with the slice it points to.
    void read_header(std::size_t at)
    {
        std::uint32_t magic = read_le<std::uint32_t>(file_, at);
        if (magic != mh_magic_64)
            throw refusal{"the slice is no little-endian 64-bit Mach-O (magic " + hex(magic) + ")"};
        std::int32_t cputype = read_le<std::int32_t>(file_, at + 4);
        if (cputype != wanted_cputype())
            throw refusal{std::string("the slice is for processor ") + hex((std::uint32_t)cputype) +
                          ", not " + name_of(which_)};
        std::uint32_t filetype = read_le<std::uint32_t>(file_, at + 12);
        if (filetype != mh_bundle)
            throw refusal{"file type " + std::to_string(filetype) + ", not MH_BUNDLE (8): " +
                          "a Pd external is a bundle"};
        ncmds_ = read_le<std::uint32_t>(file_, at + 16);
        sizeofcmds_ = read_le<std::uint32_t>(file_, at + 20);
        std::uint32_t flags = read_le<std::uint32_t>(file_, at + 24);
        if (flags & mh_has_tlv_descriptors)
            throw refusal{"thread-local variables (MH_HAS_TLV_DESCRIPTORS), not handled"};
        // The mach_header_64 takes 32 bytes and the commands follow it directly, which is why
        // read_commands() starts at + 32.
        if (32 + (std::uint64_t)sizeofcmds_ > slice_size_)
            throw refusal{"its load commands run past the slice"};
        slice_ = at;
    }

    void read_commands(std::size_t at)
    {
        std::size_t p = at + 32, end = p + sizeofcmds_;
        bool dyld_info = false;
        for (std::uint32_t i = 0; i < ncmds_; i++)
        {
            std::uint32_t cmd = read_le<std::uint32_t>(file_, p);
            std::uint32_t size = read_le<std::uint32_t>(file_, p + 4);
            // A command's size includes its own 8 bytes of number and size. Refusing less also
            // makes sure that p moves on; with a size of 0 the same command would be read ncmds_
            // times.
            if (size < 8 || p + size > end)
                throw refusal{"load command " + std::to_string(i) + " (" + hex(cmd) +
                              ") has a size of " + std::to_string(size) + " beyond the commands"};
            switch (cmd)
            {
            case lc_segment_64: read_segment(p); break;
            case lc_dyld_info:
            case lc_dyld_info_only:
                dyld_info = true;
                rebase_off_ = read_le<std::uint32_t>(file_, p + 8);
                rebase_size_ = read_le<std::uint32_t>(file_, p + 12);
                bind_off_ = read_le<std::uint32_t>(file_, p + 16);
                bind_size_ = read_le<std::uint32_t>(file_, p + 20);
                // The word at + 24 is the offset of the weak binds and is passed over; only their
                // size tells whether there are any.
                if (read_le<std::uint32_t>(file_, p + 28))
                    throw refusal{"weak binds (LC_DYLD_INFO's weak_bind_size), not handled"};
                lazy_off_ = read_le<std::uint32_t>(file_, p + 32);
                lazy_size_ = read_le<std::uint32_t>(file_, p + 36);
                export_off_ = read_le<std::uint32_t>(file_, p + 40);
                export_size_ = read_le<std::uint32_t>(file_, p + 44);
                break;
            case lc_dyld_chained_fixups:
                throw refusal{"chained fixups (LC_DYLD_CHAINED_FIXUPS), not handled: "
                              "link for macOS 11 with LC_DYLD_INFO_ONLY"};
            case lc_dyld_exports_trie:
                throw refusal{"an export trie of its own (LC_DYLD_EXPORTS_TRIE, "
                              "which comes with chained fixups), not handled"};
            case lc_load_dylib: break;  // imports are bound by name, wherever they come from
            case lc_load_weak_dylib:
                throw refusal{"a weakly loaded library (LC_LOAD_WEAK_DYLIB), not handled"};
            case lc_rpath:
                throw refusal{"a run path (LC_RPATH), not handled"};
            default:
                if (cmd & lc_req_dyld)
                    throw refusal{"load command " + hex(cmd) +
                                  ", which dyld must understand, is not handled"};
            }
            p += size;
        }
        // The command must be there, but its streams may be empty: a size of 0 gives an empty
        // stream, and that pass does nothing.
        if (!dyld_info)
            throw refusal{"no LC_DYLD_INFO_ONLY: nothing to rebase and bind it by"};
        if (segments_.empty())
            throw refusal{"no segments"};
    }

    void read_segment(std::size_t p)
    {
        segment s;
        s.name = fixed_name(file_, p + 8);
        s.vmaddr = read_le<std::uint64_t>(file_, p + 24);
        s.vmsize = read_le<std::uint64_t>(file_, p + 32);
        s.fileoff = read_le<std::uint64_t>(file_, p + 40);
        s.filesize = read_le<std::uint64_t>(file_, p + 48);
        s.initprot = read_le<std::uint32_t>(file_, p + 60);
        std::uint32_t nsects = read_le<std::uint32_t>(file_, p + 64);
        // The sums are unsigned, so one that wraps is smaller than its first term, which is what
        // the last two comparisons catch. filesize within vmsize keeps the copy in map() inside
        // the segment; the rest, as in a segment with 0x1000 bytes in the file and 0x4000 in
        // memory, stays zero.
        if (s.filesize > s.vmsize || s.fileoff + s.filesize > slice_size_ ||
            s.fileoff + s.filesize < s.fileoff || s.vmaddr + s.vmsize < s.vmaddr)
            throw refusal{"segment " + s.name + " lies beyond the slice or its own size"};
        if (s.initprot & ~(vm_prot_read | vm_prot_write | vm_prot_execute))
            throw refusal{"segment " + s.name + " has protection " + hex(s.initprot)};
        for (std::uint32_t i = 0; i < nsects; i++)
        {
            // The section headers follow the 72 bytes of the segment command, 80 bytes each, so
            // the second is at p + 152. The low byte of the flags at + 64 is the section's type;
            // the other bits are attributes.
            std::size_t sect = p + 72 + 80 * (std::size_t)i;
            std::string name = fixed_name(file_, sect);
            std::uint32_t type = read_le<std::uint32_t>(file_, sect + 64) & section_type_mask;
            if (type == s_mod_init_func_pointers || type == s_init_func_offsets)
                throw refusal{"initializers (section " + name + "), not run by this loader"};
            if (type == s_mod_term_func_pointers)
                throw refusal{"terminators (section " + name + "), not run by this loader"};
            if (type >= s_thread_local_first && type <= s_thread_local_last)
                throw refusal{"thread-local storage (section " + name + "), not handled"};
        }
        if (s.vmsize)  // (__PAGEZERO of a program; a bundle has none)
            segments_.push_back(s);
    }

    void map()
    {
        // low starts at the largest value and high at 0, so the first segment sets both. segments_
        // is not empty here, as read_commands() has checked.
        std::uint64_t low = ~0ull, high = 0;
        for (const segment &s : segments_)
        {
            low = std::min(low, s.vmaddr);
            high = std::max(high, s.vmaddr + s.vmsize);
        }
        const std::uint64_t page = (std::uint64_t)sysconf(_SC_PAGESIZE);
        // mprotect() works on whole pages, so two segments sharing one could not have different
        // access. Which files pass depends on the host: a segment 0x4000 above the lowest is fine
        // with pages of 4 KiB or 16 KiB, but not of 64 KiB.
        for (const segment &s : segments_)
            if ((s.vmaddr - low) % page)
                throw refusal{"segment " + s.name + " starts at " + hex(s.vmaddr) +
                              ", not on a page of this host (" + std::to_string(page) + " bytes)"};
        // Rounded up to whole pages: with 4 KiB pages a span of 0x9001 becomes 0xa000.
        size_ = (high - low + page - 1) / page * page;
        // One block for all segments keeps their distances as linked, on which the code's relative
        // addressing depends. Anonymous memory starts out zero, so whatever the file does not fill
        // reads as zero. It is writable for the copying and patching and gets its real access in
        // protect().
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw refusal{"no memory for its " + std::to_string(size_) + " bytes"};
        base_ = (unsigned char *)p;
        low_ = low;
        // The difference may wrap when the block lies below the linked address; adding it to a
        // pointer wraps back, so the result is still right.
        slide_ = (std::uint64_t)base_ - low;
        for (const segment &s : segments_)
            std::memcpy(base_ + (s.vmaddr - low), file_.data() + slice_ + s.fileoff, s.filesize);
    }

    // The offsets in the load commands count from the start of the slice, so slice_ is added. The
    // stream points into file_ and must not outlive it.
    stream span(std::uint32_t off, std::uint32_t size, const char *what) const
    {
        if ((std::uint64_t)off + size > slice_size_)
            throw refusal{std::string(what) + " lies beyond the slice"};
        const unsigned char *p = file_.data() + slice_ + off;
        return {p, p + size, what};
    }

    // The address of `offset` in segment `index`, where a pointer of 8
    // bytes must fit in a writable segment.
    unsigned char *pointer_at(std::size_t index, std::uint64_t offset, const char *what) const
    {
        // index is a position in segments_, which keeps the order of the load commands.
        if (index >= segments_.size())
            throw refusal{std::string(what) + " names segment " + std::to_string(index) +
                          " of " + std::to_string(segments_.size())};
        const segment &s = segments_[index];
        // The offset is compared before the subtraction so that this cannot wrap. In a segment of
        // 0x1000 bytes 0xff8 is the last offset that fits; 0xff9 leaves only 7 bytes.
        if (offset > s.vmsize || s.vmsize - offset < 8)
            throw refusal{std::string(what) + " writes at " + hex(offset) + " beyond segment " + s.name};
        // At this time the whole block is writable, so this test alone keeps an opcode from
        // changing code or constants.
        if (!(s.initprot & vm_prot_write))
            throw refusal{std::string(what) + " writes into segment " + s.name +
                          ", which is not writable (text relocations are not handled)"};
        return base_ + (s.vmaddr - low_) + offset;
    }

    // Runs the opcodes as a small machine whose state is a segment and an offset. The pointers in
    // the image hold linked addresses, and each one named gets the slide added: with a slide of
    // 0x7f0000000000, 0x4010 becomes 0x7f0000004010.
    void rebase(stream in)
    {
        std::size_t seg = 0;
        std::uint64_t offset = 0;
        bool segment_set = false;
        auto one = [&]() {
            if (!segment_set)
                throw refusal{"a rebase before its segment is set"};
            unsigned char *at = pointer_at(seg, offset, "a rebase");
            std::uint64_t v;
            std::memcpy(&v, at, 8);
            v += slide_;
            std::memcpy(at, &v, 8);
            // Moves on to the next pointer, so the distances given in the opcodes count from
            // behind the pointer just done.
            offset += 8;
        };
        while (in.more())
        {
            std::uint8_t b = in.byte();
            std::uint8_t op = b & rebase_opcode_mask, imm = b & rebase_immediate_mask;
            switch (op)
            {
            case rebase_done: return;
            case rebase_set_type_imm:
                if (imm != rebase_type_pointer)
                    throw refusal{"rebase type " + std::to_string(imm) +
                                  " (only pointers are handled: no text relocations)"};
                break;
            case rebase_set_segment_and_offset_uleb:
                seg = imm;
                offset = in.uleb();
                segment_set = true;
                break;
            case rebase_add_addr_uleb: offset += in.uleb(); break;
            // The immediate counts pointers, not bytes: 0x42 moves on by 16.
            case rebase_add_addr_imm_scaled: offset += imm * 8u; break;
            case rebase_do_rebase_imm_times:
                for (int i = 0; i < imm; i++)
                    one();
                break;
            case rebase_do_rebase_uleb_times:
                // A count that is too large ends in pointer_at()'s refusal, as each round moves
                // the offset 8 bytes on.
                for (std::uint64_t i = 0, n = in.uleb(); i < n; i++)
                    one();
                break;
            case rebase_do_rebase_add_addr_uleb:
                one();
                offset += in.uleb();
                break;
            case rebase_do_rebase_uleb_times_skipping_uleb:
            {
                // The count comes first in the stream, then the skip, and the declarators are
                // evaluated in that order. From offset 0, a count of 3 and a skip of 8 rebase the
                // pointers at 0, 16 and 32 and leave the offset at 48.
                std::uint64_t n = in.uleb(), skip = in.uleb();
                for (std::uint64_t i = 0; i < n; i++)
                {
                    one();
                    offset += skip;
                }
                break;
            }
            default: throw refusal{"rebase opcode " + hex(op) + " is unknown"};
            }
        }
    }

    // Binds (or lazy binds, whose entries each end in BIND_OPCODE_DONE and
    // which are bound at once here).
    void bind(stream in, bool lazy)
    {
        // This state stays from one bind to the next, so the stream repeats only what changes: two
        // bind_do_bind in a row put the same symbol and addend in neighbouring pointers.
        std::size_t seg = 0;
        std::uint64_t offset = 0;
        std::int64_t addend = 0;
        bool segment_set = false;
        std::string symbol;
        const char *what = lazy ? "a lazy bind" : "a bind";
        auto one = [&]() {
            if (!segment_set || symbol.empty())
                throw refusal{std::string(what) + " before its segment and symbol are set"};
            unsigned char *at = pointer_at(seg, offset, what);
            // Unlike a rebase, this replaces what the pointer held, and the addend comes from the
            // stream. A negative addend works through unsigned wrapping.
            std::uint64_t v = (std::uint64_t)resolved(symbol) + (std::uint64_t)addend;
            std::memcpy(at, &v, 8);
            offset += 8;
        };
        while (in.more())
        {
            std::uint8_t b = in.byte();
            std::uint8_t op = b & bind_opcode_mask, imm = b & bind_immediate_mask;
            switch (op)
            {
            // In the lazy stream this only ends one entry, and returning would leave the imports
            // after the first unbound. That loop ends with the stream, and zeros padding its end
            // are passed over here too.
            case bind_done:
                if (!lazy)
                    return;
                break;
            case bind_set_dylib_ordinal_imm: break;  // bound by name: the library does not matter
            case bind_set_dylib_ordinal_uleb: in.uleb(); break;
            case bind_set_dylib_special_imm: break;
            // The flags in the immediate are not looked at, so a symbol marked as a weak import
            // must be resolved like any other.
            case bind_set_symbol_trailing_flags_imm: symbol = in.cstring(); break;
            case bind_set_type_imm:
                if (imm != bind_type_pointer)
                    throw refusal{"bind type " + std::to_string(imm) + " (only pointers are handled)"};
                break;
            case bind_set_addend_sleb: addend = in.sleb(); break;
            case bind_set_segment_and_offset_uleb:
                seg = imm;
                offset = in.uleb();
                segment_set = true;
                break;
            // Going backwards is written as a huge value that wraps: 0x20 plus 2^64 - 0x10 gives
            // 0x10. The range is checked only when a pointer is written.
            case bind_add_addr_uleb: offset += in.uleb(); break;
            case bind_do_bind: one(); break;
            case bind_do_bind_add_addr_uleb:
                one();
                offset += in.uleb();
                break;
            // 0xb2 binds one pointer and moves on by 8 + 16 = 24 bytes in all.
            case bind_do_bind_add_addr_imm_scaled:
                one();
                offset += imm * 8u;
                break;
            case bind_do_bind_uleb_times_skipping_uleb:
            {
                std::uint64_t n = in.uleb(), skip = in.uleb();
                for (std::uint64_t i = 0; i < n; i++)
                {
                    one();
                    offset += skip;
                }
                break;
            }
            case bind_threaded: throw refusal{"threaded binds (BIND_OPCODE_THREADED), not handled"};
            default: throw refusal{"bind opcode " + hex(op) + " is unknown"};
            }
        }
    }

    // The resolver is asked at each bind and gets the name as the file spells it, for C functions
    // with a leading underscore. bound_ keeps a name once, however many pointers it went to. A
    // null address refuses the whole load, so that no call can later jump to zero.
    void *resolved(const std::string &name)
    {
        void *address = resolve_(name);
        if (!address)
            throw refusal{"it imports " + name + ", which the test host does not provide "
                          "(tests/macos/macos_imports.cpp lists what it does)"};
        bool seen = false;
        for (const auto &b : bound_)
            seen = seen || b.first == name;
        if (!seen)
            bound_.emplace_back(name, address);
        return address;
    }

    void protect()
    {
        for (const segment &s : segments_)
        {
            int prot = (s.initprot & vm_prot_read ? PROT_READ : 0) |
                       (s.initprot & vm_prot_write ? PROT_WRITE : 0) |
                       (s.initprot & vm_prot_execute ? PROT_EXEC : 0);
            unsigned char *at = base_ + (s.vmaddr - low_);
            std::size_t page = (std::size_t)sysconf(_SC_PAGESIZE);
            // Rounded up as in map(), so the last partial page is covered too. The start needs no
            // rounding, since map() has refused segments that do not begin on a page.
            std::size_t bytes = (s.vmsize + page - 1) / page * page;
            if (mprotect(at, bytes, prot))
                throw refusal{"cannot protect segment " + s.name};
        }
        // On arm64 the instruction cache does not follow writes to memory, so without this the
        // processor could run stale bytes where the code was copied. On x86_64 the hardware takes
        // care of that.
        __builtin___clear_cache((char *)base_, (char *)base_ + size_);
    }

    // The trie: each node a terminal part (flags and address of the name
    // spelled so far, if it is one) and its edges to further nodes.
    void read_exports(stream trie)
    {
        // A stream of size 0 means that nothing is exported, whereas walk() would refuse it, as
        // even its first node lies beyond the end.
        if (!trie.more())
            return;
        std::set<std::size_t> visited;
        walk(trie, 0, "", visited, 0);
    }

    // Node offsets count from the start of the trie, so `trie` is passed on unmoved and each call
    // makes streams of its own. A node may be entered only once, which stops loops, and the depth
    // limit bounds the recursion and with it the stack.
    void walk(const stream &trie, std::size_t node, const std::string &prefix,
              std::set<std::size_t> &visited, int depth)
    {
        const std::size_t size = (std::size_t)(trie.end - trie.p);
        if (node >= size || !visited.insert(node).second || depth > 512)
            throw refusal{"the export trie loops or points beyond itself"};
        stream at{trie.p + node, trie.end, "the export trie"};
        std::uint64_t terminal = at.uleb();
        // Taken before the flags and address are read, so the edges are found by the stated size
        // even if the terminal part holds more than is used. The bytes 03 00 90 20 are a part of 3
        // bytes with flags 0 and address 0x10 + (0x20 << 7) = 0x1010.
        const unsigned char *children = at.p + terminal;
        if (terminal)
        {
            std::uint64_t flags = at.uleb();
            if (flags & export_reexport)
                throw refusal{"export " + prefix + " is a re-export, not handled"};
            if (flags & export_stub_and_resolver)
                throw refusal{"export " + prefix + " has a resolver, not handled"};
            if ((flags & export_kind_mask) != export_kind_regular)
                throw refusal{"export " + prefix + " is not a regular symbol (kind " +
                              std::to_string(flags & export_kind_mask) + "), not handled"};
            // The address is an offset from the start of the image, not a linked address, so
            // find() adds the base and no slide.
            exports_.push_back({prefix, at.uleb()});
        }
        if (children > trie.end)
            throw refusal{"the export trie points beyond itself"};
        stream edges{children, trie.end, "the export trie"};
        std::uint8_t count = edges.byte();
        for (int i = 0; i < count; i++)
        {
            std::string label = edges.cstring();
            std::uint64_t next = edges.uleb();
            // The names are spelled along the edges: under the prefix "_a" an edge "bc" leads to
            // the node of "_abc". The recursion leaves `edges` alone, so the next label follows
            // directly.
            walk(trie, (std::size_t)next, prefix + label, visited, depth + 1);
        }
    }

    // Only a reference, so the caller's bytes must live as long as the image; load() uses it as a
    // temporary within one statement.
    const std::vector<unsigned char> &file_;
    processor which_;
    resolver resolve_;
    std::size_t slice_ = 0, slice_size_ = 0;
    std::uint32_t ncmds_ = 0, sizeofcmds_ = 0;
    std::vector<segment> segments_;
    std::uint32_t rebase_off_ = 0, rebase_size_ = 0, bind_off_ = 0, bind_size_ = 0;
    std::uint32_t lazy_off_ = 0, lazy_size_ = 0, export_off_ = 0, export_size_ = 0;
    // Null until map() succeeds and again once the bundle has taken the block; in between this
    // object owns it.
    unsigned char *base_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t low_ = 0, slide_ = 0;
    std::vector<bundle::symbol> exports_;
    std::vector<std::pair<std::string, void *>> bound_;
};

}  // namespace

// Chosen when the host is compiled, since the slice runs inside this very process.
processor host_processor()
{
#if defined(__x86_64__)
    return processor::x86_64;
#elif defined(__aarch64__)
    return processor::arm64;
#else
#error "a macOS slice runs on x86_64 or arm64 only"
#endif
}

const char *name_of(processor p)
{
    return p == processor::x86_64 ? "x86_64" : "arm64";
}

// An empty string means success. On a refusal the temporary image is destroyed while the exception
// unwinds, which unmaps what was mapped. Other exceptions, such as std::bad_alloc, pass through to
// the caller.
std::string load(const std::vector<unsigned char> &file, processor which, resolver resolve,
                 bundle *out)
{
    try
    {
        image(file, which, resolve).load(out);
        return "";
    }
    catch (const refusal &r)
    {
        return r.why;
    }
}

std::string load(const std::string &path, processor which, resolver resolve, bundle *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return "cannot open " + path;
    std::vector<unsigned char> file;
    unsigned char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        file.insert(file.end(), buf, buf + n);
    fclose(f);
    // The bytes may go when this returns: map() has copied the segments, and the names in the
    // bundle are strings of their own.
    return load(file, which, resolve, out);
}

// The name must be spelled as in the trie, for a C function with its leading underscore. The
// result points into the mapped block and is valid until unload(); nullptr means that no such name
// is exported.
void *find(const bundle &b, const std::string &name)
{
    for (const bundle::symbol &s : b.exports)
        if (s.name == name)
            return b.base + s.offset;
    return nullptr;
}

// Every address taken from the bundle is dead after this, code and data alike. The reset drops the
// old base, and a bundle whose base is null is only reset.
void unload(bundle *b)
{
    if (b->base)
        munmap(b->base, b->size);
    *b = bundle();
}

}  // namespace macho
