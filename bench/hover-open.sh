#!/usr/bin/env bash
# How soon the notch opens under the pointer, as a user meets it: on a desktop
# of its own (Xvfb, openbox, a tint2 panel across the top, under the notch),
# each run starts Quorbel afresh with the pointer far below, moves it onto the
# closed notch and times the move until the shape first grows and until the
# open notch is painted on the screen (bench/hover_open_probe). Two kinds of
# move: put in place (absolute, as tablets, touch screens, virtual machines and
# remote desktops place the pointer; xdotool mousemove) and moved as a mouse
# moves it (relative; xdotool mousemove_relative). Prints each run, then
# min/median/max per kind. Goal: the open notch painted at a median of at most
# 0.4 s (the 0.12 s opening delay and the opening spring).
#
#   bench/hover-open.sh [path/to/quorbel]   (default: the `make run` build)
#   HOVER_RUNS=20 bench/hover-open.sh       (runs per kind; default 10)
#   HOVER_CHECK=1 bench/hover-open.sh       (exit 1 when a median misses the goal)
#
# Needs bench/hover_open_probe of the test build (`make build-test`).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/desktop.sh"
find_quorbel "${1:-}"
probe=$(bench_program hover_open_probe) || { echo "hover-open: no bench/hover_open_probe (make build-test)" >&2; exit 2; }
for tool in Xvfb xdotool openbox tint2 xprop; do
  command -v "$tool" >/dev/null || { echo "hover-open: $tool is missing (scripts/install-deps installs it)" >&2; exit 2; }
done
runs=${HOVER_RUNS:-10}

tmp=$(mktemp -d -p "${HOVER_TMP:-/var/tmp}" quorbel-hover.XXXXXX)
pids=()
trap stop_desktop EXIT

start_xvfb
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
start_openbox
start_tint2
sleep 2

# Where the pointer starts, where it rests on the closed notch, and a point
# that only the open notch covers (the Music tab's, 196 high, with nothing else going on).
from=(200 800)
onto=(960 8)
pixel=(960 180)

# Prints "GROWS OPEN": the milliseconds from the move until the shape first
# grows, and until the open notch is painted.
one_run() {
  local move=$1 n=$2 home="$tmp/home-$1-$2"
  make_home "$home"
  xdotool mousemove "${from[@]}"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb "$binary" >"$tmp/app-$move-$n.log" 2>&1 &
  local app_pid=$!
  wait_for 30 xdotool search --onlyvisible --name '^Quorbel notch$' \
    || { echo "hover-open: the notch did not appear" >&2; cat "$tmp/app-$move-$n.log" >&2; kill "$app_pid"; return 1; }
  # A fresh start: the window is up and has painted the closed notch.
  sleep 1
  local ms
  ms=$("$probe" "$move" "${from[@]}" "${onto[@]}" "${pixel[@]}") || { echo "hover-open: $move run $n did not open" >&2; ms="10000 10000"; }
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  echo "$ms"
}

# min/median/max of the numbers on standard input, as "min M ms, median M ms, max M ms".
spread() {
  sort -n | awk '
    { v[NR] = $1 }
    END {
      median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "min %.0f ms, median %.0f ms, max %.0f ms\n", v[1], median, v[NR]
    }'
}

echo "hover-open: $binary, $runs fresh starts per kind of move, load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
missed=0
for move in absolute relative; do
  grows=() opens=()
  for ((n = 1; n <= runs; n++)); do
    read -r g o < <(one_run "$move" "$n")
    grows+=("$g") opens+=("$o")
  done
  printf '%-8s runs, shape grows (ms): %s\n' "$move" "${grows[*]}"
  printf '%-8s runs, open painted (ms): %s\n' "$move" "${opens[*]}"
  printf '%-8s move to the shape growing:      %s\n' "$move" "$(printf '%s\n' "${grows[@]}" | spread)"
  printf '%-8s move to the painted open notch: %s\n' "$move" "$(printf '%s\n' "${opens[@]}" | spread)"
  median=$(printf '%s\n' "${opens[@]}" | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  awk -v m="$median" 'BEGIN { exit !(m > 400) }' && { echo "    over the goal (median <= 400 ms)"; missed=1; }
done
echo "hover-open: load average afterwards $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${HOVER_CHECK:-0}" = 1 ] && [ "$missed" = 1 ]; then
  exit 1
fi
exit 0
