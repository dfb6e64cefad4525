// Turns a value a page threw into an error report with nothing of the
// person's in it: a scrubbed message, a checked code, and only frames that
// point into the app's own page files. Loaded first in every page, as a plain
// script; it touches neither the document nor the bridge.
//
// Defines the frozen global CorvanthErrorScrub: scrubMessage, appFile,
// framesOf, reportOf, fingerprint, gate and MAX_MESSAGE.
//
// The message rules themselves live in the scrubber (global CorvanthScrub,
// its scrubMessage); CorvanthErrorScrub.scrubMessage hands every message to it,
// looked up at each call so the order of the two definitions does not matter.
// Without that scrubber no message text leaves the page at all.
(function () {
  "use strict";
  if (globalThis.CorvanthErrorScrub) return;

  const MAX_MESSAGE = 300;
  const MAX_FRAMES = 8;
  const MAX_STACK_LINES = 50;
  // Longer lines are no real stack lines; skipping them keeps the two
  // lazy patterns below from working through a huge forged stack text.
  const MAX_STACK_LINE = 1000;
  const MAX_FILE = 120;
  const MAX_PLACE = 10000000;
  // The scrubber looks at the first 2000 characters of a message only; 4000
  // UTF-16 units always hold them, and it is spared the copy of a huge text.
  const MAX_WORDS = 4000;

  // The shell serves the app's pages as corvanth://localhost/… in WebKitGTK;
  // a Chromium-based web view would serve them from http(s)://corvanth.localhost/….
  const APP_SCHEME = "corvanth";
  const APP_HOST = "corvanth.localhost";

  const FILE = /^[A-Za-z0-9_.@+-]+(\/[A-Za-z0-9_.@+-]+)*$/;
  const FUNCTION = /^[A-Za-z0-9_$.<> ]{1,80}$/;
  const CODE_TOKEN = /^[a-z0-9_]{1,40}$/;
  const ERROR_NAME = /^[A-Za-z]{1,40}$/;
  const ADDRESS = /^([a-z][a-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)/i;
  // "    at fn (file:line:col)" or "    at file:line:col" (Chromium engines).
  const CHROMIUM_LINE = /^\s*at (?:(.+?) \()?(.+?):(\d+):(\d+)\)?\s*$/;
  // "fn@file:line:col" or "@file:line:col" (WebKit/JavaScriptCore, also Gecko).
  const WEBKIT_LINE = /^\s*(.*?)@(.+?):(\d+):(\d+)\s*$/;

  // A property of a value the page threw; getters and proxies may throw.
  function read(value, key) {
    try {
      return value[key];
    } catch (_) {
      return undefined;
    }
  }

  function isObject(value) {
    return (typeof value === "object" && value !== null) || typeof value === "function";
  }

  function scrubMessage(input) {
    try {
      const scrubber = globalThis.CorvanthScrub;
      const scrub = scrubber && scrubber.scrubMessage;
      if (typeof scrub !== "function") return "";
      const text = scrub(input);
      return typeof text === "string" ? text : "";
    } catch (_) {
      return "";
    }
  }

  function appFile(url, origin) {
    const address = typeof url === "string" ? url.trim() : "";
    const parts = ADDRESS.exec(address);
    if (!parts) return null;
    const base = typeof origin === "string" ? origin : "";
    const own =
      parts[1].toLowerCase() === APP_SCHEME ||
      parts[2].toLowerCase() === APP_HOST ||
      (base !== "" && address.startsWith(base + "/"));
    if (!own) return null;
    // Not decoded on purpose: an escaped character fails FILE.
    const file = parts[3].replace(/^\/+/, "");
    if (file.length > MAX_FILE || !FILE.test(file)) return null;
    if (file.split("/").includes("..")) return null;
    return file;
  }

  // A line or column number: a whole number from 0 to MAX_PLACE, else 0.
  function lineNumber(value) {
    let number = 0;
    if (typeof value === "number") number = value;
    else if (typeof value === "string" && /^\d{1,16}$/.test(value)) number = Number(value);
    return Number.isInteger(number) && number > 0 && number <= MAX_PLACE ? number : 0;
  }

  function frame(name, address, line, column, origin) {
    const file = appFile(address, origin);
    if (file === null) return null;
    const trimmed = typeof name === "string" ? name.trim() : "";
    return {
      file: file,
      line: lineNumber(line),
      column: lineNumber(column),
      function: FUNCTION.test(trimmed) ? trimmed : null,
    };
  }

  function framesOf(stack, origin) {
    const frames = [];
    if (typeof stack !== "string") return frames;
    let start = 0;
    for (let n = 0; n < MAX_STACK_LINES && start <= stack.length; n++) {
      let end = stack.indexOf("\n", start);
      if (end < 0) end = stack.length;
      const line = stack.slice(start, end);
      start = end + 1;
      if (line.length > MAX_STACK_LINE) continue;
      const parts = CHROMIUM_LINE.exec(line) || WEBKIT_LINE.exec(line);
      if (!parts) continue;
      const found = frame(parts[1], parts[2], parts[3], parts[4], origin);
      if (!found) continue;
      frames.push(found);
      if (frames.length === MAX_FRAMES) break;
    }
    return frames;
  }

  // The words of a thrown value: "Name: message" for an error, a text as it stands.
  function wordsOf(error, fallback) {
    if (typeof error === "string") return error;
    if (isObject(error)) {
      const message = read(error, "message");
      if (typeof message === "string") {
        const given = read(error, "name");
        const name = typeof given === "string" && ERROR_NAME.test(given) ? given : "";
        if (name !== "" && message !== "") return name + ": " + message;
        return message !== "" ? message : name;
      }
    }
    return typeof fallback === "string" ? fallback : "";
  }

  function reportOf(kind, error, extra, origin) {
    const facts = isObject(extra) ? extra : {};
    const stackFrames = isObject(error) ? framesOf(read(error, "stack"), origin) : [];
    const file = read(facts, "file");
    let frames = stackFrames;
    if (frames.length === 0 && file !== undefined && file !== null && file !== "") {
      const place = frame(null, file, read(facts, "line"), read(facts, "column"), origin);
      if (place) frames = [place];
    }
    const code = read(facts, "code");
    const words = wordsOf(error, read(facts, "message"));
    const message = scrubMessage(words.length > MAX_WORDS ? words.slice(0, MAX_WORDS) : words);
    return {
      kind: kind,
      code: typeof code === "string" && CODE_TOKEN.test(code) ? code : null,
      message: message !== "" ? message : "(no message)",
      frames: frames,
    };
  }

  // What makes two reports the same one: the page's gate lets each through once.
  function fingerprint(report) {
    const first = report.frames && report.frames[0];
    return [
      report.kind,
      report.code === null || report.code === undefined ? "" : report.code,
      report.message,
      first ? first.file + ":" + first.line : "",
    ].join("|");
  }

  function gate(max) {
    const seen = new Set();
    return function admit(report) {
      const key = fingerprint(report);
      if (seen.has(key) || seen.size >= max) return false;
      seen.add(key);
      return true;
    };
  }

  Object.defineProperty(globalThis, "CorvanthErrorScrub", {
    value: Object.freeze({
      scrubMessage: scrubMessage,
      appFile: appFile,
      framesOf: framesOf,
      reportOf: reportOf,
      fingerprint: fingerprint,
      gate: gate,
      MAX_MESSAGE: MAX_MESSAGE,
    }),
  });
})();
