// Decoded pictures live in the web view's own processes, and its image caches give memory back
// slowly. The page steers the web view's memory level: normal while the user is viewing, low in a
// "pulse" (held for a few seconds, with a trim of the page's own caches) whenever the measured
// memory reaches the user's cap, and regularly while flipping through pictures.
globalThis.Tovrel.module('memory.js', function (T) {
  'use strict';

  const MEM_POLL_MS = 5000;
  const MEM_PULSE_HOLD_MS = 8000;
  const MEM_PULSE_MIN_GAP_MS = 15000;
  const LOADS_PER_PULSE = 150;
  const IDLE_POLL_MS = 1500;
  const IDLE_AFTER_MS = 2500;

  // The level and pulse rules, on an injected clock; `sendLow` tells the back end, `trim` empties
  // the page's caches.
  function createMemoryGovernor({ now, sendLow, trim }) {
    const g = { low: false, lastActivity: now(), holdUntil: 0, lastPulse: null, workingMb: 0, loads: 0 };

    // The level last sent is remembered even when sending fails, so a runtime without the lever
    // is not asked again until the level flips.
    function setLow(low) {
      if (low === g.low) return;
      g.low = low;
      sendLow(low);
    }

    function holding(t) {
      return t < g.holdUntil;
    }

    function noteActivity() {
      g.lastActivity = now();
      if (!holding(g.lastActivity)) setLow(false);
    }

    function pulse() {
      const t = now();
      if (holding(t) || (g.lastPulse !== null && t - g.lastPulse < MEM_PULSE_MIN_GAP_MS)) return false;
      g.lastPulse = t;
      g.holdUntil = t + MEM_PULSE_HOLD_MS;
      setLow(true);
      trim();
      return true;
    }

    function countLoad() {
      g.loads += 1;
      if (g.loads % LOADS_PER_PULSE === 0) pulse();
    }

    function measured(workingMb, capMb) {
      g.workingMb = workingMb;
      if (workingMb >= capMb) pulse();
    }

    // A view left alone gives its caches back; the next viewing activity takes the level up again.
    function idleCheck() {
      if (!g.low && now() - g.lastActivity > IDLE_AFTER_MS) setLow(true);
    }

    return {
      setLow, noteActivity, pulse, countLoad, measured, idleCheck,
      get low() { return g.low; },
      get lastActivity() { return g.lastActivity; },
      get workingMb() { return g.workingMb; },
    };
  }

  // Each step on its own: a failing one must not keep the others from freeing memory.
  function trimJsCaches() {
    for (const step of [T.clearInfoCaches, T.queueFilmstripThumbs, T.releaseGridFar]) {
      try {
        step();
      } catch (_) {
        // trimming is best effort
      }
    }
  }

  const memory = createMemoryGovernor({
    now: () => Date.now(),
    // A web view without the level setting keeps its level; there is nothing the user could do about
    // it, and the level is remembered all the same, so the request is not sent again until it flips.
    sendLow: (low) => { T.api.invoke('set_webview_memory_low', { low }).catch(() => {}); },
    trim: trimJsCaches,
  });

  function noteViewActivity() {
    memory.noteActivity();
  }

  function setWebviewMemoryLow(low) {
    memory.setLow(Boolean(low));
  }

  function memPulse() {
    return memory.pulse();
  }

  // A failed or empty measurement skips the round; the next one comes with the next tick.
  let latestMb = null;

  // The watchdog's latest measurement in MB, null before the first.
  function latestMemoryMb() {
    return latestMb;
  }

  async function pollMemory() {
    let answer;
    try {
      answer = await T.api.invoke('webview_memory_mb');
    } catch (_) {
      return;
    }
    if (!answer || typeof answer !== 'object') return;
    const mb = Number.isFinite(answer.workingMb) ? answer.workingMb : 0;
    latestMb = mb;
    const now = document.getElementById('st-memnow');
    if (now) now.textContent = `当前 ${mb}MB`;
    memory.measured(mb, T.normalizeMemCap(T.state.settings.memCapMb));
  }

  let watchdog = null;
  let idlePoll = null;

  // The measurement and the idle poll both run for the page's whole life.
  function startMemoryWatchdog() {
    if (watchdog === null) watchdog = setInterval(pollMemory, MEM_POLL_MS);
    if (idlePoll === null) idlePoll = setInterval(() => memory.idleCheck(), IDLE_POLL_MS);
  }

  function applyFrameSettings() {
    const root = document.documentElement.style;
    const ws = T.normalizeFrameWidth(T.state.settings.wsFrame);
    const strip = T.normalizeFrameWidth(T.state.settings.stripFrame);
    root.setProperty('--ws-frame', `${ws}px`);
    root.setProperty('--strip-frame', `${strip}px`);
    root.setProperty('--strip-flag-ring', strip > 0 ? '1px' : '0px');
  }

  T.provide({
    createMemoryGovernor, memory, trimJsCaches, noteViewActivity, setWebviewMemoryLow, memPulse,
    startMemoryWatchdog, applyFrameSettings, latestMemoryMb,
  });
});
