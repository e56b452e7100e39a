// A long list of which only some stretches of items exist as elements: each gap between them is
// one spacer sized by the caller, so the list keeps the scroll extent of all its items while the
// page holds a few hundred elements, whatever the folder's size. Items that stay in a stretch keep
// their elements (and their decoded pictures); those that leave are handed to `release` and kept
// for the items that come next. Scrolling thus reuses the same elements rather than leaving a
// screen of detached ones to the garbage collector for every screen scrolled: the engine counts
// little of their memory as the script's and collects them late.
globalThis.Tovrel.module('windowed_list.js', function (T) {
  'use strict';

  // Sorted, clamped to 0..count-1 and merged where they touch.
  function mergeRanges(ranges, count) {
    const clamped = ranges
      .map(([from, to]) => [Math.max(0, from), Math.min(count - 1, to)])
      .filter(([from, to]) => from <= to)
      .sort((a, b) => a[0] - b[0]);
    const merged = [];
    for (const [from, to] of clamped) {
      const last = merged[merged.length - 1];
      if (last && from <= last[1] + 1) last[1] = Math.max(last[1], to);
      else merged.push([from, to]);
    }
    return merged;
  }

  // Puts `nodes` into `container` in this order, moving only what is out of place, so that a window
  // shifted by a few items costs a few insertions rather than a new layout of every element.
  function placeNodes(container, nodes) {
    let at = container.firstChild;
    for (const node of nodes) {
      if (at === node) {
        at = at.nextSibling;
        continue;
      }
      container.insertBefore(node, at);
    }
    while (at) {
      const next = at.nextSibling;
      at.remove();
      at = next;
    }
  }

  const SPARE_MOST = 400;

  // build(i) -> { node, ... } makes item i; refill(record, i) -> record makes a released item's
  // elements show item i, as build would; sizeSpacer(element, from, to) sizes a spacer standing for
  // items from..to; release(record) lets go of an item's picture when its element goes.
  function createWindowedList({ container, build, refill, spacerClass, sizeSpacer, release }) {
    const live = new Map();
    const spare = [];
    const spacers = [];
    let shownKey = null;

    function drop(record) {
      release(record);
      record.node.remove();
      if (spare.length < SPARE_MOST) spare.push(record);
    }

    function make(i) {
      return spare.length ? refill(spare.pop(), i) : build(i);
    }

    // Shows the stretches (pairs of first and last index) of `count` items after the `leading`
    // elements. Returns whether the page's elements changed.
    function show(ranges, count, leading = []) {
      const merged = mergeRanges(ranges, count);
      const key = `${count}:${merged.join(';')}:${leading.length}`;
      if (key === shownKey && leading.every((node) => node.parentNode === container)) return false;
      shownKey = key;
      const keep = (i) => merged.some(([from, to]) => i >= from && i <= to);
      for (const [i, record] of live) {
        if (keep(i)) continue;
        drop(record);
        live.delete(i);
      }
      const nodes = [...leading];
      let used = 0;
      const gap = (from, to) => {
        if (used === spacers.length) spacers.push(T.el('div', spacerClass));
        const spacer = spacers[used];
        used += 1;
        sizeSpacer(spacer, from, to);
        nodes.push(spacer);
      };
      let next = 0;
      for (const [from, to] of merged) {
        if (from > next) gap(next, from - 1);
        for (let i = from; i <= to; i += 1) {
          if (!live.has(i)) live.set(i, make(i));
          nodes.push(live.get(i).node);
        }
        next = to + 1;
      }
      if (next < count) gap(next, count - 1);
      placeNodes(container, nodes);
      return true;
    }

    // Lets go of every item (a new list is coming); the next `show` makes its items afresh.
    function reset() {
      for (const record of live.values()) drop(record);
      live.clear();
      shownKey = null;
    }

    // The spacers' sizes changed (a new layout): the next `show` lays the elements out again.
    function redo() {
      shownKey = null;
    }

    return { show, reset, redo, record: (i) => live.get(i), records: () => live };
  }

  T.provide({ mergeRanges, createWindowedList });
});
