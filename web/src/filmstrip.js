// The filmstrip: the whole folder in folder order, narrowed by the flag filter. Thumbnails load at
// 160 first and the visible ones are upgraded to 400 in the background. Positions come from the
// fixed item width, and only the items near the view exist as elements; a change of the current
// picture, the selection or a flag patches those items, and only a change of which pictures are
// listed rebuilds them.
globalThis.Tovrel.module('filmstrip.js', function (T) {
  'use strict';

  const FS_THUMB_MAX = 160;
  const FS_HI_COUNT = 16;
  const FS_UPGRADE = true;
  const FS_ITEM_WIDTH = 110;
  const FS_ITEM_GAP = 6;
  const WHEEL_LINE_PX = 40;

  const FS_STRIP_PAD = 6;  // the strip's left padding (styles.css)
  const FALLBACK_STRIP_WIDTH = 1600;

  // list: the shown items ({ entry, index }); items: their elements near the view; touched:
  // positions that were loaded or queued, so that releasing walks only those; curPath: the
  // current picture as last drawn.
  const strip = { folder: null, list: [], items: null, byPath: new Map(), touched: new Set(), curPath: null, pitch: 0 };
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

  // An item's elements: { node, img, num }, filled by fillItem.
  function buildItem(entry, index) {
    const node = T.el('div', 'fs-item');
    const img = T.el('img', 'fs-img');
    img.alt = '';
    img.draggable = false;
    img.decoding = 'async';
    const num = T.el('span', 'fs-num');
    node.append(img, num);
    return fillItem({ node, img, num }, entry, index);
  }

  // Makes a new item, or one released by another picture (its thumbnail already let go of), show
  // `entry`: nothing of the picture it showed before stays.
  function fillItem(parts, entry, index) {
    const { node, img, num } = parts;
    node.className = 'fs-item';
    delete node.dataset.flag;
    node.dataset.i = String(index);
    node.dataset.path = entry.path;
    node.title = entry.name;
    img.dataset.src = entry.path;
    num.textContent = String(index + 1);
    parts.marks = undefined;
    patchItem(node, entry, index);
    return parts;
  }

  // Whether the redraw's changes can alter which pictures are listed (none given: assume so). The
  // view is not among them: every picture shown in the single view notes it.
  function mayRelist(changed) {
    if (!changed || strip.folder !== T.state.folder) return true;
    if (['entries', 'filter'].some((name) => changed.has(name))) return true;
    return changed.has('flags') && T.state.filter !== 'all';
  }

  function sameList(list) {
    return strip.folder === T.state.folder && list.length === strip.list.length
      && list.every(({ entry, index }, i) => index === strip.list[i].index && entry.path === strip.list[i].entry.path);
  }

  function useList(list) {
    strip.folder = T.state.folder;
    strip.list = list;
    strip.byPath = new Map(list.map(({ entry }, i) => [entry.path, i]));
    strip.touched = new Set();
    strip.pitch = 0;
    strip.items.reset();
  }

  // What an item's marks show; an item whose marks are as drawn is not touched, so a chunk of
  // flag answers for pictures elsewhere costs one comparison per item.
  function marksOf(entry, index) {
    const { state } = T;
    return `${index === state.viewIndex}|${state.selection.has(entry.path)}|${entry.state}|${state.pairedSet.has(entry.path)}`;
  }

  function patchAt(position) {
    const record = strip.items.record(position);
    const shown = strip.list[position];
    if (!record || !shown) return;
    const marks = marksOf(shown.entry, shown.index);
    if (record.marks === marks) return;
    record.marks = marks;
    patchItem(record.node, shown.entry, shown.index);
  }

  // A move of the current picture touches two items, the one it left and the one it reached.
  function patchItems(changed) {
    const onlyCurrent = changed && [...changed].every((name) => ['current', 'shown', 'cells'].includes(name));
    if (!onlyCurrent) {
      for (const position of strip.items.records().keys()) patchAt(position);
    } else {
      patchAt(strip.byPath.get(strip.curPath));
    }
    const current = T.currentEntry();
    strip.curPath = current ? current.path : null;
    patchAt(strip.byPath.get(strip.curPath));
  }

  // The redraw's part; `changed` (the redraw's change names) lets a move of the current picture
  // skip listing the folder again.
  function renderFilmstrip(changed) {
    const { state } = T;
    const row = document.getElementById('filmstrip');
    const empty = state.entries.length === 0;
    row.hidden = empty;
    document.getElementById('filter-bar').hidden = empty;
    let relisted = false;
    if (mayRelist(changed)) {
      const list = shownList();
      relisted = !sameList(list);
      if (relisted) useList(list);
      else strip.list = list;
    }
    patchItems(changed);
    // Flags and the selection only mark items: the strip stays where it is, with the same items
    // and thumbnails, so it is not measured (a chunk of flag answers costs no layout).
    if (relisted || !onlyMarks(changed)) {
      scrollCurrentIntoView();
      queueFilmstripThumbs();
    }
    T.updateViewButtons();
  }

  function onlyMarks(changed) {
    return Boolean(changed) && [...changed].every((name) => name === 'flags' || name === 'selection');
  }

  // Measured once per list: every item has the same width.
  function itemPitch() {
    if (!strip.pitch) {
      const first = strip.items.records().values().next().value;
      const width = first && first.node.offsetWidth;
      if (!width) return FS_ITEM_WIDTH + FS_ITEM_GAP;
      strip.pitch = width + FS_ITEM_GAP;
    }
    return strip.pitch;
  }

  function stripWidth(row) {
    return row.clientWidth || FALLBACK_STRIP_WIDTH;
  }

  // The items that exist as elements: the keep window around the scroll offset `s`, the current
  // item, and a screen at each end, so that a jump to either end finds its items before the
  // scroll's frame has moved the window.
  function showWindow(row, s) {
    const count = strip.list.length;
    const W = stripWidth(row);
    const win = T.stripWindows(W, s, itemPitch(), count);
    const edge = Math.ceil(W / itemPitch()) + 1;
    const cur = strip.byPath.get(strip.curPath) ?? 0;
    strip.items.show([[win.keepStart, win.keepEnd], [cur, cur], [0, edge - 1], [count - edge, count - 1]], count);
  }

  // As little scrolling as brings the current item fully into view, from the fixed pitch, with the
  // items around its new place made first so the strip has them when it scrolls there.
  function scrollCurrentIntoView() {
    const row = document.getElementById('filmstrip');
    const position = strip.byPath.get(strip.curPath);
    let s = row.scrollLeft;
    if (position !== undefined && row.clientWidth) {
      const pitch = itemPitch();
      const left = FS_STRIP_PAD + position * pitch - FS_ITEM_GAP;
      const right = left + pitch + FS_ITEM_GAP;
      if (left < s) s = left;
      else if (right > s + row.clientWidth) s = right - row.clientWidth;
    }
    showWindow(row, s);
    if (s !== row.scrollLeft) row.scrollLeft = s;
  }

  function queueFilmstripThumbs() {
    const row = document.getElementById('filmstrip');
    const count = strip.list.length;
    if (!count) return;
    showWindow(row, row.scrollLeft);
    const W = row.clientWidth;
    if (!W) return;
    const win = T.stripWindows(W, row.scrollLeft, itemPitch(), count);
    for (const i of [...strip.touched]) {
      if (i >= win.keepStart && i <= win.keepEnd) continue;
      const record = strip.items.record(i);
      if (record) T.releaseThumb(record.img);
      strip.touched.delete(i);
    }
    const { state } = T;
    let handled = 0;
    for (const i of T.stripLoadOrder(win)) {
      const record = strip.items.record(i);
      if (!record) continue;
      const { node: item, img } = record;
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
    strip.items = T.createWindowedList({
      container: row,
      build: (position) => buildItem(strip.list[position].entry, strip.list[position].index),
      refill: (parts, position) => fillItem(parts, strip.list[position].entry, strip.list[position].index),
      spacerClass: 'fs-spacer',
      sizeSpacer: (spacer, from, to) => {
        spacer.style.width = `${(to - from + 1) * itemPitch() - FS_ITEM_GAP}px`;
      },
      // Its picture goes with the element; only the queue's hold on it is dropped.
      release: ({ img }) => T.releaseThumb(img),
    });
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
    filmstripState: () => ({
      keys: strip.list.map(({ entry, index }) => `${index} ${entry.path}`), touched: [...strip.touched], live: strip.items.records().size,
    }),
  });
});
