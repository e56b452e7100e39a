// The shared zoom and pan of the workspace, applied as one CSS transform. The picture's centre sits
// at the pane's centre moved by (tx, ty). The single view and every spread-view cell use the same
// values, so zooming or dragging one moves them all alike.
(function (T) {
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

  function applyTransform() {
    const { state } = T;
    // The single view's picture always follows, even while hidden, so that going back to it from
    // the spread view never shows a zoom other than the one in force.
    document.getElementById('viewer-img').style.transform = transformText(state.transform, state.rotation);
    if (state.view === 'single') {
      T.updateViewerOverlays();
      T.updateNavmap();
    } else {
      T.applyCompareTransform();
    }
    updateGrabbable();
  }

  T.provide({ transformText, isPannable, updateGrabbable, applyTransform });
})(globalThis.Tovrel = globalThis.Tovrel || {});
