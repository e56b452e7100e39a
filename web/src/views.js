// The stage shows one of three views: the single view, the grid or the spread view. This file
// switches between them and keeps what depends on the view (mode chips, hints, the "查看" buttons).
// It is the only writer of `view` and of `prevView`, the view the spread view goes back to.
globalThis.Tovrel.module('views.js', function (T) {
  'use strict';

  const STATUS_HINT = '胶片区单击：替换工作区的选中焦点框；Ctrl+单击：图片进出工作区；Shift+单击：整段进工作区；Backspace：从工作区下掉';
  const NO_TARGET = '还没有可操作的图片：先打开一个文件夹';
  const NO_VIEWER = '没找到晴岫 Glimra：把岚舟与它放在同一目录即可';

  function activeModeChip(state) {
    if (state.view === 'single') return '1';
    if (state.view === 'grid') return 'grid';
    return String(state.cols);
  }

  function applyViewVisibility() {
    const { state } = T;
    document.getElementById('viewer').hidden = state.view !== 'single';
    document.getElementById('grid').hidden = state.view !== 'grid';
    document.getElementById('compare').hidden = state.view !== 'multi';
    if (state.view !== 'multi') T.endBlinkCompare();
    const active = activeModeChip(state);
    for (const chip of document.querySelectorAll('#modes .chip')) {
      chip.classList.toggle('active', chip.dataset.mode === active);
    }
    updateStatusHints();
    T.noteChange('view');
  }

  // Entering the single view goes through showCurrent, which loads the picture.
  function setView(mode) {
    const { state } = T;
    if (mode === 'multi' && state.view !== 'multi') state.prevView = state.view;
    if (mode !== 'single') {
      T.setViewerBlank(false);
      T.stopPlayback();
    }
    T.enteringView(mode);
    state.view = mode;
    applyViewVisibility();
    if (mode === 'multi') T.renderCompare();
  }

  // Leaving the spread view goes back to this view (see exitCompare).
  function setPrevView(mode) {
    T.state.prevView = mode;
  }

  // Hover titles of disabled buttons do not show, so the reason also goes into a visible note.
  function setGateNote(id, text) {
    const note = document.getElementById(id);
    note.textContent = text;
    note.hidden = text === '';
  }

  function setButtonGate(button, reason) {
    if (button.dataset.title0 === undefined) button.dataset.title0 = button.title;
    button.disabled = reason !== '';
    button.title = reason || button.dataset.tip || button.dataset.title0;
  }

  // The sibling viewer's executable was found at start.
  function hasSiblingViewer() {
    const startup = T.state.startup || {};
    return typeof startup.mainExe === 'string' && startup.mainExe !== '';
  }

  function updateViewButtons() {
    const hasTarget = T.currentEntry() !== null;
    const targetReason = hasTarget ? '' : NO_TARGET;
    const viewerReason = targetReason || (hasSiblingViewer() ? '' : NO_VIEWER);
    for (const id of ['go-viewer', 'go-edit']) setButtonGate(document.getElementById(id), viewerReason);
    for (const id of ['go-ps', 'go-lr']) setButtonGate(document.getElementById(id), targetReason);
    setGateNote('view-why', viewerReason);
  }

  function updateStatusHints() {
    const hint = document.getElementById('sb-hint');
    hint.textContent = STATUS_HINT;
    hint.title = STATUS_HINT;
  }

  T.provide({
    NO_VIEWER, applyViewVisibility, setView, setPrevView, setGateNote, hasSiblingViewer, updateViewButtons, updateStatusHints,
  });
});
