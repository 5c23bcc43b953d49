#!/usr/bin/env bash
# Pictures of the help patches as Pd's own GUI draws them, taken on a virtual
# X display, for the README.
#   scripts/screenshot_help.sh [BUILD_DIR] [OUT_DIR] [PATCH...]
# BUILD_DIR (default build) holds the externals, OUT_DIR (default docs) gets
# one PNG per help patch, named after it; PATCH defaults to every help patch.
# Installs Debian's puredata-gui, xvfb, imagemagick and x11-utils when they
# are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/docs}
shift $(($# > 2 ? 2 : $#))
patches=("$@")
[ ${#patches[@]} -gt 0 ] || patches=(runstat-help slidestat-help)

missing=""
for tool in pd-gui:puredata-gui Xvfb:xvfb import:imagemagick xwininfo:x11-utils; do
    command -v "${tool%%:*}" >/dev/null || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then
    sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    echo "installing:$missing"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi

# a display number nobody uses
display=99
while [ -e /tmp/.X$display-lock ] || [ -e /tmp/.X11-unix/X$display ]; do
    display=$((display + 1))
done
xvfb_pid="" pd_pid=""
cleanup() {
    [ -z "$pd_pid" ] || kill "$pd_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
Xvfb :$display -screen 0 1280x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    [ -e /tmp/.X11-unix/X$display ] && break
    sleep 0.1
done
export DISPLAY=:$display

# the help patch's worked example, sent once it is open, so that the number
# boxes show what the object answered
example() {
    local receiver=$1 value
    shift
    for value in "$@"; do printf '%s\0' -send "$receiver $value"; done
}
sends_for() {
    case $1 in
        runstat-help) example runstat-help clear 2 4 4 4 5 5 7 9 ;;
        slidestat-help) example slidestat-help bang "size 3" 1 2 3 4 ;;
    esac
}

mkdir -p "$out"
for name in "${patches[@]}"; do
    sends=()
    while IFS= read -r -d '' arg; do sends+=("$arg"); done < <(sends_for "$name")
    pd -noprefs -nosound -nomidi -path "$build" -open "$root/help/$name.pd" \
        "${sends[@]}" >/dev/null 2>&1 &
    pd_pid=$!
    # the patch window is the one whose title starts with the file name
    window=""
    for _ in $(seq 100); do
        window=$(xwininfo -root -tree 2>/dev/null |
                 awk -v title="\"$name.pd" 'index($0, title) && !id { id = $1 } END { print id }')
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "no window for $name.pd appeared" >&2
        exit 1
    fi
    sleep 2   # let Tk finish drawing the canvas
    import -window "$window" "$out/$name.png"
    echo "wrote $out/$name.png"
    kill "$pd_pid"
    wait "$pd_pid" 2>/dev/null || true
    pd_pid=""
done
