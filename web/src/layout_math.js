// Geometry of the views as plain arithmetic: which filmstrip items and grid cards to load or
// release, and where the single view's labels go. Positions come from fixed item sizes rather
// than from measuring each of thousands of elements.
globalThis.Tovrel.module('layout_math.js', function (T) {
  'use strict';

  const KEEP_SCREENS = 3;  // screens beyond which pictures are dropped
  const OVERLAY_INSET = 6;
  const BADGE_SIZE = 30;
  const VIEWER_FRAME_GAP = 12;

  // Filmstrip, in item positions: the load window is the visible part plus one screen and one item
  // to each side; pictures outside the keep window (three screens beyond that) are released.
  function stripWindows(W, s, w, count) {
    const start = Math.max(0, Math.floor((s - W) / w) - 1);
    const end = Math.min(count - 1, Math.ceil((s + 2 * W) / w) + 1);
    const perScreen = Math.max(1, Math.ceil(W / w));
    return {
      start,
      end,
      keepStart: start - KEEP_SCREENS * perScreen,
      keepEnd: end + KEEP_SCREENS * perScreen,
      firstVisible: Math.min(end, Math.max(start, Math.floor(s / w))),
      lastVisible: Math.min(end, Math.max(start, Math.floor((s + W - 1) / w))),
    };
  }

  // The load window in the order worth loading: what is on screen, then what comes next in
  // reading direction, then what lies behind (nearest first).
  function stripLoadOrder(win) {
    const order = [];
    for (let i = win.firstVisible; i <= win.lastVisible; i += 1) order.push(i);
    for (let i = win.lastVisible + 1; i <= win.end; i += 1) order.push(i);
    for (let i = win.firstVisible - 1; i >= win.start; i -= 1) order.push(i);
    return order;
  }

  // Grid, in scroll pixels: a card keeps its picture while its top lies within three screens above
  // and four screens below the top of the visible part.
  function gridKeepBand(scrollTop, viewHeight) {
    return { top: scrollTop - KEEP_SCREENS * viewHeight, bottom: scrollTop + (KEEP_SCREENS + 1) * viewHeight };
  }

  // The cards of the keep band, visible rows first, then the rows below, then those above (nearest
  // first), so a card on screen never waits behind one scrolled past. g: count, cols, firstTop
  // (top of the first row), pitch (row to row), cardHeight, scrollTop, viewHeight.
  function gridLoadOrder(g) {
    const rows = Math.ceil(g.count / Math.max(1, g.cols));
    if (rows === 0 || g.pitch <= 0) return [];
    const band = gridKeepBand(g.scrollTop, g.viewHeight);
    const firstRow = Math.max(0, Math.ceil((band.top - g.firstTop) / g.pitch));
    const lastRow = Math.min(rows - 1, Math.floor((band.bottom - g.firstTop) / g.pitch));
    const visible = [];
    const below = [];
    const above = [];
    for (let r = firstRow; r <= lastRow; r += 1) {
      const top = g.firstTop + r * g.pitch;
      if (top + g.cardHeight <= g.scrollTop) above.unshift(r);
      else if (top >= g.scrollTop + g.viewHeight) below.push(r);
      else visible.push(r);
    }
    const order = [];
    for (const r of [...visible, ...below, ...above]) {
      for (let i = r * g.cols; i < Math.min(g.count, (r + 1) * g.cols); i += 1) order.push(i);
    }
    return order;
  }

  // The name tag may use the picture's width less the number, the badge and the insets.
  function tagMaxWidth(picWidth, numWidth) {
    return Math.max(60, Math.round(picWidth - (numWidth || 24) - BADGE_SIZE - 3 * OVERLAY_INSET));
  }

  // The part of the picture's width that lies on the canvas (all of it unless zoomed or at 1:1).
  function visibleWidth(pic, canvas) {
    return Math.max(0, Math.min(pic.left + pic.width, canvas.width) - Math.max(pic.left, 0));
  }

  // Labels sit inside the picture's top corners and never leave the canvas. The name follows the
  // number where the number was placed, so the two never overlap when the picture overflows.
  function overlayLayout(canvas, pic, numWidth, tagWidth) {
    const p = OVERLAY_INSET;
    const b = BADGE_SIZE;
    const place = (x, y, width) => ({
      x: Math.round(Math.min(Math.max(x, p), canvas.width - (width || b) - p)),
      y: Math.round(Math.min(Math.max(y, p), canvas.height - b - p)),
    });
    const num = numWidth || 24;
    const gap = VIEWER_FRAME_GAP;
    const numAt = place(pic.left + p, pic.top + p, numWidth);
    return {
      flag: place(pic.left + pic.width - b - p, pic.top + p, b),
      num: numAt,
      tag: { x: numAt.x + num + 4, y: numAt.y },
      frame: { left: pic.left - gap, top: pic.top - gap, width: pic.width + 2 * gap, height: pic.height + 2 * gap },
    };
  }

  T.provide({
    KEEP_SCREENS, stripWindows, stripLoadOrder, gridKeepBand, gridLoadOrder, tagMaxWidth, visibleWidth, overlayLayout,
  });
});
