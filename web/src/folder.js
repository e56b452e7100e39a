// The life of a folder: opening it, rescanning it, resolving its flags in chunks and jumping to the
// next unflagged picture. Answers may come in any order: an open applies only while it is the
// newest, and a flag resolution stops once a newer one has started.
globalThis.Tovrel.module('folder.js', function (T) {
  'use strict';

  const folderOpens = () => T.requestRoad('folder open');
  const flagResolutions = () => T.requestRoad('flag resolution');

  function setFolderTitle(folder) {
    const label = document.getElementById('tb-folder');
    label.textContent = folder;
    label.title = folder;
    T.setPageTitle(`${T.APP_TITLE} — ${folder}`);
  }

  function resetViewState() {
    T.setSelection([]);
    T.setCells([], 0);
    T.setCurrent(0);
    T.setOneToOne(false);
    T.resetTransform();
  }

  async function scan(folder) {
    return T.folderEntriesFrom(await T.api.invoke('scan_folder', { dir: folder }));
  }

  async function openFolder(folder, preselection = []) {
    const { state } = T;
    T.stopPlayback();
    const dir = T.winPath(T.normPath(folder));
    const token = folderOpens().begin();
    let entries;
    try {
      entries = await scan(dir);
    } catch (err) {
      if (folderOpens().isCurrent(token)) T.toast(`打开失败：${err}`, 'err');
      return;
    }
    if (!folderOpens().isCurrent(token)) return;

    T.clearThumbs();
    T.clearInfoCaches();
    T.clearCellRotations();
    T.resetAnalysis();

    state.folder = dir;
    T.setEntries(entries);
    resetViewState();
    T.forgetUpgrades();

    setFolderTitle(dir);
    // Not shown when it fails: only the next start's folder hangs on it, every settings write
    // carries the open folder again, and a settings file that cannot be written is told by those.
    T.api.invoke('remember_folder', { dir }).catch(() => {});

    const chosen = [];
    for (const path of preselection || []) {
      const entry = typeof path === 'string' ? T.entryOf(T.normPath(path)) : null;
      if (entry && !chosen.includes(entry.path)) chosen.push(entry.path);
    }
    // Without a preselection the first picture is current, found without a lookup by path: that
    // indexes the whole folder, which can wait until the first picture has been asked for.
    T.setSelection(chosen.length || !entries.length ? chosen : [entries[0].path]);
    T.setCurrent(chosen.length ? T.entryIndexOf(chosen[0]) : 0);
    T.showCurrent(state.viewIndex);
    // After the first picture was asked for: nothing before it reads the pairs, and a pass over a
    // big folder would hold the request back. The redraw that draws them runs after this task.
    T.buildPairs();

    if (entries.length) await firstPictureShown();
    if (!folderOpens().isCurrent(token)) return;
    await resolveFlagsChunked();
  }

  // The flags of an opened folder are asked for once its first picture is on screen: their chunks
  // would share the processors and the bridge with it. Its failure to show counts, and the wait
  // has a cap all the same.
  const FLAGS_AFTER_FIRST_PICTURE_CAP_MS = 2000;

  function firstPictureShown() {
    let timer;
    const capped = new Promise((resolve) => { timer = setTimeout(resolve, FLAGS_AFTER_FIRST_PICTURE_CAP_MS); });
    return Promise.race([T.nextPictureShown(), capped]).finally(() => clearTimeout(timer));
  }

  const FLAG_FAILED = (err) => `旗标读取失败：${err}（这批图的旗标会显示为"未定"）`;

  // Chunks of 400 in folder order; flags appear chunk by chunk. A failed chunk stops the run and
  // its pictures and all later ones stay unflagged on the page until the folder is read again.
  async function resolveFlagsChunked() {
    const { state } = T;
    const run = flagResolutions().begin();
    const folder = state.folder;
    for (const chunk of T.chunked(state.entries.slice(), T.FLAG_CHUNK)) {
      const sentRevision = T.currentFlagRevision();
      let answer;
      try {
        answer = await T.api.invoke('flags_resolve', { entries: chunk.map(T.flagQueryOf) });
        if (!answer || typeof answer !== 'object' || Array.isArray(answer)) throw '应答不是路径到旗标的对应表';
      } catch (err) {
        if (flagResolutions().isCurrent(run)) T.toast(FLAG_FAILED(err), 'warn');
        return;
      }
      if (!flagResolutions().isCurrent(run) || state.folder !== folder) return;
      T.applyResolvedFlags(chunk, answer, sentRevision);
    }
  }

  function indexAfterRefresh(oldIndex, oldPath, count) {
    const kept = oldPath === null ? -1 : T.entryIndexOf(oldPath);
    if (kept >= 0) return kept;
    return Math.min(Math.max(0, oldIndex), Math.max(0, count - 1));
  }

  async function refreshFolder() {
    const { state } = T;
    if (!state.folder) {
      T.toast('还没打开文件夹', 'warn');
      return;
    }
    T.stopPlayback();
    const folder = state.folder;
    let entries;
    try {
      entries = await scan(folder);
    } catch (err) {
      T.toast(`刷新失败：${err}`, 'err');
      return;
    }
    if (state.folder !== folder) return;

    const oldPaths = new Set(state.entries.map((e) => e.path));
    const current = T.currentEntry();
    const oldPath = current ? current.path : null;
    T.setEntries(entries);
    T.buildPairs();
    T.resetAnalysis();

    const newPaths = new Set(entries.map((e) => e.path));
    const added = entries.filter((e) => !oldPaths.has(e.path)).length;
    const removed = [...oldPaths].filter((p) => !newPaths.has(p)).length;
    T.setSelection([...state.selection].filter((p) => newPaths.has(p)));
    T.setCells(state.compareSel.filter((p) => newPaths.has(p)));
    T.clearCellRotations();
    T.forgetUpgrades();
    T.setCurrent(indexAfterRefresh(state.viewIndex, oldPath, entries.length));

    if (state.view === 'multi' && state.compareSel.length < 2) T.exitCompare();
    if (state.view === 'multi') T.renderCompare();
    else if (state.view === 'single' && entries.length) T.loadViewerImage();

    await resolveFlagsChunked();
    T.toast(`已刷新：${entries.length} 张（新增 ${added} · 消失 ${removed}）`, 'ok');
  }

  // From the picture after the current one, wrapping round, the current one last.
  function jumpToFirstPending() {
    const { entries, viewIndex } = T.state;
    const n = entries.length;
    if (!n) return;
    for (let step = 1; step <= n; step += 1) {
      const i = (viewIndex + step) % n;
      if (entries[i].state === '') {
        T.showCurrent(i);
        T.toast(`第 ${i + 1} 张：下一张未处理`, 'ok');
        return;
      }
    }
    T.toast('没有未处理的图了（未定的都是 0）', 'ok');
  }

  // After the selection changed: spread-view cells follow it, and a spread view left with fewer
  // than two cells falls back to the single view or the grid.
  function syncCompareSelToSelection() {
    const { state } = T;
    T.setCells(state.compareSel.filter((p) => state.selection.has(p)));
    if (state.view !== 'multi' || state.compareSel.length >= 2) return;
    if (state.compareSel.length === 1) {
      const i = T.entryIndexOf(state.compareSel[0]);
      T.setCells([], 0);
      T.showCurrent(i);
    } else {
      T.setView('grid');
    }
  }

  T.provide({
    openFolder, refreshFolder, resolveFlagsChunked, jumpToFirstPending, syncCompareSelToSelection,
  });
});
