// The spread view's cells: building them, loading their pictures one at a time at the size tier
// each needs, their flags, focus, per-cell rotation and 1:1. Every rebuild takes a ticket; a load
// of an older build stops at its next step, so a late answer never lands in a replaced cell. A cell
// shows its picture from the moment it is built, as its stand-in until its display file is decoded.
globalThis.Tovrel.module('compare_cells.js', function (T) {
  'use strict';

  const builds = () => T.requestRoad('spread-view build');
  // A newer 1:1 request of any cell replaces an older one still under way.
  const cellOneToOnes = () => T.requestRoad('spread-view 1:1');
  let cellMaxPx = null;

  function panesEl() {
    return document.getElementById('compare-panes');
  }

  function paneNodes() {
    return [...panesEl().querySelectorAll(':scope > .pane')];
  }

  function isStacked() {
    const { state } = T;
    return state.stackDir === 'v' && T.canStackToggle(state.view, state.compareSel.length, state.cols);
  }

  function refreshCellMax() {
    const panes = panesEl();
    const rows = isStacked() ? T.state.compareSel.length : 1;
    const cap = T.cellMaxFor(panes.clientHeight, rows);
    if (cap === null) return;
    cellMaxPx = cap;
    panes.style.setProperty('--cell-max', `${cap}px`);
  }

  function tierForPane(pane) {
    const panes = panesEl();
    const width = (pane && pane.clientWidth) || panes.clientWidth;
    const height = cellMaxPx || panes.clientHeight || 600;
    return T.tierFor(width, height, globalThis.devicePixelRatio || 1);
  }

  function paneClass(entry, focused) {
    const flag = entry ? T.flagClass(entry.state) : '';
    return ['pane', focused ? 'focus' : '', flag].filter(Boolean).join(' ');
  }

  // Classes owned by the shared drag, the blink comparison and the stand-in, which a flag change
  // must not wipe.
  const TRANSIENT_CLASSES = ['grabbable', 'grabbing', 'blink-on', 'standin'];

  // Number, name and badge of a cell from its entry; the picture is left alone.
  function patchPane(pane, index) {
    const { state } = T;
    const entry = T.entryOf(pane.dataset.path);
    const kept = TRANSIENT_CLASSES.filter((c) => pane.classList.contains(c));
    pane.className = paneClass(entry, index === state.compareFocus);
    pane.classList.add(...kept);
    if (!entry) return;
    pane.querySelector('.num').textContent = String(T.entryIndexOf(entry.path) + 1);
    const tag = pane.querySelector('.tag');
    tag.textContent = entry.name;
    tag.title = entry.name;
    pane.querySelector('.pflag').replaceWith(T.flagBadge(entry.state, 'pflag'));
  }

  function buildPane(path, index) {
    const pane = T.el('div', 'pane');
    pane.dataset.path = path;
    const cell = T.el('div', 'cell');
    const img = T.el('img', 'cell-img');
    img.alt = '';
    img.draggable = false;
    cell.append(img, T.el('span', 'num'), T.el('span', 'tag'), T.flagBadge('', 'pflag'));
    const drop = T.el('button', 'pane-x', '✕');
    drop.type = 'button';
    drop.title = '从工作区下掉这一张（Backspace）';
    pane.append(cell, drop);
    patchPane(pane, index);
    pane.classList.add('standin');
    img.addEventListener('load', () => cellImgLoaded(pane, img));
    // A file the web view cannot show is what the cell shows (no picture): a key may act on it.
    img.addEventListener('error', () => {
      if (img.dataset.thumb === undefined) endStandIn(pane, img);
      T.noteChange('cells');
    });
    return pane;
  }

  // The room a cell's picture fills.
  function cellRoom(pane) {
    return { width: pane.clientWidth, height: cellMaxPx || panesEl().clientHeight };
  }

  // A cell whose thumbnail another element of the page shows has it drawn over its own element, on
  // screen in the frame of the build (see drawnStandIn), until its display file replaces the
  // stand-in. Its element, in the box the thumbnail will take, loads it as before underneath.
  function drawStandIns(panes) {
    const rooms = panes.map(cellRoom);
    panes.forEach((pane, i) => {
      const img = pane.querySelector('.cell-img');
      const canvas = T.drawnStandIn(pane.dataset.path);
      const size = canvas && T.fitSize(canvas.width, canvas.height, rooms[i]);
      if (!size) return;
      canvas.className = 'cell-standin';
      for (const el of [canvas, img]) {
        el.style.width = `${size.width}px`;
        el.style.height = `${size.height}px`;
      }
      img.after(canvas);
      applyCellRot(pane);
    });
  }

  function dropDrawnStandIn(pane) {
    const canvas = pane.querySelector('.cell-standin');
    if (canvas) canvas.remove();
  }

  // The stand-in fills the cell's room as the display file will; the display file (or a 1:1 file)
  // replaces it once decoded, so the swap costs no decode.
  function cellImgLoaded(pane, img) {
    if (!pane.isConnected) return;
    if (pane.classList.contains('standin') && img.dataset.thumb !== undefined) {
      T.sizeStandIn(img, cellRoom(pane));
      applyCellRot(pane);
      T.noteChange('cells');
      return;
    }
    const src = img.getAttribute('src');
    img.decode().catch(() => {}).then(() => {
      if (!pane.isConnected || img.getAttribute('src') !== src) return;
      endStandIn(pane, img);
      applyCellRot(pane);
      T.noteChange('cells');
    });
  }

  function endStandIn(pane, img) {
    if (!pane.classList.contains('standin')) return;
    pane.classList.remove('standin');
    dropDrawnStandIn(pane);
    T.withdrawStandIn(img);
    T.sizeStandIn(img, null);
  }

  function compareInfoText() {
    const { state } = T;
    const n = state.compareSel.length;
    const entry = T.entryOf(state.compareSel[state.compareFocus]);
    const name = entry ? entry.name : '';
    const row = T.spreadRowText(state.view, n, state.cols, state.stackDir);
    const zoom = Math.round(state.transform.scale * 100);
    return {
      text: `${row} · 共 ${n} 张 · 焦点 ${state.compareFocus + 1}/${n}：${T.shortName(name)} · ${T.flagLabel(entry ? entry.state : '')} · ${zoom}%`,
      title: name,
    };
  }

  // While B is held the line belongs to the blink comparison.
  function updateCompareInfo() {
    const info = document.getElementById('compare-info');
    const { text, title } = T.isBlinking() ? T.blinkInfoText() : compareInfoText();
    info.textContent = text;
    T.titleUnlessFits(info, title);
  }

  function updateStackRow() {
    const { state } = T;
    document.getElementById('dir-row').hidden = !T.canStackToggle(state.view, state.compareSel.length, state.cols);
    const button = document.getElementById('c-dir');
    const stacked = state.stackDir === 'v';
    button.textContent = stacked ? '⇅ 纵向' : '⇄ 横向';
    button.title = `横/纵排布（H）：当前${stacked ? '纵向（上下堆叠）' : '横向（左右并排）'}，点击切换`;
  }

  function oneToOneCell() {
    return panesEl().querySelector('.cell-img.natural');
  }

  // While a cell is at 1:1 every other cell shows the same region at the same size: its display
  // file is enlarged to its source's pixel size, so the shared offset, measured on the 1:1 cell,
  // moves all cells alike. Null when the source size is unknown: that cell stays fitted.
  function regionScale(pane, img) {
    if (img.classList.contains('natural') || !oneToOneCell()) return 1;
    const source = Number(pane.dataset.srcWidth);
    return source > 0 && img.offsetWidth > 0 ? source / img.offsetWidth : null;
  }

  function applyCellRot(pane) {
    const { state } = T;
    const img = pane.querySelector('.cell-img');
    const drawn = pane.querySelector('.cell-standin');
    const deg = state.cellRot.get(pane.dataset.path) || 0;
    const k = T.cellRotScale(deg, pane.clientWidth, pane.clientHeight, img.offsetWidth, img.offsetHeight);
    const region = regionScale(pane, img);
    const transform = region === null ? { ...state.transform, tx: 0, ty: 0 }
      : { ...state.transform, scale: state.transform.scale * region };
    img.style.transform = T.transformText(transform, state.rotation) + T.cellRotText(deg, k);
    if (drawn) drawn.style.transform = img.style.transform;
  }

  function applyCompareTransform() {
    // Each cell clips its picture to its box while one is at 1:1.
    panesEl().classList.toggle('one-to-one', oneToOneCell() !== null);
    for (const pane of paneNodes()) applyCellRot(pane);
    if (T.state.view === 'multi') updateCompareInfo();
  }

  // A cell going to 1:1 keeps the box its fitted picture gave it, so its row does not grow to the
  // full-resolution picture's height; the picture is clipped to that box.
  function holdCellBox(pane) {
    const cell = pane.querySelector('.cell');
    cell.style.width = `${cell.offsetWidth}px`;
    cell.style.height = `${cell.offsetHeight}px`;
  }

  function releaseCellBox(pane) {
    const cell = pane.querySelector('.cell');
    cell.style.width = '';
    cell.style.height = '';
  }

  // Shows the cell's display file at its tier; false when a newer build or another view took over.
  async function loadCell(pane, isLive) {
    const path = pane.dataset.path;
    let shown;
    let answer;
    try {
      answer = await T.api.invoke('get_display_image', { path, maxLong: tierForPane(pane), allowPrefetch: false });
      shown = T.displayAnswerOf(answer).path;
    } catch (_) {
      if (!isLive()) return false;
      pane.dataset.failed = '';
      const img = pane.querySelector('.cell-img');
      endStandIn(pane, img);
      img.removeAttribute('src');
      T.noteChange('cells');
      const entry = T.entryOf(path);
      T.toast(`打不开：${entry ? entry.name : path}`, 'err');
      return true;
    }
    if (!isLive()) return false;
    const img = pane.querySelector('.cell-img');
    // A thumbnail still on its way no longer takes the element.
    T.withdrawStandIn(img);
    img.addEventListener('load', () => { if (pane.isConnected) applyCellRot(pane); }, { once: true });
    const wasOneToOne = img.classList.contains('natural');
    img.classList.remove('natural');
    releaseCellBox(pane);
    pane.dataset.srcWidth = String(Number(answer.srcWidth) || 0);
    img.src = T.api.assetUrl(shown);
    // The end of a cell's 1:1 also ends the enlargement of the others.
    if (wasOneToOne) applyCompareTransform();
    else applyCellRot(pane);
    return true;
  }

  async function loadCells(token) {
    const isLive = () => builds().isCurrent(token) && T.state.view === 'multi';
    for (const pane of paneNodes()) {
      if (!isLive()) return;
      if (!pane.isConnected) continue;
      if (!(await loadCell(pane, isLive))) return;
    }
    if (isLive()) T.applyTransform();
  }

  // Every cell at 1:1 goes back to its fitted display file (Ctrl+0, a second double-click).
  function fitCells() {
    cellOneToOnes().cancel();
    T.setOneToOne(false);
    T.resetTransform();
    const token = builds().latest();
    const isLive = () => builds().isCurrent(token) && T.state.view === 'multi';
    for (const pane of paneNodes()) {
      if (pane.querySelector('.cell-img.natural')) loadCell(pane, isLive);
    }
    T.applyTransform();
  }

  function renderCompare() {
    const { state } = T;
    T.endBlinkCompare();
    const build = builds().begin();
    T.setCells(state.compareSel.filter((p) => T.entryOf(p) !== null));
    const panes = panesEl();
    if (!state.compareSel.length) {
      panes.replaceChildren();
      return;
    }
    const cols = T.compareColumns(state.view, state.compareSel.length, state.cols, state.stackDir);
    panes.style.gridTemplateColumns = `repeat(${cols}, minmax(0, 1fr))`;
    refreshCellMax();
    panes.replaceChildren(...state.compareSel.map(buildPane));
    // In the page, so that a thumbnail asked for now is delivered to it.
    paneNodes().forEach((pane, i) => {
      T.standIn(pane.querySelector('.cell-img'), pane.dataset.path, i === state.compareFocus);
    });
    drawStandIns(paneNodes());
    T.updateGrabbable();
    updateCompareInfo();
    updateStackRow();
    loadCells(build);
  }

  // Flags changed: classes, numbers, names and badges only; no picture is fetched again.
  function refreshCompareCells() {
    paneNodes().forEach(patchPane);
    updateCompareInfo();
  }

  function releaseCompareCells() {
    builds().cancel();
    for (const canvas of panesEl().querySelectorAll('.cell-standin')) canvas.remove();
    for (const img of panesEl().querySelectorAll('.cell-img')) {
      T.withdrawStandIn(img);
      img.removeAttribute('src');
      img.classList.remove('natural');
    }
  }

  function refreshFocusClasses() {
    const { state } = T;
    paneNodes().forEach((pane, i) => pane.classList.toggle('focus', i === state.compareFocus));
  }

  function moveCompareFocus(delta) {
    const { state } = T;
    const n = state.compareSel.length;
    if (state.view !== 'multi' || !n) return;
    T.setCompareFocus((((state.compareFocus + delta) % n) + n) % n);
    refreshFocusClasses();
    scrollFocusedCellIntoView();
  }

  function scrollFocusedCellIntoView() {
    const pane = paneNodes()[T.state.compareFocus];
    if (pane) pane.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  // The focused cell shows its picture (its display file or its stand-in, drawn or loaded), or has
  // failed to get one: a cell built with no thumbnail held is empty for the moment its thumbnail
  // takes to come.
  function focusedCellPainted() {
    const pane = paneNodes()[T.state.compareFocus];
    if (!pane) return false;
    const img = pane.querySelector('.cell-img');
    return pane.dataset.failed !== undefined || pane.querySelector('.cell-standin') !== null
      || (img.hasAttribute('src') && img.complete);
  }

  // The focused cell, at least half of it, on screen (not scrolled away by the user).
  function focusedCellShown() {
    return T.mostlyShownIn(paneNodes()[T.state.compareFocus], panesEl());
  }

  // A press on a cell focuses it. A cell at 1:1 stays so (its 1:1 ends with Ctrl+0 or a second
  // double-click), so the press that starts dragging it keeps it pannable.
  function focusPane(pane) {
    const i = paneNodes().indexOf(pane);
    if (i < 0) return;
    T.setCompareFocus(i);
    T.setRotation(0);
    if (!pane.querySelector('.cell-img.natural')) T.setOneToOne(false);
    refreshFocusClasses();
    applyCellRot(pane);
    T.updateGrabbable();
  }

  // The cells' own rotations (path -> degrees) are written here only.
  function clearCellRotations() {
    T.state.cellRot.clear();
  }

  function rotateCell(deg) {
    const { state } = T;
    if (state.view !== 'multi') return;
    const path = state.compareSel[state.compareFocus];
    if (path === undefined) return;
    const d = ((((state.cellRot.get(path) || 0) + deg) % 360) + 360) % 360;
    state.cellRot.set(path, d);
    const pane = paneNodes()[state.compareFocus];
    if (pane) applyCellRot(pane);
    T.toast(d ? `该格旋转 ${d}°` : '该格已转正', 'info', 1600);
  }

  async function cellOneToOne(pane, e) {
    const { state } = T;
    const path = pane.dataset.path;
    const img = pane.querySelector('.cell-img');
    if (img.classList.contains('natural')) {
      fitCells();
      return;
    }
    const point = T.pointInBox(e, img.getBoundingClientRect());
    const token = cellOneToOnes().begin();
    let full;
    try {
      full = await T.requestFullRes(path);
    } catch (err) {
      if (cellOneToOnes().isCurrent(token)) T.toast(`1:1 打开失败：${err}`, 'err');
      return;
    }
    if (full === null || !cellOneToOnes().isCurrent(token) || !pane.isConnected || pane.dataset.path !== path || state.view !== 'multi') return;
    img.addEventListener('load', () => {
      if (!pane.isConnected || !state.oneToOne) return;
      const cell = pane.querySelector('.cell');
      T.panToPoint(img, point, { width: cell.clientWidth, height: cell.clientHeight });
      T.applyTransform();
    }, { once: true });
    // One cell at 1:1 at a time: another cell's 1:1 goes back to fit.
    const build = builds().latest();
    for (const other of panesEl().querySelectorAll('.cell-img.natural')) {
      if (other !== img) loadCell(other.closest('.pane'), () => builds().isCurrent(build) && state.view === 'multi');
    }
    holdCellBox(pane);
    img.classList.add('natural');
    img.src = T.api.assetUrl(full);
    T.setOneToOne(true);
    T.resetTransform();
    T.applyTransform();
    T.toast('该格已切 1:1（Esc 回上一视图）', 'ok');
  }

  function bindCompareCells() {
    const panes = panesEl();
    panes.addEventListener('mousedown', (e) => {
      const pane = e.target.closest('.pane');
      if (!pane || e.target.closest('.pane-x')) return;
      focusPane(pane);
    });
    panes.addEventListener('click', (e) => {
      const drop = e.target.closest('.pane-x');
      if (drop) T.dropFromContent(drop.closest('.pane').dataset.path);
    });
    panes.addEventListener('dblclick', (e) => {
      const pane = e.target.closest('.pane');
      if (pane && !e.target.closest('.pane-x')) cellOneToOne(pane, e);
    });
  }

  T.provide({
    refreshCellMax, tierForPane, renderCompare, refreshCompareCells, releaseCompareCells, updateCompareInfo,
    updateStackRow, applyCellRot, applyCompareTransform, moveCompareFocus, rotateCell, fitCells, bindCompareCells,
    isStacked, focusedCellShown, focusedCellPainted, scrollFocusedCellIntoView, clearCellRotations,
  });
});
