#!/usr/bin/env bash
# How quickly the newcomer's commands answer on a built tree:
#   scripts/install-deps with nothing missing (median of N runs; target < 1 s),
#   ./run's first start to its start-up line (the install check, the no-op build,
#   the development service and the program), and
#   a second ./run while the first runs, to its end (median of N).
# Runs under its own Xvfb + openbox + D-Bus session, with a private HOME.
# Usage: bench/run_start.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
scripts/build corvanth >/dev/null

now_ms() { date +%s%3N; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

times=()
for _ in $(seq "$runs"); do
  start=$(now_ms); scripts/install-deps >/dev/null; times+=($(( $(now_ms) - start )))
done
echo "install-deps, nothing missing: median $(median "${times[@]}") ms of $runs (${times[*]})"

work=$(mktemp -d)
home=$work/home
xvfb='' ob='' bus='' first=''
trap 'kill $xvfb $ob $bus 2>/dev/null || true; [ -z "$first" ] || kill -- -"$first" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xvfb=$!
for _ in $(seq 200); do
  [[ -s $work/display && -z $(tail -c1 "$work/display") ]] && break
  sleep 0.05
done
export DISPLAY=:$(<"$work/display") HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state \
  XDG_RUNTIME_DIR=$home/runtime NO_AT_BRIDGE=1 CORVANTH_DEVSERVICE_PORT=0
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
eval "$(dbus-launch --sh-syntax)"; bus=$DBUS_SESSION_BUS_PID
openbox --sm-disable >/dev/null 2>&1 & ob=$!
sleep 1

start=$(now_ms)
setsid ./run >"$work/first.out" 2>&1 & first=$!
until grep -q '^Corvanth is running' "$work/first.out"; do
  kill -0 "$first" 2>/dev/null || { cat "$work/first.out"; exit 1; }
  sleep 0.01
done
echo "./run, first start to its start-up line: $(( $(now_ms) - start )) ms"

times=()
for _ in $(seq "$runs"); do
  start=$(now_ms); ./run >/dev/null 2>&1; times+=($(( $(now_ms) - start )))
done
echo "./run, second start to its end: median $(median "${times[@]}") ms of $runs (${times[*]})"
