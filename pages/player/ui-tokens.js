// The player card's colours: one palette of custom properties in a dark and a
// light form, stamped on the card's root element. Defines the frozen global
// KeltoUiTokens.
//
// css(selector): the dark palette for the selector alone and for
// [data-theme=dark], the light one for [data-theme=light]; dark applies when
// nothing is stamped.
// fittedShadow(selector): a shadow that stays inside the window that hugs the
// card (12 px to the sides and above, 16 px below).
// fittedBubble(selector): the bubble's look when the window hugs it: nothing
// reaches past 12 px above and left or 24 px below and right, and nothing makes
// the page redraw the mark as a scaled picture (no transform, no filter).
(function () {
  "use strict";
  if (globalThis.KeltoUiTokens) return;

  const DARK = Object.freeze({
    "--surface": "#0B1230",
    "--text": "#F7F9FC",
    "--muted": "#C7D0DF",
    "--accent": "#2293FD",
    "--accent-hover": "#64B3FE",
    "--on-accent": "#030B3B",
    "--line": "rgba(247,249,252,.14)",
    "--border-soft": "rgba(247,249,252,.08)",
    "--fill": "rgba(247,249,252,.05)",
    "--fill-hover": "rgba(247,249,252,.1)",
    "--fill-soft": "rgba(247,249,252,.035)",
    "--track": "rgba(247,249,252,.16)",
    "--scrollbar": "rgba(247,249,252,.28)",
    "--shadow": "0 22px 54px rgba(0,0,0,.36),0 3px 10px rgba(0,0,0,.28)",
    "--info": "#64B3FE",
    "--info-soft": "#102B55",
    "--warning": "#F2A65A",
    "--warning-soft": "#34200D",
    "--error": "#F97066",
    "--error-soft": "#351315",
    "--success": "#3FBF7F",
  });

  const LIGHT = Object.freeze({
    "--surface": "#FFFFFF",
    "--text": "#030B3B",
    "--muted": "#46506A",
    "--accent": "#0166E2",
    "--accent-hover": "#015AC7",
    "--on-accent": "#FFFFFF",
    "--line": "rgba(3,11,59,.12)",
    "--border-soft": "rgba(3,11,59,.08)",
    "--fill": "rgba(3,11,59,.04)",
    "--fill-hover": "rgba(3,11,59,.07)",
    "--fill-soft": "rgba(3,11,59,.03)",
    "--track": "rgba(3,11,59,.16)",
    "--scrollbar": "rgba(3,11,59,.28)",
    "--shadow": "0 20px 50px rgba(3,11,59,.18),0 3px 10px rgba(3,11,59,.10)",
    "--info": "#0166E2",
    "--info-soft": "#F0F6FD",
    "--warning": "#B54708",
    "--warning-soft": "#FFF4E5",
    "--error": "#B42318",
    "--error-soft": "#FDECEC",
    "--success": "#0C7A43",
  });

  const FITTED_SHADOW_DARK = "0 4px 12px rgba(0,0,0,.32),0 1px 3px rgba(0,0,0,.24)";
  const FITTED_SHADOW_LIGHT = "0 4px 12px rgba(3,11,59,.14),0 1px 3px rgba(3,11,59,.10)";

  function declarations(palette) {
    return Object.keys(palette)
      .map(function (name) {
        return name + ":" + palette[name];
      })
      .join(";");
  }

  function css(selector) {
    return (
      selector + "," + selector + "[data-theme=dark]{" + declarations(DARK) + "}" +
      selector + "[data-theme=light]{" + declarations(LIGHT) + "}"
    );
  }

  function fittedShadow(selector) {
    return (
      selector + "," + selector + "[data-theme=dark]{--shadow:" + FITTED_SHADOW_DARK + "}" +
      selector + "[data-theme=light]{--shadow:" + FITTED_SHADOW_LIGHT + "}"
    );
  }

  function fittedBubble(selector) {
    return (
      selector + "{box-shadow:0 2px 6px rgba(3,11,59,.28),0 1px 2px rgba(3,11,59,.2);" +
      "transform:none;filter:none;animation:kelto-bubble-in 120ms ease-out both}" +
      selector + ":hover{background:linear-gradient(140deg,#015AC7,#0166E2);filter:none;transform:none}" +
      selector + " .bubble-label{display:none}" +
      "@keyframes kelto-bubble-in{from{opacity:0}to{opacity:1}}" +
      "@media (prefers-reduced-motion: reduce){" + selector + "{animation:none}}"
    );
  }

  Object.defineProperty(globalThis, "KeltoUiTokens", {
    value: Object.freeze({
      DARK: DARK,
      LIGHT: LIGHT,
      css: css,
      fittedShadow: fittedShadow,
      fittedBubble: fittedBubble,
    }),
  });
})();
