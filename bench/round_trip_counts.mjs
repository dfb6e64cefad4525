// The counter file that bench/x_round_trips.c (preloaded into the program)
// keeps: 32 slots of a 16-byte thread name and an 8-byte count of X round
// trips, then 8 bytes whose first asks for call stacks.
import { closeSync, openSync, readFileSync, writeFileSync, writeSync } from "node:fs";
import path from "node:path";

const SLOTS = 32;
const SLOT = 24;

// A fresh counter file in `folder`: `file` goes in CORVANTH_X_ROUND_TRIPS,
// `counts()` answers the round trips so far by thread name, `trace(on)`
// turns the call stacks' recording on or off.
export function roundTripCounter(folder) {
  const file = path.join(folder, "round-trips");
  writeFileSync(file, Buffer.alloc(SLOTS * SLOT + 8));
  const counts = () => {
    const bytes = readFileSync(file);
    const out = new Map();
    for (let i = 0; i < SLOTS; i++) {
      const name = bytes.subarray(i * SLOT, i * SLOT + 16).toString("latin1").replace(/\0.*$/s, "");
      if (name) out.set(name, Number(bytes.readBigUInt64LE(i * SLOT + 16)));
    }
    return out;
  };
  const trace = (on) => {
    const fd = openSync(file, "r+");
    writeSync(fd, Buffer.from([on ? 1 : 0]), 0, 1, SLOTS * SLOT);
    closeSync(fd);
  };
  return { file, counts, trace };
}
