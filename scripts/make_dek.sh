#!/usr/bin/env bash
# Makes the deken package of an installed library folder.
#   make_dek.sh DEKEN FOLDER VERSION "ARCH..." OUTDIR
# writes OUTDIR/NAME[vVERSION](ARCH)(ARCH)....dek, one (ARCH) for each
# platform whose binaries the folder holds, in the order given, with its
# .dek.sha256 and its object list .dek.txt, NAME being the folder's name.
#
# DEKEN=deken runs Debian's deken.  DEKEN=none makes the same three files
# the way deken 0.9 does, from cmake and coreutils alone: a ZIP archive of
# the folder's files (paths start with NAME/), the hex SHA-256 of the
# archive, and one "object<TAB>description" line per help patch, the
# description taken from the patch's "DESCRIPTION ..." comment.
set -euo pipefail
deken=$1 folder=${2%/} version=$3 archs=$4 outdir=$5
name=$(basename "$folder")
parent=$(cd "$(dirname "$folder")" && pwd)
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
dek="$outdir/$name[v$version]$(printf '(%s)' $archs).dek"
rm -f "$dek" "$dek.sha256" "$dek.txt"

if [ "$deken" = deken ]; then
    DEKEN_ROOT=yes deken package --version "$version" --output-dir "$outdir" "$folder"
    [ -f "$dek" ] || { echo "deken wrote no $dek" >&2; exit 1; }
    echo "wrote $dek"
    exit 0
fi

# the first DESCRIPTION comment of a patch; Pd breaks long lines inside a
# statement and may end a comment with its box width (", f 60")
description() {
    awk 'BEGIN { RS = ";\n" }
         { gsub(/\n/, " "); gsub(/\t/, " ") }
         /[^\\], f [0-9]+$/ { sub(/, f [0-9]+$/, "") }
         match($0, /^#X text -?[0-9]+ -?[0-9]+ DESCRIPTION /) {
             print substr($0, RLENGTH + 1); found = 1; exit }
         END { if (!found) print "DEKEN GENERATED" }' "$1"
}

files=()
while IFS= read -r file; do files+=("$file"); done \
    < <(cd "$parent" && find "$name" -type f | LC_ALL=C sort)
(cd "$parent" && cmake -E tar cf "$dek" --format=zip "${files[@]}")
sha256sum "$dek" | cut -d ' ' -f 1 | tr -d '\n' >"$dek.sha256"
for help in "$folder"/*-help.pd; do
    [ -e "$help" ] || continue
    printf '%s\t%s\n' "$(basename "$help" -help.pd)" "$(description "$help")"
done >"$dek.txt"
echo "wrote $dek (made without deken, DEKEN=$deken)"
