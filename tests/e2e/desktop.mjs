// A throwaway X desktop for end-to-end tests: Xvfb, a D-Bus session and
// openbox, plus helpers to start Corvanth in it and look at its windows.
import { after, afterEach } from "node:test";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const root = path.resolve(import.meta.dirname, "../..");
export const program = process.env.CORVANTH_BINARY || path.join(root, "build/src/corvanth");
const outputDir = path.join(root, "test-output");

export async function waitUntil(check, what, ms = 15000, every = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// Splits a stream into lines as they arrive and pushes each onto `lines`.
export function collectLines(stream, lines) {
  let partial = "";
  stream.on("data", (chunk) => {
    partial += chunk;
    const parts = partial.split("\n");
    partial = parts.pop();
    lines.push(...parts);
  });
}

export class Desktop {
  // accessibility: GTK applications expose their text on the accessibility
  // bus (which they start through the session bus); otherwise it is off.
  // screen: Xvfb's one screen ("1600x1000"); monitors: RandR monitors cut
  // out of it, [width, height, x, y] each, the first on Xvfb's own output.
  // pulseaudio: a sound server of this desktop's own whose default sink is a
  // null sink (`this.sink`; what it plays can be recorded from
  // `${this.sink}.monitor`); otherwise none, and none is started on demand.
  constructor({ accessibility = false, screen = "1600x1000", monitors = [], pulseaudio = false } = {}) {
    this.accessibility = accessibility;
    this.screen = screen;
    this.monitors = monitors;
    this.pulseaudio = pulseaudio;
  }

  async start() {
    this.children = [];
    this.home = mkdtempSync(path.join(tmpdir(), "corvanth-e2e-"));
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, "config"),
      XDG_STATE_HOME: path.join(this.home, "state"),
      XDG_RUNTIME_DIR: path.join(this.home, "runtime"),
      ...(this.accessibility ? {} : { NO_AT_BRIDGE: "1" }),
      // Lanes run in a network namespace with loopback alone; with no route
      // out, the web views would call themselves offline and refuse to ask
      // the development service.
      GIO_USE_NETWORK_MONITOR: "base",
    };
    mkdirSync(this.env.XDG_RUNTIME_DIR, { mode: 0o700 });
    // A sound client finding no server never starts one of its own.
    mkdirSync(path.join(this.env.XDG_CONFIG_HOME, "pulse"), { recursive: true });
    writeFileSync(path.join(this.env.XDG_CONFIG_HOME, "pulse", "client.conf"), "autospawn = no\n");
    // Xvfb picks a free display number and writes it (and a newline) on fd 3 once it takes clients.
    const xvfb = this.spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${this.screen}x24`, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let written = "";
    xvfb.stdio[3].on("data", (chunk) => (written += chunk));
    const display = await waitUntil(() => {
      if (xvfb.exitCode !== null) throw new Error(`Xvfb ended (exit ${xvfb.exitCode})`);
      return /^(\d+)\n/.exec(written)?.[1];
    }, "Xvfb");
    xvfb.stdio[3].destroy();
    this.env.DISPLAY = `:${display}`;
    // Xvfb has one output: the monitors are cut out of its screen, the first
    // one replacing the output's own.
    if (this.monitors.length > 0) {
      // The monitors last while the client that made them stays connected.
      const layout = this.spawn(path.join(root, "build/tests/e2e/focus_probe"), ["layout", ...this.monitors.flat().map(String)],
        { stdio: ["pipe", "pipe", "ignore"] });
      let said = "";
      layout.stdout.on("data", (chunk) => (said += chunk));
      await waitUntil(() => {
        if (layout.exitCode !== null) throw new Error(`the monitor layout ended (exit ${layout.exitCode})`);
        return said.includes("ready");
      }, "the monitor layout");
    }
    const bus = this.spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
    const address = await new Promise((resolve, reject) => {
      let text = "";
      bus.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.trim());
      });
      bus.on("exit", () => reject(new Error("dbus-daemon ended")));
    });
    this.env.DBUS_SESSION_BUS_ADDRESS = address;
    await this.startSecretService();
    if (this.pulseaudio) await this.startPulseAudio();
    // On a busy machine openbox can lose its first connection and end; it is
    // started again (a few times at most) until it manages the screen.
    let openbox = this.spawn("openbox", ["--sm-disable"]);
    let starts = 1;
    await waitUntil(() => {
      if (openbox.exitCode !== null || openbox.signalCode !== null) {
        if (starts >= 3) throw new Error(`openbox ended ${starts} times`);
        openbox = this.spawn("openbox", ["--sm-disable"]);
        starts += 1;
      }
      // The check window comes first in openbox's start; the client list
      // once it manages windows (a window mapped before that can stay unmanaged).
      const root = this.tryRun("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"]);
      return root.includes("window id") && root.includes("_NET_CLIENT_LIST(WINDOW)");
    }, "openbox", 30000);
    return this;
  }

  // A real Secret Service in the session: gnome-keyring with its login
  // keyring unlocked (a fresh one in this desktop's HOME), so the program's
  // credential store works and D-Bus never starts a locked one that prompts.
  async startSecretService() {
    const keyring = this.spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      stdio: ["pipe", "ignore", "ignore"],
    });
    keyring.stdin.end("corvanth-e2e");
    await waitUntil(() => {
      if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon ended (exit ${keyring.exitCode})`);
      return this.tryRun("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"]).includes("true");
    }, "the Secret Service", 15000);
  }

  // PulseAudio for this desktop alone (its socket in the desktop's runtime
  // folder), with a null sink as the default sink.
  async startPulseAudio() {
    this.sink = "corvanth_null";
    const server = this.spawn("pulseaudio", ["--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
      "--log-target=stderr", "--load=module-native-protocol-unix",
      `--load=module-null-sink sink_name=${this.sink}`], { stdio: ["ignore", "ignore", "pipe"] });
    let said = "";
    server.stderr.on("data", (chunk) => (said = (said + chunk).slice(-4000)));
    await waitUntil(() => {
      if (server.exitCode !== null) throw new Error(`pulseaudio ended (exit ${server.exitCode}): ${said}`);
      return this.tryRun("pactl", ["get-default-sink"]).trim() === this.sink;
    }, "the sound server", 15000, 200);
  }

  // The secret stored under these attributes, read back with secret-tool; null when there is none.
  secret(service, account) {
    try {
      return execFileSync("secret-tool", ["lookup", "service", service, "account", account], {
        env: this.env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 10000,
      });
    } catch {
      return null;
    }
  }

  spawn(command, args, options = {}) {
    const child = spawn(command, args, { env: this.env, stdio: "ignore", ...options });
    this.children.push(child);
    return child;
  }

  run(command, args) {
    // xdotool's search walks the whole window tree and stops with BadWindow
    // when a window goes away under it (a helper that has just ended), with
    // nothing on its output: that walk tells nothing of what is there, so it
    // is made again.
    for (let walk = 1; ; walk++) {
      try {
        return execFileSync(command, args, { env: this.env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
      } catch (error) {
        const spoiled = command === "xdotool" && args[0] === "search" && /BadWindow/.test(String(error.stderr ?? ""));
        if (!spoiled || walk >= 10) throw error;
      }
    }
  }

  tryRun(command, args) {
    try {
      return this.run(command, args);
    } catch {
      return "";
    }
  }

  // Starts Corvanth (or another build of it, `binary`); `lines` collects what it writes on standard error.
  startProgram(extraEnv = {}, binary = program) {
    const child = spawn(binary, [], {
      env: { ...this.env, CORVANTH_TEST_BRIDGE_LOG: "1", CORVANTH_TEST_PRINT_SIGN_IN_LINK: "", ...extraEnv },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const app = { child, lines: [], out: [], exit: null };
    collectLines(child.stderr, app.lines);
    collectLines(child.stdout, app.out);
    app.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve((app.exit = { code, signal }))));
    return app;
  }

  // Every top-level window titled "Corvanth", with its role (the window label).
  corvanthWindows() {
    const ids = this.tryRun("xdotool", ["search", "--name", "^Corvanth$"]).split("\n").filter(Boolean);
    const windows = [];
    for (const id of ids) {
      const role = /WM_WINDOW_ROLE\(STRING\) = "([^"]*)"/.exec(this.tryRun("xprop", ["-id", id, "WM_WINDOW_ROLE"]));
      if (!role) continue;
      const info = this.tryRun("xwininfo", ["-id", id]);
      windows.push({
        id,
        label: role[1],
        mapped: /Map State: IsViewable/.test(info),
        width: Number(/Width: (\d+)/.exec(info)?.[1]),
        height: Number(/Height: (\d+)/.exec(info)?.[1]),
        title: this.tryRun("xdotool", ["getwindowname", id]).trim(),
      });
    }
    return windows;
  }

  windowByLabel(label) {
    return this.corvanthWindows().find((w) => w.label === label);
  }

  // Whether a window takes the pointer at (x, y), from its top left corner:
  // the point lies within its outline's extents (or it has none). Without a
  // compositor ours are cut to what their page has drawn, and until it has
  // drawn, a click there reaches the window below, as a person would see it
  // does: a test clicks once this holds.
  takesPointerAt(id, x, y) {
    const info = this.tryRun("xwininfo", ["-id", String(id), "-shape"]);
    if (/No window shape defined/.test(info)) return true;
    const m = /Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(info);
    if (!m) return false;
    const [width, height, left, top] = m.slice(1).map(Number);
    return x >= left && x < left + width && y >= top && y < top + height;
  }

  screenshot(name) {
    mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, `e2e-${name.replace(/[^a-z0-9]+/gi, "-")}.png`);
    this.tryRun("import", ["-window", "root", file]);
    return file;
  }

  async stop() {
    for (const child of this.children.reverse()) child.kill("SIGTERM");
    await sleep(200);
    // What the desktop's programs started and left running (the password
    // manager outlived its launcher) is no child of ours: it is known by
    // the home it was given.
    for (const pid of this.strays()) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    rmSync(this.home, { recursive: true, force: true });
  }

  // The processes still running with this desktop's home.
  strays() {
    const mark = `\0HOME=${this.home}\0`;
    const found = [];
    for (const name of readdirSync("/proc")) {
      if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
      try {
        if (`\0${readFileSync(`/proc/${name}/environ`, "latin1")}\0`.includes(mark)) found.push(Number(name));
      } catch {
        // gone, or not ours to read
      }
    }
    return found;
  }
}

// The values a window's page echoed with tag, in order: the page calls
// corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] }),
// which answers an unknown name unchanged into the bridge log.
export function echoed(app, window, tag) {
  const prefix = `CORVANTH_TEST_BRIDGE ${window} app_names `;
  return app.lines
    .filter((line) => line.startsWith(prefix))
    .map((line) => JSON.parse(line.slice(prefix.length)).ok?.[0] ?? "")
    .filter((text) => text.startsWith(tag + " "))
    .map((text) => JSON.parse(text.slice(tag.length + 1)));
}

// Calls a D-Bus method on the session bus with gdbus; answers its output.
export function gdbus(desktop, dest, objectPath, method, ...args) {
  return desktop.run("gdbus", ["call", "--session", "--dest", dest, "--object-path", objectPath, "--method", method, "--", ...args]);
}

// The end of a test file: the program and the desktop are stopped (with
// whatever else the file started), and a failed test leaves a screenshot and
// the program's standard error. app() answers the program started last.
export function stopAtEnd(desktop, app, alsoStop = () => {}) {
  after(async () => {
    const running = app();
    if (running && running.exit === null) running.child.kill("SIGKILL");
    alsoStop();
    await desktop.stop();
  });
  afterEach((t) => {
    if (t.passed === false || t.error) {
      const shot = desktop.screenshot(t.name);
      const running = app();
      console.log(`screenshot: ${shot}${running ? `\n--- program stderr ---\n${running.lines.join("\n")}` : ""}`);
    }
  });
}
