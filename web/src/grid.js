// The grid: the pictures of the workspace (the selection) as thumbnail cards, in folder order.
// Thumbnails load in small batches from the cards on screen outward, and cards far out of view
// drop their decoded pictures. A change of the current picture or of a flag patches the cards in
// place; only a change of which pictures are listed rebuilds them.
globalThis.Tovrel.module('grid.js', function (T) {
  'use strict';

  const GRID_FIRST_BATCH = 48;
  const GRID_SCROLL_BATCH = 32;
  const GRID_GAP = 10;
  const FALLBACK_VIEW_HEIGHT = 800;

  const gridView = { folder: null, paths: [], cards: [], imgs: [], hint: null, lastReleaseTop: 0 };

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

  function buildCard(entry, isCurrent) {
    const card = T.el('div', 'card');
    card.dataset.path = entry.path;
    const frame = T.el('div', 'card-frame');
    const img = T.el('img', 'thumb');
    img.alt = '';
    img.draggable = false;
    img.decoding = 'async';
    img.dataset.src = entry.path;
    frame.appendChild(img);
    if (entry.size > 0) frame.appendChild(T.el('span', 'card-size', T.fmtSize(entry.size)));
    const name = T.el('div', 'card-name', entry.name);
    name.title = entry.name;
    card.append(frame, name);
    patchCard(card, entry, isCurrent);
    return { card, img };
  }

  function sameList(paths) {
    return gridView.folder === T.state.folder && gridView.paths.length === paths.length
      && paths.every((p, i) => p === gridView.paths[i]);
  }

  function renderGrid() {
    const { state } = T;
    const grid = document.getElementById('grid');
    const list = gridList();
    const paths = list.map((e) => e.path);
    const current = T.currentEntry();
    const showHint = list.length > 0 && list.length < state.entries.length;
    if (sameList(paths)) {
      list.forEach((entry, i) => patchCard(gridView.cards[i], entry, entry === current));
      if (gridView.hint) gridView.hint.remove();
    } else {
      const built = list.map((entry) => buildCard(entry, entry === current));
      gridView.folder = state.folder;
      gridView.paths = paths;
      gridView.cards = built.map((b) => b.card);
      gridView.imgs = built.map((b) => b.img);
      grid.replaceChildren(...gridView.cards);
      gridView.lastReleaseTop = grid.scrollTop;
    }
    gridView.hint = showHint ? gridHint(list.length, state.entries.length) : null;
    if (gridView.hint) grid.prepend(gridView.hint);
    T.updateEmptyState();
    if (list.length) loadThumbs(GRID_FIRST_BATCH, true);
  }

  // As little scrolling as brings the current card fully into view, so an action on the current
  // card (D, a flag) never hits one the user cannot see.
  function scrollCurrentCardIntoView() {
    const current = T.currentEntry();
    const i = current ? gridView.paths.indexOf(current.path) : -1;
    if (i < 0 || !gridShown()) return;
    gridView.cards[i].scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  // The redraw's part: the cards drawn from state (patched in place while the same pictures are
  // listed, so a second click still makes a double-click), then the current card brought into view
  // when the current picture or the view changed.
  function drawGrid(scrollToCurrent) {
    renderGrid();
    if (scrollToCurrent) scrollCurrentCardIntoView();
  }

  function gridShown() {
    const grid = document.getElementById('grid');
    return !grid.hidden && grid.getClientRects().length > 0;
  }

  // Row geometry from the first cards: all cards of the grid have the same size.
  function gridGeometry() {
    const { cards } = gridView;
    if (!cards.length || !gridShown()) return null;
    const grid = document.getElementById('grid');
    const firstTop = cards[0].offsetTop;
    let cols = 1;
    while (cols < cards.length && cards[cols].offsetTop === firstTop) cols += 1;
    const cardHeight = cards[0].offsetHeight;
    const pitch = cols < cards.length ? cards[cols].offsetTop - firstTop : cardHeight + GRID_GAP;
    return {
      count: cards.length, cols, firstTop, pitch, cardHeight,
      scrollTop: grid.scrollTop, viewHeight: grid.clientHeight || FALLBACK_VIEW_HEIGHT,
    };
  }

  // Queues up to `batch` new thumbnails, walking only the cards of the keep band, those on screen
  // first. Cards whose thumbnail is cached are shown at once without counting.
  function loadThumbs(batch, priority = false) {
    const g = gridGeometry();
    if (!g) return;
    let queued = 0;
    for (const i of T.gridLoadOrder(g)) {
      if (queued >= batch) break;
      const card = gridView.cards[i];
      const img = gridView.imgs[i];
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

  // Cards whose top lies outside the keep band lose their picture and their queued mark, so they
  // are asked again when scrolled back (from the cache while it still holds them).
  function releaseGridFar() {
    const g = gridGeometry();
    if (!g) return;
    if (Math.abs(g.scrollTop - gridView.lastReleaseTop) < g.viewHeight) return;
    gridView.lastReleaseTop = g.scrollTop;
    const band = T.gridKeepBand(g.scrollTop, g.viewHeight);
    gridView.cards.forEach((card, i) => {
      const top = g.firstTop + Math.floor(i / g.cols) * g.pitch;
      if (top >= band.top && top <= band.bottom) return;
      const img = gridView.imgs[i];
      if (img.hasAttribute('src') || card.dataset.queued !== undefined) {
        T.releaseThumb(img);
        delete card.dataset.queued;
      }
    });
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
    grid.addEventListener('scroll', T.oncePerFrame(() => {
      T.noteViewActivity();
      loadThumbs(GRID_SCROLL_BATCH, false);
      releaseGridFar();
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
    loadThumbs, releaseGridFar, bindGrid,
    gridState: () => ({ paths: gridView.paths.slice(), cards: gridView.cards.length }),
  });
});
