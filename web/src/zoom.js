// Zoom, pan and rotation of the workspace, and the single view's operation bar. The scale is shared
// by the single view and every spread-view cell; the wheel zooms with Ctrl, pans a picture that can
// move and otherwise steps through the pictures.
globalThis.Tovrel.module('zoom.js', function (T) {
  'use strict';

  const ZOOM_MIN = 0.05;
  const ZOOM_MAX = 40;
  const ZOOM_STEP = 1.15;
  // Smaller wheel movements are the tail of a touchpad's inertia, not a step.
  const WHEEL_STEP_MIN = 0.5;

  function clampScale(scale) {
    return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, scale));
  }

  // The spread view's info line is rewritten by applyTransform itself.
  function refreshViewInfo() {
    if (T.state.view === 'single') T.updateViewerInfo();
  }

  function zoomBy(factor) {
    const { state } = T;
    T.noteViewActivity();
    state.transform.scale = clampScale(state.transform.scale * factor);
    T.applyTransform();
    refreshViewInfo();
  }

  function rotateBy(deg) {
    const { state } = T;
    state.rotation = ((((state.rotation + deg) % 360) + 360) % 360);
    T.applyTransform();
    refreshViewInfo();
  }

  function wheelZoomFactor(e) {
    return e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP;
  }

  function onViewerWheel(e) {
    const { state } = T;
    if (e.ctrlKey) {
      e.preventDefault();
      zoomBy(wheelZoomFactor(e));
      return;
    }
    if (T.isPannable()) {
      e.preventDefault();
      state.transform.tx -= e.deltaX;
      state.transform.ty -= e.deltaY;
      T.applyTransform();
      return;
    }
    if (Math.abs(e.deltaY) > WHEEL_STEP_MIN) {
      T.stopPlayback();
      T.moveCurrent(e.deltaY > 0 ? 1 : -1);
    }
  }

  // The plain wheel scrolls the rows of cells; only Ctrl+wheel is the page's.
  function onCompareWheel(e) {
    if (!e.ctrlKey) return;
    e.preventDefault();
    zoomBy(wheelZoomFactor(e));
  }

  // The pane a press may drag: the single view's pane, or a spread-view cell of the view shown.
  function dragPaneAt(target) {
    const { view } = T.state;
    if (!(target instanceof Element) || target.closest('.pane-x, #navmap')) return null;
    if (view === 'single') return target.closest('#viewer-pane');
    if (view === 'multi') return target.closest('#compare-panes > .pane');
    return null;
  }

  let dragBound = false;

  // One set of page-wide listeners: every pane pans the one shared offset, so all cells move together.
  function bindDrag() {
    if (dragBound) return;
    dragBound = true;
    let drag = null;
    const end = () => {
      if (!drag) return;
      drag.pane.classList.remove('grabbing');
      drag = null;
    };
    document.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !T.isPannable()) return;
      const pane = dragPaneAt(e.target);
      if (!pane) return;
      e.preventDefault();
      const { tx, ty } = T.state.transform;
      drag = { pane, x: e.clientX, y: e.clientY, tx, ty };
      pane.classList.add('grabbing');
    });
    window.addEventListener('mousemove', (e) => {
      if (!drag) return;
      // The release happened where the page could not see it.
      if ((e.buttons & 1) === 0) {
        end();
        return;
      }
      const { transform } = T.state;
      transform.tx = drag.tx + (e.clientX - drag.x);
      transform.ty = drag.ty + (e.clientY - drag.y);
      T.applyTransform();
    });
    window.addEventListener('mouseup', (e) => { if (e.button === 0) end(); });
  }

  function bindZoom() {
    document.getElementById('viewer-pane').addEventListener('wheel', onViewerWheel, { passive: false });
    document.getElementById('compare-panes').addEventListener('wheel', onCompareWheel, { passive: false });
    bindDrag();
    document.getElementById('v-rot-left').addEventListener('click', () => rotateBy(-90));
    document.getElementById('v-rot-right').addEventListener('click', () => rotateBy(90));
    document.getElementById('v-drop').addEventListener('click', () => T.dropCurrentFromContent());
  }

  T.provide({ ZOOM_MIN, ZOOM_MAX, ZOOM_STEP, zoomBy, rotateBy, bindDrag, bindZoom });
});
