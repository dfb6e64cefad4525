#!/usr/bin/env bash
# Clipboard speed under a fresh Xvfb + openbox:
#  - snapshot + restore of a 64 MiB clipboard (one target, owned by xclip),
#    beside `xclip -o` reading the same data in the same run, and xclip
#    reading it back from the restored clipboard;
#    and beside the floor: a minimal in-process Xlib reader of the same data
#    (clipboard-bench floor);
#  - the copy fallback against a local GTK text window (median of N reads);
#  - a 200-character selection in a GTK text window read quietly (through
#    AT-SPI and from PRIMARY) and by the copy fallback, medians of N reads.
# Usage: bench/clipboard.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
bench=build/bench/clipboard-bench
window=build/tests/e2e/gtk-text-window
[ -x "$bench" ] && [ -x "$window" ] || scripts/build clipboard-bench gtk-text-window >/dev/null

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

start=$(now_ms)
xclip -o -selection clipboard -t "$target" > "$work/xclip-out"
xclip_ms=$(( $(now_ms) - start ))
cmp -s "$work/data" "$work/xclip-out" || { echo "xclip read other bytes"; exit 1; }

read -r _ floor_ms _ floor_bytes <<< "$("$bench" floor "$target")"
[ "$floor_bytes" -eq $((64 << 20)) ] || { echo "the floor read $floor_bytes bytes"; exit 1; }

mkfifo "$work/hold"
"$bench" snapshot-restore < "$work/hold" > "$work/ours" & pids+=($!)
exec 3> "$work/hold"
until [ -s "$work/ours" ]; do sleep 0.05; done
read -r _ snapshot_ms _ restore_ms _ bytes < "$work/ours"
[ "$bytes" -eq $((64 << 20)) ] || { echo "snapshot kept $bytes bytes"; exit 1; }
start=$(now_ms)
xclip -o -selection clipboard -t "$target" > "$work/back"
served_ms=$(( $(now_ms) - start ))
cmp -s "$work/data" "$work/back" || { echo "the restored clipboard serves other bytes"; exit 1; }
exec 3>&-

echo "64 MiB clipboard, one target:"
echo "  snapshot (read from xclip)     ${snapshot_ms} ms"
echo "  xclip -o (read from xclip)     ${xclip_ms} ms"
echo "  ratio snapshot / xclip -o      $(awk -v a="$snapshot_ms" -v b="$xclip_ms" 'BEGIN { printf "%.2f", a / b }')"
echo "  floor (in-process Xlib read)   ${floor_ms} ms"
echo "  ratio snapshot / floor         $(awk -v a="$snapshot_ms" -v b="$floor_ms" 'BEGIN { printf "%.2f", a / b }')"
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
