// The page-wide key handler: one listener, a table from e.key to an action per view. Keys pressed
// with Ctrl, Alt or Meta, and every key while a dialog is open, are not the page's.
(function (T) {
  'use strict';

  const next = () => T.moveCurrent(1);
  const previous = () => T.moveCurrent(-1);
  const focusNext = () => T.moveCompareFocus(1);
  const focusPrevious = () => T.moveCompareFocus(-1);
  const mode = (m) => ({ single: () => T.selectMode(m), grid: () => T.selectMode(m), multi: () => T.selectMode(m) });
  const dropCurrent = () => {
    const entry = T.currentEntry();
    if (entry) T.dropFromContent(entry.path);
  };
  const dropFocused = () => {
    const path = T.state.compareSel[T.state.compareFocus];
    if (path !== undefined) T.dropFromContent(path);
  };

  // key -> { view: action }; a missing view means the key does nothing there. `prevent` keys
  // keep the browser's own action (scrolling) from running as well.
  const KEY_ACTIONS = {
    ArrowRight: { single: next, grid: next, multi: focusNext, prevent: true },
    ArrowDown: { single: next, grid: next, multi: focusNext, prevent: true },
    ArrowLeft: { single: previous, grid: previous, multi: focusPrevious, prevent: true },
    ArrowUp: { single: previous, grid: previous, multi: focusPrevious, prevent: true },
    Enter: { single: () => T.toggleOneToOne(), preventIn: ['single'] },
    Escape: { single: () => T.exitViewer(), multi: () => T.exitCompare() },
    Backspace: { single: dropCurrent, multi: dropFocused, prevent: true },
    1: mode('1'),
    2: mode('2'),
    3: mode('3'),
    4: mode('4'),
    0: mode('grid'),
    p: {
      single: () => T.enterCompareFromViewer(),
      grid: () => T.enterMulti([...T.state.selection]),
      multi: () => T.exitCompare(),
    },
    h: { multi: () => T.toggleStackDir() },
    r: { multi: () => T.rotateCell(90) },
    R: { multi: () => T.rotateCell(-90) },
  };

  // The flag letters are the user's own (settings), so they are looked up after the fixed keys.
  function flagKeyRow(key, flagKeys) {
    const letter = key.length === 1 ? key.toLowerCase() : '';
    const role = letter ? T.FLAG_ROLES.find((r) => flagKeys[r] === letter) : undefined;
    if (!role) return null;
    const run = () => T.setFlag(role);
    return { single: run, grid: run, multi: run };
  }

  function keyAction(key, view, flagKeys = T.state.flagKeys) {
    const row = KEY_ACTIONS[key] || (key === 'P' || key === 'H' ? KEY_ACTIONS[key.toLowerCase()] : null)
      || flagKeyRow(key, flagKeys);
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
