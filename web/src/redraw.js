// The one redraw. Setters of `state` (entries.js, workspace.js, views.js, flagging.js) record what
// changed with `noteChange`; the page's parts that show state (filmstrip, grid, the single view's
// labels, spread-view cells, counters and batch buttons, view buttons, status line, empty state)
// are then drawn once, from `state`, after the running task and before the next paint. So no
// action has to know which parts its change touches, and none is left stale.
//
// An end-of-task draw rather than an animation frame: a window that is not shown gets no frames,
// and a test or WebDriver reading the page right after an action must see what the user would.
globalThis.Tovrel.module('redraw.js', function (T) {
  'use strict';

  // Change names: entries (the list), flags, current (the current picture), selection, view,
  // filter, cells (spread-view cells or focus), shown (the single view's picture on screen),
  // version (the program's version or the newest known one), playback (the slideshow started or
  // stopped), info (the file facts of a picture arrived), rendering (every picture is rendered
  // anew: the brightness mode changed, so thumbnails are fetched again), zoom (the shared scale,
  // the rotation or 1:1), placed (the single view's picture moved on screen: a pan, a zoom, a new
  // file, so its labels and the map follow).
  const CHANGES = ['entries', 'flags', 'current', 'selection', 'view', 'filter', 'cells', 'shown', 'version',
    'playback', 'info', 'rendering', 'zoom', 'placed'];

  const pending = new Set();
  const hooks = [];
  let queued = false;

  function noteChange(...names) {
    for (const name of names) {
      if (!CHANGES.includes(name)) throw new Error(`unknown change ${name}`);
      pending.add(name);
    }
    if (queued) return;
    queued = true;
    queueMicrotask(redrawNow);
  }

  function drawParts(changed) {
    const { state } = T;
    const any = (...names) => names.some((n) => changed.has(n));
    const lists = any('entries', 'view');
    // The list on screen is drawn afresh, so it asks for its thumbnails again.
    if (any('rendering')) {
      if (state.view === 'grid') T.renderGrid();
      else T.renderFilmstrip();
    }
    if (lists || any('flags', 'current', 'selection', 'filter')) T.renderFilmstrip(changed);
    if (state.view === 'grid' && (lists || any('flags', 'current', 'selection'))) T.drawGrid(any('current', 'view', 'selection'), changed);
    if (state.view === 'single') {
      // The info line places the labels too: each is placed once however many moves came before.
      if (lists || any('current', 'shown', 'zoom')) {
        T.updateViewerInfo();
      } else {
        if (any('flags')) T.updateViewerFlag();
        if (any('placed')) T.updateViewerOverlays();
      }
      if (lists || any('current', 'shown', 'placed')) T.updateNavmap();
    }
    if (state.view === 'multi' && (lists || any('flags', 'cells'))) T.refreshCompareCells();
    if (lists || any('flags')) T.updateStats();
    if (lists || any('flags', 'current', 'shown', 'info', 'rendering')) T.refreshInfoPanel();
    T.updateViewButtons();
    T.updateEmptyState();
    T.updateStatusbar();
  }

  // Draws what changed now (the end-of-task draw calls it; so may a caller that must measure the
  // page at once).
  function redrawNow() {
    queued = false;
    if (!pending.size) return;
    const changed = new Set(pending);
    pending.clear();
    drawParts(changed);
    for (const draw of hooks) draw(changed);
  }

  // Later parts plug in here: draw(changed) runs in every redraw, after the page's own parts,
  // with the Set of change names above; it draws its part from `state` when a name it shows is in it.
  function onRedraw(draw) {
    hooks.push(draw);
  }

  T.provide({ CHANGES, noteChange, redrawNow, onRedraw });
});
