// A small stand-in for the Pd host, for testing the built externals.
//
// The test executable defines the host API that the externals call
// (class_new, pd_new, outlet_float, post, ...), exports it (ENABLE_EXPORTS),
// dlopens build/<class>.pd_linux and calls <class>_setup, as Pd does (a
// macOS build under that name it loads itself, see open_macho).  Every
// outlet call and console line is recorded in order, and an outlet can be
// wired back into an inlet of any object to exercise feedback.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pd_value.hpp"

struct _class;
struct _symbol;

namespace host {

struct event
{
    enum kind_t { outlet, post, error } kind;
    const void *object;  // who sent it (nullptr for anonymous console lines)
    int index;           // outlet number, left to right
    pd_value value;
    std::string text;    // console line
};

// Where the externals are found: $MOMENTS_EXTERNAL_DIR, else the build folder.
std::string external_dir();
// dlopen <dir>/<cls>.<ext> (once) and call its setup; false if that failed.
bool load(const std::string &cls);

// Create a box of the class with float creation arguments, as Pd would
// (missing A_DEFFLOAT arguments come as 0).  nullptr if it cannot.
void *create(const std::string &cls, const std::vector<pd_value> &args = {});
void destroy(void *object);
int outlet_count(const void *object);
int inlet_count(const void *object);  // including the default left inlet

// Messages.  Each returns false when the object has no method for it (Pd
// would print "no method for ..."); an error event is recorded then too.
bool send_float(void *object, pd_value f, int inlet = 0);
bool send_bang(void *object, int inlet = 0);
bool send_message(void *object, const std::string &selector,
                  const std::vector<pd_value> &args = {}, int inlet = 0);

// Feedback: each value leaving `outlet` of `from` is delivered to `inlet`
// of `to` as a float, or as a bang, or as the message `selector` without
// arguments.  Deliveries nest at most max_depth deep, like Pd's stack guard.
enum class delivery { as_float, as_bang, as_selector };
void connect(void *from, int outlet, void *to, int inlet,
             delivery how = delivery::as_float, const std::string &selector = "");
void disconnect_all();
void set_max_depth(int depth);
std::size_t dropped_deliveries();

// The record of what happened.  Recording can be turned off for long runs;
// last_value() keeps working.
const std::vector<event> &events();
void clear_events();
void set_recording(bool on);
pd_value last_value(const void *object, int outlet);
std::uint64_t outlet_calls();

// The outlet events of one object since the last clear, as (outlet, value).
std::vector<std::pair<int, pd_value>> outputs(const void *object);
std::vector<std::string> console();

// Allocation failure on demand: the next `after` nothrow allocations
// succeed, every one after that fails, until disarm.  On Windows each
// external has a C++ runtime of its own, so there the count is of the
// mallocs it calls (see intercept_allocations).
void fail_allocations_after(long after);
void disarm_allocation_failure();
long failed_allocations();
// nothrow allocations and an external's mappings asked for, since the start
std::uint64_t allocations();
#ifdef _WIN32
// Points a just-loaded external's import of malloc at the failing one.
void intercept_allocations(void *library);
#else
// The host's mmap, munmap and madvise as called from `caller`: what an
// external's call to them does (failing on demand, counted), for a call
// that comes through a binding of the host's own.
void *map_from(const void *caller, void *at, std::size_t bytes, int prot, int flags, int fd,
               long offset);
int unmap_from(const void *caller, void *at, std::size_t bytes);
int advise_from(const void *caller, void *at, std::size_t bytes, int advice);
#endif

// The scheduler: each tick (64 samples at 44.1 kHz) fires the clocks set
// for before the next one, as Pd's does; clocks_set() counts the clocks set
// now.  advance() moves logical time on by fewer samples, firing what falls
// before then, so that messages can come between ticks, as they do from a
// clock inside a tick.
void tick(int ticks = 1);
void advance(double samples);
std::size_t clocks_set();

// Every block an external has given back through operator delete (on
// Windows through the C library's free, as its runtime does) or unmapped
// (munmap, VirtualFree), counted since the start, and the bytes given back,
// of mapped memory the pages still resident, also when given back without
// unmapping (madvise, a decommit); load() tells the count where each
// external's code lies.  Mapping memory
// (mmap, VirtualAlloc) fails on demand too, from an external only.
std::uint64_t frees();
std::uint64_t freed_bytes();
void count_frees_from(const void *begin, const void *end);
// The externals' calls to the system that map, unmap or give back memory
// (mmap, munmap, madvise; on Windows VirtualAlloc, VirtualFree), on the
// thread that runs the scheduler and on any other (an external's own).
std::uint64_t system_calls();
std::uint64_t system_calls_elsewhere();
// An external asking for a thread of its own gets none while refused.
void refuse_threads(bool refuse);
// Mappings larger than this fail, as in an address space with no hole as
// large left (0: no limit).
void limit_mappings(std::size_t bytes);
// Pd 0.57's end of an instance: every class's instance data freed through
// the function it was set with, as pdinstance_free does once every box has
// gone.
void free_instance();

// The x87 control word of this thread (0 where there is no x87).  Every
// call into an external must return with the caller's word in place, and
// every value it sends must go out under that word too.  While watched
// (off at start, as it costs the benchmarks time), each call or send that
// breaks this adds one to control_word_faults().
unsigned short control_word();
void set_control_word(unsigned short word);
bool watch_control_word(bool on);  // returns whether it was watched
std::uint64_t control_word_faults();

// Adds a line to the trace of the run (MOMENTS_HOST_TRACE), if there is
// one: `kind` and `text`, as a console line is written.
void trace_line(char kind, const std::string &text);

// The variadic part of Pd's API with its variadic arguments as a va_list,
// for a loader that binds an external's calls itself: Apple's arm64 code
// passes them otherwise than Linux does (see tests/macos/macos_imports.cpp).
_class *vclass_new(_symbol *name, void *newmethod, void *freemethod, std::size_t size,
                   int flags, int arg1, va_list ap);
void vclass_addmethod(_class *c, void *fn, _symbol *sel, int arg1, va_list ap);
void vpost(const char *fmt, va_list ap);
void vpd_error(const void *object, const char *fmt, va_list ap);

// Where the host can run a macOS external's code (x86_64 and arm64
// Linux): loads the slice of this processor from the Mach-O at `path`, its
// imports bound to the host's own functions; nullptr, with the reason on
// stderr, if it cannot.  find_in_macho looks up an exported function.
void *open_macho(const std::string &path);
void *find_in_macho(void *bundle, const std::string &name);

}  // namespace host
