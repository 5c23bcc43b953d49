# The package's file name read by Pd's own deken plugin, as a Pd's "Find
# externals" reads a search result: its name, version and platforms
# (::deken::utilities::parse_filename), and whether a Pd on each platform
# the library is built for takes the package for its own
# (::deken::architecture_match), its platform told deken as a Pd does.
# Only those two procedures and the table of processors each can
# substitute are taken from the plugin, the rest of it needing Pd's GUI.
#   tclsh deken_name.tcl PD_DEKEN_TCL FILENAME NAME VERSION PLATFORM...
# Exits 1 when the name parses otherwise, or a platform does not match.
lassign $argv plugin filename name version
set claimed [lrange $argv 4 end]

set source [open $plugin]
set lines [split [read $source] "\n"]
close $source
# each wanted command from its first line until it is complete
proc take {lines pattern} {
    set found 0
    for {set i 0} {$i < [llength $lines]} {incr i} {
        if {![string match $pattern [lindex $lines $i]]} { continue }
        set command [lindex $lines $i]
        while {![info complete $command]} { append command "\n" [lindex $lines [incr i]] }
        namespace eval :: $command
        incr found
    }
    if {!$found} { puts "FAIL: $::plugin has no line like '$pattern'"; exit 1 }
}
namespace eval ::deken::utilities {}
take $lines {proc ::deken::utilities::parse_filename *}
take $lines {proc ::deken::architecture_match *}
take $lines {array set ::deken::architecture_substitutes*}
take $lines {set ::deken::architecture_substitutes(*}
take $lines {set ::deken::architecture_normalize(*}
set ::deken::searchtype name
set ::deken::userplatform {}

set failed 0
lassign [::deken::utilities::parse_filename $filename] got_name got_version got_platforms
if {$got_name ne $name || $got_version ne $version || $got_platforms ne $claimed} {
    puts "FAIL: deken reads $filename as name '$got_name', version '$got_version',\
          platforms '$got_platforms'; want '$name', '$version', '$claimed'"
    set failed 1
}
# The Pds the package is for, each as it tells deken what it runs on: its
# system, its processor as Tcl names it there (which the plugin
# normalizes: x86_64 is amd64, armv7l armv7) and its float size; the
# 32-bit ARM package serves an ARMv6 Pi (Zero, 1) and an ARMv7 one alike.
set pds {
    {Linux x86_64 32} {Linux x86_64 64} {Linux aarch64 32} {Linux aarch64 64}
    {Linux armv6l 32} {Linux armv6l 64} {Linux armv7l 32} {Linux armv7l 64}
    {Windows amd64 32} {Windows amd64 64}
    {Darwin x86_64 32} {Darwin x86_64 64} {Darwin arm64 32} {Darwin arm64 64}
}
# (Tcl on 64-bit ARM Linux says aarch64, which deken knows as arm64)
set ::deken::architecture_normalize(aarch64) arm64
proc pd_of {os machine floatsize} {
    catch { set machine $::deken::architecture_normalize($machine) }
    set ::deken::platform(os) $os
    set ::deken::platform(machine) $machine
    set ::deken::platform(bits) 64
    set ::deken::platform(floatsize) $floatsize
}
# every Pd takes the package for its own, and each platform it claims is
# one of those Pds' (a claim no Pd matches would be a name no one finds)
array set matched {}
foreach pd $pds {
    pd_of {*}$pd
    if {![::deken::architecture_match $got_platforms]} {
        puts "FAIL: a Pd on [join $pd -] does not take $filename for its own"
        set failed 1
    }
    foreach platform $got_platforms {
        if {[::deken::architecture_match [list $platform]]} { set matched($platform) 1 }
    }
}
foreach platform $got_platforms {
    if {![info exists matched($platform)]} {
        puts "FAIL: $filename claims $platform, which none of the Pds matches"
        set failed 1
    }
}
# and a Pd the package is not for must not match, or the check means nothing
pd_of Linux ppc 32
if {[::deken::architecture_match $got_platforms]} {
    puts "FAIL: deken matches $filename with a Pd on Linux-ppc-32 too"
    set failed 1
}
if {!$failed} {
    puts "ok: Pd 0.57.1's deken reads $filename as $name $version for [llength $claimed]\
          platforms, and a Pd on each of [join [lmap pd $pds { join $pd - }] {, }] takes it for its own"
}
exit $failed
