// Test-mode probes for the player page. The card lives in a closed shadow root
// and plays on a detached audio element, so the early script (run before any
// page script) keeps a handle on both; the probe then presses controls like a
// person would and sends what it saw back through the bridge log (app_names
// echoes an unknown name unchanged).

export const earlyScript = `
if (location.pathname === "/player.html") {
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, init);
    (window.__corvanthShadows = window.__corvanthShadows || []).push(root);
    return root;
  };
  const NativeAudio = window.Audio;
  window.Audio = function (...args) {
    const audio = new NativeAudio(...args);
    window.__corvanthAudio = audio;
    return audio;
  };
}
`;

export const pageProbe = `
if (location.pathname === "/player.html") {
  const send = (value) => corvanthBridge.invoke("app_names", { programs: ["PROBE " + JSON.stringify(value)] });
  const find = (selector) => {
    for (const root of window.__corvanthShadows || []) {
      const found = root.querySelector(selector);
      if (found) return found;
    }
    return null;
  };
  const probe = {
    reports: [],
    samples: [],
    sampling: null,
    speedSet: false,
    finished: false,
    find,
    press(selector) {
      const target = find(selector);
      if (target) target.click(); else send({ kind: "missing", selector });
    },
    choose(selector, value) {
      const target = find(selector);
      if (!target) return send({ kind: "missing", selector });
      target.value = value;
      target.dispatchEvent(new Event("change", { bubbles: true }));
    },
    report(message) {
      const copy = Object.assign({}, message);
      if (copy.state !== "ready") delete copy.words;
      probe.reports.push(copy);
    },
    sample(everyMs) {
      probe.sampling = setInterval(() => {
        const audio = window.__corvanthAudio;
        const word = find(".word.spoken");
        if (audio) probe.samples.push({ t: audio.currentTime, rate: audio.playbackRate, word: word ? word.textContent : null, at: performance.now() });
      }, everyMs);
    },
    finish() {
      if (probe.finished) return;
      probe.finished = true;
      clearInterval(probe.sampling);
      send({ kind: "done", reports: probe.reports, samples: probe.samples });
    },
  };
  window.__corvanthProbe = probe;
  window.addEventListener("load", () => send({ kind: "loaded" }));
}
`;

// The start of a page script that drives the card as a person would (run in
// the player page, after earlyScript): send(value) reports through the
// bridge log (probeReports reads it), q(selector) finds in the card's shadow
// root, shown(node) tells whether a node shows, pause(ms), and until(check,
// what, ms) waits for check() to answer something.
export const cardHelpers = `
  const send = (value) => corvanthBridge.invoke("app_names", { programs: ["PROBE " + JSON.stringify(value)] });
  const root = () => (window.__corvanthShadows || []).find((r) => r.querySelector(".card"));
  const q = (selector) => root() && root().querySelector(selector);
  const shown = (node) => !!node && !node.closest("[hidden]") && node.getClientRects().length > 0;
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function until(check, what, ms = 60000) {
    const end = Date.now() + ms;
    for (;;) {
      const value = check();
      if (value) return value;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await pause(50);
    }
  }
`;

// Every probe message the player page sent so far.
export function probeReports(app) {
  const prefix = "CORVANTH_TEST_BRIDGE player app_names ";
  return app.lines
    .filter((line) => line.startsWith(prefix))
    .map((line) => JSON.parse(line.slice(prefix.length)).ok?.[0] ?? "")
    .filter((text) => text.startsWith("PROBE "))
    .map((text) => JSON.parse(text.slice("PROBE ".length)));
}
