// A microphone for a test desktop: a PulseAudio server of the desktop's own
// (its socket in the desktop's XDG_RUNTIME_DIR, where every program of the
// desktop looks first) whose default source is a null sink's sound, remapped
// into a source of its own so that it is a microphone, not a monitor, to those
// who ask. What the test plays into the sink is what the microphone hears;
// between plays it hears silence, as a real one in a quiet room.
import { spawn, execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { waitUntil } from "./desktop.mjs";

const SCRIPT = `
load-module module-native-protocol-unix
load-module module-null-sink sink_name=room sink_properties=device.description=Room
load-module module-remap-source master=room.monitor source_name=microphone source_properties=device.description=Microphone
set-default-source microphone
`;

export async function startPulseMicrophone(desktop) {
  const script = path.join(desktop.home, "pulse-microphone.pa");
  writeFileSync(script, SCRIPT);
  const server = desktop.spawn("pulseaudio", ["-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-F", script], {
    stdio: ["ignore", "ignore", "ignore"],
  });
  const pactl = (...args) => execFileSync("pactl", args, { env: desktop.env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 10000 });
  await waitUntil(() => {
    if (server.exitCode !== null) throw new Error(`pulseaudio ended (exit ${server.exitCode})`);
    try {
      return pactl("get-default-source").trim() === "microphone";
    } catch {
      return false;
    }
  }, "the PulseAudio microphone", 20000);
  return {
    server,
    // Plays a sound file into the room; resolves when it has been played.
    play(file) {
      return new Promise((resolve, reject) => {
        const player = spawn("paplay", ["--device=room", file], { env: desktop.env, stdio: "ignore" });
        player.on("error", reject);
        player.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`paplay ended ${code}`))));
      });
    },
    // The programs recording from the microphone now (WebKit's capture among
    // them); the remapping module's own reading of the sink has no client.
    recorders() {
      return pactl("list", "short", "source-outputs").split("\n").filter((line) => line && line.split("\t")[2] !== "-").length;
    },
  };
}
