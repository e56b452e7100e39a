// Entering, arranging and leaving the spread view, the display-mode chips, filmstrip clicks while
// it is shown, and taking a picture out of the workspace. The cells themselves are compare_cells.js.
globalThis.Tovrel.module('compare.js', function (T) {
  'use strict';

  const STACK_ONLY_WHEN_FITS = '横纵切换只在"一屏一排装得下"时可用（张数 ≤ 列数：2 列 2 张 / 3 列 2~3 张 / 4 列 2~4 张）';

  function livePaths(paths) {
    const seen = new Set();
    return paths.filter((p) => {
      if (seen.has(p) || T.entryOf(p) === null) return false;
      seen.add(p);
      return true;
    });
  }

  // The cells become the workspace; the current picture follows the focused cell.
  function takeCells(paths, focus = T.state.compareFocus) {
    const { state } = T;
    T.setSelection(paths);
    T.setCells(paths, focus);
    T.setOneToOne(false);
    T.setRotation(0);
    T.setCompareFocus(state.compareFocus);
  }

  function enterMulti(paths) {
    const { state } = T;
    const list = livePaths(paths || []);
    if (!list.length) {
      T.toast('先选中图片（胶片区 Ctrl/Shift 多选）', 'warn');
      return;
    }
    if (list.length === 1) {
      T.setSelection(list);
      T.showCurrent(T.entryIndexOf(list[0]));
      return;
    }
    takeCells(list, 0);
    T.resetTransform();
    state.stackDir = 'h';
    T.clearCellRotations();
    T.setView('multi');
  }

  // A selection counts only when it was made in the single view (see workspace.js).
  function enterCompareFromViewer() {
    const { state } = T;
    if (state.selection.size >= 2 && (state.view !== 'single' || T.selectionPickedInSingle())) {
      enterMulti([...state.selection]);
      return;
    }
    const pair = state.entries.slice(state.viewIndex, state.viewIndex + 2).map((e) => e.path);
    enterMulti(pair);
  }

  // The pictures a number key spreads, before the check that they are entries.
  function spreadCandidates(state, n) {
    if (state.compareSel.length >= 2) return state.compareSel.slice();
    if (state.selection.size >= 2) return [...state.selection];
    return state.entries.slice(state.viewIndex, state.viewIndex + n).map((e) => e.path);
  }

  function showSingleMode() {
    const { state } = T;
    const current = T.currentEntry();
    const shownPath = document.getElementById('viewer-img').dataset.path;
    if (!current || shownPath !== current.path) {
      T.showCurrent(state.viewIndex);
      return;
    }
    T.setView('single');
    // The shared zoom may have changed in the spread view.
    T.applyTransform();
  }

  function selectMode(m) {
    const { state } = T;
    if (m === 'grid') {
      if (state.view !== 'grid') T.setPrevView(state.view);
      T.setView('grid');
      return;
    }
    if (m === '1') {
      showSingleMode();
      return;
    }
    const n = Number(m);
    if (![2, 3, 4].includes(n)) return;
    const list = livePaths(spreadCandidates(state, n));
    if (list.length < 2) {
      T.toast('先多选几张（或打开一个有图的文件夹）', 'warn');
      return;
    }
    state.cols = n;
    takeCells(list);
    T.setView('multi');
  }

  function toggleStackDir() {
    const { state } = T;
    if (!T.canStackToggle(state.view, state.compareSel.length, state.cols)) {
      T.toast(STACK_ONLY_WHEN_FITS, 'info', 2400);
      return;
    }
    state.stackDir = state.stackDir === 'v' ? 'h' : 'v';
    T.renderCompare();
    // The status line tells the row as the info line does.
    T.noteChange('cells');
    T.toast(state.stackDir === 'v' ? '排布：纵向（上下）' : '排布：横向（左右）', 'info');
  }

  function appendRange(from, to) {
    const { state } = T;
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    const cells = state.compareSel.slice();
    for (let i = lo; i <= hi; i += 1) {
      const path = state.entries[i].path;
      if (!cells.includes(path)) cells.push(path);
    }
    return cells;
  }

  function applyFilmstripInCompare(path, index, additive, shift) {
    const { state } = T;
    const at = state.compareSel.indexOf(path);
    if (additive) {
      if (at >= 0) {
        dropFromContent(path);
        return;
      }
      const cells = [...state.compareSel, path];
      T.setCells(cells, cells.length - 1);
    } else if (shift) {
      const cells = appendRange(Math.max(0, state.viewIndex), index);
      T.setCells(cells, cells.indexOf(path));
    } else if (at >= 0) {
      T.setCells(state.compareSel, at);
    } else {
      const cells = state.compareSel.slice();
      cells[state.compareFocus] = path;
      T.setCells(cells);
      T.setRotation(0);
      T.setOneToOne(false);
    }
    T.setCurrent(index);
    T.setSelection(state.compareSel);
    T.renderCompare();
  }

  function exitCompare() {
    const { state } = T;
    T.endBlinkCompare();
    T.releaseCompareCells();
    T.setCells([], 0);
    if (state.prevView === 'grid') {
      T.setView('grid');
    } else {
      showSingleMode();
    }
  }

  function dropFromContent(path) {
    const { state } = T;
    if (state.view === 'multi' && state.compareSel.length) {
      const at = state.compareSel.indexOf(path);
      if (at < 0) return;
      T.setCells(state.compareSel.filter((p) => p !== path));
      T.unselectPath(path);
      if (state.compareSel.length >= 2) {
        T.setCompareFocus(state.compareFocus);
        T.renderCompare();
        T.toast('已从工作区下掉 1 张', 'ok', 2000);
        return;
      }
      if (state.compareSel.length === 1) {
        const i = T.entryIndexOf(state.compareSel[0]);
        T.setCells([], 0);
        T.showCurrent(i);
        T.toast('只剩一张了，落回单图', 'info', 2200);
        return;
      }
    }
    T.setCells([], 0);
    T.setSelection([]);
    T.exitViewer();
    T.toast('工作区已清空（点胶片区任一张再放回来）', 'info', 2400);
  }

  // The picture being looked at leaves the workspace (✕ 下掉, Backspace in the single view).
  function dropCurrentFromContent() {
    const entry = T.currentEntry();
    if (entry) T.dropFromContent(entry.path);
  }

  function bindCompare() {
    for (const chip of document.querySelectorAll('#modes [data-mode]')) {
      chip.addEventListener('click', () => selectMode(chip.dataset.mode));
    }
    document.getElementById('v-compare').addEventListener('click', enterCompareFromViewer);
    document.getElementById('c-dir').addEventListener('click', toggleStackDir);
    document.getElementById('c-rot-left').addEventListener('click', () => T.rotateCell(-90));
    document.getElementById('c-rot-right').addEventListener('click', () => T.rotateCell(90));
    document.getElementById('c-close').addEventListener('click', exitCompare);
    T.bindCompareCells();
  }

  T.provide({
    enterMulti, enterCompareFromViewer, selectMode, toggleStackDir, applyFilmstripInCompare, exitCompare,
    dropFromContent, dropCurrentFromContent, bindCompare,
  });
});
