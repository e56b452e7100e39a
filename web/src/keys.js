// The page-wide keys: one handler, deciding in a fixed order. A running slideshow stops on any key
// but Space, even behind a dialog; an open dialog then takes the key for itself; Ctrl combinations
// come next, then F1 and F11, the delete letter, the user's three flag letters, and last the table
// of every other key per view. Letters are compared in lower case, so Shift and Caps Lock do not
// matter (Shift+R turns the other way by the Shift key itself).
globalThis.Tovrel.module('keys.js', function (T) {
  'use strict';

  const VIEWS = ['single', 'multi', 'grid'];
  // What Space would press; it loses focus first, so Space only drives the slideshow.
  const BUTTON_LIKE = 'button, [role="button"], input[type="button"], input[type="submit"], '
    + 'input[type="reset"], input[type="checkbox"], input[type="radio"], summary';

  function keyName(key) {
    return typeof key === 'string' && key.length === 1 ? key.toLowerCase() : key;
  }

  const next = () => T.moveCurrent(1);
  const previous = () => T.moveCurrent(-1);
  const focusNext = () => T.moveCompareFocus(1);
  const focusPrevious = () => T.moveCompareFocus(-1);
  const turn = (e) => (e.shiftKey ? -90 : 90);

  function dropFocused() {
    const path = T.state.compareSel[T.state.compareFocus];
    if (path !== undefined) T.dropFromContent(path);
  }

  // Backspace in the grid: the same as Ctrl+click on the current card.
  function unselectCurrent() {
    const entry = T.currentEntry();
    if (entry && T.unselectPath(entry.path)) T.afterSelectionChange();
  }

  // The whole folder, whatever the filter lets into the filmstrip.
  function selectAll() {
    const { state } = T;
    if (state.view !== 'grid') {
      T.toast('Ctrl+A 只在网格里全选：先按 0 或 G 进网格', 'warn');
      return;
    }
    T.setSelection(state.entries.map((e) => e.path));
    T.afterSelectionChange();
  }

  // Back to the fitted size. The single view and a spread-view cell at 1:1 load again at their
  // tier, since 1:1 replaced their picture by the full-resolution file.
  function resetZoom() {
    const { state } = T;
    if (state.view === 'multi') {
      T.fitCells();
      return;
    }
    T.setOneToOne(false);
    T.resetTransform();
    if (state.view === 'single' && T.currentEntry() && !state.viewerBlank) T.loadViewerImage();
    else T.applyTransform();
  }

  function trueOneToOne() {
    if (T.state.view === 'single') T.toggleOneToOne(true);
    else T.toast('Ctrl+1（真 1:1）只在单图里用；铺开里双击某一格可切 1:1', 'warn');
  }

  // The settings dialog arrives with its own module; until then Ctrl+, does nothing.
  function openSettings() {
    if (typeof T.openSettings === 'function') T.openSettings();
  }

  function nextFilter() {
    const at = T.FILTERS.indexOf(T.state.filter);
    T.setFilter(T.FILTERS[(at + 1) % T.FILTERS.length]);
  }

  // Straight to the grid: passing through the single view would load a picture only to hide it.
  function leaveSpreadForGrid() {
    T.setPrevView('grid');
    T.exitCompare();
  }

  function toggleBothPanels() {
    const { panelOpen } = T.state;
    T.openBothPanels(!(panelOpen.left && panelOpen.right));
  }

  function holdBright() {
    const entry = T.currentEntry();
    if (!entry) return;
    if (T.isRawPath(entry.path)) T.holdBrightCompare(true);
    else T.toast('亮度 A/B 对比只在 RAW 上有效（这张是普通格式）', 'warn');
  }

  function toggleSlideshow() {
    const focused = document.activeElement;
    if (focused && typeof focused.matches === 'function' && focused.matches(BUTTON_LIKE)) focused.blur();
    T.togglePlayback();
  }

  function deleteKey(e) {
    const { state } = T;
    if (state.view === 'grid' && state.selection.size > 0) T.deleteSelection(e.shiftKey);
    else T.cleanRejected(e.shiftKey);
  }

  function deleteLetter() {
    if (!T.state.silentDelete) T.toast('静默删除已关（设置 → 快捷键）', 'warn');
    else T.deleteFlagTargets();
  }

  const everywhere = (run) => ({ single: run, multi: run, grid: run });
  const mode = (m) => everywhere(() => T.selectMode(m));

  // Ctrl combinations, matched on Ctrl alone; each keeps the browser's own action from running.
  const CTRL_KEYS = {
    o: () => T.chooseAndOpenFolder(),
    a: selectAll,
    0: resetZoom,
    1: trueOneToOne,
    ',': openSettings,
  };

  // key -> { view: action(e) }; a view that is missing does nothing. `prevent` lists the views in
  // which the browser's own action (scrolling, pressing a focused button) is kept from running;
  // `once` keys ignore auto-repeat, so holding one acts once.
  const VIEW_KEYS = {
    ArrowRight: { single: next, multi: focusNext, grid: next, prevent: VIEWS },
    ArrowDown: { single: next, multi: focusNext, grid: next, prevent: VIEWS },
    ArrowLeft: { single: previous, multi: focusPrevious, grid: previous, prevent: VIEWS },
    ArrowUp: { single: previous, multi: focusPrevious, grid: previous, prevent: VIEWS },
    Enter: { single: () => T.toggleOneToOne(), prevent: ['single'] },
    Escape: { single: () => T.exitViewer(), multi: () => T.exitCompare() },
    Backspace: { single: () => T.dropCurrentFromContent(), multi: dropFocused, grid: unselectCurrent, prevent: VIEWS },
    Delete: { ...everywhere(deleteKey), prevent: VIEWS, once: true },
    0: mode('grid'),
    1: mode('1'),
    2: mode('2'),
    3: mode('3'),
    4: mode('4'),
    p: {
      single: () => T.enterCompareFromViewer(),
      multi: () => T.exitCompare(),
      grid: () => T.enterMulti([...T.state.selection]),
    },
    f: everywhere(nextFilter),
    g: { single: () => T.selectMode('grid'), multi: leaveSpreadForGrid, grid: () => T.selectMode('1') },
    r: { single: (e) => T.rotateBy(turn(e)), multi: (e) => T.rotateCell(turn(e)) },
    h: everywhere(() => T.toggleStackDir()),
    b: { single: holdBright, multi: () => T.holdBlinkCompare(true), once: true },
    ' ': { single: toggleSlideshow, prevent: ['single'], once: true },
    k: everywhere(() => T.openInMain('viewer')),
    e: everywhere(() => T.openInMain('edit')),
    '[': everywhere(() => T.togglePanel('left')),
    ']': everywhere(() => T.togglePanel('right')),
    '/': everywhere(toggleBothPanels),
  };

  const act = (run, prevent = false, once = false) => ({ run, prevent, once });

  // What a key press does once no dialog is open: { run(e), prevent, once } or null. `mods` holds
  // the event's ctrlKey, altKey and metaKey.
  function keyAction(key, mods, view, flagKeys = T.state.flagKeys) {
    const name = keyName(key);
    if (mods.ctrlKey) return CTRL_KEYS[name] ? act(CTRL_KEYS[name], true) : null;
    if (mods.altKey || mods.metaKey) return null;
    if (name === 'F1') return act(() => T.openShortcuts(), true);
    if (name === 'F11') return act(() => T.setPureView(), true);
    if (name === T.DELETE_KEY) return act(deleteLetter, false, true);
    const role = T.FLAG_ROLES.find((r) => flagKeys[r] === name);
    if (role) return act(() => T.setFlag(role), false, true);
    const row = Object.prototype.hasOwnProperty.call(VIEW_KEYS, name) ? VIEW_KEYS[name] : null;
    if (!row) return null;
    const viewRun = row[view] || null;
    // Pure view takes Esc first, whatever the view, and the view stays.
    const run = name === 'Escape'
      ? (e) => (T.isPureView() ? T.setPureView(false) : viewRun && viewRun(e))
      : viewRun;
    if (!run) return row.prevent && row.prevent.includes(view) ? act(null, true) : null;
    return act(run, Boolean(row.prevent && row.prevent.includes(view)), Boolean(row.once));
  }

  function onKeyDown(e) {
    if (T.isDialogOpen()) return;
    const action = keyAction(e.key, e, T.state.view);
    if (!action) return;
    if (action.prevent) e.preventDefault();
    if (action.run && !(action.once && e.repeat)) action.run(e);
  }

  function endHeldComparisons() {
    T.holdBlinkCompare(false);
    T.holdBrightCompare(false);
  }

  function bindKeys() {
    // Ahead of every other key listener (dialogs take their keys in the capture phase too, but
    // later), so the slideshow stops even when a dialog keeps the key from the page.
    window.addEventListener('keydown', (e) => {
      if (e.key !== ' ' && T.isPlaying()) T.stopPlayback();
    }, true);
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('keyup', (e) => {
      if (keyName(e.key) === 'b') endHeldComparisons();
    });
    window.addEventListener('blur', (e) => {
      if (e.target !== window) return;
      T.stopPlayback();
      endHeldComparisons();
    });
    T.bindShortcutButton();
  }

  T.provide({ CTRL_KEYS, VIEW_KEYS, keyAction, bindKeys });
});
