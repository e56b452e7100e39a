// Flagging and spread-view logic that needs no DOM: the pairing table, the write list with its
// partners, where the current picture and the focus land after pictures leave, and the height-cap
// and tier tables of the spread view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './harness.mjs';

const FILES = ['state.js', 'paths.js', 'format.js', 'entries.js', 'pairs.js', 'flag_keys.js', 'flagging.js',
  'compare_math.js'];

const entriesOf = (names) => names.map((name) => ({ path: `/f/${name}`, name, size: 1, modified: 1, state: '' }));

test('pairing table', async () => {
  const T = await loadScripts(...FILES);
  const raw = new Set(['cr2', 'dng']);
  const cases = [
    [['a.CR2', 'a.jpg', 'A.heic'], ['a.CR2=a.jpg']],
    [['A.heic', 'a.jpg', 'a.CR2'], ['a.CR2=A.heic']],  // the first non-RAW file in folder order wins
    [['a.cr2', 'a.dng'], []],  // two RAW files, no other side
    [['b', 'b.dng'], ['b.dng=b']],  // a name without a dot is a whole stem
    [['.dng', 'x.jpg'], []],  // a name whose only dot is first has no extension...
    [['.dng', '.dng.cr2'], ['.dng.cr2=.dng']],  // ...and pairs only as the non-RAW side
    [['c.jpg', 'c.png', 'c.cr2', 'c.dng'], ['c.cr2=c.jpg']],
  ];
  for (const [names, want] of cases) {
    const pairOf = T.pairsOf(entriesOf(names), raw);
    const seen = [...pairOf].filter(([a]) => raw.has(T.splitName(a.slice(3)).ext))
      .map(([a, b]) => `${a.slice(3)}=${b.slice(3)}`);
    assert.deepEqual(seen, want, names.join(' '));
    for (const [a, b] of pairOf) assert.equal(pairOf.get(b), a, 'both directions');
  }
  assert.equal(T.pairsOf(entriesOf(['a.cr2', 'a.jpg']), new Set()).size, 0, 'no RAW list, no pair');
});

test('the write list adds each live partner once, after the targets', async () => {
  const T = await loadScripts(...FILES);
  const { state } = T;
  state.entries = entriesOf(['a.cr2', 'a.jpg', 'b.cr2', 'b.jpg', 'c.jpg', 'd.jpg']);
  state.rawExts = new Set(['cr2']);
  T.buildPairs();
  const pick = (...names) => names.map((n) => T.entryOf(`/f/${n}`));
  const names = (list) => list.map((e) => e.name);
  assert.deepEqual(names(T.flagWriteList(pick('a.jpg', 'b.jpg', 'c.jpg'))),
    ['a.jpg', 'b.jpg', 'c.jpg', 'a.cr2', 'b.cr2']);
  assert.deepEqual(names(T.flagWriteList(pick('a.jpg', 'a.cr2'))), ['a.jpg', 'a.cr2'], 'a partner already a target');
  state.entries = state.entries.filter((e) => e.name !== 'a.cr2');
  assert.deepEqual(names(T.flagWriteList(pick('a.jpg'))), ['a.jpg'], 'a gone partner is skipped');
  assert.equal(T.flagToastText('reject', 3, 2), '淘汰 3 张（含配对 2 张）');
  assert.equal(T.flagToastText('keep', 1, 0), '保留 1 张');
  assert.equal(T.flagToastText('none', 2, 1), '清除旗标 2 张（含配对 1 张）');
});

test('after pictures leave, the current picture and the focus land where they should', async () => {
  const T = await loadScripts(...FILES);
  const paths = (n) => Array.from({ length: n }, (_, i) => `/f/${i}`);
  const cases = [
    // [label, entries, viewIndex, cells, focus, gone, want viewIndex, survived, cells, focus]
    ['current gone: the follower takes its place', 5, 2, [], 0, ['/f/2'], 2, false, [], 0],
    ['last gone: the new last', 5, 4, [], 0, ['/f/4'], 3, false, [], 0],
    ['one before the current gone: it follows', 5, 3, [], 0, ['/f/0'], 2, true, [], 0],
    ['every entry gone', 3, 1, [], 0, ['/f/0', '/f/1', '/f/2'], 0, false, [], 0],
    ['focused cell survives and moves', 5, 3, ['/f/1', '/f/2', '/f/3'], 2, ['/f/1'], 2, true, ['/f/2', '/f/3'], 1],
    ['focused cell gone: focus clamps', 5, 3, ['/f/1', '/f/3'], 1, ['/f/3'], 3, false, ['/f/1'], 0],
  ];
  for (const [label, n, viewIndex, cells, focus, gone, wantIndex, survived, wantCells, wantFocus] of cases) {
    const state = { entries: paths(n).map((path) => ({ path })), viewIndex, compareSel: cells, compareFocus: focus };
    const place = T.placeAfterDrop(state, new Set(gone));
    assert.deepEqual([place.viewIndex, place.survived, place.compareSel, place.compareFocus],
      [wantIndex, survived, wantCells, wantFocus], label);
  }
});

test('height cap of cell pictures', async () => {
  const T = await loadScripts(...FILES);
  const cases = [
    [800, 1, 754],  // two portraits side by side fill the height
    [900, 3, 282],  // stacked: (900 - 46 - 8) / 3
    [300, 3, 120],  // never under 120
    [0, 1, null],  // a container without height publishes nothing
    [-5, 2, null],
  ];
  for (const [h, rows, want] of cases) assert.equal(T.cellMaxFor(h, rows), want, `${h}/${rows}`);
});

test('size tier of a cell', async () => {
  const T = await loadScripts(...FILES);
  const cases = [
    [600, 754, 1, 1024],  // need 942.5
    [600, 754, 2, 2048],  // need 1885
    [600, 754, 3, 2048],  // above 2048 still asks 2048
    [300, 200, 1, 512],
    [409, 100, 1, 512],  // need 511.25
    [410, 100, 1, 768],  // need 512.5
    [600, 754, 0, 1024],  // no ratio reported counts as 1
  ];
  for (const [w, h, ratio, want] of cases) assert.equal(T.tierFor(w, h, ratio), want, `${w}×${h}@${ratio}`);
});

test('stacking is possible only with 2 to cols cells in the spread view', async () => {
  const T = await loadScripts(...FILES);
  const cases = [
    ['multi', 4, 3, 'v', false, 3], ['multi', 4, 4, 'v', true, 1], ['multi', 2, 2, 'h', true, 2],
    ['multi', 1, 2, 'v', false, 1], ['grid', 2, 2, 'v', false, 2], ['multi', 7, 3, 'h', false, 3],
  ];
  for (const [view, cells, cols, dir, can, columns] of cases) {
    assert.equal(T.canStackToggle(view, cells, cols), can, `${view} ${cells}/${cols}`);
    assert.equal(T.compareColumns(view, cells, cols, dir), columns, `${view} ${cells}/${cols} ${dir}`);
  }
  assert.equal(T.cellRotScale(180, 100, 50, 100, 50), 1);
  assert.equal(T.cellRotScale(90, 400, 300, 400, 300), 0.75);
  assert.equal(T.cellRotText(90, 0.75), ' rotate(90deg) scale(0.750)');
  assert.equal(T.cellRotText(0, 1), '');
});
