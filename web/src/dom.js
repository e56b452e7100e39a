// Building page elements. Texts always go in as text (textContent), never as markup: file names
// and every other outside text reach the page this way.
(function (T) {
  'use strict';

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  T.provide({ el });
})(globalThis.Tovrel = globalThis.Tovrel || {});
