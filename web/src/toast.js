// Short messages under the toolbar. A new one replaces the one showing, so messages never pile up
// over the picture. The message always goes in as text: it often carries a path or an error text
// from outside.
globalThis.Tovrel.module('toast.js', function (T) {
  'use strict';

  const TOAST_MS = 2600;
  const TOAST_KINDS = new Set(['ok', 'warn', 'err', 'info']);

  // An unknown kind is shown plain rather than becoming an arbitrary class name.
  function toastClass(kind) {
    return TOAST_KINDS.has(kind) ? `toast ${kind}` : 'toast';
  }

  function toast(message, kind = '', duration = TOAST_MS) {
    const el = document.createElement('div');
    const zone = document.getElementById('toast-zone');
    el.className = toastClass(kind);
    // Its class is its kind; one that replaces a message on screen only takes its place.
    if (zone.firstElementChild) el.dataset.again = '';
    el.textContent = String(message);
    zone.replaceChildren(el);
    setTimeout(() => el.remove(), duration);
  }

  T.provide({ TOAST_MS, toastClass, toast });
});
