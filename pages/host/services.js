// The player window's API client and speech player, each made on first use
// and kept for the page's life. Defines the frozen global CorvanthServices:
//   client()   resolves to the Kelto API client: base, version and platform
//              from one api_access; a token from api_access before every
//              request; requests through the shell's hostFetch;
//   access()   a fresh api_access answer {apiUrl, token, version, platform}
//              (the shell keeps the token itself and hands out only tokens
//              good for another minute, so asking is cheap);
//   token()    a usable token from access(), or null when signed out (a run
//              asks for it while it reads the account, to start sooner);
//   speaker()  resolves to the speech player on its own audio element; every
//              report reaches the card as KELTO_PLAYBACK_STATE, without its
//              target.
// A first use that fails (api_access refused) is not kept: the next one asks
// again. Uses CorvanthPlayerBridge, KeltoApiClient and KeltoSpeech.
(function () {
  "use strict";
  if (globalThis.CorvanthServices) return;

  let madeClient = null;
  let madeSpeaker = null;

  const bridge = function () { return globalThis.CorvanthPlayerBridge; };

  // Asked for every request: a sign-in, a sign-out or a refresh in the shell
  // counts at the next one.
  function access() {
    return bridge().invoke("api_access").then(function (answer) {
      if (answer === null || typeof answer !== "object" || typeof answer.apiUrl !== "string") {
        throw new TypeError("api_access answered without an API address");
      }
      return answer;
    });
  }

  function hasToken(answer) {
    return typeof answer.token === "string" && answer.token !== "";
  }

  function keep(make, set) {
    const promise = make();
    promise.catch(function () { set(null); });
    set(promise);
    return promise;
  }

  function hostFetch(url, init) {
    return bridge().hostFetch(url, init);
  }

  function client() {
    if (madeClient) return madeClient;
    return keep(async function () {
      const first = await access();
      return globalThis.KeltoApiClient.createApiClient({
        baseUrl: first.apiUrl,
        getToken: async function () {
          const token = (await access()).token;
          return typeof token === "string" && token !== "" ? token : null;
        },
        version: typeof first.version === "string" ? first.version : "",
        fetchImpl: hostFetch,
        platform: typeof first.platform === "string" ? first.platform : "windows",
      });
    }, function (value) { madeClient = value; });
  }

  function toCard(report) {
    const message = { type: "KELTO_PLAYBACK_STATE" };
    for (const key of Object.keys(report)) {
      if (key !== "target") message[key] = report[key];
    }
    bridge().deliver(message);
  }

  function newAudio() {
    return typeof globalThis.Audio === "function" ? new globalThis.Audio() : document.createElement("audio");
  }

  function speaker() {
    if (madeSpeaker) return madeSpeaker;
    return keep(async function () {
      const first = await access();
      return globalThis.KeltoSpeech.createSpeechPlayer({
        audio: newAudio(),
        // Every later load plays on a fresh element (see the engine).
        newAudio: newAudio,
        emit: toCard,
        fetchImpl: hostFetch,
        platform: typeof first.platform === "string" ? first.platform : "windows",
        version: typeof first.version === "string" ? first.version : "",
      });
    }, function (value) { madeSpeaker = value; });
  }

  // A usable token for one request, or null when signed out.
  function token() {
    return access().then(function (answer) {
      return hasToken(answer) ? answer.token : null;
    });
  }

  Object.defineProperty(globalThis, "CorvanthServices", {
    value: Object.freeze({ client: client, speaker: speaker, token: token, access: access }),
  });
})();
