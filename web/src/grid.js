// The grid: the pictures of the workspace (the selection) as thumbnail cards, in folder order.
// Thumbnails load in small batches from the cards on screen outward, and cards far out of view
// drop their decoded pictures; only the cards near the view exist as elements. A change of the
// current picture or of a flag patches those cards in place; only a change of which pictures are
// listed rebuilds them.
globalThis.Tovrel.module('grid.js', function (T) {
  'use strict';

  const GRID_FIRST_BATCH = 48;
  const GRID_SCROLL_BATCH = 32;
  const GRID_GAP = 10;
  const FALLBACK_VIEW_HEIGHT = 800;

  const GRID_FIRST_CARDS = 96;  // cards made before the grid was ever laid out

  // list/paths: the workspace's entries in folder order; cards: those near the view as elements;
  // anchor: the scroll offset of the last release; geometry: rows as last laid out; curPath: the
  // current picture as last drawn.
  const gridView = {
    folder: null, list: [], paths: [], posOf: new Map(), cards: null, hint: null, hintKey: '', stale: true, anchor: 0, geometry: null, curPath: null,
  };

  function gridList() {
    const { entries, selection } = T.state;
    return entries.filter((e) => selection.has(e.path));
  }

  function gridHint(k, n) {
    const hint = T.el('div', 'grid-add');
    hint.append('网格只显示 ', T.el('b', '', '选中的那批'),
      `（${k}/${n}）：在下方胶片区 Ctrl/Shift 点选更多，或按 Ctrl+A 全选（当前文件夹全部）`);
    return hint;
  }

  // One flag badge element for every view that shows one: a circle with the flag's glyph.
  function flagBadge(flag, className) {
    const badge = T.el('span', `${className} ${T.flagClass(flag) || 'none'}`, T.flagGlyph(flag));
    badge.title = T.flagLabel(flag);
    return badge;
  }

  function pairMark(className) {
    const mark = T.el('span', className, 'R+J');
    mark.title = 'RAW+JPG 配对（打旗标时两张一起打）';
    return mark;
  }

  // Brings a card's classes, flag badge and pair mark in line with its entry; cheap when nothing
  // changed, so every patch may run it over all cards.
  function patchCard(card, entry, isCurrent) {
    const flag = T.flagClass(entry.state);
    card.classList.toggle('cur', isCurrent);
    card.classList.toggle('keep', flag === 'keep');
    card.classList.toggle('reject', flag === 'reject');
    const frame = card.firstChild;
    const badge = frame.querySelector('.card-flag');
    if (badge && badge.dataset.flag !== flag) badge.remove();
    if (flag && (!badge || badge.dataset.flag !== flag)) {
      const fresh = flagBadge(flag, 'card-flag');
      fresh.dataset.flag = flag;
      frame.appendChild(fresh);
    }
    const paired = T.state.pairedSet.has(entry.path);
    const mark = frame.querySelector('.pair-mark');
    if (paired && !mark) frame.appendChild(pairMark('pair-mark'));
    if (!paired && mark) mark.remove();
  }

  // A card's elements: { node, img, size, name }, filled by fillCard.
  function buildCard(entry, isCurrent) {
    const node = T.el('div', 'card');
    const frame = T.el('div', 'card-frame');
    const img = T.el('img', 'thumb');
    img.alt = '';
    img.draggable = false;
    img.decoding = 'async';
    frame.appendChild(img);
    const name = T.el('div', 'card-name');
    node.append(frame, name);
    return fillCard({ node, img, size: T.el('span', 'card-size'), name }, entry, isCurrent);
  }

  // Makes a new card, or one released by another picture (its thumbnail already let go of), show
  // `entry`: nothing of the picture it showed before stays.
  function fillCard(parts, entry, isCurrent) {
    const { node, img, size, name } = parts;
    node.className = 'card';
    node.dataset.path = entry.path;
    delete node.dataset.queued;
    img.dataset.src = entry.path;
    if (entry.size > 0) {
      size.textContent = T.fmtSize(entry.size);
      img.after(size);
    } else {
      size.remove();
    }
    name.textContent = entry.name;
    name.title = entry.name;
    patchCard(node, entry, isCurrent);
    return parts;
  }

  function sameList(paths) {
    return gridView.folder === T.state.folder && gridView.paths.length === paths.length
      && paths.every((p, i) => p === gridView.paths[i]);
  }

  // The grid is drawn only while it shows, so entering it lists again what changed meanwhile; a
  // view change inside the grid (every move of the current picture notes one) does not.
  function mayRelist(changed) {
    if (!changed || gridView.folder !== T.state.folder || gridView.stale) return true;
    return ['entries', 'selection'].some((name) => changed.has(name));
  }

  function useList(list, paths) {
    gridView.folder = T.state.folder;
    gridView.list = list;
    gridView.paths = paths;
    gridView.posOf = new Map(paths.map((p, i) => [p, i]));
    gridView.cards.reset();
    gridView.anchor = document.getElementById('grid').scrollTop;
  }

  function patchAt(i) {
    const record = gridView.cards.record(i);
    if (record) patchCard(record.node, gridView.list[i], gridView.list[i] === T.currentEntry());
  }

  // A move of the current picture touches two cards, the one it left and the one it reached.
  function patchCards(changed) {
    const onlyCurrent = changed && [...changed].every((name) => ['current', 'shown', 'cells'].includes(name));
    if (!onlyCurrent) {
      for (const i of gridView.cards.records().keys()) patchAt(i);
    } else {
      patchAt(gridView.posOf.get(gridView.curPath));
    }
    const current = T.currentEntry();
    gridView.curPath = current ? current.path : null;
    patchAt(gridView.posOf.get(gridView.curPath));
  }

  // `changed` (the redraw's change names) lets a move of the current picture skip listing the
  // workspace again; without it the list is drawn afresh from state.
  function renderGrid(changed) {
    const { state } = T;
    let relisted = false;
    if (mayRelist(changed)) {
      gridView.stale = false;
      const list = gridList();
      const paths = list.map((e) => e.path);
      relisted = !sameList(paths);
      if (relisted) useList(list, paths);
      else gridView.list = list;
    }
    const { list } = gridView;
    if (!relisted) patchCards(changed);
    else gridView.curPath = T.currentEntry() ? T.currentEntry().path : null;
    // The hint is made again only when its figures change, so an arrow step leaves the cards be.
    const hintKey = list.length > 0 && list.length < state.entries.length ? `${list.length}/${state.entries.length}` : '';
    if (hintKey !== gridView.hintKey) {
      if (gridView.hint) gridView.hint.remove();
      gridView.hint = hintKey ? gridHint(list.length, state.entries.length) : null;
      gridView.hintKey = hintKey;
    }
    showGridWindow();
    T.updateEmptyState();
    if (list.length) loadThumbs(GRID_FIRST_BATCH, true);
  }

  // As little scrolling as brings the current card fully into view, so an action on the current
  // card (D, a flag) never hits one the user cannot see.
  function scrollCurrentCardIntoView() {
    const i = gridView.posOf.get(gridView.curPath);
    const g = gridGeometry();
    if (i === undefined || !g) return;
    const grid = document.getElementById('grid');
    const top = g.firstTop + Math.floor(i / g.cols) * g.pitch;
    let s = grid.scrollTop;
    if (top < s) s = top;
    else if (top + g.cardHeight > s + grid.clientHeight) s = top + g.cardHeight - grid.clientHeight;
    if (s === grid.scrollTop) return;
    grid.scrollTop = s;
    releaseGridFar();
  }

  // The current card, at least half of it, on screen (not scrolled away by the user).
  function currentCardShown() {
    const current = T.currentEntry();
    const i = current ? gridView.posOf.get(current.path) : undefined;
    const record = i === undefined ? null : gridView.cards.record(i);
    return Boolean(record) && T.mostlyShownIn(record.node, document.getElementById('grid'));
  }

  // The redraw's part: the cards drawn from state (patched in place while the same pictures are
  // listed, so a second click still makes a double-click), then the current card brought into view
  // when the current picture or the view changed.
  function drawGrid(scrollToCurrent, changed) {
    renderGrid(changed);
    if (scrollToCurrent) scrollCurrentCardIntoView();
  }

  function gridShown() {
    const grid = document.getElementById('grid');
    return !grid.hidden && grid.getClientRects().length > 0;
  }

  // The grid's rows, from the cards that exist: all cards have the same size, and the columns are
  // the tracks the grid laid out.
  function measureGeometry() {
    const grid = document.getElementById('grid');
    const { cards } = gridView;
    const live = [...cards.records().keys()];
    if (!live.length || !gridShown()) return null;
    const cols = Math.max(1, getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length);
    const first = Math.min(...live);
    // Fractional sizes, so that thousands of rows behind a spacer do not add up a rounding error.
    const origin = grid.getBoundingClientRect().top + grid.clientTop - grid.scrollTop;
    const box = cards.record(first).node.getBoundingClientRect();
    const below = cards.record(first + cols);
    const pitch = below ? below.node.getBoundingClientRect().top - box.top : box.height + GRID_GAP;
    return { cols, pitch, cardHeight: box.height, firstTop: box.top - origin - Math.floor(first / cols) * pitch };
  }

  function gridGeometry() {
    if (!gridView.geometry || !gridShown()) return null;
    const grid = document.getElementById('grid');
    return {
      ...gridView.geometry, count: gridView.paths.length,
      scrollTop: grid.scrollTop, viewHeight: grid.clientHeight || FALLBACK_VIEW_HEIGHT,
    };
  }

  // The rows that exist as cards: those whose top lies in the keep band around the anchor (the
  // scroll offset of the last release), and the current card's row. Before the grid was ever laid
  // out, the first rows.
  function windowRanges(geometry) {
    const count = gridView.paths.length;
    if (!geometry) return [[0, GRID_FIRST_CARDS - 1]];
    const { cols, pitch, firstTop } = geometry;
    const grid = document.getElementById('grid');
    const band = T.gridKeepBand(gridView.anchor, grid.clientHeight || FALLBACK_VIEW_HEIGHT);
    const rows = Math.ceil(count / cols);
    const firstRow = Math.max(0, Math.ceil((band.top - firstTop) / pitch));
    const lastRow = Math.min(rows - 1, Math.floor((band.bottom - firstTop) / pitch));
    const ranges = [[firstRow * cols, (lastRow + 1) * cols - 1]];
    const cur = gridView.posOf.get(gridView.curPath);
    if (cur !== undefined) {
      const row = Math.floor(cur / cols);
      ranges.push([row * cols, (row + 1) * cols - 1]);
    }
    return ranges;
  }

  // Shows the window for the current geometry, measures what the page laid out, and shows again
  // while the measurement changes the window (a first layout, a change of width).
  function showGridWindow() {
    const leading = gridView.hint ? [gridView.hint] : [];
    const count = gridView.paths.length;
    for (let pass = 0; pass < 3; pass += 1) {
      gridView.cards.show(windowRanges(gridView.geometry), count, leading);
      const measured = measureGeometry();
      const same = measured && gridView.geometry
        && ['cols', 'pitch', 'cardHeight', 'firstTop'].every((k) => Math.abs(measured[k] - gridView.geometry[k]) < 0.5);
      if (!measured || same) return;
      gridView.geometry = measured;
      gridView.cards.redo();
    }
  }

  // Queues up to `batch` new thumbnails, walking only the cards of the keep band, those on screen
  // first. Cards whose thumbnail is cached are shown at once without counting.
  function loadThumbs(batch, priority = false) {
    showGridWindow();
    const g = gridGeometry();
    if (!g) return;
    let queued = 0;
    for (const i of T.gridLoadOrder(g)) {
      if (queued >= batch) break;
      const record = gridView.cards.record(i);
      if (!record) continue;
      const { node: card, img } = record;
      if (img.hasAttribute('src')) continue;
      const path = gridView.paths[i];
      const url = T.cachedThumb(path, T.THUMB_MAX);
      if (url) {
        T.showThumb(img, url, T.THUMB_MAX);
        continue;
      }
      if (card.dataset.queued !== undefined) continue;
      card.dataset.queued = '';
      T.enqueueThumb(path, img, T.THUMB_MAX, priority);
      queued += 1;
    }
  }

  // Once the view moved a screen from the last release, the window follows it: cards whose top
  // left the keep band go (their object URLs stay cached, so scrolling back shows them at once);
  // a card kept for being current loses its picture and its queued mark like any other.
  function releaseGridFar() {
    const g = gridGeometry();
    if (!g) return;
    if (Math.abs(g.scrollTop - gridView.anchor) < g.viewHeight) return;
    gridView.anchor = g.scrollTop;
    showGridWindow();
    const band = T.gridKeepBand(g.scrollTop, g.viewHeight);
    for (const [i, { node: card, img }] of gridView.cards.records()) {
      const top = g.firstTop + Math.floor(i / g.cols) * g.pitch;
      if (top >= band.top && top <= band.bottom) continue;
      if (img.hasAttribute('src') || card.dataset.queued !== undefined) {
        T.releaseThumb(img);
        delete card.dataset.queued;
      }
    }
  }

  // After the grid's selection changed: spread-view cells follow it (the redraw shows the rest).
  function afterSelectionChange() {
    T.syncCompareSelToSelection();
  }

  function onCardClick(e) {
    const card = e.target.closest('.card');
    if (!card) return;
    const { state } = T;
    const index = T.entryIndexOf(card.dataset.path);
    if (index < 0) return;
    if (e.shiftKey) {
      T.selectRange(state.viewIndex, index);
      T.setCurrent(index);
      afterSelectionChange();
      return;
    }
    if (e.ctrlKey || e.metaKey) {
      T.unselectPath(card.dataset.path);
      T.syncCompareSelToSelection();
    }
    T.setCurrent(index);
  }

  function bindGrid() {
    const grid = document.getElementById('grid');
    gridView.cards = T.createWindowedList({
      container: grid,
      build: (i) => buildCard(gridView.list[i], gridView.list[i] === T.currentEntry()),
      refill: (parts, i) => fillCard(parts, gridView.list[i], gridView.list[i] === T.currentEntry()),
      spacerClass: 'grid-spacer',
      sizeSpacer: (spacer, from, to) => {
        const { cols, pitch } = gridView.geometry || { cols: 1, pitch: 0 };
        const rows = Math.ceil((to + 1) / cols) - Math.floor(from / cols);
        spacer.style.height = `${Math.max(0, rows * pitch - GRID_GAP)}px`;
      },
      release: ({ img }) => T.releaseThumb(img),
    });
    T.onRedraw((changed) => {
      if (T.state.view !== 'grid' && (changed.has('entries') || changed.has('selection'))) gridView.stale = true;
    });
    // The window follows first, so the cards now on screen exist when their thumbnails are asked.
    grid.addEventListener('scroll', T.oncePerFrame(() => {
      T.noteViewActivity();
      releaseGridFar();
      loadThumbs(GRID_SCROLL_BATCH, false);
    }), { passive: true });
    T.bindThumbErrors(grid);
    grid.addEventListener('click', onCardClick);
    grid.addEventListener('dblclick', (e) => {
      const card = e.target.closest('.card');
      if (card) T.openViewer(card.dataset.path);
    });
  }

  T.provide({
    GRID_FIRST_BATCH, GRID_SCROLL_BATCH, flagBadge, pairMark, renderGrid, drawGrid, afterSelectionChange,
    loadThumbs, releaseGridFar, bindGrid, currentCardShown, scrollCurrentCardIntoView,
    gridState: () => ({ paths: gridView.paths.slice(), cards: gridView.paths.length, live: gridView.cards.records().size }),
  });
});
