// Handing the current picture to another program: Photoshop, Lightroom, or the sibling viewer 晴岫
// for viewing or editing. The back end does the hand-off; the page picks the picture, guards the
// obvious cases and shows the outcome. The current picture is the one on screen in the single view
// (as itself or as its stand-in), the focused cell in the spread view and the current card in the grid.
globalThis.Tovrel.module('handoff.js', function (T) {
  'use strict';

  const NO_PICTURE = '先选一张图';
  const EXTERNAL_DONE = { photoshop: '已交给 Photoshop：', lightroom: '已交给 Lightroom（走导入）：' };
  const MAIN_DONE = { viewer: '已交给晴岫看图：', edit: '已交给晴岫编辑：' };

  // None in the single view while it shows nothing, as after a deletion.
  function lookedAt() {
    return T.state.view === 'single' ? T.shownEntry() : T.currentEntry();
  }

  function currentOrWarn() {
    const entry = lookedAt();
    if (!entry) T.toast(NO_PICTURE, 'warn');
    return entry;
  }

  // A failure is shown with the back end's own text, which already says what is missing.
  async function handOver(command, args, doneText, { failMs, doneMs }) {
    try {
      await T.api.invoke(command, args);
    } catch (err) {
      T.toast(err, 'warn', failMs);
      return;
    }
    T.toast(doneText, 'ok', doneMs);
  }

  async function openInExternal(app) {
    if (!(app in EXTERNAL_DONE)) return;
    const entry = currentOrWarn();
    if (!entry) return;
    await handOver('open_in_external_cmd', { app, path: entry.path }, `${EXTERNAL_DONE[app]}${entry.name}`,
      { failMs: 4200, doneMs: 3000 });
  }

  async function openInMain(mode) {
    if (!(mode in MAIN_DONE)) return;
    const entry = currentOrWarn();
    if (!entry) return;
    if (!T.hasSiblingViewer()) {
      T.toast(T.NO_VIEWER, 'warn', 3600);
      return;
    }
    await handOver('open_in_main_cmd', { path: entry.path, mode }, `${MAIN_DONE[mode]}${entry.name}`,
      { failMs: 3600 });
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
});
