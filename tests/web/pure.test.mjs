// Page functions that need no DOM, loaded straight into node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { REPO, loadScripts } from './harness.mjs';

test('accent tones follow the theme, and an unknown accent falls back to purple', async () => {
  const T = await loadScripts('theme.js');
  assert.deepEqual(T.accentVars('purple', 'dark'), {
    '--accent': 'rgb(124, 0, 255)',
    '--accent-strong': '#6F00FF',
    '--accent-soft': 'rgba(111, 0, 255, 0.2)',
    '--accent-veil': 'rgba(111, 0, 255, 0.3)',
  });
  assert.deepEqual(T.accentVars('purple', 'light'), {
    '--accent': '#6F00FF',
    '--accent-strong': 'rgb(98, 0, 224)',
    '--accent-soft': 'rgba(111, 0, 255, 0.12)',
    '--accent-veil': 'rgba(111, 0, 255, 0.2)',
  });
  assert.deepEqual(T.accentVars('mauve', 'dark'), T.accentVars('purple', 'dark'));
  assert.equal(T.accentVars('graphite', 'dark')['--accent'], 'rgb(101, 106, 120)');
  assert.deepEqual(T.ACCENT_PRESETS.map((p) => p.id),
    ['purple', 'blue', 'cyan', 'green', 'orange', 'pink', 'red', 'graphite']);
});

test('shade rounds halves up and clamps to 0..255', async () => {
  const T = await loadScripts('theme.js');
  const cases = [
    [[1, 3, 255], 0.5, 'rgb(1, 2, 128)'],  // 0.5, 1.5 and 127.5 round up
    [[200, 100, 1], 1.5, 'rgb(255, 150, 2)'],  // 300 clamps, 1.5 rounds up
    [[200, 100, 1], 0, 'rgb(0, 0, 0)'],
  ];
  for (const [rgb, k, want] of cases) assert.equal(T.shade(rgb, k), want, `${rgb} x ${k}`);
});

test('the effective theme is light only for light, or auto on a light system', async () => {
  const T = await loadScripts('theme.js');
  const cases = [
    ['light', true, 'light'], ['light', false, 'light'],
    ['auto', false, 'light'], ['auto', true, 'dark'],
    ['dark', false, 'dark'], ['sepia', false, 'dark'], ['', false, 'dark'], [null, false, 'dark'],
  ];
  for (const [mode, prefersDark, want] of cases) {
    assert.equal(T.effectiveTheme(mode, prefersDark), want, `${mode}, system dark ${prefersDark}`);
  }
});

test('the start-up answer gives the RAW extensions in lower case, and none when it lacks them', async () => {
  const T = await loadScripts('boot.js');
  assert.deepEqual([...T.startupRawExts({ rawExts: ['ARW', 'dng', 7, null] })], ['arw', 'dng']);
  assert.deepEqual([...T.startupRawExts({})], []);
  assert.deepEqual([...T.startupRawExts({ rawExts: 'arw' })], []);
});

test('bridge failures reach the caller as text', async () => {
  const T = await loadScripts('api.js');
  const cases = [
    ['command x not found', 'command x not found'],
    [new Error('bridge broke'), 'bridge broke'],
    [undefined, '未知错误'],
    [{ code: 5 }, '{"code":5}'],
  ];
  for (const [thrown, want] of cases) {
    T.api.connect({ invoke: async () => { throw thrown; } });
    await assert.rejects(T.api.invoke('get_startup'), (err) => err === want, String(want));
  }
  T.api.connect({ invoke: async (cmd, args) => ({ cmd, args }) });
  assert.deepEqual(await T.api.invoke('scan_folder', { dir: '/a' }), { cmd: 'scan_folder', args: { dir: '/a' } });
  assert.deepEqual(await T.api.invoke('get_startup'), { cmd: 'get_startup', args: {} });
  T.api.connect(undefined);
  await assert.rejects(T.api.invoke('get_startup'), (err) => typeof err === 'string' && err.includes('__TOVREL__'));
});

test('a name defined twice in the namespace is refused', async () => {
  const T = await loadScripts('state.js');
  assert.throws(() => T.provide({ state: {} }), /Tovrel\.state is defined twice/);
  assert.equal(T.state.version, '1.2.0');
});

test('every name a page file uses is provided by some file; a missing one is named with its file', async () => {
  // Every file of the join but start.js (the one that acts on load), in the join's order.
  const cmake = await readFile(path.join(REPO, 'web/CMakeLists.txt'), 'utf8');
  const files = [...cmake.matchAll(/^\s+src\/(\w+\.js)$/gm)].map((m) => m[1]).filter((f) => f !== 'start.js');
  assert.ok(files.length > 40, 'the join list was read');
  const T = await loadScripts(...files);
  assert.doesNotThrow(() => T.checkNamesProvided());

  const cases = [
    ['T.stat(); T.state.view; T.api.invoke()', ['x.js: stat']],
    // Only tested with typeof: a name a later file may bring.
    ['if (typeof T.openLater === "function") T.openLater();', []],
    ['const { state } = T; state.T.nested; myT.other; T.provide({});', []],
  ];
  for (const [source, want] of cases) assert.deepEqual(T.missingNames([{ file: 'x.js', source }], T), want, source);
  // A file that uses a name nobody provides (only when called, as page files do).
  T.module('late.js', function (T) { T.provide({ late: () => T.neverProvided }); });
  assert.throws(() => T.checkNamesProvided(), /late\.js: neverProvided/);
});
