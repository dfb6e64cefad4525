// The card's answers end to end: the real program signed in to the
// development service, a selection in a real GTK text window and the read
// shortcut. Fix writing streams its answer and Replace puts it in the window
// with the user's clipboard given back byte for byte; a question gets a
// formatted answer whose formula the web view lays out as MathML; a question
// spoken into WebKit's pretend microphone goes through the recorder, the WAV
// conversion and /v1/ai/dictate into the Ask box; the settings page is
// refused the microphone; a question about a ticked window carries its text
// (read through the accessibility bus) and tells what went; and broken
// streams end in the card's error text with the card still usable. One
// program and one desktop for all of them.
//
// Each case starts with a selection whose text begins "case NAME"; the page
// driver below runs that case in the card like a person would (presses,
// typing) and reports what the card shows through the bridge log.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { approveSignIn, startDevService } from "./devservice.mjs";
import { ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";
import { cardHelpers, earlyScript, probeReports } from "./player-probe.mjs";

// The accessibility bus is on, so Ask can read a window's text.
const desktop = new Desktop({ accessibility: true });
let service;
let app;

const control = async (method, route, body) => {
  const response = await service.control(method, route, body);
  assert.equal(response.status, 200, `${method} /control/${route}: ${await response.clone().text()}`);
  return response.json();
};

const signIn = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => { if (status.signedIn) corvanthBridge.invoke("app_names", { programs: ["SIGNED IN"] }); });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
  // The settings page may not use the microphone.
  navigator.mediaDevices.getUserMedia({ audio: true }).then(
    () => corvanthBridge.invoke("app_names", { programs: ["SETTINGS MIC granted"] }),
    (error) => corvanthBridge.invoke("app_names", { programs: ["SETTINGS MIC " + error.name] }));
}
`;

const driver = `
if (location.pathname === "/player.html") {
${cardHelpers}
  const all = (selector) => (root() ? Array.from(root().querySelectorAll(selector)) : []);
  const chip = (label) => until(() => all(".ai-chip").find((c) => c.textContent === label && !c.disabled), "the " + label + " chip");
  // A finished preset run: its tools show, or its error does.
  const finished = () => until(() => shown(q(".ai-copy")) || q(".ai-result .ai-output.error"), "a finished run");
  const output = () => ({ text: q(".ai-result .ai-output").textContent, error: q(".ai-result .ai-output").classList.contains("error") });
  function type(field, text) {
    field.focus();
    field.value = text;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }

  const cases = {
    async fix() {
      send({ kind: "bar", chips: all(".ai-chip").map((c) => c.textContent) });
      (await chip("Fix writing")).click();
      await finished();
      send({ kind: "fixed", ...output() });
      q(".ai-replace").click();
      const live = await until(() => /replace/i.test(q(".live").textContent) && q(".live").textContent, "the Replace outcome");
      send({ kind: "replaced", live });
    },
    async ask() {
      q(".ask-entry").click();
      await until(() => shown(q(".ask-input")), "the Ask box");
      type(q(".ask-input"), "Show me a list and a formula");
      q(".ask-send").click();
      const answer = await until(() => !q(".ask-send").disabled && q(".ai-thread-answer"), "the answer");
      const frac = answer.querySelector("mfrac");
      const parts = frac ? Array.from(frac.children).map((n) => n.getBoundingClientRect()) : [];
      send({
        kind: "asked",
        items: answer.querySelectorAll("li").length,
        math: answer.querySelectorAll("math").length,
        mathNamespace: frac ? frac.namespaceURI : null,
        stacked: parts.length === 2 && parts[0].bottom <= parts[1].top + 1 && parts[0].height > 0,
        fracHeight: frac ? frac.getBoundingClientRect().height : 0,
        text: answer.textContent,
      });

      // The focus view over the card: the same conversation, and Esc closes it.
      q(".ask-expand").click();
      const view = await until(() => {
        const host = document.querySelector("[data-kelto-focus-view]");
        const shadow = host && (window.__corvanthShadows || []).find((r) => r.host === host);
        return host && !host.hidden && shadow && shadow.querySelectorAll(".fv-turn").length === 2 && { host, shadow };
      }, "the focus view");
      const viewMath = view.shadow.querySelector(".fv-turn.model math") !== null;
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await until(() => view.host.hidden, "the focus view closed");
      send({ kind: "focus-view", math: viewMath, cardOpen: shown(q(".card")) });

      // A part of the answer taken as the card's text: WebKit has no
      // selection of its own on a shadow root; the card reads the document's
      // composed ranges.
      const words = answer.querySelector("p").firstChild;
      document.getSelection().setBaseAndExtent(words, 0, words, 8);
      q(".root").dispatchEvent(new PointerEvent("pointerup", { bubbles: true, composed: true, pointerType: "mouse" }));
      await until(() => shown(q(".dive")), "the Use this chip");
      const offer = { replace: shown(q(".dive-replace")) };
      q(".dive-use").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
      await until(() => shown(q(".back")), "the Back button");
      send({ kind: "dived", ...offer, text: q(".text").textContent, back: q(".back").title });
    },
    async dictate() {
      q(".ask-entry").click();
      const mic = await until(() => shown(q(".dict-mic")) && !q(".dict-mic").disabled && q(".dict-mic"), "the microphone button");
      mic.click();
      await until(() => shown(q(".dict-done")), "the recording strip");
      await pause(2500);
      q(".dict-done").click();
      const outcome = await until(() => (q(".ask-input").value && { words: q(".ask-input").value }) ||
        (shown(q(".dict-note")) && { note: q(".dict-note-text").textContent }), "the words or a note");
      send({ kind: "dictated", ...outcome });
    },
    async bad() {
      // An error event in the middle of an answer, then "Try again".
      (await chip("Summarize")).click();
      await finished();
      send({ kind: "bad-error", ...output(), retry: q(".ai-redo").textContent });
      q(".ai-redo").click();
      await finished();
      send({ kind: "bad-invalid-json", ...output() });
      (await chip("Explain")).click();
      await finished();
      send({ kind: "bad-big-frame", ...output() });
    },
    async cut() {
      (await chip("Summarize")).click();
      await finished();
      send({ kind: "cut", ...output() });
    },
    async askwin() {
      await until(() => shown(q(".aa-toggle")) && /text \\(\\d+ words?\\)/.test(q(".aa-sent").textContent), "the ticked window's peek");
      send({ kind: "ask-card", summary: q(".aa-summary").textContent, sent: q(".aa-sent").textContent, textHidden: !shown(q(".text")) });
      type(q(".ask-input"), "What does the window say?");
      q(".ask-send").click();
      const answer = await until(() => !q(".ask-send").disabled && q(".ai-thread-answer"), "the answer");
      send({ kind: "ask-windows", text: answer.textContent });
    },
    async stall() {
      (await chip("Translate")).click();
      await until(() => q(".ai-result .ai-output").textContent.startsWith("Translation"), "the first piece");
      // The stream stops there; a newer run (Explain's key: the chips wait
      // while a run is in flight) stops it at the host and answers.
      await pause(500);
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "e", bubbles: true }));
      await until(() => q(".ai-result-title").textContent === "Explain", "the newer run");
      await finished();
      send({ kind: "after-stall", ...output() });
    },
  };

  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_ASK_OPEN") {
      setTimeout(() => cases.askwin().catch((error) => send({ kind: "failed", name: "askwin", error: String(error) })), 300);
      return;
    }
    if (message.type !== "KELTO_SHOW_TEXT") return;
    const name = (/^case (\\w+)/.exec(message.text) || [])[1];
    if (!cases[name]) return;
    setTimeout(() => cases[name]().catch((error) => send({ kind: "failed", name, error: String(error) })), 300);
  });
  window.addEventListener("load", () => send({ kind: "loaded" }));
}
`;

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
  const config = path.join(desktop.env.XDG_CONFIG_HOME, "app.corvanth.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "settings.json"), JSON.stringify({ askFrontTicked: true }));
  const early = path.join(desktop.home, "early.js");
  const late = path.join(desktop.home, "late.js");
  writeFileSync(early, earlyScript);
  writeFileSync(late, `${signIn}\n${driver}`);
  app = desktop.startProgram({
    ...service.env,
    CORVANTH_TEST_INJECT_EARLY_SCRIPT: early,
    CORVANTH_TEST_INJECT_SCRIPT: late,
    CORVANTH_TEST_MOCK_MICROPHONE: "1",
  });
  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  assert.equal((await fetch(location)).status, 200);
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE settings app_names {"ok":["SIGNED IN"]}'), "signed in", 30000);
  await waitUntil(() => probeReports(app).some((r) => r.kind === "loaded"), "player page loaded", 30000);
});

stopAtEnd(desktop, () => app, () => service?.stop());

// The last report of this kind; a failure of the page driver since the
// test began ends the wait at once.
let failuresSeen = 0;
const report = (kind, ms = 60000) => waitUntil(() => {
  const reports = probeReports(app);
  const failed = reports.filter((r) => r.kind === "failed");
  if (failed.length > failuresSeen) {
    failuresSeen = failed.length;
    throw new Error(`the page driver failed in ${failed.at(-1).name}: ${failed.at(-1).error}`);
  }
  return reports.filter((r) => r.kind === kind).at(-1);
}, kind, ms);

let windows = 0;
// A GTK text window holding the text, all of it selected, and the read shortcut.
async function readSelection(text) {
  windows += 1;
  const title = `Answers ${windows}`;
  const window = startHelper(desktop, "gtk-text-window", [title, text, "0", String(text.length)]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === title, "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  return window;
}

// First, while the accessibility bus holds no windows of earlier cases (their
// helpers come and go below).
test("Ask about a ticked window: its words are counted, the question carries its text, and the answer names it", async () => {
  const notes = "Questions for Friday. The budget is 4,200 euros in all.";
  const window = startHelper(desktop, "gtk-text-window", ["Trip notes", notes, "0", "0"]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Trip notes", "the notes in front");
  desktop.run("xdotool", ["key", "ctrl+alt+a"]);
  const card = await report("ask-card");
  assert.equal(card.textHidden, true);
  assert.equal(card.summary, "Ask about: Gtk-text-window");
  assert.equal(card.sent, "Goes with your question: Gtk-text-window's text (10 words).");
  const answer = await report("ask-windows");
  assert.match(answer.text, /^Answer \(Corvanth development service\): you asked "What does the window say\?", about (Gtk-text-window|Window 1)( — Trip notes)?\.$/);
  window.child.kill();
});

test("Fix writing streams its answer and Replace puts it in the window, the clipboard given back byte for byte", async () => {
  const contents = userContents();
  const owner = await ownClipboard(desktop, contents);
  const text = "case fix teh answer is here";
  const window = await readSelection(text);
  const bar = await report("bar");
  assert.deepEqual(bar.chips, ["Fix writing", "Summarize", "Translate", "Explain"]);
  const fixed = await report("fixed");
  assert.equal(fixed.error, false);
  assert.equal(fixed.text, "Corrected by the Corvanth development service: Case fix teh answer is here.");
  const replaced = await report("replaced");
  assert.equal(replaced.live, "Selection replaced");
  await window.line(`text: ${fixed.text}`, "the window's text replaced", 20000);
  sameClipboard(assert, desktop, contents);
  window.child.kill();
  owner.child.kill();
});

test("a question gets a formatted streamed answer: a list and a formula laid out as MathML", async () => {
  const deltas = ["Here are ", "the steps:\n\n- first", " item\n- second item\n\nand the ", "formula ", "$$\\frac{a+b}{c}$$", " done."];
  await control("POST", "script", {
    path: "/v1/ai/text",
    status: 200,
    events: [...deltas.map((piece) => ({ event: "delta", data: { text: piece } })), { event: "done", data: { creditsCharged: 1 } }],
  });
  const window = await readSelection("case ask about this text");
  const asked = await report("asked");
  assert.equal(asked.items, 2);
  assert.equal(asked.math, 1);
  assert.equal(asked.mathNamespace, "http://www.w3.org/1998/Math/MathML");
  assert.ok(asked.stacked, `the fraction's parts are stacked (height ${asked.fracHeight})`);
  assert.match(asked.text, /^Here are the steps:first itemsecond itemand the formula/);
  assert.deepEqual(await report("focus-view"), { kind: "focus-view", math: true, cardOpen: true });
  assert.deepEqual(await report("dived"), { kind: "dived", replace: true, text: "Here are", back: "Back to case ask about this text" });
  window.child.kill();
});

// WebKit's pretend microphone sends a tone, not words: the first recording
// goes to the recogniser (which may hear a word in it, or nothing), and what
// it was sent is checked; the second is answered with words by the test, and
// they land in the Ask box.
test("the settings page is refused the microphone; the player's dictation lands words in the Ask box", async () => {
  await waitUntil(() => app.lines.find((line) => line.includes('"SETTINGS MIC ')), "the settings page's microphone answer");
  assert.ok(app.lines.some((line) => line.includes('"SETTINGS MIC NotAllowedError"')), app.lines.filter((l) => l.includes("SETTINGS MIC")).join("\n"));
  let window = await readSelection("case dictate a question");
  const first = await report("dictated", 90000);
  assert.ok(first.words || first.note === "No speech was heard. Try again a little closer to the microphone.", JSON.stringify(first));
  const clips = (await control("GET", "received")).received.dictations ?? [];
  assert.equal(clips.length, 1);
  assert.ok(clips[0].seconds > 1.5 && clips[0].seconds < 6, `a 16 kHz clip of the recording: ${clips[0].seconds} s`);
  window.child.kill();

  await control("POST", "script", { path: "/v1/ai/dictate", status: 200, body: { text: "  what is\n the time " } });
  const before = probeReports(app).filter((r) => r.kind === "dictated").length;
  window = await readSelection("case dictate again");
  await waitUntil(() => probeReports(app).filter((r) => r.kind === "dictated").length > before, "the second dictation", 90000);
  assert.deepEqual(await report("dictated"), { kind: "dictated", words: "what is the time" });
  window.child.kill();
});

test("broken streams end in the card's error text and the card stays usable", async () => {
  const delta = (text) => ({ event: "delta", data: { text } });
  const script = (events) => control("POST", "script", { path: "/v1/ai/text", status: 200, events });
  await script([delta("Partial answer "), { event: "error", data: { code: "PROVIDER_UNAVAILABLE" } }]);
  await script([{ event: "delta", raw: "{not json" }, { event: "delta", raw: "[1,2" }, delta("Fine answer"), { event: "done", data: { creditsCharged: 1 } }]);
  await script([{ event: "delta", fillText: 1024 * 1024 + 10 }, delta("After the big frame"), { event: "done", data: {} }]);
  let window = await readSelection("case bad input for the card");
  const error = await report("bad-error");
  assert.deepEqual(error, { kind: "bad-error", text: "The AI service is busy. Try again.", error: true, retry: "Try again" });
  const invalid = await report("bad-invalid-json");
  assert.deepEqual([invalid.text, invalid.error], ["Fine answer", false]);
  const big = await report("bad-big-frame");
  assert.deepEqual([big.text, big.error], ["After the big frame", false]);
  window.child.kill();

  // The real answer, cut at every byte.
  await control("POST", "chunks", { path: "/v1/ai/text", bytes: 1, delayMs: 1 });
  window = await readSelection("case cut into single bytes. Second sentence.");
  const cut = await report("cut", 120000);
  assert.deepEqual([cut.text, cut.error], ["Summary (Corvanth development service): case cut into single bytes. (7 words in all)", false]);
  await control("DELETE", "chunks?path=/v1/ai/text");
  window.child.kill();

  // A stream that stops in the middle is stopped by a newer run, which answers.
  await control("POST", "stall", { path: "/v1/ai/text", mode: "midstream", times: 1 });
  window = await readSelection("case stall here");
  const after = await report("after-stall");
  assert.equal(after.error, false);
  assert.match(after.text, /^Explanation \(Corvanth development service\): the text has 3 words/);
  window.child.kill();
});
