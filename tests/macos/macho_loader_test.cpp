// The Mach-O loader on its own, with the macOS build's files: the slice of
// this processor loads, with its exports and every import bound by the
// resolver, and a file changed in one place is refused with a message that
// names what it lacks or holds.  MOMENTS_MACOS_BUILD names the macOS build
// folder; without its files the tests are skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "macho_loader.hpp"

namespace {

std::string macos_build()
{
    const char *dir = getenv("MOMENTS_MACOS_BUILD");
    return dir ? dir : "";
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t be32(const std::vector<unsigned char> &f, std::size_t at)
{
    return (std::uint32_t)f[at] << 24 | (std::uint32_t)f[at + 1] << 16 | (std::uint32_t)f[at + 2] << 8 | f[at + 3];
}

std::uint32_t le32(const std::vector<unsigned char> &f, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

void put_le32(std::vector<unsigned char> &f, std::size_t at, std::uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

// Where this processor's slice starts in a universal file.
std::size_t slice_of(const std::vector<unsigned char> &f)
{
    std::uint32_t want = macho::host_processor() == macho::processor::x86_64 ? 0x01000007 : 0x0100000c;
    for (std::uint32_t i = 0; i < be32(f, 4); i++)
        if (be32(f, 8 + 20 * i) == want)
            return be32(f, 8 + 20 * i + 8);
    return 0;
}

// The offset of the first load command `cmd` of the slice, or 0.
std::size_t command(const std::vector<unsigned char> &f, std::uint32_t cmd)
{
    std::size_t slice = slice_of(f), p = slice + 32;
    for (std::uint32_t i = 0; i < le32(f, slice + 16); i++, p += le32(f, p + 4))
        if (le32(f, p) == cmd)
            return p;
    return 0;
}

// Resolves what the externals import by a table of made-up addresses:
// every name known but `missing`.
std::set<std::string> resolved_names;
std::string missing;
void *made_up(const std::string &name)
{
    if (name == missing)
        return nullptr;
    resolved_names.insert(name);
    static char somewhere[4096];
    return somewhere + resolved_names.size();
}

class MachoLoader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path_ = macos_build() + "/slidestat.d_fat";
        file_ = read_file(path_);
        if (file_.size() < 64)
            GTEST_SKIP() << "no macOS build at " << path_ << " (make cross-macos makes one)";
        resolved_names.clear();
        missing.clear();
    }
    std::string refusal(const std::vector<unsigned char> &file)
    {
        macho::bundle b;
        std::string why = macho::load(file, macho::host_processor(), made_up, &b);
        macho::unload(&b);
        return why;
    }
    std::string path_;
    std::vector<unsigned char> file_;
};

TEST_F(MachoLoader, LoadsTheSliceOfThisProcessor)
{
    macho::bundle b;
    ASSERT_EQ(macho::load(path_, macho::host_processor(), made_up, &b), "");
    std::set<std::string> exported;
    for (const auto &s : b.exports)
        exported.insert(s.name);
    EXPECT_EQ(exported, (std::set<std::string>{"_slidestat_new", "_slidestat_setup"}));
    EXPECT_NE(macho::find(b, "_slidestat_setup"), nullptr);
    EXPECT_EQ(macho::find(b, "_slidestat_free"), nullptr);
    // binds and lazy binds alike: Pd's API (a weak reference among it) and
    // libSystem
    for (const char *name : {"_class_new", "_post", "_pd_error", "_outlet_float",
                             "_class_getinstancedata", "_mmap", "_pthread_create",
                             "dyld_stub_binder"})
        EXPECT_TRUE(resolved_names.count(name)) << name;
    EXPECT_EQ(b.bound.size(), resolved_names.size());
    macho::unload(&b);
    EXPECT_EQ(b.base, nullptr);
}

TEST_F(MachoLoader, NamesAnImportTheHostLacks)
{
    missing = "_madvise";
    EXPECT_NE(refusal(file_).find("imports _madvise, which the test host does not provide"),
              std::string::npos) << refusal(file_);
}

// One change to a file that loads, and the words its refusal must hold.
struct change
{
    const char *name;
    void (*apply)(std::vector<unsigned char> &f);
    const char *says;
};

const change changes[] = {
    {"not_mach_o", [](std::vector<unsigned char> &f) { f[0] = 0x7f; }, "neither a universal file nor a Mach-O"},
    {"no_slice_of_this_processor",
     [](std::vector<unsigned char> &f) {
         for (std::uint32_t i = 0; i < be32(f, 4); i++)
             f[8 + 20 * i + 3] = 0x12;  // another processor
     },
     "holds no"},
    {"a_dynamic_library", [](std::vector<unsigned char> &f) { put_le32(f, slice_of(f) + 12, 6); },
     "not MH_BUNDLE"},
    {"thread_local_variables",
     [](std::vector<unsigned char> &f) {
         put_le32(f, slice_of(f) + 24, le32(f, slice_of(f) + 24) | 0x800000);
     },
     "thread-local variables"},
    {"chained_fixups",
     [](std::vector<unsigned char> &f) { put_le32(f, command(f, 0x80000022), 0x80000034); },
     "chained fixups"},
    {"unknown_required_command",
     [](std::vector<unsigned char> &f) { put_le32(f, command(f, 0x32), 0x80000077); },
     "load command 0x80000077, which dyld must understand"},
    {"weak_binds",
     [](std::vector<unsigned char> &f) { put_le32(f, command(f, 0x80000022) + 28, 16); },
     "weak binds"},
    {"initializers",
     [](std::vector<unsigned char> &f) {
         // the first section of the first segment made a list of initializers
         std::size_t segment = command(f, 0x19);
         put_le32(f, segment + 72 + 64, 0x9);
     },
     "initializers"},
    {"truncated", [](std::vector<unsigned char> &f) { f.resize(slice_of(f) + 40); }, "beyond"},
    {"no_dyld_info",
     [](std::vector<unsigned char> &f) { put_le32(f, command(f, 0x80000022), 0x77); },
     "no LC_DYLD_INFO_ONLY"},
};

class MachoRefusal : public MachoLoader, public ::testing::WithParamInterface<change>
{
};

TEST_P(MachoRefusal, SaysWhy)
{
    std::vector<unsigned char> f = file_;
    GetParam().apply(f);
    std::string why = refusal(f);
    EXPECT_NE(why.find(GetParam().says), std::string::npos) << "refused with: \"" << why << "\"";
}

INSTANTIATE_TEST_SUITE_P(Changes, MachoRefusal, ::testing::ValuesIn(changes),
                         [](const ::testing::TestParamInfo<change> &p) { return p.param.name; });

}  // namespace
