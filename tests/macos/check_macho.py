#!/usr/bin/env python3
"""What a Mac would check on loading a macOS external, read from the file,
since nothing here can load it.  The file must be universal, x86_64 and
arm64, and each slice:
- a Mach-O bundle (MH_BUNDLE) for its processor, built for macOS with the
  minimum it is meant for (LC_BUILD_VERSION);
- loading libSystem, libc++ only when it takes something from it, no other
  library and no rpath;
- exporting exactly _<class>_setup and _<class>_new; its undefined symbols
  either Pd's API, looked up in the Pd that loads it (class_new in a float
  build, class_new64 in a double one), or bound to libSystem, or to libc++
  for no more than what the externals take from it;
- holding no fused multiply-add: every sum rounds as the other builds' do;
- on x86_64 the x87 path: 80-bit loads and stores and the precision guard,
  and no software 80-bit number; on arm64 the software number;
- on arm64 an ad-hoc code signature whose every page hash is the SHA-256
  of that page of the slice as it is.

  check_macho.py FILE CLASS FLOATSIZE PD_API_DEF LIBCXX_TBD [MINIMUM]

PD_API_DEF lists Pd's API (cmake/pd.def), LIBCXX_TBD is the stub the
externals are linked against (what libc++ may give them).  The tools are
llvm-objdump-14, llvm-nm-14 and llvm-lipo-14 (OBJDUMP, NM, LIPO override).
"""
import hashlib
import os
import re
import struct
import subprocess
import sys

OBJDUMP = os.environ.get("OBJDUMP", "llvm-objdump-14")
NM = os.environ.get("NM", "llvm-nm-14")
LIPO = os.environ.get("LIPO", "llvm-lipo-14")
SLICES = {"x86_64": "X86_64", "arm64": "ARM64"}
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
LIBCXX = "/usr/lib/libc++.1.dylib"
# the fused forms: x86 FMA3/FMA4 (vfmadd231sd, vfnmsub...); AArch64 scalar
# and vector (fmadd, fnmsub, fmla, fmls)
FUSED = {"x86_64": re.compile(r"^v?f(n)?m(add|sub|addsub|subadd)\w*$"),
         "arm64": re.compile(r"^(fn?madd|fn?msub|fmla|fmls)(\.\w+)?$")}
CS_SUPERBLOB, CS_CODEDIRECTORY, CS_ADHOC, CS_HASHTYPE_SHA256 = 0xFADE0CC0, 0xFADE0C02, 0x2, 2

failures = []


def fail(what):
    failures.append(what)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def load_commands(path, arch):
    """The load commands objdump prints, each a dict of its fields."""
    commands, current = [], None
    for line in run(OBJDUMP, "--macho", "--private-headers", "--arch=" + arch, path).splitlines():
        fields = line.split(None, 1)
        if len(fields) < 2:
            continue
        key, value = fields
        if key == "cmd":
            current = {"cmd": value.strip()}
            commands.append(current)
        elif current is not None and key not in current:
            current[key] = value.strip()
    return commands


def header(path, arch):
    """cputype and filetype from the Mach header."""
    lines = run(OBJDUMP, "--macho", "--private-header", "--arch=" + arch, path).splitlines()
    names = lines[1].split()
    return dict(zip(names, lines[2].split()))


# Pd functions a file may take only where the Pd that loads it has them
PD_WHERE_IT_HAS_THEM = {"_class_getinstancedata", "_class_setinstancedata"}


def symbols(path, arch):
    """(name, where) for every external symbol: where is 'defined', or the
    library objdump names for an undefined one ('dynamically looked up'
    for Pd's)."""
    found = []
    for line in run(NM, "-m", "--arch=" + arch, path).splitlines():
        if " external " not in line or "non-external" in line:
            continue
        name = line.split(" external ", 1)[1].split()[0]
        if "(undefined)" in line:
            where = re.search(r"\((from \S+|dynamically looked up)\)", line)
            where = where.group(1) if where else "undefined, no library"
            if " weak external " in line and where == "dynamically looked up":
                where = "weakly looked up"
            found.append((name, where))
        else:
            found.append((name, "defined"))
    return found


def slice_bytes(path, arch):
    """The slice of a universal file (its fat header is big-endian)."""
    data = open(path, "rb").read()
    magic, count = struct.unpack_from(">II", data, 0)
    if magic != 0xCAFEBABE:
        sys.exit("FAIL: %s is not a universal file" % path)
    cputypes = {"x86_64": 0x01000007, "arm64": 0x0100000C}
    for i in range(count):
        cputype, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        if cputype == cputypes[arch]:
            return data[offset:offset + size]
    sys.exit("FAIL: %s has no %s slice" % (path, arch))


def check_signature(path, arch, commands):
    """The ad-hoc signature: its code directory's page hashes against the
    slice's pages, up to where the signature begins."""
    signature = [c for c in commands if c["cmd"] == "LC_CODE_SIGNATURE"]
    if len(signature) != 1:
        fail("%s: %d LC_CODE_SIGNATURE commands, want 1" % (arch, len(signature)))
        return "none"
    offset, size = int(signature[0]["dataoff"]), int(signature[0]["datasize"])
    image = slice_bytes(path, arch)
    blob = image[offset:offset + size]
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != CS_SUPERBLOB:
        fail("%s: the signature is no SuperBlob (magic %#x)" % (arch, magic))
        return "bad"
    # the index: (slot, offset) pairs; slot 0 is the code directory
    index = [struct.unpack_from(">II", blob, 12 + 8 * i) for i in range(count)]
    directories = [at for slot, at in index if slot == 0]
    if len(directories) != 1:
        fail("%s: %d code directories in the signature, want 1" % (arch, len(directories)))
        return "bad"
    cd = directories[0]
    (magic, _, _, flags, hash_offset, _, special, slots, limit, hash_size, hash_type, _,
     page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, cd)
    if magic != CS_CODEDIRECTORY:
        fail("%s: no CodeDirectory (magic %#x)" % (arch, magic))
        return "bad"
    if not flags & CS_ADHOC:
        fail("%s: the signature is not ad hoc (flags %#x)" % (arch, flags))
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
        fail("%s: hash type %d of %d bytes, want SHA-256" % (arch, hash_type, hash_size))
        return "bad"
    if limit != offset:
        fail("%s: the signature covers %d bytes, the code before it is %d" % (arch, limit, offset))
    page = 1 << page_shift
    if slots != (limit + page - 1) // page:
        fail("%s: %d page hashes for %d bytes in pages of %d" % (arch, slots, limit, page))
    for i in range(slots):
        want = blob[cd + hash_offset + 32 * i:cd + hash_offset + 32 * (i + 1)]
        got = hashlib.sha256(image[i * page:min((i + 1) * page, limit)]).digest()
        if got != want:
            fail("%s: page %d's hash does not match the slice" % (arch, i))
    return "ad hoc, %d pages of %d bytes, SHA-256 each matching" % (slots, page)


def mnemonics(path, arch):
    text = run(OBJDUMP, "-d", "--no-show-raw-insn", "--arch=" + arch, path)
    found = set()
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) >= 2 and re.match(r"^\s*[0-9a-f]+:", fields[0]):
            found.add(fields[1].strip().split()[0] if fields[1].strip() else "")
    return found


def main():
    if len(sys.argv) not in (6, 7):
        sys.exit(__doc__)
    path, cls, floatsize, pd_def, libcxx_tbd = sys.argv[1:6]
    minimum = sys.argv[6] if len(sys.argv) == 7 else "11.0"
    pd_api = {"_" + line.strip() for line in open(pd_def)
              if line.startswith("    ") and not line.strip().startswith(";")}
    libcxx_gives = set(re.findall(r"__Z\w+", open(libcxx_tbd).read().split("symbols:", 1)[1]))
    class_new = "_class_new64" if floatsize == "64" else "_class_new"
    other_class_new = "_class_new" if floatsize == "64" else "_class_new64"

    archs = run(LIPO, "-archs", path).split()
    if sorted(archs) != sorted(SLICES):
        sys.exit("FAIL: %s holds %s, want x86_64 and arm64" % (path, " ".join(archs)))
    report = []
    for arch, cputype in SLICES.items():
        head = header(path, arch)
        if head.get("filetype") != "BUNDLE" or head.get("cputype") != cputype:
            fail("%s: filetype %s cputype %s, want BUNDLE %s"
                 % (arch, head.get("filetype"), head.get("cputype"), cputype))
        commands = load_commands(path, arch)
        build = [c for c in commands if c["cmd"] == "LC_BUILD_VERSION"]
        if len(build) != 1 or build[0].get("platform") != "macos" or build[0].get("minos") != minimum:
            fail("%s: LC_BUILD_VERSION %s, want platform macos minos %s" % (arch, build, minimum))
        libraries = [c["name"].split(" (offset")[0] for c in commands if c["cmd"] == "LC_LOAD_DYLIB"]
        others = [c["cmd"] for c in commands
                  if re.search(r"DYLIB|RPATH|DYLINKER", c["cmd"]) and c["cmd"] != "LC_LOAD_DYLIB"]
        if others:
            fail("%s: load commands %s (only LC_LOAD_DYLIB of the system's libraries)" % (arch, others))

        syms = symbols(path, arch)
        exported = sorted(n for n, where in syms if where == "defined")
        if exported != sorted(["_%s_new" % cls, "_%s_setup" % cls]):
            fail("%s: exports %s, want _%s_new and _%s_setup" % (arch, exported, cls, cls))
        from_pd = {n for n, where in syms if where == "dynamically looked up"}
        # Pd 0.57's per-instance class data, which older Pds lack: taken
        # only where the Pd that loads the file has it, so a weak reference
        weakly = {n for n, where in syms if where == "weakly looked up"}
        if weakly - PD_WHERE_IT_HAS_THEM:
            fail("%s: weakly looked up in Pd but not Pd 0.57's instance data: %s"
                 % (arch, sorted(weakly - PD_WHERE_IT_HAS_THEM)))
        if from_pd & PD_WHERE_IT_HAS_THEM:
            fail("%s: %s looked up as if every Pd had them (Pd 0.53 has not)"
                 % (arch, sorted(from_pd & PD_WHERE_IT_HAS_THEM)))
        from_libcxx = {n for n, where in syms if where == "from libc++"}
        from_system = {n for n, where in syms if where == "from libSystem"}
        strays = [(n, w) for n, w in syms if w not in
                  ("defined", "dynamically looked up", "weakly looked up", "from libc++",
                   "from libSystem")]
        if strays:
            fail("%s: undefined symbols from elsewhere: %s" % (arch, strays))
        if from_pd - pd_api:
            fail("%s: looked up in Pd but not Pd's API: %s" % (arch, sorted(from_pd - pd_api)))
        if class_new not in from_pd or other_class_new in from_pd:
            fail("%s: a %s-bit build calls %s, never %s; it calls %s"
                 % (arch, floatsize, class_new, other_class_new, sorted(from_pd)))
        if from_libcxx - libcxx_gives:
            fail("%s: takes from libc++ what the stub lacks: %s" % (arch, sorted(from_libcxx - libcxx_gives)))
        want_libraries = [LIBSYSTEM] + ([LIBCXX] if from_libcxx else [])
        if sorted(libraries) != sorted(want_libraries):
            fail("%s: loads %s, want %s" % (arch, libraries, want_libraries))

        ops = mnemonics(path, arch)
        fused = sorted(op for op in ops if FUSED[arch].match(op))
        if fused:
            fail("%s: fused multiply-adds: %s" % (arch, fused))
        software = [line for line in run(NM, "-C", "--arch=" + arch, path).splitlines()
                    if "soft_extended::" in line]
        if arch == "x86_64":
            x87 = {"fldt", "fstpt"} & ops
            guard = {"fnstcw", "fldcw"} & ops
            if len(x87) < 2 or len(guard) < 2 or software:
                fail("x86_64: 80-bit loads/stores %s, guard %s, software functions %d: "
                     "want fldt, fstpt, fnstcw, fldcw and none" % (sorted(x87), sorted(guard), len(software)))
            number = "x87 (fldt/fstpt, fnstcw/fldcw), no soft_extended"
        else:
            if not software or {"fldt", "fstpt"} & ops:
                fail("arm64: %d soft_extended functions, want the software number" % len(software))
            number = "soft_extended (%d functions)" % len(software)
        signature = check_signature(path, arch, commands) if arch == "arm64" else "unsigned"
        report.append("  %s: MH_BUNDLE %s, macOS %s; loads %s; exports %s; from Pd %d symbols "
                      "(%s), from libSystem %s, from libc++ %s; %s; no fused multiply-add; "
                      "signature %s"
                      % (arch, cputype, minimum, " ".join(os.path.basename(l) for l in libraries),
                         " ".join(exported), len(from_pd), class_new, " ".join(sorted(from_system)),
                         " ".join(sorted(from_libcxx)) or "nothing", number, signature))
    if failures:
        print("FAIL: %s\n  " % path + "\n  ".join(failures))
        return 1
    print("ok: %s (%s, %s-bit)\n%s" % (path, cls, floatsize, "\n".join(report)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
