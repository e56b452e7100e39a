// The spread view's arithmetic, apart from the page so it is tested on numbers: columns, the
// height cap of cell pictures and the size tier a cell asks the back end for.
globalThis.Tovrel.module('compare_math.js', function (T) {
  'use strict';

  // Long sides of the display files a cell may ask for. Five fixed sizes let cells of different
  // layouts share the back end's display cache.
  const TIERS = [512, 768, 1024, 1536, 2048];
  const TIER_HEADROOM = 1.25;
  const CELL_MAX_MIN = 120;
  // 2 × 20 px inner spacing of the cell container, a 2 px cell border and room for rounding.
  const CELL_CHROME = 46;
  const CELL_GAP = 4;

  function canStackToggle(view, cells, cols) {
    return view === 'multi' && cells >= 2 && cells <= cols;
  }

  function compareColumns(view, cells, cols, stackDir) {
    if (stackDir === 'v' && canStackToggle(view, cells, cols)) return 1;
    return Math.max(1, Math.min(cols, cells));
  }

  // "一排 k 张" as the info line and the status bar both tell it: the chosen column count, one
  // when stacked; a short row of fewer cells still belongs to the columns the user chose.
  function spreadRowText(view, cells, cols, stackDir) {
    const k = stackDir === 'v' && canStackToggle(view, cells, cols) ? 1 : cols;
    return `一排 ${k} 张`;
  }

  // null when the container has no height yet.
  function cellMaxFor(height, rows) {
    if (!(height > 0)) return null;
    const n = Math.max(1, rows);
    return Math.max(CELL_MAX_MIN, Math.floor((height - CELL_CHROME - (n - 1) * CELL_GAP) / n));
  }

  function tierFor(width, height, ratio) {
    const need = Math.max(width, height) * (ratio > 0 ? ratio : 1) * TIER_HEADROOM;
    return TIERS.find((t) => t >= need) || TIERS[TIERS.length - 1];
  }

  // Scale that keeps a picture turned by a quarter inside its cell.
  function cellRotScale(deg, cellW, cellH, boxW, boxH) {
    if (deg !== 90 && deg !== 270) return 1;
    return Math.min(1, cellW / Math.max(1, boxH), cellH / Math.max(1, boxW));
  }

  function cellRotText(deg, k) {
    return deg ? ` rotate(${deg}deg) scale(${k.toFixed(3)})` : '';
  }

  T.provide({ TIERS, canStackToggle, compareColumns, spreadRowText, cellMaxFor, tierFor, cellRotScale, cellRotText });
});
