// The window has no native frame: the title bar is its handle and its buttons are the window's.
globalThis.Tovrel.module('titlebar.js', function (T) {
  'use strict';

  const APP_TITLE = '岚舟Tovrel';
  // A drag starts only once the pointer has really moved, so that a double-click on the bar is
  // still seen as one (a move grab taken on the first press would swallow the second).
  const DRAG_THRESHOLD_PX = 4;

  // Only the element carrying the marker itself drags; texts inside the drag region pass presses
  // through to it (styles.css), and the buttons never carry it.
  function isDragRegion(target) {
    return Boolean(target && target.hasAttribute && target.hasAttribute('data-drag-region'));
  }

  function movedPastThreshold(start, x, y) {
    return Math.abs(x - start.x) >= DRAG_THRESHOLD_PX || Math.abs(y - start.y) >= DRAG_THRESHOLD_PX;
  }

  function bindDragRegion(bar) {
    let pressedAt = null;
    bar.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !isDragRegion(e.target)) return;
      e.preventDefault();
      if (e.detail === 2) {
        pressedAt = null;
        T.api.windowOp('toggleMaximize');
        return;
      }
      pressedAt = { x: e.clientX, y: e.clientY };
    });
    window.addEventListener('mousemove', (e) => {
      if (!pressedAt) return;
      if ((e.buttons & 1) === 0) {
        pressedAt = null;
      } else if (movedPastThreshold(pressedAt, e.clientX, e.clientY)) {
        pressedAt = null;
        T.api.windowOp('startDragging');
      }
    });
    window.addEventListener('mouseup', () => { pressedAt = null; });
  }

  function bindTitlebar() {
    bindDragRegion(document.querySelector('.titlebar'));
    const windowButtons = { 'tb-min': 'minimize', 'tb-max': 'toggleMaximize', 'tb-close': 'close' };
    for (const [id, op] of Object.entries(windowButtons)) {
      document.getElementById(id).addEventListener('click', () => T.api.windowOp(op));
    }
  }

  // The document title and the window's own title are kept the same.
  function setPageTitle(text) {
    document.title = text;
    T.api.windowOp('setTitle', text);
  }

  T.provide({ APP_TITLE, bindTitlebar, setPageTitle });
});
