// The allowed values of the numeric settings and how a saved value is brought back to one of them.
// A saved value that is missing or not allowed falls back to the default, never to 0.
globalThis.Tovrel.module('setting_values.js', function (T) {
  'use strict';

  const FRAME_STEPS = [0, 0.5, 1, 1.5, 2, 2.5, 3];
  const FRAME_DEFAULT = 2;
  const MEM_CAP_STEPS = [1024, 2048, 3072, 4096];
  const MEM_CAP_DEFAULT = 2048;
  const PLAY_SPEEDS = [0.3, 0.5, 1, 1.5, 2, 2.5, 3];
  const PLAY_SPEED_DEFAULT = 3;

  // A number, or a text holding one; anything else is NaN.
  function numberOf(v) {
    if (typeof v === 'number') return v;
    if (typeof v === 'string' && v.trim() !== '') return Number(v);
    return NaN;
  }

  function stepOrDefault(v, steps, fallback) {
    const n = numberOf(v);
    return steps.includes(n) ? n : fallback;
  }

  function normalizeFrameWidth(v) {
    return stepOrDefault(v, FRAME_STEPS, FRAME_DEFAULT);
  }

  function normalizeMemCap(v) {
    return stepOrDefault(v, MEM_CAP_STEPS, MEM_CAP_DEFAULT);
  }

  function memCapLabel(v) {
    return `${normalizeMemCap(v) / 1024}G`;
  }

  // The nearest step; a tie (within rounding of the decimal steps) keeps the slower one.
  function normalizePlaySpeed(v) {
    if (typeof v !== 'number' || !Number.isFinite(v) || v <= 0) return PLAY_SPEED_DEFAULT;
    let best = PLAY_SPEEDS[0];
    for (const step of PLAY_SPEEDS) {
      if (Math.abs(step - v) < Math.abs(best - v) - 1e-9) best = step;
    }
    return best;
  }

  T.provide({
    FRAME_STEPS, MEM_CAP_STEPS, MEM_CAP_DEFAULT, PLAY_SPEEDS, normalizeFrameWidth, normalizeMemCap,
    memCapLabel, normalizePlaySpeed,
  });
});
