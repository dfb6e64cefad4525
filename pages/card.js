// The card page: the part of the screen the user picked while its text is
// read ("card:picture", then "card:error" if reading failed), or the notice
// that an update is needed ("card:notice"). The last picture or notice
// decides the view; an error changes the status line alone. The card closes
// (close_card) on its close button, Esc, and when its window loses the
// focus for good; the notice's button asks for the update first.
(function () {
  "use strict";
  if (globalThis.CorvanthCard) return;

  const READING = "Reading the text…";

  function element(id) {
    return document.getElementById(id);
  }

  function bridge() {
    const b = globalThis.corvanthBridge;
    return b && typeof b.invoke === "function" ? b : null;
  }

  // Nothing on the card waits for these answers.
  function send(name) {
    const b = bridge();
    if (!b) return;
    Promise.resolve(b.invoke(name, {})).catch(function () {});
  }

  function freezeUrl(path) {
    const b = bridge();
    if (b && typeof b.freezeUrl === "function") return b.freezeUrl(path);
    return "freeze://localhost/" + path;
  }

  // A keyboard grab (a global shortcut, ours among them, while its key is
  // down) takes the focus from the card and gives it back: the card closes
  // only when the focus stays away, and a new show holds it open.
  const LEAVE_AFTER_MS = 250;
  let leaving = null;

  function stay() {
    if (leaving === null) return;
    clearTimeout(leaving);
    leaving = null;
  }

  function close() {
    stay();
    send("close_card");
  }

  function leave() {
    stay();
    leaving = setTimeout(close, LEAVE_AFTER_MS);
  }

  function showPicture(generation) {
    if (typeof generation !== "number" || !Number.isFinite(generation)) return;
    stay();
    element("notice").hidden = true;
    const picture = element("picture");
    picture.hidden = false;
    picture.src = freezeUrl("picture/" + generation);
    const status = element("status");
    status.hidden = false;
    status.classList.remove("error");
    element("statusText").textContent = READING;
  }

  function showError(message) {
    const status = element("status");
    status.classList.add("error");
    element("statusText").textContent = String(message);
  }

  function showNotice(notice) {
    if (!notice || typeof notice !== "object") return;
    stay();
    element("noticeTitle").textContent = String(notice.title ?? "");
    element("noticeText").textContent = String(notice.text ?? "");
    const button = element("noticeButton");
    button.textContent = String(notice.button ?? "");
    button.disabled = notice.busy === true;
    element("notice").hidden = false;
    element("picture").hidden = true;
    element("status").hidden = true;
    button.focus();
  }

  element("close").addEventListener("click", close);
  element("noticeButton").addEventListener("click", function () {
    send("update_now");
    close();
  });
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape") close();
  });
  window.addEventListener("blur", leave);
  window.addEventListener("focus", stay);

  const b = bridge();
  if (b && typeof b.listen === "function") {
    b.listen("card:picture", showPicture);
    b.listen("card:error", showError);
    b.listen("card:notice", showNotice);
  }

  Object.defineProperty(globalThis, "CorvanthCard", {
    value: Object.freeze({ showPicture: showPicture, showError: showError, showNotice: showNotice }),
  });
})();
