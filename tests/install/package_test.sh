#!/usr/bin/env bash
# The package in one more Pd: the .dek that install.make_dist left in
# PACKAGE_DIR unzipped into a fresh folder, as `deken install` leaves it, and
# both objects created from a patch in another folder, the Pd loading the
# build of its platform and precision from moments/ through -path.  A test of
# its own for each Pd that `make deps` may not get (a backport the archive
# stopped serving): when PD's wrapper says it is missing, the test is skipped
# with its reason and the package test itself still passes.
#   package_test.sh PACKAGE_DIR PD [native]
# "native": PD runs on this processor, and so loads the package's build of
# it, which the build folder made: it takes PD_WRAPPER (a sanitizer's
# runtime, say) as the host's Pd does; a Pd under qemu never does.
set -u
package_dir=$1 pd=$2 native=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/common.sh"
[ "$native" = native ] || PD_WRAPPER=

unpack_package "$package_dir" "$tmp/extra"
expect_objects_work -path "$tmp/extra/moments"
skip_if_missing
echo "ok: both objects from the unpacked $(basename "$dek") in $pd"
