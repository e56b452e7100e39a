// The flag counters in the toolbar and the counts and gates of the batch buttons, rewritten after
// every change of flags or of the list, from the counts the flag writers keep.
globalThis.Tovrel.module('stats.js', function (T) {
  'use strict';

  function batchGateText(counts, keys) {
    if (counts.keep === 0 && counts.reject === 0) {
      return `还没有打过旗标：${keys.keep.toUpperCase()} 保留 / ${keys.reject.toUpperCase()} 淘汰`;
    }
    if (counts.keep === 0) return '还没有「保留」的图';
    if (counts.reject === 0) return '还没有「淘汰」的图';
    return '';
  }

  // Only the texts change; the "未定" counter stays the same element, so it keeps its focus.
  function updateStats() {
    const { state } = T;
    const counts = T.flagTally();
    const stats = document.getElementById('stats');
    const pending = document.getElementById('stat-none');
    stats.firstChild.textContent = `保留 ${counts.keep} · 淘汰 ${counts.reject} · `;
    pending.textContent = `未定 ${counts.none}`;
    document.getElementById('clean-n').textContent = counts.reject ? `(${counts.reject})` : '';
    document.getElementById('move-n').textContent = counts.keep ? `(${counts.keep})` : '';
    document.getElementById('act-clean').disabled = counts.reject === 0;
    document.getElementById('act-move').disabled = counts.keep === 0;
    T.setGateNote('act-why', batchGateText(counts, state.flagKeys));
  }

  T.provide({ batchGateText, updateStats });
});
