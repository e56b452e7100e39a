// The page's one state object; it is never replaced, only changed through the named functions of
// the files that own each field: entries and their flags entries.js, the selection, the current
// picture and the spread-view cells workspace.js, the view views.js, the filter flagging.js, the
// zoom, pan, rotation and 1:1 zoom.js; tests/web/owners.test.mjs holds the whole table. Those
// setters note what changed, and the one redraw (redraw.js) draws the views from it.
globalThis.Tovrel.module('state.js', function (T) {
  'use strict';

  const state = {
    startup: null,  // the get_startup answer, or {} when it failed
    rawExts: new Set(),  // lower-case RAW extensions; empty until start, and for good when start failed
    themeMode: 'dark',  // "dark", "light", or "auto" when handed over from outside
    accentId: 'purple',
    version: '1.2.0',  // the program version until get_startup names it
    newestVersion: null,  // a newer version the last check found (update_check.js), else null

    folder: null,  // the open folder, as the back end was given it
    entries: [],  // FolderEntry records in natural order, each with `state`: "", "keep" or "reject"
    filter: 'all',  // filmstrip filter: "all", "keep", "reject", "none"
    selection: new Set(),  // paths in the workspace, in the order they entered it
    view: 'single',  // "single", "multi" (spread view) or "grid"
    cols: 2,  // pictures per row in the spread view
    stackDir: 'h',
    cellRot: new Map(),  // path -> extra rotation of a spread-view cell
    viewIndex: 0,  // index in entries of the current picture
    prevView: 'single',
    compareSel: [],  // paths shown as spread-view cells
    compareFocus: 0,
    oneToOne: false,
    displayTier: 'sd',  // "sd": display file of long side 2048; "hd": full resolution
    rotation: 0,
    transform: { scale: 1, tx: 0, ty: 0 },
    viewerBlank: false,  // the single view shows no picture after a deletion
    settings: {
      moveTarget: null,
      moveMode: 'move',
      wsFrame: 2,
      stripFrame: 2,
      memCapMb: 2048,
      brightMode: 'aligned',
      playSpeed: 3,
    },
    panelOpen: { left: true, right: true },
    collapsedSecs: new Set(),  // folded panel sections, in the order they were folded
    flagKeys: { keep: 'p', reject: 'x', none: 'u' },  // replaced at start
    silentDelete: true,
    autoNext: true,  // advance after flagging
    pairEnabled: true,
    pairOf: new Map(),  // path -> its RAW or non-RAW namesake
    pairedSet: new Set(),
  };

  function currentEntry() {
    return state.entries[state.viewIndex] || null;
  }

  T.provide({ state, currentEntry });
});
