// The filmstrip: the whole folder in folder order, narrowed by the flag filter. Thumbnails load at
// 160 first and the visible ones are upgraded to 400 in the background. Positions come from the
// fixed item width; a change of the current picture, the selection or a flag patches the items,
// and only a change of which pictures are listed rebuilds the row.
globalThis.Tovrel.module('filmstrip.js', function (T) {
  'use strict';

  const FS_THUMB_MAX = 160;
  const FS_HI_COUNT = 16;
  const FS_UPGRADE = true;
  const FS_ITEM_WIDTH = 110;
  const FS_ITEM_GAP = 6;
  const WHEEL_LINE_PX = 40;

  // keys: "index path" of every item; touched: positions that were loaded or queued, so that
  // releasing walks only those.
  const strip = { folder: null, keys: [], items: [], imgs: [], byPath: new Map(), touched: new Set() };
  const thumbUpgraded = new Set();

  function shownList() {
    const { entries } = T.state;
    const list = [];
    entries.forEach((entry, index) => { if (T.matchesFilter(entry)) list.push({ entry, index }); });
    return list;
  }

  function setFlagBadge(item, flag) {
    const old = item.querySelector('.fs-flag');
    if (old) old.remove();
    if (flag) item.prepend(T.flagBadge(flag, 'fs-flag'));
  }

  function patchItemFlag(item, entry) {
    const flag = T.flagClass(entry.state);
    if (item.dataset.flag === flag) return;
    item.dataset.flag = flag;
    item.classList.toggle('keep', flag === 'keep');
    item.classList.toggle('reject', flag === 'reject');
    setFlagBadge(item, flag);
  }

  function toggleMark(item, on, className, text, title) {
    const mark = item.querySelector(`.${className}`);
    if (on && !mark) {
      const fresh = T.el('span', className, text);
      fresh.title = title;
      item.appendChild(fresh);
    } else if (!on && mark) {
      mark.remove();
    }
  }

  function patchItem(item, entry, index) {
    const { state } = T;
    item.classList.toggle('cur', index === state.viewIndex);
    item.classList.toggle('sel', state.selection.has(entry.path));
    patchItemFlag(item, entry);
    toggleMark(item, state.selection.has(entry.path), 'fs-sel', '✓', '已送进工作区');
    toggleMark(item, state.pairedSet.has(entry.path), 'fs-pair', 'R+J', 'RAW+JPG 配对（打旗标时两张一起打）');
  }

  function buildItem(entry, index) {
    const item = T.el('div', 'fs-item');
    item.dataset.i = String(index);
    item.dataset.path = entry.path;
    item.title = entry.name;
    const img = T.el('img', 'fs-img');
    img.alt = '';
    img.draggable = false;
    img.decoding = 'async';
    img.dataset.src = entry.path;
    item.append(img, T.el('span', 'fs-num', String(index + 1)));
    patchItem(item, entry, index);
    return { item, img };
  }

  function renderFilmstrip() {
    const { state } = T;
    const row = document.getElementById('filmstrip');
    const list = shownList();
    const keys = list.map(({ entry, index }) => `${index} ${entry.path}`);
    const same = strip.folder === state.folder && keys.length === strip.keys.length
      && keys.every((k, i) => k === strip.keys[i]);
    if (same) {
      list.forEach(({ entry, index }, i) => patchItem(strip.items[i], entry, index));
    } else {
      const built = list.map(({ entry, index }) => buildItem(entry, index));
      strip.folder = state.folder;
      strip.keys = keys;
      strip.items = built.map((b) => b.item);
      strip.imgs = built.map((b) => b.img);
      strip.byPath = new Map(list.map(({ entry }, i) => [entry.path, i]));
      strip.touched = new Set();
      row.replaceChildren(...strip.items);
    }
    const empty = state.entries.length === 0;
    row.hidden = empty;
    document.getElementById('filter-bar').hidden = empty;
    queueFilmstripThumbs();
    scrollCurrentIntoView();
    T.updateViewButtons();
  }

  function itemPitch() {
    return (strip.items[0].offsetWidth || FS_ITEM_WIDTH) + FS_ITEM_GAP;
  }

  // As little scrolling as brings the current item fully into view.
  function scrollCurrentIntoView() {
    const row = document.getElementById('filmstrip');
    const i = strip.items.findIndex((item) => item.classList.contains('cur'));
    if (i < 0 || !row.clientWidth) return;
    const item = strip.items[i];
    const left = item.offsetLeft - FS_ITEM_GAP;
    const right = item.offsetLeft + item.offsetWidth + FS_ITEM_GAP;
    if (left < row.scrollLeft) row.scrollLeft = left;
    else if (right > row.scrollLeft + row.clientWidth) row.scrollLeft = right - row.clientWidth;
  }

  function queueFilmstripThumbs() {
    const row = document.getElementById('filmstrip');
    const W = row.clientWidth;
    const count = strip.items.length;
    if (!W || !count) return;
    const win = T.stripWindows(W, row.scrollLeft, itemPitch(), count);
    for (const i of [...strip.touched]) {
      if (i >= win.keepStart && i <= win.keepEnd) continue;
      T.releaseThumb(strip.imgs[i]);
      strip.touched.delete(i);
    }
    const { state } = T;
    let handled = 0;
    for (const i of T.stripLoadOrder(win)) {
      const img = strip.imgs[i];
      const item = strip.items[i];
      if (img.hasAttribute('src') || item.classList.contains('thumb-fail')) continue;
      const index = Number(item.dataset.i);
      const path = item.dataset.path;
      const isCurrent = index === state.viewIndex;
      const priority = handled < FS_HI_COUNT || isCurrent;
      handled += 1;
      strip.touched.add(i);
      const big = T.cachedThumb(path, T.THUMB_MAX);
      if (big) {
        T.showThumb(img, big, T.THUMB_MAX);
        continue;
      }
      const small = T.cachedThumb(path, FS_THUMB_MAX);
      if (small) T.showThumb(img, small, FS_THUMB_MAX);
      else T.enqueueThumb(path, img, FS_THUMB_MAX, priority);
      // The upgrade warms the cache for the grid and for the next redraw; only the current item
      // waits for it.
      if (FS_UPGRADE && priority && !thumbUpgraded.has(path)) {
        thumbUpgraded.add(path);
        T.enqueueThumb(path, isCurrent ? img : null, T.THUMB_MAX, false);
      }
    }
  }

  function forgetUpgrades() {
    thumbUpgraded.clear();
  }

  function wheelDelta(e, pageHeight) {
    const d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
    if (e.deltaMode === 1) return d * WHEEL_LINE_PX;
    if (e.deltaMode === 2) return d * pageHeight;
    return d;
  }

  function onItemClick(e) {
    const item = e.target.closest('.fs-item');
    if (!item) return;
    const { state } = T;
    T.stopPlayback();
    const path = item.dataset.path;
    const index = T.entryIndexOf(path);
    if (index < 0) return;
    const additive = e.ctrlKey || e.metaKey;
    if (state.view === 'multi') {
      T.applyFilmstripInCompare(path, index, additive, e.shiftKey);
      return;
    }
    if (additive) {
      if (!T.unselectPath(path)) T.selectPaths([path]);
      T.syncCompareSelToSelection();
    } else if (e.shiftKey) {
      T.selectRange(state.viewIndex, index);
    } else {
      if (state.view === 'single') T.setSelection([path]);
      else T.selectPaths([path]);
      T.showCurrent(index);
    }
  }

  function bindFilmstrip() {
    const row = document.getElementById('filmstrip');
    row.addEventListener('scroll', T.oncePerFrame(() => {
      T.noteViewActivity();
      queueFilmstripThumbs();
    }), { passive: true });
    row.addEventListener('wheel', (e) => {
      e.preventDefault();
      row.scrollLeft += wheelDelta(e, row.clientHeight);
    }, { passive: false });
    T.bindThumbErrors(row);
    row.addEventListener('click', onItemClick);
  }

  T.provide({
    FS_THUMB_MAX, renderFilmstrip, queueFilmstripThumbs, forgetUpgrades,
    wheelDelta, bindFilmstrip,
    filmstripState: () => ({ keys: strip.keys.slice(), touched: [...strip.touched] }),
  });
});
