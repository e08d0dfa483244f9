#!/usr/bin/env bash
# What Quorbel costs while nothing happens, case by case, measured from outside
# on a desktop of its own (Xvfb, openbox, a tint2 panel with a clock and a tray)
# against two references measured over the same windows: that tint2 panel, and
# a bare Qt panel window (bench/idle_reference_panel). For each case it prints
# the share of one core and the wake-ups per second (voluntary context switches
# of all threads: unlike CPU time they do not depend on how loaded the machine
# is), and the X server's share. Each case is measured twice: with the pointer
# moved as a mouse moves it (relative motion), and put in place as tablets,
# touch screens, virtual machines and remote desktops put it (absolute).
#
#   bench/idle-cpu.sh [path/to/quorbel]        (default: the `make run` build)
#   IDLE_SECONDS=60 bench/idle-cpu.sh          (a longer window per case; default 30)
#   IDLE_CASES="closed open" bench/idle-cpu.sh (some cases only)
#   IDLE_MOVES=absolute bench/idle-cpu.sh      (one kind of move only; default "relative absolute")
#   IDLE_CHECK=1 bench/idle-cpu.sh             (exit 1 when a case misses its goal)
#   IDLE_PERF=folder bench/idle-cpu.sh         (also a perf profile per case)
#
# Cases (goal in brackets, for a quiet machine):
#   closed    closed, nothing running, GitHub without an account   [< 0.2 %, <= 3 wake-ups/s]
#   open      open, the pointer resting in it                      [< 0.5 %, <= 10 wake-ups/s]
#   open-agents  the same on the Agents tab with 20 idle sessions   [< 0.5 %]
#   sessions  closed, 20 idle Claude Code sessions                 [< 0.2 %, <= 3 wake-ups/s]
#   running   closed, 30 pull requests, 6 with checks running      [< 0.5 %]
#   github    closed, GitHub on, 300 pull requests and 200 runs    [< 0.2 %]
#
# The GitHub cases need bench/fake_github_server, the reference the panel
# program: both come with the test build (`make build-test`).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/desktop.sh"
find_quorbel "${1:-}"
seconds=${IDLE_SECONDS:-30}
cases=${IDLE_CASES:-closed open open-agents sessions running github}
moves=${IDLE_MOVES:-relative absolute}
settle=${IDLE_SETTLE:-8}

server=${FAKE_GITHUB_SERVER:-$(bench_program fake_github_server || true)}
reference=$(bench_program idle_reference_panel || true)
for tool in Xvfb xdotool openbox tint2 xprop; do
  command -v "$tool" >/dev/null || { echo "idle-cpu: $tool is missing (scripts/install-deps installs it)" >&2; exit 2; }
done
[ -n "$reference" ] || { echo "idle-cpu: no bench/idle_reference_panel (make build-test)" >&2; exit 2; }

# Not under /tmp: the application leaves folders there out of its recent projects.
tmp=$(mktemp -d -p "${IDLE_TMP:-/var/tmp}" quorbel-idle.XXXXXX)
pids=()     # the desktop and the references, stopped last
case_pids=() # what one case started
stop_all() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}
cleanup() {
  exec 4>&-
  stop_all ${case_pids[@]+"${case_pids[@]}"}
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_all "${pids[i]}"; done
  rm -rf "$tmp"
}
trap cleanup EXIT

start_xvfb
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
start_openbox
start_tint2
"$reference" >/dev/null 2>&1 &
reference_pid=$!; pids+=("$reference_pid")
wait_for 20 xdotool search --onlyvisible --name '^Reference panel$' \
  || { echo "idle-cpu: the reference panel did not appear" >&2; exit 2; }
sleep 2

declare -A goal_cpu=([closed]=0.2 [open]=0.5 [open-agents]=0.5 [sessions]=0.2 [running]=0.5 [github]=0.2)
declare -A goal_wakes=([closed]=3 [open]=10 [sessions]=3)
declare -A titles=(
  [closed]="closed, nothing running"
  [open]="open, pointer resting in it"
  [open-agents]="open on the Agents tab, 20 sessions"
  [sessions]="closed, 20 idle Claude sessions"
  [running]="closed, 6 running checks (spinner)"
  [github]="closed, GitHub on, 300 PRs + 200 runs"
)
missed=0

# GitHub for a case: the fake server with its arguments, a gh signed in as ann.
start_github() {
  local home=$1 run=$2; shift 2
  [ -n "$server" ] || { echo "idle-cpu: no bench/fake_github_server (make build-test)" >&2; return 1; }
  start_fake_github case_pids "$server" "$run" "$home" "$@" || return 1
  app_env+=(QUORBEL_GITHUB_API="$(head -n1 "$run/url")" GH_CONFIG_DIR="$home/gh" PATH="$home/bin:$PATH")
}

# Claude Code sessions at rest: a live process each (not the application's own
# child), its live-session file, last changed two hours ago, and its transcript.
make_sessions() {
  local home=$1 count=$2 i pid now project
  now=$(( $(date +%s) * 1000 ))
  project="$home/.claude/projects/$(printf '%s' "$home/src/project" | tr '/.' '--')"
  mkdir -p "$home/.claude/sessions" "$home/src/project" "$project"
  for ((i = 0; i < count; i++)); do
    sleep 100000 &
    pid=$!; case_pids+=("$pid")
    printf '{"pid":%d,"sessionId":"bench-%d","cwd":"%s","status":"idle","updatedAt":%d,"startedAt":%d,"entrypoint":"cli"}\n' \
      "$pid" "$i" "$home/src/project" "$((now - 7200000))" "$((now - 7300000))" >"$home/.claude/sessions/$pid.json"
    printf '%s\n' '{"type":"user","message":{"role":"user","content":"Fix the parser test"}}' \
      '{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"The parser test passes again."}]}}' \
      >"$project/bench-$i.jsonl"
  done
}

measure_case() {
  # What the run writes while it is measured (the fake server's log, the
  # application's output, the samples) lies outside the home the application
  # watches: a file written there wakes its watchers.
  local name=$1 move=$2 home="$tmp/$1-$2" run="$tmp/$1-$2.run"
  mkdir -p "$run"
  make_home "$home"
  app_env=()
  case_pids=()
  case $name in
    closed | open) ;;
    sessions | open-agents) make_sessions "$home" 20 ;;
    running) start_github "$home" "$run" --pull-requests 30 --running 6 || return 1 ;;
    github)
      make_clones "$home" 20
      start_github "$home" "$run" --pull-requests 300 --runs 200 || return 1
      ;;
    *) echo "idle-cpu: no case \"$name\"" >&2; return 1 ;;
  esac

  xdotool mousemove 200 800
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb \
    env ${app_env[@]+"${app_env[@]}"} "$binary" >"$run/app.log" 2>&1 &
  local app_pid=$!
  case_pids+=("$app_pid")
  wait_for 30 xdotool search --onlyvisible --name '^Quorbel notch$' \
    || { echo "idle-cpu: the notch did not appear" >&2; cat "$run/app.log" >&2; return 1; }
  case $name in
    running | github)
      wait_for 30 test -s "$run/polls" || { echo "idle-cpu: the application never polled the fake GitHub" >&2; return 1; } ;;
  esac
  # The pointer moves: relative motion as a mouse's, or put in place.
  if [ "$move" = relative ]; then
    xdotool mousemove_relative -- 1 0 mousemove_relative -- -1 0
  else
    xdotool mousemove 201 800 mousemove 200 800
  fi
  if [ "$name" = open ] || [ "$name" = open-agents ]; then
    # Onto the closed notch, then down into the open one, and rest there.
    if [ "$move" = relative ]; then
      xdotool mousemove_relative -- 760 -792
      sleep 1
      xdotool mousemove_relative -- 0 112
    else
      xdotool mousemove 960 8
      sleep 1
      xdotool mousemove 960 120
    fi
  fi
  # Start-up work (the first scans, the installed-tools check) ends first.
  sleep "$settle"
  if [ "$name" = github ] && ! grep -q '^runs$' "$run/polls"; then
    echo "idle-cpu: the application never asked the fake GitHub for runs" >&2
  fi

  local s0 s1 who
  local -A watched=([app]=$app_pid [x]=$xvfb_pid [tint2]=$tint2_pid [ref]=$reference_pid)
  for who in "${!watched[@]}"; do sample "${watched[$who]}" >"$run/$who.0"; done
  s0=$(date +%s.%N)
  if [ -n "${IDLE_PERF:-}" ]; then
    mkdir -p "$IDLE_PERF"
    perf record -g -o "$IDLE_PERF/$name.data" -p "$app_pid" -- sleep "$seconds" >/dev/null 2>&1
  else
    sleep "$seconds"
  fi
  s1=$(date +%s.%N)
  for who in "${!watched[@]}"; do sample "${watched[$who]}" >"$run/$who.1"; done

  local -A cpu wakes
  for who in "${!watched[@]}"; do
    cpu[$who]=$(awk -v ns="$(delta "$run/$who.0" "$run/$who.1" 2)" -v a="$s0" -v b="$s1" \
      'BEGIN { printf "%.3f", ns / 1e7 / (b - a) }')
    wakes[$who]=$(awk -v n="$(delta "$run/$who.0" "$run/$who.1" 3)" -v a="$s0" -v b="$s1" \
      'BEGIN { printf "%.1f", n / (b - a) }')
  done
  printf '%-38s %-8s quorbel %6.3f %% %6.1f/s | X server %6.3f %% %6.1f/s | tint2+clock %6.3f %% %4.1f/s | Qt panel %6.3f %% %4.1f/s\n' \
    "${titles[$name]}" "$move" "${cpu[app]}" "${wakes[app]}" "${cpu[x]}" "${wakes[x]}" "${cpu[tint2]}" "${wakes[tint2]}" \
    "${cpu[ref]}" "${wakes[ref]}"

  if ! awk -v v="${cpu[app]}" -v g="${goal_cpu[$name]}" 'BEGIN { exit !(v < g) }' \
    || { [ -n "${goal_wakes[$name]:-}" ] && ! awk -v v="${wakes[app]}" -v g="${goal_wakes[$name]}" 'BEGIN { exit !(v <= g) }'; }; then
    echo "    over the goal (< ${goal_cpu[$name]} %${goal_wakes[$name]:+, <= ${goal_wakes[$name]} wake-ups/s})"
    missed=1
  fi

  exec 4>&-
  stop_all "${case_pids[@]}"
  case_pids=()
}

echo "idle-cpu: $binary, ${seconds} s per case, load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for name in $cases; do
  for move in $moves; do
    measure_case "$name" "$move" || missed=1
  done
done
echo "idle-cpu: load average afterwards $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${IDLE_CHECK:-0}" = 1 ] && [ "$missed" = 1 ]; then
  exit 1
fi
exit 0
