// Zoom, pan and rotation of the workspace, and the single view's operation bar. The scale is shared
// by the single view and every spread-view cell; the wheel zooms with Ctrl, pans a picture that can
// move and otherwise steps through the pictures. This file is the only writer of the shared zoom
// and pan (`transform`), the rotation and 1:1; the callers apply a change with applyTransform, which
// also asks the redraw for what follows from it.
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

  function setOneToOne(on) {
    T.state.oneToOne = on;
  }

  // Degrees clockwise, brought into 0..359.
  function setRotation(deg) {
    T.state.rotation = ((deg % 360) + 360) % 360;
  }

  function setScale(scale) {
    T.state.transform.scale = scale;
  }

  // An offset left out stays as it is.
  function setPan({ tx = T.state.transform.tx, ty = T.state.transform.ty }) {
    T.state.transform.tx = tx;
    T.state.transform.ty = ty;
  }

  function resetTransform() {
    setPan({ tx: 0, ty: 0 });
    setScale(1);
  }

  // The clicked point (fractions of the picture's box) comes to the centre of `room` on every axis
  // along which the picture at its own pixel size overflows it; an axis that fits stays centred.
  function panToPoint(img, point, room) {
    const pan = {};
    if (img.naturalWidth > room.width) pan.tx = Math.round(img.naturalWidth * (0.5 - point.x));
    if (img.naturalHeight > room.height) pan.ty = Math.round(img.naturalHeight * (0.5 - point.y));
    setPan(pan);
  }

  function zoomBy(factor) {
    const { state } = T;
    T.noteViewActivity();
    setScale(clampScale(state.transform.scale * factor));
    T.applyTransform();
  }

  function rotateBy(deg) {
    const { state } = T;
    setRotation(state.rotation + deg);
    T.applyTransform();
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
      setPan({ tx: state.transform.tx - e.deltaX, ty: state.transform.ty - e.deltaY });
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
      setPan({ tx: drag.tx + (e.clientX - drag.x), ty: drag.ty + (e.clientY - drag.y) });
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

  T.provide({
    ZOOM_MIN, ZOOM_MAX, ZOOM_STEP, setOneToOne, setRotation, setScale, setPan, resetTransform, panToPoint,
    zoomBy, rotateBy, bindDrag, bindZoom,
  });
});
