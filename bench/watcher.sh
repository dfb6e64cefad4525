#!/usr/bin/env bash
# The selection watcher's cost, in the real program under Xvfb + openbox.
# CPU time is each thread's time on the processor in nanoseconds, from
# /proc/<pid>/task/<tid>/schedstat (not the 10 ms ticks of /proc/<pid>/stat).
# Two kinds of interval take turns, ROUNDS times (A, B, A, B…):
#  - quiet: IDLE seconds of no input;
#  - busy: BUSY seconds of 10 key strokes and one click a second (the
#    watcher sees keys and buttons, never motion, so moves would cost it
#    nothing);
# and in both, beside the watcher's threads (corvanth-input-hooks,
# corvanth-selection, the settle threads alive at both readings; one that
# ended between them is counted in the whole process only) and the whole
# process (clock ticks of /proc/<pid>/stat, ended threads included), the floor:
# a bare XInput2 listener of the same raw events (pointer-driver listen),
# measured the same way over the same interval. Totals over all rounds,
# per minute, and the ratio to the floor. Then the time from a mouse release
# (a drag) to the start of its read, minus the selection delay, over DRAGS
# drags (median and worst).
# Usage: bench/watcher.sh [idle-seconds] [busy-seconds] [rounds] [drags]
set -euo pipefail
cd "$(dirname "$0")/.."
idle=${1:-30}
busy=${2:-10}
rounds=${3:-4}
drags=${4:-10}
binary=${CORVANTH_BINARY:-build/src/corvanth}
driver=build/bench/pointer-driver
[ -x "$binary" ] && [ -x "$driver" ] || cmake --build build --parallel 4 --target corvanth pointer-driver >/dev/null

work=$(mktemp -d)
home=$work/home
xvfb='' ob='' bus='' pid=''
trap 'kill $pid $xvfb $ob $bus 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xvfb=$!
for _ in $(seq 200); do
  [[ -s $work/display && -z $(tail -c1 "$work/display") ]] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
[[ -s $work/display && -z $(tail -c1 "$work/display") ]] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(<"$work/display") HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime NO_AT_BRIDGE=1
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
eval "$(dbus-launch --sh-syntax)"; bus=$DBUS_SESSION_BUS_PID
openbox --sm-disable >/dev/null 2>&1 & ob=$!
sleep 1

CORVANTH_TEST_WATCH_LOG=1 "$binary" 2>"$work/stderr" & pid=$!
until grep -q . <(xdotool search --onlyvisible --name '^Corvanth$' 2>/dev/null); do sleep 0.05; done
sleep 3  # start-up work done

# Nanoseconds on the processor of the watcher's threads, by their names
# (one awk for all of them: the readings stay quick beside the interval).
watcher_ns() {
  local task files=()
  for task in /proc/"$pid"/task/*; do
    case $(<"$task/comm") in corvanth-input*|corvanth-select*|corvanth-settle*) files+=("$task/schedstat");; esac
  done
  [ ${#files[@]} -gt 0 ] && awk '{s += $1} END {printf "%.0f\n", s}' "${files[@]}" 2>/dev/null || echo 0
}
# Nanoseconds on the processor of every thread of a process.
process_ns() { awk '{s += $1} END {printf "%.0f\n", s}' /proc/"$1"/task/*/schedstat 2>/dev/null || echo 0; }
# The whole process's processor time in ns, ended threads included (the
# settle thread of each release ends within the interval): /proc/<pid>/stat
# keeps those, in clock ticks, so the intervals add up to minutes.
tick_ns=$((1000000000 / $(getconf CLK_TCK)))
process_total_ns() { awk -v t="$tick_ns" '{sub(/^.*\) /, ""); printf "%.0f\n", ($12 + $13) * t}' /proc/"$1"/stat; }
ms() { awk -v n="$1" 'BEGIN{printf "%.2f", n / 1e6}'; }
per_minute() { awk -v n="$1" -v s="$2" 'BEGIN{printf "%.2f", n / 1e6 * 60 / s}'; }

declare -A watcher=([quiet]=0 [busy]=0) whole=([quiet]=0 [busy]=0) floor=([quiet]=0 [busy]=0) seconds=([quiet]=0 [busy]=0)
for round in $(seq "$rounds"); do
  for kind in quiet busy; do
    [ "$kind" = quiet ] && length=$idle || length=$busy
    rm -f "$work/listen"
    # It outlives the interval by far and is ended once read.
    "$driver" listen $((length + 60)) >"$work/listen" & listener=$!
    until grep -q listening "$work/listen" 2>/dev/null; do sleep 0.01; done
    f0=$(process_ns "$listener"); w0=$(watcher_ns); p0=$(process_total_ns "$pid")
    if [ "$kind" = quiet ]; then sleep "$length"; else "$driver" input 10 "$length" >/dev/null; fi
    f1=$(process_ns "$listener"); w1=$(watcher_ns); p1=$(process_total_ns "$pid")
    kill "$listener"; wait "$listener" 2>/dev/null || true
    watcher[$kind]=$((watcher[$kind] + w1 - w0)); whole[$kind]=$((whole[$kind] + p1 - p0))
    floor[$kind]=$((floor[$kind] + f1 - f0)); seconds[$kind]=$((seconds[$kind] + length))
    # The pill a click may have shown goes, and the reads end, before the next interval.
    sleep 1
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in quiet busy; do
  s=${seconds[$kind]}
  echo "$kind, ${s} s over $rounds rounds: watcher threads $(ms "${watcher[$kind]}") ms CPU ($(per_minute "${watcher[$kind]}" "$s") ms a minute), whole process $(ms "${whole[$kind]}") ms ($(per_minute "${whole[$kind]}" "$s") ms a minute); floor, a bare listener of the same events: $(ms "${floor[$kind]}") ms ($(per_minute "${floor[$kind]}" "$s") ms a minute); watcher / floor $(awk -v a="${watcher[$kind]}" -v b="${floor[$kind]}" 'BEGIN{if (b > 0) printf "%.1f", a / b; else print "n/a"}')"
done

delay=300  # the default delayMs
gaps=()
for i in $(seq "$drags"); do
  seen=$(grep -c '^CORVANTH_TEST_WATCH read-start' "$work/stderr" || true)
  released=$("$driver" drag 300 $((200 + i * 20)) | awk '{print $2}')
  for _ in $(seq 400); do
    [ "$(grep -c '^CORVANTH_TEST_WATCH read-start' "$work/stderr" || true)" -gt "$seen" ] && break
    sleep 0.01
  done
  started=$(grep '^CORVANTH_TEST_WATCH read-start' "$work/stderr" | tail -1 | awk '{print $3}')
  gaps+=("$(awk -v s="$started" -v r="$released" -v d="$delay" 'BEGIN{printf "%.2f", s - r - d}')")
  sleep 0.6  # apart: no double click
done
sorted=($(printf '%s\n' "${gaps[@]}" | sort -g))
echo "release to read start, minus the ${delay} ms delay: median ${sorted[$((drags / 2))]} ms, worst ${sorted[-1]} ms (runs: ${gaps[*]})"
