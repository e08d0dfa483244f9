#!/usr/bin/env bash
# Idle cost of the closed notch: starts Quorbel under its own Xvfb, leaves the
# pointer far from the notch for 30 s with nothing happening, and prints the
# process's CPU time as a share of one core. Fails when the share reaches 1%.
#
#   bench/idle-cpu.sh [path/to/quorbel]     (default: the `make run` build)
#   IDLE_SECONDS=60 bench/idle-cpu.sh       (a longer window)
#   IDLE_GITHUB_PRS=0 bench/idle-cpu.sh     (GitHub on without an account)
#   IDLE_GITHUB_RUNNING=5 bench/idle-cpu.sh (5 of them with checks running: the
#                                            closed notch then shows its spinner)
#   IDLE_PERF=out.data bench/idle-cpu.sh    (also records a perf profile of the window)
#
# By default GitHub is on with a signed-in account and 30 open pull requests,
# served by the benchmarks' fake GitHub (bench/fake_github_server of the test
# build) to a fake gh; without that program GitHub runs without an account.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-}
if [ -z "$binary" ]; then
  for candidate in "$root/build-release/src/quorbel" "$root/build/src/quorbel"; do
    [ -x "$candidate" ] && { binary=$candidate; break; }
  done
fi
[ -n "$binary" ] && [ -x "$binary" ] || { echo "idle-cpu: no quorbel binary (run 'make run' or pass its path)" >&2; exit 2; }
seconds=${IDLE_SECONDS:-30}
pull_requests=${IDLE_GITHUB_PRS:-30}
running=${IDLE_GITHUB_RUNNING:-0}
server=${FAKE_GITHUB_SERVER:-}
if [ -z "$server" ]; then
  for candidate in "$root/build/bench/fake_github_server" "$root/build-release/bench/fake_github_server"; do
    [ -x "$candidate" ] && { server=$candidate; break; }
  done
fi
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "idle-cpu: $tool is missing" >&2; exit 2; }
done

tmp=$(mktemp -d)
xvfb_pid=""; app_pid=""; server_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local limit=$1; shift
  local deadline=$(( $(date +%s) + limit ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The server picks a free display and writes its number when it is ready.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
wait_for 20 test -s "$tmp/display" || { echo "idle-cpu: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(tr -d '[:space:]' < "$tmp/display")"

mkdir -p "$tmp/home/.config" "$tmp/home/.local/share" "$tmp/home/.cache" "$tmp/runtime" "$tmp/bin" "$tmp/gh"
chmod 700 "$tmp/runtime"

# GitHub: the fake server, a gh signed in as ann, and the API address.
github_env=()
if [ "$pull_requests" -gt 0 ] && [ -n "$server" ]; then
  mkfifo "$tmp/hold"
  "$server" --pull-requests "$pull_requests" --running "$running" --login ann --log "$tmp/polls" <"$tmp/hold" >"$tmp/url" 2>/dev/null &
  server_pid=$!
  exec 4>"$tmp/hold" # the server runs while this stays open
  wait_for 20 test -s "$tmp/url" || { echo "idle-cpu: the fake GitHub did not start" >&2; exit 2; }
  # Its second line says what it serves; a build older than this script has
  # none and serves running checks of its own choosing: the figures would lie.
  wait_for 5 grep -q '^serving ' "$tmp/url" \
    || { echo "idle-cpu: $server is older than this script; rebuild it (ninja -C build fake_github_server)" >&2; exit 2; }
  served=$(grep '^serving ' "$tmp/url")
  [ "$served" = "serving $pull_requests pull requests, $running with checks running" ] \
    || { echo "idle-cpu: the fake GitHub is $served, not what was asked" >&2; exit 2; }
  printf 'github.com:\n    users:\n        ann:\n            oauth_token: tok-bench\n    git_protocol: https\n    user: ann\n' >"$tmp/gh/hosts.yml"
  printf '#!/bin/sh\n[ "$1 $2" = "auth token" ] && { echo tok-bench; exit 0; }\nexit 1\n' >"$tmp/bin/gh"
  chmod +x "$tmp/bin/gh"
  github_env=(QUORBEL_GITHUB_API="$(head -n1 "$tmp/url")" GH_CONFIG_DIR="$tmp/gh" PATH="$tmp/bin:$PATH")
elif [ "$pull_requests" -gt 0 ]; then
  echo "idle-cpu: no bench/fake_github_server (build the tests); GitHub runs without an account" >&2
fi

HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM=xcb \
  env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY ${github_env[@]+"${github_env[@]}"} "$binary" >"$tmp/app.log" 2>&1 &
app_pid=$!

xdotool mousemove 200 800
wait_for 30 xdotool search --onlyvisible --name '^Quorbel notch$' \
  || { echo "idle-cpu: the notch did not appear" >&2; cat "$tmp/app.log" >&2; exit 2; }
if [ -n "$server_pid" ]; then
  wait_for 30 test -s "$tmp/polls" || { echo "idle-cpu: the application never polled the fake GitHub" >&2; exit 2; }
  echo "idle-cpu: GitHub on, ${served#serving }"
fi
# Let start-up work (first scans, the installed-tools check) finish before measuring.
sleep 3

ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(date +%s.%N); c0=$(ticks)
if [ -n "${IDLE_PERF:-}" ]; then perf record -g -o "$IDLE_PERF" -p "$app_pid" -- sleep "$seconds" >/dev/null 2>&1; else sleep "$seconds"; fi
t1=$(date +%s.%N); c1=$(ticks)

share=$(awk -v c="$((c1 - c0))" -v hz="$hz" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", 100 * c / hz / (b - a) }')
echo "Quorbel idle CPU over ${seconds} s: ${share}% of one core ($((c1 - c0)) ticks at ${hz} Hz)"
awk -v s="$share" 'BEGIN { exit !(s < 1.0) }' || { echo "idle-cpu: at or above 1% of one core" >&2; exit 1; }
