// The page-wide key handler: one listener, a table from e.key to an action per view. Keys pressed
// with Ctrl, Alt or Meta, and every key while a dialog is open, are not the page's.
(function (T) {
  'use strict';

  const next = () => T.moveCurrent(1);
  const previous = () => T.moveCurrent(-1);

  // key -> { view: action }; a missing view means the key does nothing there. `prevent` keys
  // keep the browser's own action (scrolling) from running as well.
  const KEY_ACTIONS = {
    ArrowRight: { single: next, grid: next, prevent: true },
    ArrowDown: { single: next, grid: next, prevent: true },
    ArrowLeft: { single: previous, grid: previous, prevent: true },
    ArrowUp: { single: previous, grid: previous, prevent: true },
    Enter: { single: () => T.toggleOneToOne(), preventIn: ['single'] },
    Escape: { single: () => T.exitViewer() },
  };

  function keyAction(key, view) {
    const row = KEY_ACTIONS[key];
    if (!row) return null;
    const prevent = Boolean(row.prevent || (row.preventIn && row.preventIn.includes(view)));
    return { run: row[view] || null, prevent };
  }

  function onKeyDown(e) {
    if (T.isPlaying() && e.key !== ' ') T.stopPlayback();
    if (T.isDialogOpen()) return;
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const action = keyAction(e.key, T.state.view);
    if (!action) return;
    if (action.prevent) e.preventDefault();
    if (action.run) action.run();
  }

  function bindKeys() {
    document.addEventListener('keydown', onKeyDown);
  }

  T.provide({ KEY_ACTIONS, keyAction, bindKeys });
})(globalThis.Tovrel = globalThis.Tovrel || {});
