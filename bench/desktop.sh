# shellcheck shell=bash
# Sourced by the benchmarks that run Quorbel on a desktop of its own
# (idle-cpu.sh, tabs-rss.sh): the X server and window manager, a home for the
# application, the benchmarks' fake GitHub with a gh signed in as ann, and
# per-thread samples of CPU time and wake-ups.
#
# The caller sets `tmp` (its scratch folder) and `pids` (what its cleanup stops);
# what is started here is added to `pids`. Messages start with the script's name.
bench_name=$(basename "$0" .sh)

# The Quorbel to measure in `binary`: $1 when given, else the release build's,
# else the test build's ($root is the checkout).
find_quorbel() {
  local candidate
  binary=${1:-}
  if [ -z "$binary" ]; then
    for candidate in "$root/build-release/src/quorbel" "$root/build/src/quorbel"; do
      [ -x "$candidate" ] && { binary=$candidate; break; }
    done
  fi
  [ -n "$binary" ] && [ -x "$binary" ] || { echo "$bench_name: no quorbel binary (run 'make run' or pass its path)" >&2; exit 2; }
}

# A benchmark program built beside the tests (bench/$1): its path, test build first.
bench_program() {
  local candidate
  for candidate in "$root/build/bench/$1" "$root/build-release/bench/$1"; do
    [ -x "$candidate" ] && { echo "$candidate"; return 0; }
  done
  return 1
}

# Stops what `pids` holds and removes `tmp` (the caller's exit trap).
stop_desktop() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}

# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local limit=$1; shift
  local deadline=$(( $(date +%s) + limit ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Xvfb on a display it picks itself, or on BENCH_DISPLAY's number when set (it
# writes the number once it is ready), with a white root window; DISPLAY points
# at it and xvfb_pid is its process.
start_xvfb() {
  Xvfb ${BENCH_DISPLAY:+":$BENCH_DISPLAY"} -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -wr 3>"$tmp/display" 2>/dev/null &
  xvfb_pid=$!; pids+=("$xvfb_pid")
  wait_for 20 test -s "$tmp/display" || { echo "$bench_name: Xvfb did not start" >&2; exit 2; }
  export DISPLAY=":$(tr -d '[:space:]' <"$tmp/display")"
}

# Openbox on that display, up once it names itself the window manager.
start_openbox() {
  openbox --sm-disable >/dev/null 2>"$tmp/openbox.log" &
  pids+=($!)
  wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || { echo "$bench_name: openbox did not come up" >&2; cat "$tmp/openbox.log" >&2; exit 2; }
}

# A tint2 panel across the top with a clock and a tray, as desktops have;
# tint2_pid is its process.
start_tint2() {
  cat >"$tmp/tint2rc" <<'PANEL'
rounded = 0
border_width = 0
background_color = #2050a0 100
border_color = #000000 0
panel_items = SC
panel_size = 100% 30
panel_margin = 0 0
panel_padding = 4 2 4
panel_background_id = 1
panel_position = top center horizontal
panel_layer = top
panel_monitor = all
strut_policy = follow_size
taskbar_mode = single_desktop
systray_padding = 4 2 4
systray_icon_size = 22
time1_format = %H:%M
clock_padding = 4 0
PANEL
  tint2 -c "$tmp/tint2rc" >/dev/null 2>&1 &
  tint2_pid=$!; pids+=("$tint2_pid")
}

# The folders the application's home needs, and no first-run window over the notch.
make_home() {
  local home=$1
  mkdir -p "$home/.config/quorbel" "$home/.local/share" "$home/.cache" "$home/runtime"
  chmod 700 "$home/runtime"
  echo '{"onboarding.finishedVersion": 2}' >"$home/.config/quorbel/defaults.json"
}

# Clones of acme/repo-0 .. acme/repo-<n-1> that Claude Code's history names as
# recent projects: the application discovers their repositories and polls their runs.
make_clones() {
  local home=$1 count=$2 i now
  now=$(( $(date +%s) * 1000 ))
  mkdir -p "$home/.claude/projects" "$home/src"
  for ((i = 0; i < count; i++)); do
    git init -q "$home/src/repo-$i"
    git -C "$home/src/repo-$i" remote add origin "https://github.com/acme/repo-$i.git"
    printf '{"display":"bench","project":"%s","timestamp":%d}\n' "$home/src/repo-$i" "$((now - i))" >>"$home/.claude/history.jsonl"
  done
}

# The fake GitHub ($2 its program, $3 a folder for its files, then its
# arguments), its process added to the array named $1; it serves while
# descriptor 4 holds its input open, the first line of $3/url its address, and
# its requests logged in $3/polls. Then a gh in home $4 signed in as ann.
start_fake_github() {
  local -n owner=$1
  local server=$2 run=$3 home=$4; shift 4
  mkfifo "$run/hold"
  "$server" "$@" --login ann --log "$run/polls" <"$run/hold" >"$run/url" 2>/dev/null &
  owner+=($!)
  exec 4>"$run/hold"
  wait_for 20 grep -q '^serving ' "$run/url" || { echo "$bench_name: the fake GitHub did not start" >&2; return 1; }
  mkdir -p "$home/gh" "$home/bin"
  printf 'github.com:\n    users:\n        ann:\n            oauth_token: tok-bench\n    git_protocol: https\n    user: ann\n' >"$home/gh/hosts.yml"
  printf '#!/bin/sh\n[ "$1 $2" = "auth token" ] && { echo tok-bench; exit 0; }\nexit 1\n' >"$home/bin/gh"
  chmod +x "$home/bin/gh"
}

# "thread nanoseconds-on-a-core voluntary-switches" of every thread of a process.
sample() {
  local task
  for task in /proc/"$1"/task/*; do
    { read -r ns _ <"$task/schedstat" && awk -v t="${task##*/}" -v ns="$ns" \
        '/^voluntary_ctxt_switches/ { print t, ns, $2 }' "$task/status"; } 2>/dev/null || true
  done
}
# Between two samples, field 2 (time) or 3 (switches): threads gone meanwhile are
# lost, new ones count in full.
delta() { awk -v f="$3" 'NR == FNR { before[$1] = $f; next } { total += $f - before[$1] } END { print total + 0 }' "$1" "$2"; }
