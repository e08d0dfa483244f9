#!/usr/bin/env bash
# Memory of the PRs and CI tabs: starts Quorbel under its own Xvfb with GitHub
# on (300 open pull requests and 200 workflow runs in 20 repositories, served by
# the benchmarks' fake GitHub to a fake gh), opens the notch with real pointer
# moves and clicks, and prints the resident memory after each step: closed,
# open on its first tab, the Agents tab (the reference: no list), the PRs tab,
# the CI tab, and after switching between them. Goal: under 60 MB with both
# shown. Fails when that is missed. Then, the notch closed again, what the
# lists left behind costs while nothing happens: CPU and wake-ups per second
# (voluntary context switches of all threads) over TABS_IDLE seconds.
#
#   bench/tabs-rss.sh [path/to/quorbel]     (default: the `make run` build)
#   TABS_IDLE=60 bench/tabs-rss.sh          (a longer idle window; default 30)
#
# Needs bench/fake_github_server of the test build (`make build-test`).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build-release/src/quorbel}
[ -x "$binary" ] || { echo "tabs-rss: no quorbel binary (run 'make build-release' or pass its path)" >&2; exit 2; }
server=${FAKE_GITHUB_SERVER:-$root/build/bench/fake_github_server}
[ -x "$server" ] || { echo "tabs-rss: no $server (make build-test)" >&2; exit 2; }
for tool in Xvfb xdotool git; do
  command -v "$tool" >/dev/null || { echo "tabs-rss: $tool is missing" >&2; exit 2; }
done

# Not under /tmp: the application leaves folders there out of its recent projects.
tmp=$(mktemp -d -p /var/tmp quorbel-tabs-rss.XXXXXX)
pids=()
source "$root/bench/desktop.sh"
trap stop_desktop EXIT

start_xvfb

home="$tmp/home"
make_home "$home"
make_clones "$home" 20
start_fake_github pids "$server" "$tmp" "$home" --pull-requests 300 --runs 200 || exit 2

xdotool mousemove 200 800
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb QUORBEL_GITHUB_API="$(head -n1 "$tmp/url")" \
GH_CONFIG_DIR="$home/gh" PATH="$home/bin:$PATH" \
  env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY "$binary" >"$tmp/app.log" 2>&1 &
app=$!
pids+=("$app")
wait_for 30 xdotool search --onlyvisible --name '^Quorbel notch$' \
  || { echo "tabs-rss: the notch did not appear" >&2; cat "$tmp/app.log" >&2; exit 2; }
wait_for 30 grep -q '^poll' "$tmp/polls" || { echo "tabs-rss: the application never polled the fake GitHub" >&2; exit 2; }
grep -q '^runs' "$tmp/polls" || wait_for 30 grep -q '^runs' "$tmp/polls" \
  || echo "tabs-rss: the application never asked for runs (an older fake GitHub?)" >&2
sleep 5

rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$app/status"; }
step() {
  sleep 3
  printf '%-34s %6s MB\n' "$1" "$(rss)"
}

# The notch window and its tab row: the tab buttons sit at these offsets from
# the window's left edge (the open notch's layout at 1920 px).
read -r left top < <(xdotool search --name '^Quorbel notch$' getwindowgeometry | awk '/Position/ { split($2, p, ","); print p[1], p[2] }')
tab() { xdotool mousemove $((left + $1)) $((top + 15)) click 1; }
agents=129 prs=541 ci=577

step "closed"
xdotool mousemove $((left + 344)) $((top + 10))
step "open (first tab)"
tab $agents
step "Agents tab (reference)"
tab $prs
step "PRs tab"
tab $ci
step "CI tab"
for ((i = 0; i < 5; i++)); do
  tab $prs; sleep 1
  tab $ci; sleep 1
done
both=$(rss)
step "after 5 switches PRs <-> CI"
xdotool mousemove 200 800
step "closed again"

idle=${TABS_IDLE:-30}
sample "$app" >"$tmp/idle.0"; t0=$(date +%s.%N)
sleep "$idle"
sample "$app" >"$tmp/idle.1"; t1=$(date +%s.%N)
awk -v n="$(delta "$tmp/idle.0" "$tmp/idle.1" 2)" -v w="$(delta "$tmp/idle.0" "$tmp/idle.1" 3)" -v a="$t0" -v b="$t1" \
  -v s="$idle" 'BEGIN { printf "closed after the tabs, %d s idle:   %.3f %% of a core, %.1f wake-ups/s\n", s, n / 1e7 / (b - a), w / (b - a) }'
awk -v m="$both" 'BEGIN { exit !(m < 60) }' || { echo "tabs-rss: ${both} MB with the PRs and CI tabs shown, not under 60 MB" >&2; exit 1; }
