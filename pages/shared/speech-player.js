// Reading aloud: one engine that asks the Kelto API for the voice of a text
// (POST /v1/ai/speech), turns the answer's per-character times into word
// tokens, plays the audio on one audio element and reports every state with
// the playing position. One track at a time: a new one stops the one before.
// Defines the frozen global KeltoSpeech:
//   createSpeechPlayer({audio, newAudio, emit, fetchImpl, platform, version})
//     → {play(request), control({requestId, action, value}) → Promise of
//        {ok} or {ok: false, error}, setRate(rate)};
//   limits: REQUEST_TIMEOUT_MS, MAX_SPEECH_ANSWER_BYTES.
// Everything runs on the page's one thread; every awaited step checks that
// its track is still the current one, so a late answer of a replaced or
// stopped track is dropped without a report.
// WebKitGTK 2.50's GStreamer player brings down the whole web process (every
// window's page with it) when an element's rate is not 1 at a moment its
// position is not before a known end: as a source starts, before the MP3's
// length is known (a rate set before the source included), and after the end
// (a rate changed there, then sent back): it seeks "beyond the duration",
// ends, and applies the rate again, without end. So every load of a source
// starts at rate 1 on a fresh element from newAudio (the old one is emptied
// as it is); the chosen rate reaches the element once its voice is heard
// playing with a known length, and a finished track plays again (replay, a
// seek, a resume) from a fresh load of its source, never from its ended
// element. A new track reuses the last element when no rate but 1 ever
// reached it and it was not playing when emptied (so no "pause" of the track
// before can reach the new one's listeners): WebKitGTK keeps every element
// that played, with a session-bus connection of its own for the desktop's
// media controls, until the page's garbage collector happens to find it, so
// an element for every text read grew the web process run after run.
// Without newAudio the one element `audio` is used for every load.
// Uses KeltoSettings (alignmentToWords, makePublicError, mapRequestFailure,
// isPlaybackRate) and KeltoApi (publicErrorFromApi, speechRequestBody,
// speechPayloadFromApi), read when called.
(function () {
  "use strict";
  if (globalThis.KeltoSpeech) return;

  const SPEECH_PATH = "/v1/ai/speech";
  const REQUEST_TIMEOUT_MS = 45000;
  const PAUSED_RELEASE_MS = 600000;
  const COMPLETE_RELEASE_MS = 120000;
  const POSITION_EVERY_MS = 250;
  // After "playing" the element's clock stands until the sound starts, and
  // a busy sound server can stall it on the way, while no time update comes.
  // The clock is looked at every FIRST_SOUND_POLL_MS until it first moves (for
  // at most FIRST_SOUND_WATCH_MS), then every STALL_POLL_MS: its first move is
  // reported at once, a standstill of STALL_MS (longer than the steps the
  // element's time moves in) is reported twice with the same time, which is
  // how the card knows the voice stands still, and the move after it at once.
  const FIRST_SOUND_POLL_MS = 10;
  const FIRST_SOUND_WATCH_MS = 5000;
  const STALL_POLL_MS = 50;
  const STALL_MS = 150;
  const MAX_TEXT_LENGTH = 5000;
  // 5,000 characters of speech are a few megabytes of MP3; the answer, base64
  // and timings included, stays far below this.
  const MAX_SPEECH_ANSWER_BYTES = 20 * 1024 * 1024;
  // A problem description is a small JSON object.
  const MAX_PROBLEM_BYTES = 64 * 1024;
  const ACTIONS = Object.freeze(["pause", "resume", "stop", "replay", "seek"]);

  const settingsRules = function () { return globalThis.KeltoSettings; };
  const api = function () { return globalThis.KeltoApi; };

  function tooLarge() {
    return new RangeError("the answer is larger than allowed");
  }

  function aborted() {
    return new DOMException("The request was aborted.", "AbortError");
  }

  // The answer's body as text, refused past the limit before it is all read.
  // An abort ends the reading even when the transport keeps its stream open.
  async function readText(response, limit, signal) {
    if (signal.aborted) throw aborted();
    const headers = response.headers;
    const declared = headers && typeof headers.get === "function" ? Number(headers.get("content-length")) : NaN;
    if (Number.isFinite(declared) && declared > limit) throw tooLarge();
    const body = response.body;
    if (!body || typeof body.getReader !== "function") {
      const text = await response.text();
      if (signal.aborted) throw aborted();
      if (text.length > limit) throw tooLarge();
      return text;
    }
    const reader = body.getReader();
    const cancel = function () {
      try {
        Promise.resolve(reader.cancel()).catch(function () {});
      } catch (_) {
        // The stream is dropped either way.
      }
    };
    signal.addEventListener("abort", cancel);
    try {
      const chunks = [];
      let size = 0;
      for (;;) {
        const step = await reader.read();
        if (signal.aborted) throw aborted();
        if (step.done) break;
        const value = step.value;
        const chunk = ArrayBuffer.isView(value)
          ? new Uint8Array(value.buffer, value.byteOffset, value.byteLength)
          : new Uint8Array(value);
        size += chunk.byteLength;
        if (size > limit) {
          cancel();
          throw tooLarge();
        }
        chunks.push(chunk);
      }
      if (chunks.length === 1) return new TextDecoder().decode(chunks[0]);
      const whole = new Uint8Array(size);
      let at = 0;
      for (const chunk of chunks) {
        whole.set(chunk, at);
        at += chunk.byteLength;
      }
      return new TextDecoder().decode(whole);
    } finally {
      signal.removeEventListener("abort", cancel);
    }
  }

  const NOT_BASE64 = /[^A-Za-z0-9+/=]/;

  // Standard base64 only: padded, no white space; anything else is no audio.
  function decodeBase64(text) {
    if (text.length % 4 !== 0 || NOT_BASE64.test(text)) return null;
    const pad = text.indexOf("=");
    if (pad >= 0 && pad < text.length - 2) return null;
    try {
      // The engine's own decoder writes the bytes once, with no text between.
      if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
      return bytes;
    } catch (_) {
      return null;
    }
  }

  function offline() {
    const navigator = globalThis.navigator;
    return !!navigator && navigator.onLine === false;
  }

  function clock() {
    const performance = globalThis.performance;
    return performance && typeof performance.now === "function" ? performance.now() : Date.now();
  }

  function createSpeechPlayer(options) {
    const newAudio = typeof options.newAudio === "function" ? options.newAudio : null;
    // The element of the current load; the one given is used first.
    let audio = options.audio || null;
    let unused = audio;
    // Whether `audio` may not take a new track: a rate other than 1 reached
    // it, or it was emptied while playing.
    let spent = false;
    const emit = options.emit;
    const fetchImpl = options.fetchImpl;
    const platform = typeof options.platform === "string" ? options.platform : "windows";
    const version = typeof options.version === "string" ? options.version : "";
    let rate = 1;
    let current = null;

    function publicError(code) {
      return settingsRules().makePublicError(code);
    }

    function isLive(track) {
      return current === track && !track.stopped;
    }

    function report(track, state, extra) {
      const out = { requestId: track.requestId, target: track.target, state: state };
      if (track.hasMedia) {
        const at = audio.currentTime;
        const duration = audio.duration;
        if (Number.isFinite(at) && at >= 0) out.currentTime = at;
        if (Number.isFinite(duration) && duration >= 0) out.duration = duration;
      }
      if (extra) Object.assign(out, extra);
      try {
        emit(out);
      } catch (error) {
        // The receiver's fault goes to the page's error watcher, not to playback.
        Promise.reject(error);
      }
    }

    function release(track) {
      if (track.released) return;
      track.stopped = true;
      track.released = true;
      clearTimeout(track.requestTimer);
      clearTimeout(track.releaseTimer);
      clearTimeout(track.soundTimer);
      track.requestTimer = 0;
      track.releaseTimer = 0;
      track.soundTimer = 0;
      try {
        track.controller.abort();
      } catch (_) {
        // Nothing left to abort.
      }
      detach(track);
      if (track.hasMedia && track.element === audio && !audio.paused) spent = true;
      if (track.hasMedia) empty(track.element);
      if (track.url) {
        try {
          URL.revokeObjectURL(track.url);
        } catch (_) {
          // Already gone.
        }
        track.url = "";
      }
      track.hasMedia = false;
      if (current === track) current = null;
    }

    // Lets an element's source go; its rate is left as it is.
    function empty(element) {
      try {
        element.pause();
        element.removeAttribute("src");
        element.load();
      } catch (_) {
        // An element that refuses to empty holds nothing of ours any more.
      }
    }

    function detach(track) {
      for (const pair of track.listeners) track.element.removeEventListener(pair[0], pair[1]);
      track.listeners = [];
    }

    // The element for a new load of the track's source: a fresh one, or
    // for a new track the last one while it never took another rate; at
    // rate 1 until its voice is heard.
    function loadSource(track, again) {
      if (unused) unused = null;
      else if (newAudio && (again || spent)) {
        audio = newAudio();
        spent = false;
      }
      track.element = audio;
      audio.preload = "auto";
      audio.volume = track.volume;
      audio.preservesPitch = true;
      track.rateWaiting = true;
      track.heard = false;
      attach(track);
      audio.src = track.url;
      track.hasMedia = true;
    }

    function failTrack(track, error) {
      track.state = "error";
      report(track, "error", { error: error });
      release(track);
    }

    function armRelease(track, ms) {
      clearTimeout(track.releaseTimer);
      track.releaseTimer = setTimeout(function () {
        track.releaseTimer = 0;
        if (current !== track || track.released) return;
        report(track, "stopped");
        release(track);
      }, ms);
    }

    function startPlaying(track) {
      let started;
      try {
        started = audio.play();
      } catch (_) {
        failTrack(track, publicError("PLAYBACK_ERROR"));
        return;
      }
      if (started && typeof started.then === "function") {
        started.then(null, function (error) {
          // A start cut short by a pause or a new source is no fault.
          if (error && error.name === "AbortError") return;
          if (isLive(track)) failTrack(track, publicError("PLAYBACK_ERROR"));
        });
      }
    }

    // Whether the element may take a rate now: heard playing, with a known
    // length it has not reached.
    function rateSafe(track) {
      const duration = audio.duration;
      return track.heard && track.state === "playing" && !audio.paused && !audio.ended &&
        Number.isFinite(duration) && audio.currentTime < duration;
    }

    // The chosen rate, kept as the element's default too, once it is safe.
    function applyRate(track) {
      if (!rateSafe(track)) {
        track.rateWaiting = true;
        return;
      }
      track.rateWaiting = false;
      if (audio.playbackRate === rate && audio.defaultPlaybackRate === rate) return;
      if (rate !== 1) spent = true;
      audio.defaultPlaybackRate = rate;
      audio.playbackRate = rate;
    }

    // Watches the element's clock while it plays (above): its first move,
    // where a rate chosen meanwhile is given to it, and its standstills.
    function watchMotion(track) {
      clearTimeout(track.soundTimer);
      track.heard = false;
      let last = audio.currentTime;
      let movedAt = clock();
      let still = false;
      const until = movedAt + FIRST_SOUND_WATCH_MS;
      const look = function () {
        track.soundTimer = 0;
        if (!isLive(track) || track.state !== "playing" || audio.paused || audio.ended) return;
        const now = clock();
        const at = audio.currentTime;
        if (at !== last) {
          const news = !track.heard || still;
          last = at;
          movedAt = now;
          still = false;
          track.heard = true;
          if (track.rateWaiting) applyRate(track);
          if (news) {
            track.lastPositionAt = now;
            report(track, "playing");
          }
        } else if (track.heard && !still && now - movedAt >= STALL_MS) {
          still = true;
          track.lastPositionAt = now;
          report(track, "playing");
          report(track, "playing");
        } else if (!track.heard && now >= until) {
          return;
        }
        track.soundTimer = setTimeout(look, track.heard ? STALL_POLL_MS : FIRST_SOUND_POLL_MS);
      };
      track.soundTimer = setTimeout(look, FIRST_SOUND_POLL_MS);
    }

    function hasEnded(track) {
      return track.state === "complete" && !track.reloading;
    }

    // To `at` seconds, capped at the length; during a fresh load, once its
    // length is known (a seek before it can end the voice at once).
    function moveTo(track, at) {
      const duration = audio.duration;
      if (track.reloading && !Number.isFinite(duration)) {
        track.startAt = at;
        return;
      }
      audio.currentTime = Number.isFinite(duration) ? Math.min(at, duration) : at;
    }

    // A fresh load of a finished track goes to where it was sent.
    function startWhereSent(track) {
      const at = track.startAt;
      if (!(at > 0) || !Number.isFinite(audio.duration)) return;
      track.startAt = 0;
      moveTo(track, at);
    }

    // Plays a finished track again from a fresh load of its source, from
    // `at` seconds once the metadata is known; `andPlay` false only loads.
    function reload(track, at, andPlay) {
      track.reloading = true;
      track.startAt = at;
      detach(track);
      empty(track.element);
      try {
        loadSource(track, true);
      } catch (_) {
        failTrack(track, publicError("PLAYBACK_ERROR"));
        return;
      }
      if (andPlay) startPlaying(track);
    }

    function attach(track) {
      const on = function (name, handler) {
        const listener = function () {
          if (isLive(track)) handler();
        };
        track.listeners.push([name, listener]);
        track.element.addEventListener(name, listener);
      };
      on("loadedmetadata", function () {
        if (track.readySent) {
          startWhereSent(track);
          return;
        }
        track.state = "ready";
        track.readySent = true;
        report(track, "ready", track.words.length > 0 ? { words: track.words } : null);
      });
      on("playing", function () {
        clearTimeout(track.releaseTimer);
        track.releaseTimer = 0;
        track.reloading = false;
        track.state = "playing";
        report(track, "playing");
        watchMotion(track);
      });
      on("seeked", function () {
        if (track.state === "playing" && !audio.paused) watchMotion(track);
      });
      on("pause", function () {
        clearTimeout(track.soundTimer);
        track.soundTimer = 0;
        track.heard = false;
        if (audio.ended || track.state === "complete") return;
        track.state = "paused";
        report(track, "paused");
        armRelease(track, PAUSED_RELEASE_MS);
      });
      on("ended", function () {
        clearTimeout(track.soundTimer);
        track.soundTimer = 0;
        track.state = "complete";
        report(track, "complete");
        armRelease(track, COMPLETE_RELEASE_MS);
      });
      on("durationchange", function () {
        startWhereSent(track);
      });
      on("timeupdate", function () {
        if (track.rateWaiting) applyRate(track);
        // The fresh load's return to 0 is no news: "playing" follows.
        if (track.reloading) return;
        const now = clock();
        if (!audio.ended && now - track.lastPositionAt < POSITION_EVERY_MS) return;
        track.lastPositionAt = now;
        report(track, track.state);
      });
      on("error", function () {
        failTrack(track, publicError("PLAYBACK_ERROR"));
      });
    }

    function headersFor(auth, secret) {
      const headers = {
        Authorization: "Bearer " + auth.token,
        Accept: "application/json",
        "Content-Type": "application/json",
        "X-Kelto-Platform": platform,
      };
      if (version) headers["X-Kelto-Client-Version"] = version;
      if (secret) headers["X-Kelto-Private"] = "1";
      return headers;
    }

    async function load(track, request) {
      track.requestTimer = setTimeout(function () {
        track.requestTimer = 0;
        track.timedOut = true;
        track.controller.abort();
      }, REQUEST_TIMEOUT_MS);
      try {
        if (offline()) {
          failTrack(track, publicError("OFFLINE"));
          return;
        }
        const auth = request.auth || {};
        const history = request.history || {};
        const response = await fetchImpl(String(auth.apiUrl).replace(/\/+$/, "") + SPEECH_PATH, {
          method: "POST",
          headers: headersFor(auth, history.private === true),
          body: JSON.stringify(api().speechRequestBody(String(request.text).slice(0, MAX_TEXT_LENGTH), request.config, history)),
          signal: track.controller.signal,
        });
        if (!isLive(track)) return;
        if (!response.ok) {
          let problem = null;
          try {
            problem = JSON.parse(await readText(response, MAX_PROBLEM_BYTES, track.controller.signal));
          } catch (_) {
            problem = null;
          }
          if (!isLive(track)) return;
          if (track.timedOut) throw new DOMException("timed out", "TimeoutError");
          failTrack(track, api().publicErrorFromApi(response.status, problem));
          return;
        }
        let payload = null;
        try {
          payload = api().speechPayloadFromApi(JSON.parse(await readText(response, MAX_SPEECH_ANSWER_BYTES, track.controller.signal)));
        } catch (_) {
          payload = null;
        }
        if (!isLive(track)) return;
        if (track.timedOut) throw new DOMException("timed out", "TimeoutError");
        if (!payload) {
          failTrack(track, publicError("PLAYBACK_ERROR"));
          return;
        }
        // The timer covers the request and its answer, not the decoding.
        clearTimeout(track.requestTimer);
        track.requestTimer = 0;
        const bytes = decodeBase64(payload.audioBase64);
        if (!bytes || bytes.length === 0) {
          failTrack(track, publicError("PLAYBACK_ERROR"));
          return;
        }
        track.words = settingsRules().alignmentToWords(payload.alignment) || [];
        track.url = URL.createObjectURL(new Blob([bytes], { type: "audio/mpeg" }));
        const config = request.config || {};
        track.volume = Number.isFinite(config.volume) ? Math.min(1, Math.max(0, config.volume)) : 1;
        loadSource(track);
        // Asked to play with its source, the element starts as soon as it
        // can rather than stopping at its metadata first.
        startPlaying(track);
      } catch (error) {
        if (!isLive(track)) return;
        failTrack(track, settingsRules().mapRequestFailure(error, { timedOut: track.timedOut, online: !offline() }));
      } finally {
        clearTimeout(track.requestTimer);
        track.requestTimer = 0;
      }
    }

    function play(request) {
      if (current) {
        const before = current;
        report(before, "stopped");
        release(before);
      }
      const track = {
        requestId: request.requestId,
        target: request.target,
        controller: new AbortController(),
        requestTimer: 0,
        releaseTimer: 0,
        soundTimer: 0,
        url: "",
        words: [],
        listeners: [],
        state: "loading",
        stopped: false,
        released: false,
        hasMedia: false,
        readySent: false,
        element: audio,
        volume: 1,
        heard: false,
        rateWaiting: false,
        reloading: false,
        startAt: 0,
        timedOut: false,
        lastPositionAt: -Infinity,
      };
      current = track;
      report(track, "loading");
      load(track, request);
    }

    function invalid() {
      return { ok: false, error: publicError("INVALID_REQUEST") };
    }

    async function control(command) {
      const track = current;
      if (!track || command === null || typeof command !== "object" || command.requestId !== track.requestId) return invalid();
      const action = command.action;
      if (action === "stop") {
        report(track, "stopped");
        release(track);
        return { ok: true };
      }
      if (ACTIONS.indexOf(action) < 0 || !track.hasMedia) return invalid();
      let value = 0;
      if (action === "seek") {
        value = command.value;
        if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return invalid();
      }
      // A finished track is never sent back on its ended element.
      const finished = hasEnded(track);
      if (action === "pause") {
        if (!audio.paused) audio.pause();
      } else if (action === "resume") {
        // Resuming never moves the position, so a word jump may seek and
        // resume in either order.
        if (finished) reload(track, 0, true);
        else startPlaying(track);
      } else if (action === "replay") {
        if (finished) {
          reload(track, 0, true);
        } else {
          moveTo(track, 0);
          startPlaying(track);
        }
      } else if (finished) {
        reload(track, value, false);
      } else {
        moveTo(track, value);
        if (!track.reloading) report(track, track.state);
      }
      return { ok: true };
    }

    function setRate(value) {
      rate = settingsRules().isPlaybackRate(value) ? value : 1;
      // Only an element heard playing takes it now; a paused or loading one
      // once it is heard, a finished one after its next load.
      const track = current;
      if (track && track.hasMedia) applyRate(track);
    }

    return Object.freeze({ play: play, control: control, setRate: setRate });
  }

  Object.defineProperty(globalThis, "KeltoSpeech", {
    value: Object.freeze({
      REQUEST_TIMEOUT_MS: REQUEST_TIMEOUT_MS,
      MAX_SPEECH_ANSWER_BYTES: MAX_SPEECH_ANSWER_BYTES,
      createSpeechPlayer: createSpeechPlayer,
    }),
  });
})();
