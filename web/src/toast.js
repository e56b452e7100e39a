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
    el.className = toastClass(kind);
    el.textContent = String(message);
    document.getElementById('toast-zone').replaceChildren(el);
    setTimeout(() => el.remove(), duration);
  }

  T.provide({ TOAST_MS, toastClass, toast });
});
