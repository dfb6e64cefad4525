// The set-up banner above every section and the privacy notice's row, from
// privacy_notice; asked again whenever the window comes to the front. The
// banner that asks to sign in stays away from the Account section, whose
// card has the same button.
//
// Defines the frozen global CorvanthSettingsNotice: startNotice(),
// refreshNotice(), drawNotice(status), sectionShown(id).
(function () {
  "use strict";
  if (globalThis.CorvanthSettingsNotice) return;

  const rules = () => globalThis.CorvanthNotice;
  const invoke = (name, args) => window.corvanthBridge.invoke(name, args);
  let asked = 0;
  let banner = null;
  let section = "";

  function placeBanner() {
    const box = document.getElementById("setup-banner");
    if (box) box.hidden = banner === null || (banner.action === "sign-in" && section === "account");
  }

  function sectionShown(id) {
    section = String(id);
    placeBanner();
  }

  function drawNotice(status) {
    const byId = (id) => document.getElementById(id);
    banner = rules().setupBanner(status, "desktop");
    placeBanner();
    if (banner !== null) {
      byId("setup-banner-title").textContent = banner.title;
      byId("setup-banner-text").textContent = banner.text;
      byId("setup-banner-button").textContent = banner.button;
      byId("setup-banner-button").dataset.action = banner.action;
    }
    const row = rules().privacyStatus(status, "desktop");
    byId("privacy-status-label").textContent = row.label;
    byId("privacy-status-hint").textContent = row.hint;
    byId("privacy-read-button").hidden = !row.showRead;
    byId("privacy-setup-button").hidden = !row.showSetup;
  }

  function refreshNotice() {
    const mine = ++asked;
    return invoke("privacy_notice").then(function (status) {
      if (mine === asked) drawNotice(status);
    }, function () {});
  }

  function startNotice() {
    const setup = () => invoke("open_setup").catch(() => {});
    for (const id of ["setup-banner-button", "privacy-setup-button"]) {
      const button = document.getElementById(id);
      if (button) button.addEventListener("click", setup);
    }
    const read = document.getElementById("privacy-read-button");
    if (read) read.addEventListener("click", () => invoke("open_page", { page: "privacy" }).catch(() => {}));
    window.addEventListener("focus", refreshNotice);
    return refreshNotice();
  }

  Object.defineProperty(globalThis, "CorvanthSettingsNotice", {
    value: Object.freeze({ startNotice: startNotice, refreshNotice: refreshNotice, drawNotice: drawNotice, sectionShown: sectionShown }),
  });
})();
