// Typing a question by voice in the player window: the microphone recorder
// with its level meter, the voice-input session keeper wired to it, and the
// handlers of the card's dictation requests. Defines the frozen global
// CorvanthDictation:
//   dictationHandlers  KELTO_DICTATE_START, KELTO_DICTATE_STOP,
//                      KELTO_DICTATE_CANCEL, KELTO_OPEN_MIC_SETUP (answers
//                      opened: whether a settings page opened);
//   createRecorder(page) the recorder over the page's media facilities
//                      (exposed for tests): startRecording, stopRecording,
//                      cancelRecording, clipWav;
//   canRecord(page)    whether the page has a microphone request and a way
//                      to keep what it hears (the audio graph or a media
//                      recorder).
// The microphone's samples are kept as they come through the page's audio
// graph where it has one: WebKitGTK's media recorder hands over nothing at
// all from a PulseAudio source, while its audio graph hears it. The media
// recorder is the way where the page has no audio graph.
// One recording at a time; a new one cancels the one before. The microphone
// is released as soon as a recording ends, and a clip is kept only until its
// words are written. The shell grants the microphone to this window alone.
// Uses CorvanthPlayerBridge, CorvanthAccount, CorvanthServices, CorvanthRules,
// CorvanthFailure, CorvanthStats, KeltoVoiceInput, KeltoAudioClip and
// KeltoWaveform, read when called.
(function () {
  "use strict";
  if (globalThis.CorvanthDictation) return;

  const LEVELS_PER_SECOND = 60;
  const LEVELS_PER_MESSAGE = 3;
  const ANALYSER_FRAME = 1024;
  // The audio graph drops a whole frame of samples when the page is still
  // busy with the one before, so frames are long: a page held up for a third
  // of a second by a loaded machine still keeps every word.
  const CAPTURE_FRAME = 16384;
  // A spoken question is at most 2 minutes (the card stops there); samples
  // past this are not kept.
  const MAX_CAPTURE_SECONDS = 130;

  const bridge = function () { return globalThis.CorvanthPlayerBridge; };
  const fail = function (code) { globalThis.CorvanthFailure.fail(code); };

  function ignore() {}

  function audioGraph(scope) {
    const Context = scope.AudioContext || scope.webkitAudioContext;
    return typeof Context === "function" && typeof Context.prototype.createScriptProcessor === "function" ? Context : null;
  }

  function canRecord(page) {
    const scope = page || globalThis;
    const devices = scope.navigator && scope.navigator.mediaDevices;
    const keeps = !!audioGraph(scope) || typeof scope.MediaRecorder === "function";
    return keeps && !!devices && typeof devices.getUserMedia === "function";
  }

  // When a loaded machine holds up the microphone, the audio graph fills the
  // wait with exact silence, mid-word, and the samples it waited for follow:
  // "hello" then comes back as "though". A microphone in a room never gives
  // a millisecond of exact zeros, so such runs between sounds are left out;
  // the silence before the first sound and after the last stays.
  function withoutStalls(samples, shortest) {
    let first = 0;
    while (first < samples.length && samples[first] === 0) first += 1;
    let last = samples.length;
    while (last > first && samples[last - 1] === 0) last -= 1;
    let to = first;
    let from = first;
    while (from < last) {
      if (samples[from] !== 0) {
        samples[to++] = samples[from++];
        continue;
      }
      let end = from;
      while (samples[end] === 0) end += 1;
      if (end - from < shortest) {
        while (from < end) samples[to++] = samples[from++];
      }
      from = end;
    }
    if (to === last) return samples;
    samples.copyWithin(to, last);
    return samples.slice(0, to + samples.length - last);
  }

  // Keeps the stream's first channel as it is heard, at the graph's rate.
  // The processor's output is silence, led into the graph's end through a
  // muted gain only because a processor that leads nowhere is never run.
  function startCapture(scope, stream) {
    const Context = audioGraph(scope);
    const context = new Context();
    const parts = [];
    let kept = 0;
    let ended = false;
    let finishing = null;
    let graph = null;
    try {
      const limit = Math.ceil(context.sampleRate * MAX_CAPTURE_SECONDS);
      // The microphone's first channel alone: WebKitGTK may hand a stream
      // over as two channels, the second a few milliseconds behind the first,
      // and mixing them down blurs the words.
      const firstChannel = context.createChannelSplitter(2);
      context.createMediaStreamSource(stream).connect(firstChannel);
      const processor = context.createScriptProcessor(CAPTURE_FRAME, 1, 1);
      const mute = context.createGain();
      mute.gain.value = 0;
      processor.onaudioprocess = function (event) {
        if (ended || kept >= limit) return;
        const heard = event.inputBuffer.getChannelData(0);
        const part = heard.slice(0, Math.min(heard.length, limit - kept));
        parts.push(part);
        kept += part.length;
        if (finishing) finishing();
      };
      firstChannel.connect(processor);
      processor.connect(mute);
      mute.connect(context.destination);
      graph = { context: context, source: firstChannel };
    } catch (error) {
      context.close().catch(ignore);
      throw error;
    }
    function close() {
      ended = true;
      finishing = null;
      context.close().catch(ignore);
      const samples = new Float32Array(kept);
      let at = 0;
      for (const part of parts) {
        samples.set(part, at);
        at += part.length;
      }
      parts.length = 0;
      return withoutStalls(samples, Math.max(1, Math.round(context.sampleRate / 1000)));
    }
    return {
      rate: context.sampleRate,
      // The meter listens on this graph: a second graph reading the same
      // microphone takes samples the first one also reads, and WebKitGTK then
      // hands each a recording mixed with itself a few milliseconds later.
      graph: graph,
      // The samples heard until now, and the graph closed.
      close: close,
      // The samples heard until the frame being filled now is full, so the
      // last words before Done are kept, then the graph closed. The wait is
      // bounded by a frame's length, in case the graph has stopped running.
      end: function () {
        if (ended) return Promise.resolve(close());
        return new Promise(function (resolve) {
          const frameMs = Math.ceil((CAPTURE_FRAME / context.sampleRate) * 1000);
          const timer = scope.setTimeout(function () { resolve(close()); }, frameMs + 250);
          finishing = function () {
            scope.clearTimeout(timer);
            resolve(close());
          };
        });
      },
    };
  }

  // The level meter: a nicety that never makes a recording fail. It listens
  // on the capture's graph when there is one, else on a graph of its own.
  function startMeter(page, stream, onLevels, shared) {
    const waveform = page.KeltoWaveform;
    const Context = page.AudioContext || page.webkitAudioContext;
    if (typeof onLevels !== "function" || !waveform || typeof waveform.peakLevel !== "function" || typeof Context !== "function") {
      return ignore;
    }
    let context = null;
    let analyser = null;
    let timer = 0;
    const stop = function () {
      page.clearInterval(timer);
      if (shared) {
        if (analyser) analyser.disconnect();
      } else if (context) {
        context.close().catch(ignore);
      }
    };
    try {
      const graph = shared || { context: new Context(), source: null };
      context = graph.context;
      analyser = context.createAnalyser();
      analyser.fftSize = ANALYSER_FRAME;
      (graph.source || context.createMediaStreamSource(stream)).connect(analyser);
      const frame = new Float32Array(ANALYSER_FRAME);
      let batch = [];
      timer = page.setInterval(function () {
        analyser.getFloatTimeDomainData(frame);
        batch.push(waveform.peakLevel(frame));
        if (batch.length < LEVELS_PER_MESSAGE) return;
        const levels = batch;
        batch = [];
        try {
          onLevels(levels);
        } catch (_) {
          // a listener's fault never stops the meter's owner
        }
      }, 1000 / LEVELS_PER_SECOND);
    } catch (_) {
      try {
        stop();
      } catch (_) {
        // nothing more to let go of
      }
      return ignore;
    }
    return stop;
  }

  function createRecorder(page) {
    const scope = page || globalThis;
    let active = null;   // {requestId, stream, capture | recorder, chunks, stopMeter, stopped}
    let starting = null; // {requestId, ticket} while the microphone is asked for
    let latest = 0;
    const clips = new Map();
    const stopping = new Set();

    function release(recording) {
      try {
        recording.stopMeter();
      } catch (_) {
        // the meter is a nicety
      }
      for (const track of recording.stream.getTracks()) track.stop();
    }

    function endRecorder(recording) {
      if (recording.capture) {
        recording.capture.close();
        return;
      }
      if (recording.recorder.state !== "inactive") {
        try {
          recording.recorder.stop();
        } catch (_) {
          // already stopping
        }
      }
    }

    async function startRecording(requestId, onLevels) {
      if (active) cancelRecording(active.requestId);
      const ticket = ++latest;
      starting = { requestId: requestId, ticket: ticket };
      const stream = await scope.navigator.mediaDevices.getUserMedia({ audio: true });
      // A newer recording, or a cancel, came while this one waited for the
      // microphone: this one never starts, and the microphone goes back.
      if (ticket !== latest) {
        for (const track of stream.getTracks()) track.stop();
        throw new DOMException("replaced", "AbortError");
      }
      starting = null;
      if (audioGraph(scope)) {
        let capture;
        try {
          capture = startCapture(scope, stream);
        } catch (error) {
          for (const track of stream.getTracks()) track.stop();
          throw error;
        }
        active = { requestId: requestId, stream: stream, capture: capture, stopMeter: ignore };
        active.stopMeter = startMeter(scope, stream, onLevels, capture.graph);
        return;
      }
      const recorder = new scope.MediaRecorder(stream);
      const chunks = [];
      recorder.addEventListener("dataavailable", function (event) {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      });
      const stopped = new Promise(function (resolve) {
        recorder.addEventListener("stop", resolve, { once: true });
      });
      active = { requestId: requestId, stream: stream, recorder: recorder, chunks: chunks, stopped: stopped, stopMeter: ignore };
      try {
        recorder.start();
      } catch (error) {
        active = null;
        for (const track of stream.getTracks()) track.stop();
        throw error;
      }
      active.stopMeter = startMeter(scope, stream, onLevels);
    }

    async function stopRecording(requestId) {
      if (starting && starting.requestId === requestId) {
        starting = null;
        latest += 1;
        return false;
      }
      if (!active || active.requestId !== requestId) return false;
      const recording = active;
      active = null;
      // A cancel while the last samples come in drops them.
      stopping.add(requestId);
      let clip;
      if (recording.capture) {
        const samples = await recording.capture.end();
        clip = samples.length ? { samples: samples, rate: recording.capture.rate } : null;
      } else {
        endRecorder(recording);
        await recording.stopped;
        const type = recording.recorder.mimeType || "audio/webm";
        const blob = new scope.Blob(recording.chunks, { type: type });
        clip = blob.size ? blob : null;
      }
      release(recording);
      const wanted = stopping.delete(requestId);
      if (!clip || !wanted) return false;
      clips.set(requestId, clip);
      return true;
    }

    function cancelRecording(requestId) {
      clips.delete(requestId);
      stopping.delete(requestId);
      if (starting && starting.requestId === requestId) {
        starting = null;
        latest += 1;
      }
      if (!active || active.requestId !== requestId) return;
      const recording = active;
      active = null;
      endRecorder(recording);
      release(recording);
    }

    async function clipWav(requestId) {
      const clip = clips.get(requestId);
      clips.delete(requestId);
      if (!clip) return null;
      try {
        if (clip.samples) return await scope.KeltoAudioClip.samplesToWav16k(clip.samples, clip.rate);
        return await scope.KeltoAudioClip.transcodeToWav16k(clip);
      } catch (_) {
        return null;
      }
    }

    return Object.freeze({
      startRecording: startRecording,
      stopRecording: stopRecording,
      cancelRecording: cancelRecording,
      clipWav: clipWav,
      recording: function () { return active ? active.requestId : null; },
    });
  }

  let made = null;

  function voice() {
    if (made) return made.voice;
    const recorder = createRecorder(globalThis);
    const keeper = globalThis.KeltoVoiceInput.createVoiceInput({
      record: function (requestId, levelsWanted) {
        const onLevels = levelsWanted ? function (levels) { keeper.onLevel(requestId, levels); } : null;
        recorder.startRecording(requestId, onLevels).then(function () {
          keeper.onRecordState(requestId, "recording");
        }, function (error) {
          keeper.onRecordState(requestId, "error", globalThis.CorvanthRules.micErrorCode(error));
        });
      },
      notifyRecorder: function (action, requestId) {
        if (action === "cancel") {
          recorder.cancelRecording(requestId);
          return;
        }
        recorder.stopRecording(requestId).then(function (kept) {
          if (kept) return keeper.onRecording(requestId);
          keeper.onRecordState(requestId, "error", "PRACTICE_NO_SPEECH");
          return undefined;
        }).catch(function () {
          keeper.onRecordState(requestId, "error", "MIC_UNAVAILABLE");
        });
      },
      clipWav: recorder.clipWav,
      deliver: function (message) { bridge().deliver(message); },
      api: function (path, body) {
        return globalThis.CorvanthServices.client().then(function (client) {
          return client.json(path, { method: "POST", body: body });
        });
      },
      track: function (event, properties) {
        const stats = globalThis.CorvanthStats;
        return stats && typeof stats.track === "function" ? stats.track(event, properties) : undefined;
      },
    });
    made = { voice: keeper, recorder: recorder };
    return keeper;
  }

  function requestIdOf(message) {
    if (typeof message.requestId !== "string" || message.requestId === "") fail("INVALID_REQUEST");
    return message.requestId;
  }

  async function start(message) {
    const requestId = requestIdOf(message);
    const account = globalThis.CorvanthAccount;
    const state = await account.accountState();
    if (state.settings.askEnabled === false || state.settings.voiceInputEnabled === false) fail("DICTATE_DISABLED");
    account.requireReady(state.status);
    voice().start(requestId, "", true);
    return { ok: true, requestId: requestId };
  }

  async function stop(message) {
    const requestId = requestIdOf(message);
    if (!voice().stop(requestId)) fail("INVALID_REQUEST");
    return { ok: true };
  }

  async function cancel(message) {
    if (typeof message.requestId === "string") voice().cancel(message.requestId);
    return { ok: true };
  }

  // opened false: the program knows no settings page to open here (a
  // desktop without a known sound settings program), so the card says where
  // to look instead.
  async function openMicSetup() {
    try {
      await bridge().invoke("open_page", { page: "microphone" });
      return { ok: true, opened: true };
    } catch (_) {
      return { ok: true, opened: false };
    }
  }

  Object.defineProperty(globalThis, "CorvanthDictation", {
    value: Object.freeze({
      LEVELS_PER_SECOND: LEVELS_PER_SECOND,
      LEVELS_PER_MESSAGE: LEVELS_PER_MESSAGE,
      dictationHandlers: Object.freeze({
        KELTO_DICTATE_START: start,
        KELTO_DICTATE_STOP: stop,
        KELTO_DICTATE_CANCEL: cancel,
        KELTO_OPEN_MIC_SETUP: openMicSetup,
      }),
      createRecorder: createRecorder,
      canRecord: canRecord,
    }),
  });
})();
