#!/usr/bin/env bash
# Clipboard speed under a fresh Xvfb + openbox:
#  - the snapshot of a 64 MiB clipboard (one target, owned by xclip, which
#    hands it over incrementally) against its floor, a plain XCB reader of
#    the same target (bench/clipboard_floor.c: one GetProperty per chunk, one
#    copy per byte), and beside them `xclip -o`; the three interleave
#    (floor, snapshot, xclip, floor, …), SAMPLES times each, and the medians
#    and ratios are printed; a sample that fails is counted and skipped;
#  - the restore (taking ownership) of that snapshot, and xclip reading it
#    back from the restored clipboard;
#  - the copy fallback against a local GTK text window (median of N reads);
#  - a 200-character selection in a GTK text window read quietly (through
#    AT-SPI and from PRIMARY) and by the copy fallback, medians of N reads.
# Usage: bench/clipboard.sh [runs] (SAMPLES=7 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
samples=${SAMPLES:-7}
bench=build/bench/clipboard-bench
floor=build/bench/clipboard-floor
window=build/tests/e2e/gtk-text-window
[ -x "$bench" ] && [ -x "$floor" ] && [ -x "$window" ] || scripts/build clipboard-bench clipboard-floor gtk-text-window >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display number and writes it (and a newline) once it takes clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 200); do
  [[ -s $work/display && -z $(tail -c1 "$work/display") ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.05
done
[[ -s $work/display && -z $(tail -c1 "$work/display") ]] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(<"$work/display") NO_AT_BRIDGE=1
openbox --sm-disable >/dev/null 2>&1 & pids+=($!)
sleep 1

now_ms() { date +%s%N | cut -b1-13; }
target=application/x-corvanth-bench
head -c $((64 << 20)) /dev/urandom > "$work/data"

# xclip owns the 64 MiB and stays in the foreground until it loses them.
xclip -quiet -i -selection clipboard -t "$target" < "$work/data" >/dev/null 2>&1 & pids+=($!)
until xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -q "$target"; do sleep 0.05; done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "nan" }'; }
floors=() snapshots=() xclips=() failed=0
for _ in $(seq "$samples"); do
  if out=$("$floor" "$target") && read -r _ ms _ bytes <<< "$out" && [ "$bytes" -eq $((64 << 20)) ]; then
    floors+=("$ms")
  else
    failed=$((failed + 1))
  fi
  if out=$("$bench" snapshot 1) && read -r _ ms _ bytes <<< "$out" && [ "$bytes" -eq $((64 << 20)) ]; then
    snapshots+=("$ms")
  else
    failed=$((failed + 1))
  fi
  start=$(date +%s%N)
  if xclip -o -selection clipboard -t "$target" > "$work/xclip-out" && cmp -s "$work/data" "$work/xclip-out"; then
    xclips+=("$(awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.1f", ns / 1e6 }')")
  else
    failed=$((failed + 1))
  fi
done
floor_ms=$(printf '%s\n' "${floors[@]}" | median)
snapshot_ms=$(printf '%s\n' "${snapshots[@]}" | median)
xclip_ms=$(printf '%s\n' "${xclips[@]}" | median)
echo "64 MiB clipboard, one target, interleaved, medians (load $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  floor (plain XCB reader)       ${floor_ms} ms   [${floors[*]}]"
echo "  snapshot                       ${snapshot_ms} ms   [${snapshots[*]}]"
echo "  xclip -o                       ${xclip_ms} ms   [${xclips[*]}]"
echo "  ratio snapshot / floor         $(awk -v a="$snapshot_ms" -v b="$floor_ms" 'BEGIN { printf "%.2f", a / b }')"
echo "  ratio snapshot / xclip -o      $(awk -v a="$snapshot_ms" -v b="$xclip_ms" 'BEGIN { printf "%.2f", a / b }')"
echo "  failed samples                 ${failed}"

mkfifo "$work/hold"
"$bench" snapshot-restore < "$work/hold" > "$work/ours" & pids+=($!)
exec 3> "$work/hold"
until [ -s "$work/ours" ]; do sleep 0.05; done
read -r _ _ _ restore_ms _ bytes < "$work/ours"
[ "$bytes" -eq $((64 << 20)) ] || { echo "snapshot kept $bytes bytes"; exit 1; }
start=$(now_ms)
xclip -o -selection clipboard -t "$target" > "$work/back"
served_ms=$(( $(now_ms) - start ))
cmp -s "$work/data" "$work/back" || { echo "the restored clipboard serves other bytes"; exit 1; }
exec 3>&-

echo "  restore (take ownership)       ${restore_ms} ms"
echo "  xclip -o from the restored     ${served_ms} ms"

"$window" "Bench" "The quick brown fox jumps over the lazy dog" 4 19 > "$work/window" & pids+=($!)
until grep -q ready "$work/window" 2>/dev/null; do sleep 0.05; done
sleep 0.3
echo "copy fallback against a GTK text window:"
echo "  $("$bench" copy "$runs")"

# The quiet reads need the accessibility bus: a session bus, and a text
# window that exposes itself on it.
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
text=$(printf 'The quick brown fox jumps over the lazy dog. %.0s' 1 2 3 4 5 | head -c 200)
mkfifo "$work/go"
"$bench" quiet "$runs" < "$work/go" > "$work/quiet" & quiet_pid=$!
pids+=("$quiet_pid")
exec 4> "$work/go"
until grep -q ready "$work/quiet" 2>/dev/null; do sleep 0.05; done
env -u NO_AT_BRIDGE "$window" "Quiet bench" "$text" 0 0 > "$work/window2" & pids+=($!)
until grep -q ready "$work/window2" 2>/dev/null; do sleep 0.05; done
sleep 0.5
# A triple click selects the whole line, and the text view takes PRIMARY.
xdotool mousemove --window "$(xdotool getactivewindow)" 40 10 click --repeat 3 --delay 80 1
sleep 0.5
echo go >&4
wait "$quiet_pid"
exec 4>&-
echo "a 200-character selection in a GTK text window, medians of $runs:"
sed -e '/^ready$/d' -e 's/^/  /' "$work/quiet"
