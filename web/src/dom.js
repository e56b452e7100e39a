// Building and measuring page elements. Texts always go in as text (textContent), never as markup: file names
// and every other outside text reach the page this way.
globalThis.Tovrel.module('dom.js', function (T) {
  'use strict';

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Where a pointer event fell, as fractions of `box` (a DOMRect), kept within it; the middle of
  // an empty box.
  function pointInBox(e, box) {
    const clamp = (v) => Math.min(1, Math.max(0, v));
    return {
      x: box.width ? clamp((e.clientX - box.left) / box.width) : 0.5,
      y: box.height ? clamp((e.clientY - box.top) / box.height) : 0.5,
    };
  }

  // The element's inner size less its inner spacing: the room its content is laid out in.
  function contentSize(element) {
    const style = getComputedStyle(element);
    return {
      width: element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
      height: element.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
    };
  }

  // `run` at most once per painted frame however often the returned function is called (scroll and
  // resize events come far faster than the screen changes).
  function oncePerFrame(run) {
    let frame = 0;
    return () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        run();
      });
    };
  }

  // Whether at least half of `node` (or half the view, for a node taller than it) lies in the
  // visible part of the scrolling `box`: a card or cell scrolled away is not one being looked at.
  function mostlyShownIn(node, box) {
    if (!node || !node.isConnected || !box) return false;
    const r = node.getBoundingClientRect();
    const top = box.getBoundingClientRect().top + box.clientTop;
    const seen = Math.min(r.bottom, top + box.clientHeight) - Math.max(r.top, top);
    return r.height > 0 && seen >= Math.min(r.height, box.clientHeight) / 2;
  }

  // A line that an ellipsis cuts shows whole on hover: while it does not fit its place its hover
  // title starts with the full line, then `title`, the one it has when it fits. The title is worked
  // out again whenever the pointer comes over the line, since the window may have changed since.
  function titleUnlessFits(node, title) {
    node.dataset.fitTitle = title;
    const cut = node.scrollWidth > node.clientWidth;
    const shown = cut ? [node.textContent, title].filter(Boolean).join('\n') : title;
    if (shown) node.title = shown;
    else node.removeAttribute('title');
  }

  function bindCutTitles() {
    document.addEventListener('mouseover', (e) => {
      const node = e.target instanceof Element ? e.target.closest('[data-fit-title]') : null;
      if (node) titleUnlessFits(node, node.dataset.fitTitle);
    });
  }

  T.provide({ el, pointInBox, contentSize, oncePerFrame, mostlyShownIn, titleUnlessFits, bindCutTitles });
});
