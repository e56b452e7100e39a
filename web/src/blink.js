// The blink comparison: while B is held in the spread view, only one cell shows at a time and the
// shown cell moves on every half second. The others stay in place, merely invisible, so the
// layout, zoom and pan do not move and the eye sees only what differs between the pictures.
globalThis.Tovrel.module('blink.js', function (T) {
  'use strict';

  const BLINK_MS = 500;

  const blink = { holding: false, index: 0, timer: null };

  function panesEl() {
    return document.getElementById('compare-panes');
  }

  function cells() {
    return [...panesEl().querySelectorAll(':scope > .pane')];
  }

  function isBlinking() {
    return blink.holding;
  }

  function blinkInfoText() {
    const all = cells();
    const n = all.length;
    const pane = all[blink.index];
    const entry = pane ? T.entryOf(pane.dataset.path) : null;
    const name = entry ? ` · ${T.shortName(entry.name)}` : '';
    return { text: `闪现 ${blink.index + 1}/${n}${name} · 松开 B 结束`, title: entry ? entry.name : '' };
  }

  function showBlinkCell() {
    cells().forEach((pane, i) => pane.classList.toggle('blink-on', i === blink.index));
    T.updateCompareInfo();
  }

  function blinkStep() {
    const n = cells().length;
    if (n === 0) {
      endBlinkCompare();
      return;
    }
    blink.index = (blink.index + 1) % n;
    showBlinkCell();
  }

  function startBlink() {
    const { state } = T;
    if (blink.holding || state.view !== 'multi') return;
    const n = cells().length;
    if (n < 2) return;
    blink.holding = true;
    blink.index = Math.min(Math.max(0, state.compareFocus), n - 1);
    panesEl().classList.add('blinking');
    showBlinkCell();
    blink.timer = setInterval(blinkStep, BLINK_MS);
  }

  function endBlinkCompare() {
    if (!blink.holding) return;
    clearInterval(blink.timer);
    blink.timer = null;
    blink.holding = false;
    panesEl().classList.remove('blinking');
    for (const pane of cells()) pane.classList.remove('blink-on');
    // Also when the view has already changed: the line must not keep the blink text for the next visit.
    if (T.state.compareSel.length) T.updateCompareInfo();
  }

  function holdBlinkCompare(down) {
    if (down) startBlink();
    else endBlinkCompare();
  }

  T.provide({ BLINK_MS, isBlinking, blinkInfoText, holdBlinkCompare, endBlinkCompare });
});
