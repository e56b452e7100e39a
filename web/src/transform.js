// The shared zoom and pan of the workspace, applied as one CSS transform. The picture's centre sits
// at the pane's centre moved by (tx, ty).
(function (T) {
  'use strict';

  function transformText({ scale, tx, ty }, rotation) {
    return `translate(${tx}px, ${ty}px) scale(${scale}) rotate(${rotation}deg)`;
  }

  function applyTransform() {
    const { state } = T;
    const img = document.getElementById('viewer-img');
    img.style.transform = transformText(state.transform, state.rotation);
    const pannable = state.transform.scale > 1 || state.oneToOne;
    document.getElementById('viewer-pane').classList.toggle('grabbable', pannable);
    T.updateViewerOverlays();
    T.updateNavmap();
  }

  T.provide({ transformText, applyTransform });
})(globalThis.Tovrel = globalThis.Tovrel || {});
