// The workspace: which pictures are in it (`selection`), which one is current (`viewIndex`) and,
// in the spread view, which are its cells (`compareSel`, `compareFocus`). This file is the only
// writer of those fields; every change is noted for the one redraw (redraw.js).
globalThis.Tovrel.module('workspace.js', function (T) {
  'use strict';

  // Whether the selection was last changed in the single view. A selection made in the grid and
  // carried into the single view is not one the user chose there, so P spreads "this + next"
  // rather than a hundred pictures left over from the grid.
  let pickedInSingle = false;

  function selectionChanged() {
    pickedInSingle = T.state.view === 'single';
    T.noteChange('selection');
  }

  // Called whenever a view is entered.
  function enteringView(mode) {
    if (mode === 'single' && T.state.view !== 'single') pickedInSingle = false;
  }

  function selectionPickedInSingle() {
    return pickedInSingle;
  }

  // The selection keeps the order in which pictures entered it.
  function setSelection(paths) {
    T.state.selection = new Set(paths);
    selectionChanged();
  }

  function selectPaths(paths) {
    for (const path of paths) T.state.selection.add(path);
    selectionChanged();
  }

  // True when the path was in the selection.
  function unselectPath(path) {
    const was = T.state.selection.delete(path);
    if (was) selectionChanged();
    return was;
  }

  function selectRange(from, to) {
    const { entries } = T.state;
    const step = from <= to ? 1 : -1;
    const paths = [];
    for (let i = from; i !== to + step; i += step) if (entries[i]) paths.push(entries[i].path);
    selectPaths(paths);
  }

  // Clamped to the entries (0 without any).
  function setCurrent(index) {
    const { state } = T;
    const last = state.entries.length - 1;
    const i = last < 0 ? 0 : Math.min(Math.max(0, index), last);
    if (i !== state.viewIndex) T.noteChange('current');
    state.viewIndex = i;
  }

  // The spread view's cells and the focused one (clamped). Callers move the current picture.
  function setCells(paths, focus = T.state.compareFocus) {
    const { state } = T;
    state.compareSel = paths;
    state.compareFocus = Math.max(0, Math.min(focus, paths.length - 1));
    T.noteChange('cells');
  }

  // The current picture follows the focused cell.
  function setCompareFocus(focus) {
    setCells(T.state.compareSel, focus);
    const i = T.entryIndexOf(T.state.compareSel[T.state.compareFocus]);
    if (i >= 0) setCurrent(i);
  }

  T.provide({
    enteringView, selectionPickedInSingle, setSelection, selectPaths, unselectPath, selectRange, setCurrent, setCells, setCompareFocus,
  });
});
