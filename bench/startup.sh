#!/usr/bin/env bash
# Start-up time and idle memory of Corvanth under a fresh Xvfb + openbox.
# Prints: time from process start to the settings window mapped (median of
# N runs), and the resident memory (RSS and PSS) of the native process and of
# its web processes after it has been idle for a few seconds.
# Usage: bench/startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
binary=${CORVANTH_BINARY:-build/src/corvanth}
[ -x "$binary" ] || scripts/build corvanth >/dev/null

work=$(mktemp -d)
home=$work/home
xvfb='' ob='' bus=''
trap 'kill $xvfb $ob $bus 2>/dev/null || true; rm -rf "$work"' EXIT
# Xvfb picks a free display number and writes it (and a newline) once it takes clients.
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

now_ms() { date +%s%3N; }
times=()
for i in $(seq "$runs"); do
  start=$(now_ms)
  "$binary" 2>/dev/null & pid=$!
  until xdotool search --onlyvisible --name '^Corvanth$' >/dev/null 2>&1; do sleep 0.005; done
  times+=($(( $(now_ms) - start )))
  if [ "$i" -lt "$runs" ]; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to settings window mapped: median ${sorted[$((runs / 2))]} ms (runs: ${times[*]})"

sleep 5
mem() { # pid -> "RSS PSS" in KiB
  awk '/^Rss:/{r+=$2} /^Pss:/{p+=$2} END{print r, p}' "/proc/$1/smaps_rollup"
}
read -r rss pss < <(mem "$pid")
echo "native process: RSS $((rss / 1024)) MiB, PSS $((pss / 1024)) MiB"
wrss=0 wpss=0 count=0
for child in $(pgrep -P "$pid" || true); do
  [ -r "/proc/$child/smaps_rollup" ] || continue
  read -r r p < <(mem "$child"); wrss=$((wrss + r)); wpss=$((wpss + p)); count=$((count + 1))
done
names=$(ps -o comm= --ppid "$pid" | sort | uniq -c | awk '{printf "%s%s x%s", sep, $2, $1; sep=", "}')
echo "web processes ($names): RSS $((wrss / 1024)) MiB, PSS $((wpss / 1024)) MiB"
kill "$pid"; wait "$pid" 2>/dev/null || true
