// Typing a question by voice, the host's side: one session at a time, tied
// to the card's request id, from the microphone to the words. Defines the
// frozen global KeltoVoiceInput:
//   createVoiceInput(deps) → {owns, busy, start, stop, cancel, onRecordState,
//     onLevel, onRecording};
//   parseDictateResponse(answer) → {ok: true, text} or {ok: false, code}.
// deps: record(requestId, levelsWanted), notifyRecorder(action "stop" or
// "cancel", requestId), clipWav(requestId) → Promise of base64 WAV or null,
// deliver(message, target), api(path, body) → Promise of the answer,
// track(event, properties).
// A session cancelled, or replaced, while its words are written tells the
// card nothing, so a late answer never lands in the box.
// Needs shared/settings.js (KeltoSettings) at call time.
(function () {
  "use strict";
  if (globalThis.KeltoVoiceInput) return;

  const DICTATE_PATH = "/v1/ai/dictate";
  const MAX_DICTATED_LENGTH = 2000;

  // What the recorder says, in the Ask box's words.
  const RECORDER_CODES = Object.freeze({
    PRACTICE_MIC_BLOCKED: "DICTATE_MIC_BLOCKED",
    PRACTICE_NO_SPEECH: "DICTATE_NO_SPEECH",
  });

  function publicError(code) {
    return globalThis.KeltoSettings.makePublicError(code);
  }

  function parseDictateResponse(answer) {
    if (answer === null || typeof answer !== "object" || Array.isArray(answer) || typeof answer.text !== "string") {
      return { ok: false, code: "DICTATE_ERROR" };
    }
    let text = answer.text.replace(/\s+/g, " ").trim();
    if (text.length > MAX_DICTATED_LENGTH) {
      const last = text.charCodeAt(MAX_DICTATED_LENGTH - 1);
      text = text.slice(0, last >= 0xd800 && last <= 0xdbff ? MAX_DICTATED_LENGTH - 1 : MAX_DICTATED_LENGTH);
    }
    return text === "" ? { ok: false, code: "DICTATE_NO_SPEECH" } : { ok: true, text: text };
  }

  function copyOf(error) {
    const given = error && error.publicError;
    if (given && typeof given.code === "string" && typeof given.message === "string") {
      return { code: given.code, message: given.message, retryable: given.retryable === true };
    }
    return publicError("DICTATE_ERROR");
  }

  function ignore() {}

  function createVoiceInput(deps) {
    let session = null;  // {requestId, target}

    function owns(requestId) {
      return session !== null && typeof requestId === "string" && session.requestId === requestId;
    }

    function tell(message) {
      deps.deliver(message, session ? session.target : "");
    }

    function start(requestId, target, levelsWanted) {
      session = { requestId: requestId, target: typeof target === "string" ? target : "" };
      deps.record(requestId, levelsWanted !== false);
    }

    function stop(requestId) {
      if (!owns(requestId)) return false;
      deps.notifyRecorder("stop", requestId);
      return true;
    }

    function cancel(requestId) {
      if (!owns(requestId)) return;
      session = null;
      deps.notifyRecorder("cancel", requestId);
    }

    function onRecordState(requestId, state, code) {
      if (!owns(requestId)) return;
      if (state === "error") {
        const mapped = Object.prototype.hasOwnProperty.call(RECORDER_CODES, code) ? RECORDER_CODES[code] : "DICTATE_ERROR";
        const message = { type: "KELTO_DICTATE_STATE", requestId: requestId, state: "error", error: publicError(mapped) };
        tell(message);
        session = null;
        return;
      }
      if (state === "recording") tell({ type: "KELTO_DICTATE_STATE", requestId: requestId, state: "recording" });
    }

    function onLevel(requestId, levels) {
      if (!owns(requestId)) return;
      tell({ type: "KELTO_DICTATE_LEVEL", requestId: requestId, levels: Array.isArray(levels) ? levels.slice() : [levels] });
    }

    async function onRecording(requestId) {
      if (!owns(requestId)) return;
      let message;
      try {
        const wav = await deps.clipWav(requestId);
        if (typeof wav !== "string" || wav === "") throw new Error("the clip could not be read");
        try {
          Promise.resolve(deps.track("action_run", { action: "dictate", surface: "player" })).catch(ignore);
        } catch (_) {
          // counting never stops a dictation
        }
        const answer = await deps.api(DICTATE_PATH, { recording: { mimeType: "audio/wav", base64: wav } });
        const parsed = parseDictateResponse(answer);
        message = parsed.ok
          ? { type: "KELTO_DICTATE_STATE", requestId: requestId, state: "done", text: parsed.text }
          : { type: "KELTO_DICTATE_STATE", requestId: requestId, state: "error", error: publicError(parsed.code) };
      } catch (error) {
        message = { type: "KELTO_DICTATE_STATE", requestId: requestId, state: "error", error: copyOf(error) };
      }
      if (!owns(requestId)) return;
      tell(message);
      session = null;
    }

    return Object.freeze({
      owns: owns,
      busy: function () { return session !== null; },
      start: start,
      stop: stop,
      cancel: cancel,
      onRecordState: onRecordState,
      onLevel: onLevel,
      onRecording: onRecording,
    });
  }

  Object.defineProperty(globalThis, "KeltoVoiceInput", {
    value: Object.freeze({
      DICTATE_PATH: DICTATE_PATH,
      createVoiceInput: createVoiceInput,
      parseDictateResponse: parseDictateResponse,
    }),
  });
})();
