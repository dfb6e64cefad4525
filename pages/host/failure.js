// Failures the player's host hands back to the card as public errors.
// Defines the frozen global CorvanthFailure:
//   PublicFailure      an Error whose message is the code and which carries
//                      publicError, a {code, message, retryable} record;
//   fail(code)         throws a PublicFailure of that code;
//   hasPublicError(e)  whether a thrown value carries a public error (ours,
//                      or the API client's failure);
//   publicErrorOf(e)   a copy of its public error, else UNKNOWN_ERROR.
// Needs shared/settings.js (KeltoSettings.makePublicError) at call time.
(function () {
  "use strict";
  if (globalThis.CorvanthFailure) return;

  // Only for the failure path itself, should the catalogue be missing.
  const LAST_RESORT = Object.freeze({ code: "UNKNOWN_ERROR", message: "Something went wrong. Try again.", retryable: true });

  function makePublicError(code) {
    const settings = globalThis.KeltoSettings;
    if (settings && typeof settings.makePublicError === "function") return settings.makePublicError(code);
    return Object.assign({}, LAST_RESORT);
  }

  class PublicFailure extends Error {
    constructor(publicError) {
      super(publicError.code);
      this.name = "PublicFailure";
      this.publicError = publicError;
    }
  }

  function fail(code) {
    throw new PublicFailure(makePublicError(code));
  }

  function hasPublicError(error) {
    const inner = error !== null && typeof error === "object" ? error.publicError : null;
    return inner !== null && typeof inner === "object" && typeof inner.code === "string";
  }

  function publicErrorOf(error) {
    if (!hasPublicError(error)) return makePublicError("UNKNOWN_ERROR");
    const inner = error.publicError;
    return { code: inner.code, message: String(inner.message), retryable: inner.retryable === true };
  }

  Object.defineProperty(globalThis, "CorvanthFailure", {
    value: Object.freeze({
      PublicFailure: PublicFailure,
      fail: fail,
      hasPublicError: hasPublicError,
      publicErrorOf: publicErrorOf,
    }),
  });
})();
