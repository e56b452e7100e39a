// The page's logic that needs no DOM, loaded straight into node: paths, names, settings values,
// flag letters, the settings record, flag resolution, pairs and the layout arithmetic.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './harness.mjs';

const BASE = ['filmstrip.js', 'state.js', 'paths.js', 'format.js', 'entries.js', 'pairs.js', 'setting_values.js',
  'flag_keys.js', 'settings.js', 'layout_math.js', 'compare_math.js', 'empty_state.js', 'statusbar.js', 'stats.js'];

test('POSIX paths reach the back end unchanged; only the extended-length prefix is removed', async () => {
  const T = await loadScripts(...BASE);
  const cases = [
    ['/home/u/照片/2024 春', '/home/u/照片/2024 春'],
    ['/a\\b/c.jpg', '/a\\b/c.jpg'],  // a backslash is part of a POSIX name
    ['\\\\?\\UNC\\server\\share\\x', '\\\\server\\share\\x'],
    ['\\\\?\\D:\\shots', 'D:\\shots'],
    ['', ''],
  ];
  for (const [given, want] of cases) {
    assert.equal(T.winPath(T.normPath(given)), want, JSON.stringify(given));
  }
  assert.equal(T.winPath('/x/y'), '/x/y');
});

test('a dialog answer gives one path or null', async () => {
  const T = await loadScripts(...BASE);
  const cases = [
    [null, null], [undefined, null], ['', null], [[], null],
    ['/a', '/a'], [['/b', '/c'], '/b'], [{ path: '/d' }, '/d'], [{ file: '/e' }, '/e'],
    [{ path: null, file: '/f' }, '/f'], [[{ path: '\\\\?\\G:\\x' }], 'G:\\x'], [7, null],
  ];
  for (const [answer, want] of cases) assert.equal(T.pickPathOf(answer), want, JSON.stringify(answer));
});

test('RAW paths, sizes, flag texts and shortened names', async () => {
  const T = await loadScripts(...BASE);
  T.state.rawExts = new Set(['cr2', 'dng']);
  const raw = [['/p/A.CR2', true], ['/p/a.dng', true], ['/p/.cr2', false], ['/p/cr2', false],
    ['/p.cr2/x.jpg', false], ['/p/x.jpg.cr2', true]];
  for (const [path, want] of raw) assert.equal(T.isRawPath(path), want, path);

  const sizes = [[0, '0B'], [1023, '1023B'], [1024, '1KB'], [1536, '2KB'], [1048575, '1024KB'],
    [1048576, '1.0MB'], [25 * 1048576 + 524288, '25.5MB']];
  for (const [n, want] of sizes) assert.equal(T.fmtSize(n), want, String(n));

  assert.deepEqual(['keep', 'reject', '', 'none', undefined].map(T.flagGlyph), ['✓', '✕', '–', '–', '–']);
  assert.deepEqual(['keep', 'reject', ''].map(T.flagLabel), ['保留', '淘汰', '未定']);

  const name30 = `${'a'.repeat(25)}.jpeg`;
  assert.equal(T.shortName(name30), `${'a'.repeat(14)}….jpeg`);
  assert.equal(T.shortName('a'.repeat(21)), 'a'.repeat(21));
  assert.equal(T.shortName(`${'b'.repeat(30)}.longextension`), `${'b'.repeat(19)}…`);
  assert.equal(T.shortName('湖边晨雾'.repeat(8)), `${'湖边晨雾'.repeat(4)}湖边晨…`);
});

test('saved frame widths, memory caps and speeds fall back to their defaults', async () => {
  const T = await loadScripts(...BASE);
  const frames = [[null, 2], [undefined, 2], ['', 2], [4, 2], ['wide', 2], [0, 0], [0.5, 0.5], ['1.5', 1.5], [3, 3]];
  for (const [v, want] of frames) assert.equal(T.normalizeFrameWidth(v), want, JSON.stringify(v));
  const caps = [[1536, 2048], [0, 2048], [null, 2048], [1024, 1024], [4096, 4096], ['3072', 3072]];
  for (const [v, want] of caps) assert.equal(T.normalizeMemCap(v), want, JSON.stringify(v));
  assert.deepEqual([1024, 2048, 3072, 4096, 7].map(T.memCapLabel), ['1G', '2G', '3G', '4G', '2G']);
  const speeds = [[0.45, 0.5], [2.2, 2], [1.25, 1], [10, 3], [-1, 3], [0, 3], [NaN, 3], [null, 3], ['2', 3], [0.4, 0.3]];
  for (const [v, want] of speeds) assert.equal(T.normalizePlaySpeed(v), want, JSON.stringify(v));
});

test('saved flag letters are taken whole or replaced whole by z / x / c', async () => {
  const T = await loadScripts(...BASE);
  const defaults = { keep: 'z', reject: 'x', none: 'c' };
  const cases = [
    [{ keep: 'p', reject: 'x', none: 'u' }, defaults],
    [{ keep: 'z', reject: 'x', none: 'u' }, { keep: 'z', reject: 'x', none: 'u' }],
    [{ keep: ' Q ', reject: 'W', none: 'c' }, { keep: 'q', reject: 'w', none: 'c' }],
    [{ keep: 'z', reject: 'z', none: 'c' }, defaults],
    [{ keep: 'q', reject: 'x' }, defaults],
    [{ keep: 'k', reject: 'x', none: 'c' }, defaults],
    [{ keep: 'g', reject: 'x', none: 'c' }, defaults],
    [{ keep: 'zz', reject: 'x', none: 'c' }, defaults],
    [{ keep: '1', reject: 'x', none: 'c' }, defaults],
    [null, defaults],
  ];
  for (const [saved, want] of cases) assert.deepEqual(T.normalizeFlagKeys(saved), want, JSON.stringify(saved));
  const keys = { keep: 'z', reject: 'x', none: 'c' };
  const reasons = [
    ['', 'keep', '请填一个字母'], ['ab', 'keep', '只允许单个字母'], ['3', 'keep', '只允许字母 A–Z'],
    ['k', 'keep', 'K 保留给晴岫（看图），不能选'], ['E', 'none', 'E 保留给晴岫（编辑），不能选'],
    ['p', 'keep', 'P 已用于「铺开」'], ['d', 'reject', 'D 已用于「删除」'],
    ['x', 'keep', 'X 已经指给「淘汰」了'], ['z', 'keep', ''], ['b', 'none', ''],
  ];
  for (const [letter, role, want] of reasons) assert.equal(T.flagKeyError(letter, role, keys), want, letter);
});

test('the settings record always carries all 19 keys from the live values', async () => {
  const T = await loadScripts(...BASE);
  const { state } = T;
  state.startup = { photoshopPath: '/opt/ps', lightroomPath: '' };
  state.folder = '/照片';
  state.collapsedSecs = new Set(['screen', 'file']);
  state.flagKeys = { keep: 'q', reject: 'w', none: 'c' };
  state.settings.wsFrame = 7;
  state.settings.playSpeed = 1.25;
  state.themeMode = 'auto';
  assert.deepEqual(T.settingsRecord(state), {
    last_dir: '/照片', move_target: null, move_mode: 'move', panel_left_open: true,
    panel_right_open: true, theme: 'auto', accent: 'purple', collapsed_sections: ['screen', 'file'],
    key_keep: 'q', key_reject: 'w', key_none: 'c', silent_delete: true, photoshop_path: '/opt/ps',
    lightroom_path: null, ws_frame: 2, strip_frame: 2, play_speed: 1, mem_cap_mb: 2048, bright_mode: 'aligned',
  });
  state.folder = null;
  state.startup = {};
  assert.equal(T.settingsRecord(state).last_dir, null);
  assert.equal(Object.keys(T.settingsRecord(state)).length, 19);
});

test('a flags_resolve answer never overwrites a flag set after its request was sent', async () => {
  const T = await loadScripts(...BASE);
  T.provide({ noteChange() {} });  // the page's redraw is not loaded here
  const entries = T.folderEntriesFrom([
    { path: '/f/a.jpg', name: 'a.jpg', size: 10, modified: 5 },
    { path: '/f/b.jpg', name: 'b.jpg', size: 11, modified: null },
    { path: '/f/c.jpg', name: 'c.jpg' },
  ]);
  const sent = T.currentFlagRevision();
  T.setEntryFlag(entries[1], 'keep');  // the user flags b while the answer is on its way
  const taken = T.applyResolvedFlags(entries, { '/f/a.jpg': 'reject', '/f/b.jpg': 'reject', '/f/c.jpg': 'bogus' }, sent);
  assert.deepEqual(entries.map((e) => e.state), ['reject', 'keep', '']);
  assert.deepEqual(taken, ['/f/a.jpg', '/f/c.jpg']);
  // A request sent after the write is answered from an index that has it.
  T.applyResolvedFlags(entries, { '/f/b.jpg': 'reject' }, T.currentFlagRevision());
  assert.equal(entries[1].state, 'reject');
  assert.deepEqual(entries.map(T.flagQueryOf), [
    { path: '/f/a.jpg', size: 10, mtime: 5 }, { path: '/f/b.jpg', size: 11, mtime: 0 }, { path: '/f/c.jpg', size: 0, mtime: 0 },
  ]);
  assert.deepEqual(T.chunked([...Array(1000).keys()], T.FLAG_CHUNK).map((c) => c.length), [400, 400, 200]);
});

test('scan answers are kept only where they name a path, once', async () => {
  const T = await loadScripts(...BASE);
  // Two names that are not UTF-8 (a\xFF.jpg and a\xFE.jpg) both arrive as the path a\uFFFD.jpg.
  const entries = T.folderEntriesFrom([
    { path: '/f/x.jpg', name: '', size: -3, modified: 'now' }, null, { name: 'nopath' }, { path: '' },
    { path: '/f/a\uFFFD.jpg', name: '', size: 1, modified: 2 }, { path: '/f/a\uFFFD.jpg', name: '', size: 3, modified: 4 },
  ]);
  assert.deepEqual(entries, [
    { path: '/f/x.jpg', name: 'x.jpg', size: 0, modified: null, state: '', flagRev: 0 },
    { path: '/f/a\uFFFD.jpg', name: 'a\uFFFD.jpg', size: 1, modified: 2, state: '', flagRev: 0 },
  ]);
  assert.deepEqual(T.folderEntriesFrom('not a list'), []);
});

test('a RAW file pairs with the first other file of its stem', async () => {
  const T = await loadScripts(...BASE);
  const raw = new Set(['cr2', 'dng']);
  const entries = (names) => names.map((name) => ({ path: `/f/${name}`, name }));
  const pairs = (names) => [...T.pairsOf(entries(names), raw)].map(([a, b]) => `${a.slice(3)}=${b.slice(3)}`);
  assert.deepEqual(pairs(['a.CR2', 'a.jpg', 'A.heic']), ['a.CR2=a.jpg', 'a.jpg=a.CR2']);
  assert.deepEqual(pairs(['a.cr2', 'a.dng']), []);
  assert.deepEqual(pairs(['b', 'b.dng']), ['b.dng=b', 'b=b.dng']);
  assert.deepEqual(pairs(['.dng', 'x.jpg']), []);
  // The other file may come first in folder order; later namesakes of either kind stay alone.
  assert.deepEqual(pairs(['x.jpg', 'y.cr2', 'x.CR2', 'x.png', 'x.dng']), ['x.CR2=x.jpg', 'x.jpg=x.CR2']);
});

test('filmstrip windows: one screen and one item to each side, released three screens beyond', async () => {
  const T = await loadScripts(...BASE);
  const win = T.stripWindows(1160, 11600, 116, 2000);  // ten items a screen, scrolled to item 100
  assert.deepEqual(win, { start: 89, end: 121, keepStart: 59, keepEnd: 151, firstVisible: 100, lastVisible: 109 });
  const order = T.stripLoadOrder(win);
  assert.deepEqual(order.slice(0, 10), [100, 101, 102, 103, 104, 105, 106, 107, 108, 109]);
  assert.deepEqual(order.slice(10, 13), [110, 111, 112]);
  assert.deepEqual(order.slice(-3), [91, 90, 89]);
  assert.equal(new Set(order).size, 121 - 89 + 1);
  const start = T.stripWindows(1160, 0, 116, 5);
  assert.deepEqual([start.start, start.end, start.firstVisible, start.lastVisible], [0, 4, 0, 4]);
});

test('the grid loads its keep band from the visible rows outward and nothing beyond it', async () => {
  const T = await loadScripts(...BASE);
  // 5 columns, rows 200 px apart, 100 rows; the view shows rows 50 to 53 (800 px high).
  const g = { count: 500, cols: 5, firstTop: 12, pitch: 200, cardHeight: 190, scrollTop: 10012, viewHeight: 800 };
  const order = T.gridLoadOrder(g);
  const rows = [...new Set(order.map((i) => Math.floor(i / 5)))];
  assert.deepEqual(rows.slice(0, 4), [50, 51, 52, 53]);
  assert.deepEqual(rows.slice(4, 8), [54, 55, 56, 57]);
  assert.equal(rows.at(-1), 38, 'the farthest row above comes last');
  assert.ok(rows.every((r) => r >= 38 && r <= 66), `rows ${rows[0]}..${rows.at(-1)} stay inside the band`);
  const band = T.gridKeepBand(g.scrollTop, g.viewHeight);
  for (const r of rows) {
    const top = g.firstTop + r * g.pitch;
    assert.ok(top >= band.top && top <= band.bottom, `row ${r}`);
  }
  assert.deepEqual(T.gridLoadOrder({ ...g, count: 7, scrollTop: 0 }), [0, 1, 2, 3, 4, 5, 6]);
  assert.deepEqual(T.gridLoadOrder({ ...g, count: 0 }), []);
});

test('a wheel step over the filmstrip moves it by the larger delta, lines and pages converted', async () => {
  const T = await loadScripts(...BASE);
  const cases = [
    [{ deltaMode: 1, deltaX: 0, deltaY: 3 }, 120], [{ deltaMode: 0, deltaX: -50, deltaY: 20 }, -50],
    [{ deltaMode: 2, deltaX: 0, deltaY: -1 }, -108], [{ deltaMode: 0, deltaX: 0, deltaY: 0 }, 0],
  ];
  for (const [e, want] of cases) assert.equal(T.wheelDelta(e, 108), want, JSON.stringify(e));
});

test('the single view labels stay inside the canvas', async () => {
  const T = await loadScripts(...BASE);
  const canvas = { width: 1000, height: 600 };
  const layout = T.overlayLayout(canvas, { left: 100, top: 20, width: 800, height: 560 }, 24, 120);
  assert.deepEqual(layout.flag, { x: 864, y: 26 });
  assert.deepEqual(layout.num, { x: 106, y: 26 });
  assert.deepEqual(layout.tag, { x: 134, y: 26 });
  assert.deepEqual(layout.frame, { left: 88, top: 8, width: 824, height: 584 });
  // A zoomed picture reaching beyond the canvas keeps its labels in view, the name after the
  // number rather than on top of it, and no wider than the part of the picture on the canvas.
  const zoomedPic = { left: -500, top: -300, width: 3000, height: 2000 };
  const zoomed = T.overlayLayout(canvas, zoomedPic, 30, 200);
  assert.deepEqual([zoomed.flag, zoomed.num, zoomed.tag], [{ x: 964, y: 6 }, { x: 6, y: 6 }, { x: 40, y: 6 }]);
  assert.equal(T.visibleWidth(zoomedPic, canvas), 1000);
  assert.equal(T.visibleWidth({ left: 100, width: 800 }, canvas), 800);
  assert.equal(T.visibleWidth({ left: 700, width: 800 }, canvas), 300);
  assert.equal(T.tagMaxWidth(100, 24), 60);
  assert.equal(T.tagMaxWidth(800, 0), 800 - 24 - 30 - 18);
});

test('the empty state names the first case that applies', async () => {
  const T = await loadScripts(...BASE);
  const base = { folder: '/f', count: 3, view: 'single', selectionSize: 1, viewerBlank: false };
  const cases = [
    [{ folder: null }, 'noFolder'], [{ count: 0 }, 'noEntries'], [{ viewerBlank: true }, 'blank'],
    [{ view: 'grid', selectionSize: 0 }, 'emptyGrid'], [{ view: 'grid' }, null], [{}, null],
    [{ view: 'multi', selectionSize: 0 }, null], [{ count: 0, view: 'grid', selectionSize: 0 }, 'noEntries'],
  ];
  for (const [change, want] of cases) assert.equal(T.emptyStateCase({ ...base, ...change }), want, JSON.stringify(change));
});

test('the status line and the batch gate', async () => {
  const T = await loadScripts(...BASE);
  const { state } = T;
  assert.equal(T.statusText(state, false), '—');
  state.folder = '/f';
  assert.equal(T.statusText(state, false), ' · 单图');
  state.entries = Array.from({ length: 300 }, (_, i) => ({ path: `/f/${i}`, state: i < 12 ? 'keep' : '' }));
  state.viewIndex = 39;
  state.filter = 'keep';
  state.selection = new Set(['/f/1', '/f/2', '/f/3']);
  assert.equal(T.statusText(state, false), '第 40/300 张 · 单图 · 胶片区 12/300 · 已选 3');
  state.view = 'multi';
  state.cols = 3;
  state.filter = 'all';
  assert.equal(T.statusText(state, true), '第 40/300 张 · 一排 3 张 · 已选 3 · 放映中（3 张/秒 · 任意键停）');
  const keys = { keep: 'z', reject: 'x', none: 'c' };
  assert.equal(T.batchGateText({ keep: 0, reject: 0 }, keys), '还没有打过旗标：Z 保留 / X 淘汰');
  assert.equal(T.batchGateText({ keep: 0, reject: 2 }, keys), '还没有「保留」的图');
  assert.equal(T.batchGateText({ keep: 1, reject: 0 }, keys), '还没有「淘汰」的图');
  assert.equal(T.batchGateText({ keep: 1, reject: 1 }, keys), '');
});

test('stand-ins asked ahead follow the pace of the steps, and a late step lets one fewer go, not the few of a slow pace', async () => {
  const T = await loadScripts('stand_in.js');
  const cases = [
    // [ms since the step before, how many were asked before, how many now]
    [Infinity, 3, 3], [2000, 3, 3], [400, 3, 3], [250, 3, 5], [100, 3, 12], [40, 3, 12],
    [2000, 12, 11], [2000, 4, 3], [100, 11, 12],
  ];
  for (const [stepMs, before, want] of cases) assert.equal(T.standInsAhead(stepMs, before), want, `${stepMs} ms after ${before}`);
});
