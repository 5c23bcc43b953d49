// Loads one slice of a macOS bundle (a Mach-O MH_BUNDLE, thin or in a
// universal file) into this process, so that the test host can run the
// code a Mac would run.  What dyld does for a Pd external opened with
// RTLD_NOW, as far as our externals need it:
// - the slice of the host's processor picked from the universal file and
//   checked: 64-bit, MH_BUNDLE, that processor;
// - every segment mapped at one slide, its file bytes copied, the rest zero;
// - the rebases and binds of LC_DYLD_INFO_ONLY applied from their opcodes,
//   the lazy binds at once (as RTLD_NOW has dyld do), every import bound
//   by the caller's resolver, by name;
// - each segment then given its initial protection;
// - the exports read from the export trie.
// Anything else is refused with a message that names it: chained fixups,
// weak binds, initializers and terminators, thread-local sections,
// threaded binds, a load command dyld must understand that this does not,
// an import the resolver does not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace macho {

enum class processor { x86_64, arm64 };

// The processor this host runs on (the slice it can run).
processor host_processor();
const char *name_of(processor p);

// The address an import is bound to, by its Mach-O name ("_post"), or
// nullptr when there is none: the load then fails naming the import.
using resolver = void *(*)(const std::string &name);

struct bundle
{
    unsigned char *base = nullptr;  // the mapping: every segment, slid
    std::size_t size = 0;
    std::uint64_t slide = 0;        // base minus the lowest segment's address
    struct symbol
    {
        std::string name;
        std::uint64_t offset;  // from the image's start (its first segment)
    };
    std::vector<symbol> exports;
    // every import bound, name and address, for reports
    std::vector<std::pair<std::string, void *>> bound;
};

// Loads the slice of processor `which` of the file at `path`.  Returns ""
// and fills `out`, or the reason it cannot; nothing stays mapped then.
std::string load(const std::string &path, processor which, resolver resolve, bundle *out);
// The same from bytes already read.
std::string load(const std::vector<unsigned char> &file, processor which, resolver resolve,
                 bundle *out);

// The address of an exported symbol by its Mach-O name, or nullptr.
void *find(const bundle &b, const std::string &name);

void unload(bundle *b);

}  // namespace macho
