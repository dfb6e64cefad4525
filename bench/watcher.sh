#!/usr/bin/env bash
# The selection watcher's cost, in the real program under Xvfb + openbox:
#  - CPU time of its threads (corvanth-input-hooks, corvanth-selection and the
#    settle worker) over IDLE seconds of no input (default 60);
#  - the same under 1,000 synthetic pointer moves a second for MOVE seconds
#    (default 10), and the whole process's CPU time meanwhile;
#  - the time from a mouse release (a drag) to the start of its read, minus
#    the selection delay, over DRAGS drags (default 10; median and worst).
# Usage: bench/watcher.sh [idle-seconds] [move-seconds] [drags]
set -euo pipefail
cd "$(dirname "$0")/.."
idle=${1:-60}
moving=${2:-10}
drags=${3:-10}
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

tick=$(getconf CLK_TCK)
# CPU ticks (user + system) of the watcher's threads, by their names.
watcher_ticks() {
  local total=0 task name
  for task in /proc/"$pid"/task/*; do
    name=$(<"$task/comm")
    case $name in corvanth-input*|corvanth-select*|corvanth-settle*)
      total=$((total + $(awk '{print $14 + $15}' "$task/stat")));;
    esac
  done
  echo "$total"
}
process_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
ms() { echo "$(( $1 * 1000 / tick ))"; }

before=$(watcher_ticks)
sleep "$idle"
after=$(watcher_ticks)
echo "idle ${idle} s: watcher threads $(ms $((after - before))) ms CPU"

before=$(watcher_ticks); pbefore=$(process_ticks)
"$driver" moves 1000 "$moving" >/dev/null
after=$(watcher_ticks); pafter=$(process_ticks)
echo "1000 moves/s for ${moving} s: watcher threads $(ms $((after - before))) ms CPU, whole process $(ms $((pafter - pbefore))) ms CPU"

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
