// The left part of the status bar: where the user is (position, view, filter, selection, slideshow).
globalThis.Tovrel.module('statusbar.js', function (T) {
  'use strict';

  const VIEW_NAMES = { single: '单图', grid: '网格' };

  function statusText(state, playing) {
    const at = state.viewIndex;
    if (!state.folder) return '—';
    const n = state.entries.length;
    let text = n ? `第 ${at + 1}/${n} 张` : '';
    text += ` · ${VIEW_NAMES[state.view] || T.spreadRowText(state.view, state.compareSel.length, state.cols, state.stackDir)}`;
    if (state.filter !== 'all') {
      text += ` · 胶片区 ${T.flagTally(state.entries)[state.filter]}/${n}`;
    }
    if (state.selection.size) text += ` · 已选 ${state.selection.size}`;
    if (playing) text += ` · 放映中（${T.normalizePlaySpeed(state.settings.playSpeed)} 张/秒 · 任意键停）`;
    return text;
  }

  function updateStatusbar() {
    document.getElementById('sb-left').textContent = statusText(T.state, T.isPlaying());
  }

  T.provide({ statusText, updateStatusbar });
});
