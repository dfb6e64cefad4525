// Usage statistics of the player window: events are checked against the
// catalogue (shared/events.js), queued in this page's memory only and sent to
// the Kelto API in batches, and only while the account allows product
// analytics; without that nothing is queued and the queue is dropped.
// Defines the frozen global CorvanthStats:
//   enqueue(queue, event)  a new queue with the event, the newest 200 kept;
//   track(event, properties)  counts one event; resolves, never rejects;
//   flushStats()           starts the error-report sending, then sends one
//                          batch of at most 100 queued events;
//   statsHandlers          { KELTO_TRACK }: the card's own events;
//   queued()               a copy of the queue as it stands.
// There is no timer: a flush runs when 20 events wait and when the card closes.
// Reads at call time: KeltoEvents, CorvanthAppContext.analyticsAllowed,
// CorvanthServices.client and CorvanthErrorReports.flushErrors.
(function () {
  "use strict";
  if (globalThis.CorvanthStats) return;

  const MAX_QUEUE = 200;
  const FLUSH_AT = 20;
  const API_BATCH = 100;
  const EVENTS_PATH = "/v1/events";

  let queue = [];

  function enqueue(current, event) {
    const next = current.concat([event]);
    return next.length > MAX_QUEUE ? next.slice(next.length - MAX_QUEUE) : next;
  }

  // Signed out, the consent off, or the account's answer not readable all
  // count as not allowed.
  async function allowed() {
    const context = globalThis.CorvanthAppContext;
    if (!context || typeof context.analyticsAllowed !== "function") return false;
    try {
      return (await context.analyticsAllowed()) === true;
    } catch (_) {
      return false;
    }
  }

  function startErrorSending() {
    const reports = globalThis.CorvanthErrorReports;
    try {
      if (reports && typeof reports.flushErrors === "function") {
        Promise.resolve(reports.flushErrors()).catch(function () {});
      }
    } catch (_) { /* the error sender's own fault stays its own */ }
  }

  async function flushStats() {
    startErrorSending();
    if (queue.length === 0) return;
    if (!(await allowed())) {
      queue = [];
      return;
    }
    // The batch leaves the queue before the send, so an overlapping flush
    // never sends the same events.
    const batch = queue.slice(0, API_BATCH);
    queue = queue.slice(batch.length);
    try {
      const client = await globalThis.CorvanthServices.client();
      await client.json(EVENTS_PATH, { method: "POST", body: { events: batch } });
    } catch (_) {
      const back = batch.concat(queue);
      queue = back.length > MAX_QUEUE ? back.slice(back.length - MAX_QUEUE) : back;
    }
  }

  async function track(event, properties) {
    try {
      if (!(await allowed())) {
        queue = [];
        return;
      }
      const record = globalThis.KeltoEvents.makeEvent(event, properties === undefined ? {} : properties, Date.now());
      if (!record) return;
      queue = enqueue(queue, record);
      if (queue.length >= FLUSH_AT) await flushStats();
    } catch (_) {
      // Statistics never break what they count.
    }
  }

  const statsHandlers = Object.freeze({
    KELTO_TRACK: async function (message) {
      try {
        const event = message && typeof message === "object" ? message.event : undefined;
        if (globalThis.KeltoEvents.PAGE_EVENTS.includes(event)) track(event, message.properties);
      } catch (_) { /* counting never fails the card's request */ }
      return { ok: true };
    },
  });

  function queued() {
    return queue.slice();
  }

  Object.defineProperty(globalThis, "CorvanthStats", {
    value: Object.freeze({
      MAX_QUEUE: MAX_QUEUE,
      FLUSH_AT: FLUSH_AT,
      API_BATCH: API_BATCH,
      enqueue: enqueue,
      track: track,
      flushStats: flushStats,
      statsHandlers: statsHandlers,
      queued: queued,
    }),
  });
})();
