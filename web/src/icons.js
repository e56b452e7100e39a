// Line icons drawn on a 24 x 24 view box with the current text colour, so they follow the theme.
globalThis.Tovrel.module('icons.js', function (T) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';

  const LINE_ICONS = {
    sun: [
      ['circle', { cx: '12', cy: '12', r: '4' }],
      ['path', {
        d: 'M12 2.5V5M12 19v2.5M2.5 12H5M19 12h2.5M5.28 5.28l1.77 1.77M16.95 16.95l1.77 1.77'
          + 'M5.28 18.72l1.77-1.77M16.95 7.05l1.77-1.77',
      }],
    ],
    moon: [
      ['path', { d: 'M20.5 14.2A8.5 8.5 0 1 1 9.8 3.5a7 7 0 0 0 10.7 10.7z' }],
    ],
    archive: [
      ['rect', { x: '3', y: '4', width: '18', height: '5', rx: '1' }],
      ['path', { d: 'M5 9v10a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V9M10 13h4' }],
    ],
    export: [
      ['path', { d: 'M14 4h6v6M20 4l-9 9' }],
      ['path', { d: 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5' }],
    ],
    keyboard: [
      ['rect', { x: '2.5', y: '6', width: '19', height: '12', rx: '2' }],
      ['path', { d: 'M6.5 10h.01M10 10h.01M14 10h.01M17.5 10h.01M8 14h8' }],
    ],
    gear: [
      ['circle', { cx: '12', cy: '12', r: '3' }],
      ['path', {
        d: 'M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.28 5.28l2.12 2.12M16.6 16.6l2.12 2.12'
          + 'M5.28 18.72l2.12-2.12M16.6 7.4l2.12-2.12',
      }],
    ],
    info: [
      ['circle', { cx: '12', cy: '12', r: '9' }],
      ['path', { d: 'M12 11v5M12 8h.01' }],
    ],
    check: [
      ['path', { d: 'M4.5 12.5l5 5 10-11' }],
    ],
    refresh: [
      ['path', { d: 'M20 11a8 8 0 0 0-14.3-4.9L4 8' }],
      ['path', { d: 'M4 3.5V8h4.5' }],
      ['path', { d: 'M4 13a8 8 0 0 0 14.3 4.9L20 16' }],
      ['path', { d: 'M20 20.5V16h-4.5' }],
    ],
  };

  function lineIcon(name, size) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    const attrs = {
      viewBox: '0 0 24 24', width: String(size), height: String(size), fill: 'none',
      stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round',
      'stroke-linejoin': 'round', 'aria-hidden': 'true',
    };
    for (const [key, value] of Object.entries(attrs)) svg.setAttribute(key, value);
    for (const [tag, shapeAttrs] of LINE_ICONS[name]) {
      const shape = document.createElementNS(SVG_NS, tag);
      for (const [key, value] of Object.entries(shapeAttrs)) shape.setAttribute(key, value);
      svg.appendChild(shape);
    }
    return svg;
  }

  T.provide({ LINE_ICONS, lineIcon });
});
