// The overlay laid over the whole stage when there is nothing to show, saying why and what to do.
globalThis.Tovrel.module('empty_state.js', function (T) {
  'use strict';

  const EMPTY_TEXTS = {
    noFolder: ['还没有打开文件夹', '点右上角「打开文件夹」，或把文件夹/图片拖到窗口里'],
    noEntries: ['这个文件夹里没有可显示的图片', 'RAW/HEIC 需要装插件（与晴岫共用同一份 plugin 目录）'],
    blank: ['图片已删除', '在下方胶片区选一张继续（或按 ← / →）'],
    emptyGrid: ['还没有选上图片', '在下面胶片区上点一张（Ctrl 多选 / Shift 连选），选上的会进到这里'],
  };
  const GESTURE_LINE = '工作区：按住Ctrl+鼠标滚轮可同步放大或缩小图片，放大后鼠标按住图片，图片可同步移动；按Ctrl+0恢复原始大小';

  // The first case that applies, or null when the stage has something to show.
  function emptyStateCase({ folder, count, view, selectionSize, viewerBlank }) {
    if (!folder) return 'noFolder';
    if (count === 0) return 'noEntries';
    if (view === 'single' && viewerBlank) return 'blank';
    if (view === 'grid' && selectionSize === 0) return 'emptyGrid';
    return null;
  }

  function updateEmptyState() {
    const { state } = T;
    const which = emptyStateCase({
      folder: state.folder, count: state.entries.length, view: state.view,
      selectionSize: state.selection.size, viewerBlank: state.viewerBlank,
    });
    const overlay = document.getElementById('empty');
    const gesture = document.getElementById('empty-zoom');
    overlay.hidden = which === null;
    gesture.hidden = which !== 'emptyGrid';
    if (which === null) return;
    const [title, hint] = EMPTY_TEXTS[which];
    overlay.querySelector('.empty-title').textContent = title;
    overlay.querySelector('.empty-hint').textContent = hint;
    gesture.textContent = which === 'emptyGrid' ? GESTURE_LINE : '';
  }

  T.provide({ emptyStateCase, updateEmptyState });
});
