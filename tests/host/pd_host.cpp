// The host side of the Pd API, as far as the externals use it.  These
// definitions live in the test executable and are exported from it, so the
// dlopened externals bind to them exactly as they bind to Pd's own.  On
// Windows they live in a stand-in pd.dll instead, which the externals
// import them from as from Pd's.

#include "pd_host.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <algorithm>
#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <memory>
#include <new>
#include <stdexcept>

// the host defines class_addbang and friends itself, not their casting macros
#define PD_CLASS_DEF
#include "m_pd.h"

static_assert(sizeof(t_float) == sizeof(pd_value), "the host is built in the externals' precision");

#ifndef MOMENTS_EXTERNAL_DIR
#define MOMENTS_EXTERNAL_DIR "build"
#endif
#ifndef MOMENTS_PD_EXTENSION
#define MOMENTS_PD_EXTENSION "pd_linux"
#endif

struct method_entry
{
    t_method fn = nullptr;
    std::vector<int> args;  // t_atomtype of each argument
};

struct _class
{
    t_symbol *name;
    t_newmethod newmethod;
    t_method freemethod;
    size_t size;
    std::vector<int> args;
    t_method bang = nullptr;
    t_method floatmethod = nullptr;
    std::map<t_symbol *, method_entry> methods;
    // Pd 0.57's data of the one instance here, and what frees it
    void *instance_data = nullptr;
    void (*free_instance_data)(void *) = nullptr;
};

namespace {

struct connection
{
    void *to;
    int inlet;
    host::delivery how;
    std::string selector;
};

}  // namespace

struct _outlet
{
    t_object *owner;
    int index;
    std::vector<connection> connections;
    pd_value last;  // kept here so that an unrecorded call costs no lookup
    bool sent;
};

// A clock as Pd keeps it: the owner's method, the logical time it is set
// for (or not set), and its unit of delay, in Pd's units of time, or
// negative for that many samples.
struct _clock
{
    void *owner;
    t_method fn;
    double settime;
    bool set;
    double unit;
};

struct _inlet
{
    t_object *owner;
    t_pd *dest;
    t_symbol *from;
    t_symbol *to;
};

namespace {

struct object_info
{
    t_class *cls;
    std::vector<std::unique_ptr<_outlet>> outlets;
    std::vector<std::unique_ptr<_inlet>> inlets;  // inlets 1, 2, ...
};

struct state_t
{
    std::map<std::string, std::unique_ptr<t_symbol>> symbols;
    std::map<std::string, t_class *> classes;
    std::map<std::string, void *> libraries;
    std::unordered_map<const void *, object_info> objects;
    std::vector<host::event> events;
    bool recording = true;
    int depth = 0;
    int max_depth = 8;
    std::size_t dropped = 0;
    std::uint64_t outlet_calls = 0;
    // when watched: the caller's x87 control word of each call into an
    // external still running, innermost last, and how often one was not
    // respected
    std::vector<unsigned short> caller_words;
    std::uint64_t control_word_faults = 0;
    // the scheduler: logical time, and every clock made and not freed
    double systime = 0;
    std::vector<_clock *> clocks;
};

// Pd's logical time: 32 * 441 units to a millisecond, so that a sample at
// every usual rate is a whole number of units; the tick is 64 samples.
const double units_per_msec = 32. * 441.;
const double units_per_second = units_per_msec * 1000.;
const double sample_rate = 44100;

// outside state_t, whose every use costs a call: the unwatched float
// message is timed
bool watching = false;

state_t &state()
{
    static state_t s;
    return s;
}

// Every call into an external goes between these two: the external must
// give its caller the control word back, also before anything it sends
// (outlet_float checks that against the innermost caller's word).
void calling_external()
{
    if (watching)
        state().caller_words.push_back(host::control_word());
}

void returned_from_external()
{
    if (!watching)
        return;
    state_t &s = state();
    if (s.caller_words.empty())
        return;
    if (host::control_word() != s.caller_words.back())
        s.control_word_faults++;
    s.caller_words.pop_back();
}

// out of line: unwatched, outlet_float must cost what it did
[[gnu::noinline, gnu::cold]] void sending_from_external()
{
    state_t &s = state();
    if (!s.caller_words.empty() && host::control_word() != s.caller_words.back())
        s.control_word_faults++;
}

// Pd runs with subnormal numbers flushed to zero, as operands and as
// results (x86: MXCSR's DAZ and FTZ; ARM: FPCR's or FPSCR's FZ), for its
// DSP, and the externals run under that mode there.  Every call into one
// runs so here too, and the host's own code, the tests and the model
// outside them under the caller's mode.
#if defined(__i386__) || defined(__x86_64__)
typedef unsigned int flush_mode;
const flush_mode flush_bits = 0x8040;  // DAZ, FTZ
flush_mode read_flush() { return _mm_getcsr(); }
void write_flush(flush_mode mode) { _mm_setcsr(mode); }
#elif defined(__aarch64__)
typedef unsigned long flush_mode;
const flush_mode flush_bits = 1ul << 24;  // FZ
flush_mode read_flush() { flush_mode mode; __asm__ __volatile__("mrs %0, fpcr" : "=r"(mode)); return mode; }
void write_flush(flush_mode mode) { __asm__ __volatile__("msr fpcr, %0" : : "r"(mode) : "memory"); }
#elif defined(__arm__)
typedef unsigned int flush_mode;
const flush_mode flush_bits = 1u << 24;  // FZ
flush_mode read_flush() { flush_mode mode; __asm__ __volatile__("vmrs %0, fpscr" : "=r"(mode)); return mode; }
void write_flush(flush_mode mode) { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(mode) : "memory"); }
#else
#error "the host must run the externals with subnormals flushed, as Pd does: add this processor"
#endif

// MOMENTS_HOST_FLUSH=0 runs the externals with subnormals as they come,
// so that a run can show what they do either way
const flush_mode flush_mask = [] {
    const char *flush = getenv("MOMENTS_HOST_FLUSH");
    return flush && strcmp(flush, "0") == 0 ? (flush_mode)0 : flush_bits;
}();

// For the span of one call into an external.
struct external_call
{
    flush_mode caller;
    external_call() : caller(read_flush())
    {
        write_flush(caller | flush_mask);
        calling_external();
    }
    ~external_call()
    {
        returned_from_external();
        write_flush(caller);
    }
    external_call(const external_call &) = delete;
    external_call &operator=(const external_call &) = delete;
};

// MOMENTS_HOST_TRACE=FILE writes every outlet call and console line to
// FILE as it happens, so that two runs of the same tests with two builds
// of an external can be compared byte for byte (FILE may be a pipe): an
// outlet call as 'o', the outlet's number and the value's bytes, a console
// line as 'p' (post) or 'e' (error), its text and a newline; what an
// external asks of memory likewise (tests/host/alloc_fail.cpp).  Buffered
// here, as runs of millions of values would spend most of their time in
// the C library's locking.
struct trace_out
{
    FILE *file = nullptr;
    char buffer[1 << 16];
    std::size_t used = 0;

    void put(const void *bytes, std::size_t n)
    {
        if (used + n > sizeof buffer)
            flush();
        memcpy(buffer + used, bytes, n);
        used += n;
    }
    void flush()
    {
        fwrite(buffer, 1, used, file);
        fflush(file);
        used = 0;
    }
};
trace_out the_trace;

const bool tracing = [] {
    const char *path = getenv("MOMENTS_HOST_TRACE");
    if (!path || !*path)
        return false;
    the_trace.file = fopen(path, "wb");
    if (!the_trace.file)
    {
        fprintf(stderr, "host: cannot write the trace %s\n", path);
        return false;
    }
    atexit([] { the_trace.flush(); });
    return true;
}();

void trace_outlet(int index, t_float f)
{
    unsigned char record[2 + sizeof f] = {'o', (unsigned char)index};
    memcpy(record + 2, &f, sizeof f);
    the_trace.put(record, sizeof record);
}

void trace(char kind, const std::string &line)
{
    if (!tracing)
        return;
    the_trace.put(&kind, 1);
    the_trace.put(line.data(), line.size());
    the_trace.put("\n", 1);
}

object_info *info(const void *object)
{
    auto it = state().objects.find(object);
    return it == state().objects.end() ? nullptr : &it->second;
}

void record(host::event e)
{
    if (state().recording || e.kind != host::event::outlet)
        state().events.push_back(std::move(e));
}

std::string vformat(const char *fmt, va_list ap)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

void no_method(const void *object, const std::string &what)
{
    record({host::event::error, object, 0, 0, "no method for '" + what + "'"});
}

std::vector<int> read_types(va_list ap, int first)
{
    std::vector<int> types;
    for (int t = first; t != A_NULL; t = va_arg(ap, int))
        types.push_back(t);
    return types;
}

// Calls a method that takes only float arguments, as Pd's typed-message
// dispatch does for A_FLOAT / A_DEFFLOAT.
bool call_with_floats(void *object, t_method fn, const std::vector<int> &types,
                      const std::vector<pd_value> &given)
{
    std::vector<t_floatarg> a;
    for (std::size_t i = 0; i < types.size(); i++)
    {
        if (types[i] != A_FLOAT && types[i] != A_DEFFLOAT)
            return false;
        if (i < given.size())
            a.push_back(given[i]);
        else if (types[i] == A_DEFFLOAT)
            a.push_back(0);
        else
            return false;
    }
    if (a.size() > 2)
        return false;
    external_call call;
    switch (a.size())
    {
    case 0: ((void (*)(void *))fn)(object); break;
    case 1: ((void (*)(void *, t_floatarg))fn)(object, a[0]); break;
    default: ((void (*)(void *, t_floatarg, t_floatarg))fn)(object, a[0], a[1]); break;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------------ the Pd API

extern "C" {

t_symbol *gensym(const char *s)
{
    auto &slot = state().symbols[s];
    if (!slot)
    {
        slot = std::make_unique<t_symbol>();
        slot->s_name = strdup(s);
        slot->s_thing = nullptr;
        slot->s_next = nullptr;
    }
    return slot.get();
}

t_class *class_new(t_symbol *name, t_newmethod newmethod, t_method freemethod,
                   size_t size, int flags, t_atomtype arg1, ...)
{
    va_list ap;
    va_start(ap, arg1);
    t_class *c = host::vclass_new(name, (void *)newmethod, (void *)freemethod, size, flags, arg1, ap);
    va_end(ap);
    return c;
}

void class_addmethod(t_class *c, t_method fn, t_symbol *sel, t_atomtype arg1, ...)
{
    va_list ap;
    va_start(ap, arg1);
    host::vclass_addmethod(c, (void *)fn, sel, arg1, ap);
    va_end(ap);
}

void class_addbang(t_class *c, t_method fn) { c->bang = fn; }
void class_doaddfloat(t_class *c, t_method fn) { c->floatmethod = fn; }

t_pd *pd_new(t_class *cls)
{
    // zeroed, header filled in: the contract the externals rely on
    void *p = calloc(1, cls->size);
    *(t_pd *)p = cls;
    state().objects[p].cls = cls;
    return (t_pd *)p;
}

t_outlet *outlet_new(t_object *owner, t_symbol *)
{
    object_info *oi = info(owner);
    oi->outlets.push_back(std::make_unique<_outlet>(
        _outlet{owner, (int)oi->outlets.size(), {}, 0, false}));
    return oi->outlets.back().get();
}

t_inlet *inlet_new(t_object *owner, t_pd *dest, t_symbol *s1, t_symbol *s2)
{
    object_info *oi = info(owner);
    oi->inlets.push_back(std::make_unique<_inlet>(_inlet{owner, dest, s1, s2}));
    return oi->inlets.back().get();
}

void outlet_float(t_outlet *o, t_float f)
{
    state_t &s = state();
    s.outlet_calls++;
    o->last = f;
    o->sent = true;
    if (tracing)
        trace_outlet(o->index, f);
    if (s.recording)
    {
        // (here, not for every send: unrecorded runs are timed)
        if (watching)
            sending_from_external();
        record({host::event::outlet, o->owner, o->index, f, ""});
    }
    for (std::size_t i = 0; i < o->connections.size(); i++)
    {
        connection c = o->connections[i];
        if (s.depth >= s.max_depth)
        {
            s.dropped++;
            continue;
        }
        s.depth++;
        switch (c.how)
        {
        case host::delivery::as_float: host::send_float(c.to, f, c.inlet); break;
        case host::delivery::as_bang: host::send_bang(c.to, c.inlet); break;
        case host::delivery::as_selector: host::send_message(c.to, c.selector, {}, c.inlet); break;
        }
        s.depth--;
    }
}

t_clock *clock_new(void *owner, t_method fn)
{
    t_clock *c = new _clock{owner, fn, 0, false, units_per_msec};
    state().clocks.push_back(c);
    return c;
}

void clock_set(t_clock *c, double systime)
{
    c->settime = systime < state().systime ? state().systime : systime;
    c->set = true;
}

void clock_delay(t_clock *c, double delaytime)
{
    double units = c->unit > 0 ? c->unit * delaytime
                               : -c->unit * (units_per_second / sample_rate) * delaytime;
    clock_set(c, state().systime + units);
}

void clock_setunit(t_clock *c, double timeunit, int sampflag)
{
    c->unit = sampflag ? -timeunit : timeunit * units_per_msec;
}

void clock_free(t_clock *c)
{
    auto &clocks = state().clocks;
    for (std::size_t i = 0; i < clocks.size(); i++)
        if (clocks[i] == c)
            clocks.erase(clocks.begin() + (long)i);
    delete c;
}

double clock_getlogicaltime(void) { return state().systime; }

double clock_gettimesince(double prevsystime)
{
    return (state().systime - prevsystime) / units_per_msec;
}

// One object bound to a symbol is all the externals bind
void pd_bind(t_pd *x, t_symbol *s) { s->s_thing = x; }

void pd_unbind(t_pd *x, t_symbol *s)
{
    if (s->s_thing == x)
        s->s_thing = nullptr;
}

t_pd *pd_findbyclass(t_symbol *s, const t_class *c)
{
    return s->s_thing && *s->s_thing == c ? s->s_thing : nullptr;
}

void pd_free(t_pd *x) { host::destroy(x); }

void class_setinstancedata(t_class *c, void *data, void (*freefn)(void *))
{
    c->instance_data = data;
    c->free_instance_data = freefn;
}

void *class_getinstancedata(t_class *c) { return c->instance_data; }

void post(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    host::vpost(fmt, ap);
    va_end(ap);
}

void pd_error(const void *object, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    host::vpd_error(object, fmt, ap);
    va_end(ap);
}

}  // extern "C"

namespace host {

t_class *vclass_new(t_symbol *name, void *newmethod, void *freemethod, std::size_t size,
                    int flags, int arg1, va_list ap)
{
    (void)flags;
    t_class *c = new _class{name, (t_newmethod)newmethod, (t_method)freemethod, size,
                            read_types(ap, arg1), nullptr, nullptr, {}};
    state().classes[name->s_name] = c;
    return c;
}

void vclass_addmethod(t_class *c, void *fn, t_symbol *sel, int arg1, va_list ap)
{
    c->methods[sel] = method_entry{(t_method)fn, read_types(ap, arg1)};
}

void trace_line(char kind, const std::string &text) { trace(kind, text); }

void vpost(const char *fmt, va_list ap)
{
    std::string line = vformat(fmt, ap);
    trace('p', line);
    record({host::event::post, nullptr, 0, 0, line});
}

void vpd_error(const void *object, const char *fmt, va_list ap)
{
    std::string line = vformat(fmt, ap);
    trace('e', line);
    record({host::event::error, object, 0, 0, line});
}

}  // namespace host

// ------------------------------------------------------------ the test side

namespace host {

std::string external_dir()
{
    const char *dir = getenv("MOMENTS_EXTERNAL_DIR");
    return dir && *dir ? dir : MOMENTS_EXTERNAL_DIR;
}

#ifdef _WIN32
static void *open_library(const std::string &path)
{
    HMODULE lib = LoadLibraryA(path.c_str());
    if (!lib)
        fprintf(stderr, "host: cannot load %s (error %lu)\n", path.c_str(), GetLastError());
    else
        intercept_allocations(lib);
    return lib;
}

static void *find_function(void *lib, const std::string &name)
{
    return (void *)GetProcAddress((HMODULE)lib, name.c_str());
}
#else
// The code of the object loaded at `base`, for the count of frees.
static int note_code(struct dl_phdr_info *info, size_t, void *base)
{
    if ((void *)info->dlpi_addr != base)
        return 0;
    ElfW(Addr) begin = ~(ElfW(Addr))0, end = 0;
    for (int i = 0; i < info->dlpi_phnum; i++)
    {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        begin = std::min(begin, segment.p_vaddr);
        end = std::max(end, segment.p_vaddr + segment.p_memsz);
    }
    host::count_frees_from((const char *)base + begin, (const char *)base + end);
    return 1;
}

static void *open_library(const std::string &path)
{
    // Pd opens externals this way: symbols resolved now, and global
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!lib)
    {
        fprintf(stderr, "host: %s\n", dlerror());
        return lib;
    }
    struct link_map *map = nullptr;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map)
        dl_iterate_phdr(note_code, (void *)map->l_addr);
    return lib;
}

static void *find_function(void *lib, const std::string &name)
{
    return dlsym(lib, name.c_str());
}
#endif

#ifdef MOMENTS_MACHO_LOADER
// A Mach-O (thin, or universal) under the name the host loads: a macOS
// build, whose slice of this processor the host runs itself.
static bool is_macho(const std::string &path)
{
    unsigned char magic[4] = {};
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    size_t n = fread(magic, 1, sizeof magic, f);
    fclose(f);
    const unsigned char universal[4] = {0xca, 0xfe, 0xba, 0xbe}, thin[4] = {0xcf, 0xfa, 0xed, 0xfe};
    return n == 4 && (memcmp(magic, universal, 4) == 0 || memcmp(magic, thin, 4) == 0);
}
#endif

bool load(const std::string &cls)
{
    if (state().libraries.count(cls))
        return state().libraries[cls] != nullptr;
    std::string path = external_dir() + "/" + cls + "." MOMENTS_PD_EXTENSION;
    void *(*find)(void *, const std::string &) = find_function;
    void *lib;
#ifdef MOMENTS_MACHO_LOADER
    if (is_macho(path))
    {
        lib = open_macho(path);
        find = find_in_macho;
    }
    else
#endif
        lib = open_library(path);
    state().libraries[cls] = lib;
    if (!lib)
        return false;
    auto setup = (void (*)(void))find(lib, cls + "_setup");
    if (!setup)
        return false;
    {
        external_call call;
        setup();
    }
    return state().classes.count(cls) != 0;
}

void *create(const std::string &cls, const std::vector<pd_value> &args)
{
    if (!load(cls))
        return nullptr;
    t_class *c = state().classes[cls];
    std::vector<t_floatarg> a;
    for (std::size_t i = 0; i < c->args.size(); i++)
        a.push_back(i < args.size() ? args[i] : 0);
    if (a.size() > 1)
        return nullptr;
    external_call call;
    return a.empty() ? ((void *(*)(void))c->newmethod)()
                     : ((void *(*)(t_floatarg))c->newmethod)(a[0]);
}

void destroy(void *object)
{
    object_info *oi = info(object);
    if (!oi)
        return;
    if (oi->cls->freemethod)
    {
        external_call call;
        ((void (*)(void *))oi->cls->freemethod)(object);
    }
    // forget wires that point at it
    for (auto &o : state().objects)
        for (auto &out : o.second.outlets)
            for (std::size_t i = out->connections.size(); i-- > 0;)
                if (out->connections[i].to == object)
                    out->connections.erase(out->connections.begin() + (long)i);
    state().objects.erase(object);
    free(object);
}

int outlet_count(const void *object) { return (int)info(object)->outlets.size(); }
int inlet_count(const void *object) { return 1 + (int)info(object)->inlets.size(); }

bool send_message(void *object, const std::string &selector,
                  const std::vector<pd_value> &args, int inlet)
{
    object_info *oi = info(object);
    t_symbol *sel = gensym(selector.c_str());
    if (inlet > 0)
    {
        // a secondary inlet accepts only what it was made for, and hands
        // it on under its new selector
        _inlet *in = oi->inlets.at((std::size_t)inlet - 1).get();
        if (sel != in->from)
        {
            record({event::error, object, inlet, 0,
                    "inlet: expected '" + std::string(in->from->s_name) +
                        "' but got '" + selector + "'"});
            return false;
        }
        return send_message(in->dest, in->to->s_name, args, 0);
    }
    t_class *c = oi->cls;
    if (selector == "float" && c->floatmethod)
    {
        if (args.empty())
            return call_with_floats(object, c->floatmethod, {A_FLOAT}, {0.f});
        return call_with_floats(object, c->floatmethod, {A_FLOAT}, {args[0]});
    }
    if (selector == "bang" && c->bang && args.empty())
        return call_with_floats(object, c->bang, {}, {});
    auto it = c->methods.find(sel);
    if (it == c->methods.end() ||
        !call_with_floats(object, it->second.fn, it->second.args, args))
    {
        no_method(object, selector);
        return false;
    }
    return true;
}

bool send_float(void *object, pd_value f, int inlet)
{
    // the common case straight to the method: benchmarks time the object,
    // not the host's message parsing
    object_info *oi = info(object);
    // (and unwatched: the watched path goes through call_with_floats)
    if (inlet == 0 && oi && oi->cls->floatmethod && !watching)
    {
        external_call call;
        ((void (*)(void *, t_floatarg))oi->cls->floatmethod)(object, f);
        return true;
    }
    return send_message(object, "float", {f}, inlet);
}

bool send_bang(void *object, int inlet)
{
    return send_message(object, "bang", {}, inlet);
}

void connect(void *from, int outlet, void *to, int inlet, delivery how,
             const std::string &selector)
{
    info(from)->outlets.at((std::size_t)outlet)->connections.push_back(
        connection{to, inlet, how, selector});
}

void disconnect_all()
{
    for (auto &o : state().objects)
        for (auto &out : o.second.outlets)
            out->connections.clear();
}

void set_max_depth(int depth) { state().max_depth = depth; }
std::size_t dropped_deliveries() { return state().dropped; }

const std::vector<event> &events() { return state().events; }

void clear_events()
{
    state().events.clear();
    state().dropped = 0;
}

void set_recording(bool on) { state().recording = on; }

pd_value last_value(const void *object, int outlet)
{
    const _outlet *o = info(object)->outlets.at((std::size_t)outlet).get();
    if (!o->sent)
        throw std::out_of_range("nothing sent on this outlet yet");
    return o->last;
}

std::uint64_t outlet_calls() { return state().outlet_calls; }

#if defined(__i386__) || defined(__x86_64__)
unsigned short control_word()
{
    unsigned short word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void set_control_word(unsigned short word)
{
    __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}
#else
unsigned short control_word() { return 0; }
void set_control_word(unsigned short) {}
#endif

bool watch_control_word(bool on)
{
    bool was = watching;
    watching = on;
    state().caller_words.clear();
    return was;
}

std::uint64_t control_word_faults() { return state().control_word_faults; }

void advance(double samples)
{
    // as Pd's scheduler: every clock set for before then goes off, earliest
    // first, with logical time at its own; one that a clock sets again for
    // before then goes off too
    state_t &s = state();
    double next = s.systime + samples * (units_per_second / sample_rate);
    for (;;)
    {
        _clock *due = nullptr;
        for (_clock *c : s.clocks)
            if (c->set && c->settime < next && (!due || c->settime < due->settime))
                due = c;
        if (!due)
            break;
        s.systime = due->settime;
        due->set = false;
        external_call call;
        ((void (*)(void *))due->fn)(due->owner);
    }
    s.systime = next;
}

void tick(int ticks)
{
    for (int t = 0; t < ticks; t++)
        advance(64);
}

void free_instance()
{
    for (auto &named : state().classes)
    {
        t_class *c = named.second;
        if (c->free_instance_data)
        {
            external_call call;
            c->free_instance_data(c->instance_data);
        }
        c->instance_data = nullptr;
        c->free_instance_data = nullptr;
    }
}

std::size_t clocks_set()
{
    std::size_t n = 0;
    for (_clock *c : state().clocks)
        n += c->set;
    return n;
}

std::vector<std::pair<int, pd_value>> outputs(const void *object)
{
    std::vector<std::pair<int, pd_value>> out;
    for (const event &e : state().events)
        if (e.kind == event::outlet && e.object == object)
            out.emplace_back(e.index, e.value);
    return out;
}

std::vector<std::string> console()
{
    std::vector<std::string> lines;
    for (const event &e : state().events)
        if (e.kind != event::outlet)
            lines.push_back(e.text);
    return lines;
}

}  // namespace host
