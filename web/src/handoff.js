// Handing the current picture to another program: Photoshop, Lightroom, or the sibling viewer 晴岫
// for viewing or editing. The back end does the hand-off; the page picks the picture, guards the
// obvious cases and shows the outcome. The current picture is the one on screen in the single view,
// the focused cell in the spread view and the current card in the grid.
(function (T) {
  'use strict';

  const NO_PICTURE = '先选一张图';
  const EXTERNAL_DONE = { photoshop: '已交给 Photoshop：', lightroom: '已交给 Lightroom（走导入）：' };
  const MAIN_DONE = { viewer: '已交给晴岫看图：', edit: '已交给晴岫编辑：' };

  async function openInExternal(app) {
    if (!(app in EXTERNAL_DONE)) return;
    const entry = T.currentEntry();
    if (!entry) {
      T.toast(NO_PICTURE, 'warn');
      return;
    }
    try {
      await T.api.invoke('open_in_external_cmd', { app, path: entry.path });
    } catch (err) {
      // The back end's texts already say what is missing.
      T.toast(err, 'warn', 4200);
      return;
    }
    T.toast(`${EXTERNAL_DONE[app]}${entry.name}`, 'ok', 3000);
  }

  async function openInMain(mode) {
    if (!(mode in MAIN_DONE)) return;
    const entry = T.currentEntry();
    if (!entry) {
      T.toast(NO_PICTURE, 'warn');
      return;
    }
    if (!T.hasSiblingViewer()) {
      T.toast(T.NO_VIEWER, 'warn', 3600);
      return;
    }
    try {
      await T.api.invoke('open_in_main_cmd', { path: entry.path, mode });
    } catch (err) {
      T.toast(err, 'warn', 3600);
      return;
    }
    T.toast(`${MAIN_DONE[mode]}${entry.name}`, 'ok');
  }

  function bindHandoff() {
    const buttons = [
      ['go-ps', () => openInExternal('photoshop')],
      ['go-lr', () => openInExternal('lightroom')],
      ['go-viewer', () => openInMain('viewer')],
      ['go-edit', () => openInMain('edit')],
    ];
    for (const [id, run] of buttons) document.getElementById(id).addEventListener('click', run);
  }

  T.provide({ openInExternal, openInMain, bindHandoff });
})(globalThis.Tovrel = globalThis.Tovrel || {});
