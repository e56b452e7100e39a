// The shared zoom and pan of the workspace, applied as one CSS transform. The picture's centre sits
// at the pane's centre moved by (tx, ty). The single view and every spread-view cell use the same
// values, so zooming or dragging one moves them all alike (zoom.js writes them).
globalThis.Tovrel.module('transform.js', function (T) {
  'use strict';

  function transformText({ scale, tx, ty }, rotation) {
    return `translate(${tx}px, ${ty}px) scale(${scale}) rotate(${rotation}deg)`;
  }

  // Dragging pans only a picture that can move: zoomed in, or shown at its own pixel size.
  function isPannable() {
    const { state } = T;
    return state.transform.scale > 1 || state.oneToOne;
  }

  // The panes of the hidden views follow too: going back to one must not show a stale cursor.
  function updateGrabbable() {
    const pannable = isPannable();
    const panes = [document.getElementById('viewer-pane'), ...document.querySelectorAll('#compare-panes > .pane')];
    for (const pane of panes) pane.classList.toggle('grabbable', pannable);
  }

  // The factor that makes the single view's picture, turned by a quarter, fit the pane it fitted
  // unturned (its laid-out box is the unturned one), without going past its own pixel size. 1 at
  // 1:1, unturned, or before the picture has a box.
  function viewerFitScale() {
    const { state } = T;
    const img = document.getElementById('viewer-img');
    if (state.oneToOne || (state.rotation !== 90 && state.rotation !== 270)) return 1;
    const w = img.offsetWidth;
    const h = img.offsetHeight;
    if (!w || !h) return 1;
    const room = T.contentSize(document.getElementById('viewer-pane'));
    const native = img.naturalWidth > 0 ? img.naturalWidth / w : 1;
    return Math.min(Math.max(1, native), room.width / h, room.height / w);
  }

  // The single view's info line tells the size and scale: it is drawn again when they change, not
  // on every step of a drag.
  let notedZoom = '';

  function noteZoom(state) {
    const zoom = `${state.transform.scale}|${state.rotation}|${state.oneToOne}`;
    if (zoom === notedZoom) return;
    notedZoom = zoom;
    T.noteChange('zoom');
  }

  function applyTransform() {
    const { state } = T;
    // The single view's picture always follows, even while hidden, so that going back to it from
    // the spread view never shows a zoom other than the one in force.
    const fitted = { ...state.transform, scale: state.transform.scale * viewerFitScale() };
    document.getElementById('viewer-img').style.transform = transformText(fitted, state.rotation);
    document.getElementById('viewer-standin').style.transform = transformText(state.transform, state.rotation);
    // The labels and the map are placed by the redraw: a step moves the picture more than once
    // and each placing costs a layout.
    if (state.view === 'single') T.noteChange('placed');
    else T.applyCompareTransform();
    updateGrabbable();
    noteZoom(state);
  }

  T.provide({ transformText, isPannable, updateGrabbable, viewerFitScale, applyTransform });
});
