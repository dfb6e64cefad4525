// The pill page: the toolbar shown beside a fresh selection and its menu.
// Every choice is made natively; the page only calls the pill commands:
//   pill_clicked      the main button;
//   pill_menu {open}  the menu opened or closed (answers the program's name;
//                     the native side resizes the window to fit the menu);
//   pill_action {action}  an item of the menu, by its data-action;
//   pill_measured {width} the toolbar's drawn width, sent once the fonts
//                     are in, so that the window never cuts the pill off.
// "pill:show" closes the menu without telling the native side, which has
// already reset its own state for the new show.
//
// Defines the frozen global CorvanthPill: measure(), which sends the width
// again (the page sends it by itself at load).
(function () {
  "use strict";
  if (globalThis.CorvanthPill) return;

  const DEFAULT_APP = "this app";
  // The body's right padding, which the window needs beside the toolbar.
  const BODY_PADDING_RIGHT = 2;

  function invoke(name, args) {
    const bridge = globalThis.corvanthBridge;
    if (!bridge || typeof bridge.invoke !== "function") {
      return Promise.reject(new Error("Corvanth's bridge isn't available in this page."));
    }
    return Promise.resolve(bridge.invoke(name, args));
  }

  // A command whose answer the page does not need: the pill has no place to
  // show a refusal, so it stays as it is.
  function send(name, args) {
    invoke(name, args).catch(function () {});
  }

  const element = (id) => document.getElementById(id);

  function setMenuOpen(open) {
    element("menu").hidden = !open;
    element("more").setAttribute("aria-expanded", open ? "true" : "false");
  }

  // Both answers are awaited together so the item names the program and the
  // read shortcut as they are now; a refused call leaves the texts as they were.
  function fillMenu(open) {
    Promise.all([invoke("pill_menu", { open: open }), invoke("shortcut_names")]).then(
      function (answers) {
        const name = answers[0];
        const names = answers[1];
        element("appName").textContent = typeof name === "string" && name !== "" ? name : DEFAULT_APP;
        if (names && typeof names.read === "string" && names.read !== "") {
          element("readKeys").textContent = names.read;
        }
      },
      function () {},
    );
  }

  function toggleMenu() {
    const open = element("menu").hidden;
    setMenuOpen(open);
    fillMenu(open);
  }

  function measure() {
    const toolbar = element("toolbar");
    if (!toolbar) return;
    const width = toolbar.getBoundingClientRect().right + BODY_PADDING_RIGHT;
    send("pill_measured", { width: width });
  }

  function start() {
    const open = element("open");
    const more = element("more");
    const menu = element("menu");
    if (!open || !more || !menu) return;
    open.addEventListener("click", function () {
      send("pill_clicked");
    });
    more.addEventListener("click", toggleMenu);
    menu.addEventListener("click", function (event) {
      const item = event.target instanceof Element ? event.target.closest("[data-action]") : null;
      if (!item || !menu.contains(item)) return;
      send("pill_action", { action: item.getAttribute("data-action") });
    });
    const bridge = globalThis.corvanthBridge;
    if (bridge && typeof bridge.listen === "function") {
      bridge.listen("pill:show", function () {
        setMenuOpen(false);
      });
    }
    const fonts = document.fonts;
    if (fonts && fonts.ready && typeof fonts.ready.then === "function") fonts.ready.then(measure, measure);
    else measure();
  }

  Object.defineProperty(globalThis, "CorvanthPill", { value: Object.freeze({ measure: measure }) });
  start();
})();
