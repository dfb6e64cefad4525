// Replace, the page side: whether the player offers it for the text it was
// opened on, and handing an answer to replace_selection. Defines the frozen
// global CorvanthReplace:
//   rememberReplaceable(flag): Replace is offered only when flag is exactly
//     true (the player's host passes "player:show"'s replaceable, and false
//     when Ask opens);
//   replace.available(): the flag last remembered;
//   replace.run(text, done): the answer as HTML when the formatter finds
//     formatting in it (else null), through replace_selection; done gets
//     {ok, notice}: ok only for "pasted", the notice that tells the user
//     what to do otherwise.
(function () {
  "use strict";
  if (globalThis.CorvanthReplace) return;

  const NOTICES = Object.freeze({
    copied: "Copied. Press Ctrl+V where you want it.",
    failed: "Couldn't put it back. Copy the answer instead.",
  });

  let offered = false;

  function rememberReplaceable(replaceable) {
    offered = replaceable === true;
  }

  function answerHtml(text) {
    const format = globalThis.KeltoFormat;
    const rules = globalThis.CorvanthRules;
    const html = format && typeof format.toHtml === "function" ? format.toHtml(text) : undefined;
    return rules ? rules.formattedHtml(html) : null;
  }

  function run(text, done) {
    const bridge = globalThis.corvanthBridge;
    let html = null;
    try {
      html = answerHtml(text);
    } catch (error) {
      html = null;  // a formatter fault costs the formatting, not the answer
    }
    const fail = function () {
      done({ ok: false, notice: NOTICES.failed });
    };
    if (!bridge) {
      fail();
      return;
    }
    bridge.invoke("replace_selection", { text: text, html: html }).then(function (word) {
      const notice = word === "copied" || word === "failed" ? NOTICES[word] : "";
      done({ ok: word === "pasted", notice: notice });
    }, fail);
  }

  const replace = Object.freeze({
    available: function () {
      return offered;
    },
    run: run,
  });

  Object.defineProperty(globalThis, "CorvanthReplace", {
    value: Object.freeze({ rememberReplaceable: rememberReplaceable, replace: replace, NOTICES: NOTICES }),
  });
})();
