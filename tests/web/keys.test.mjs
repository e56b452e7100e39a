// The page-wide keys against the fake bridge. One table drives key presses in each view and records
// which of the page's operations they reach (spies in place of those operations), including the
// guards: an open dialog, a running slideshow, auto-repeat, modifiers and pure view. Flows with the
// real operations follow: holding a flag letter, pure view, the grid's selection keys, hand-offs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { fakeEntries, openOn, pageState, sleep, toasts, waitForToast } from './page_helpers.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

// Picture 6 is a RAW file, for the held brightness comparison.
const ENTRIES = fakeEntries(12, '/photos/day1', (i) => `IMG_${String(i + 1).padStart(4, '0')}.${i === 5 ? 'cr2' : 'jpg'}`);
const P = ENTRIES.map((e) => e.path);
const NO_VIEWER = '没找到晴岫 Glimra：把岚舟与它放在同一目录即可';

// Errors thrown by the page's script; the made-up pictures themselves never load.
const scriptErrors = (app) => app.errors.filter((e) => !e.startsWith('Failed to load resource'));

// The operations a key may reach. Spies record the call and do nothing, so the view stays put
// from one case to the next.
const SPIED = ['setFlag', 'deleteFlagTargets', 'deleteSelection', 'cleanRejected', 'moveCurrent', 'moveCompareFocus',
  'toggleOneToOne', 'exitViewer', 'exitCompare', 'dropFromContent', 'selectMode', 'enterCompareFromViewer', 'enterMulti',
  'setFilter', 'rotateBy', 'rotateCell', 'toggleStackDir', 'holdBlinkCompare', 'holdBrightCompare', 'togglePlayback',
  'stopPlayback', 'openInMain', 'togglePanel', 'applyPanels', 'saveSettings', 'openShortcuts', 'setPureView',
  'chooseAndOpenFolder', 'loadViewerImage', 'applyTransform', 'openSettings', 'toast'];

// How each view is set up before its cases: the single view on picture 1 (the start), the grid
// with three selected and picture 2 current, the spread view of pictures 1-3 focused on the first.
function setUpView(view, paths) {
  const T = window.Tovrel;
  if (view === 'grid') {
    T.state.selection = new Set(paths.slice(0, 3));
    T.state.viewIndex = 1;
    T.selectMode('grid');
  } else if (view === 'multi') {
    T.enterMulti(paths.slice(0, 3));
  }
  window.__ctx = { playing: false };
  window.__effects = [];
  T.isPlaying = () => window.__ctx.playing;
  for (const name of window.__spied) {
    T[name] = (...args) => { window.__effects.push(`${name}(${args.map((a) => JSON.stringify(a)).join(',')})`); };
  }
  window.__selection = [...T.state.selection];
  window.__viewIndex = T.state.viewIndex;
}

// One case: the context it needs, then the event; answers the effects and whether the browser's
// own action was prevented.
function pressCase(c) {
  const T = window.Tovrel;
  window.__effects = [];
  window.__ctx.playing = Boolean(c.playing);
  document.body.classList.toggle('pure-view', Boolean(c.pure));
  T.state.silentDelete = c.silentDelete !== false;
  T.state.selection = new Set(c.noSelection ? [] : window.__selection);
  T.state.viewIndex = c.at === undefined ? window.__viewIndex : c.at;
  const zone = document.getElementById('dialog-zone');
  // The update dialog, which does not stop the slideshow by itself: it would show as an effect.
  if (c.dialog) T.showUpdateFallbackDialog('9.9.9', '离线');
  let prevented = false;
  try {
    if (c.type === 'blur') {
      window.dispatchEvent(new Event('blur'));
    } else {
      const mods = c.mods || '';
      const ev = new KeyboardEvent(c.type || 'keydown', {
        key: c.key, repeat: Boolean(c.repeat), bubbles: true, cancelable: true,
        shiftKey: mods.includes('Shift'), ctrlKey: mods.includes('Ctrl'), altKey: mods.includes('Alt'),
        metaKey: mods.includes('Meta'),
      });
      (document.activeElement || document.body).dispatchEvent(ev);
      prevented = ev.defaultPrevented;
    }
  } finally {
    T.closeUpdateDialog();
    zone.replaceChildren();
    document.body.classList.remove('pure-view');
  }
  return { effects: window.__effects, prevented };
}

const WARN_RAW = 'toast("亮度 A/B 对比只在 RAW 上有效（这张是普通格式）","warn")';

// [view, key, modifiers, context, effects, prevented]. Context: repeat, dialog, playing, pure,
// silentDelete false, noSelection, at (current picture), type (keyup, blur).
const CASES = [
  // Flag letters and the delete letter: lower case, Shift alike, auto-repeat and modifiers ignored.
  ['single', 'x', '', {}, ['setFlag("reject")'], false],
  ['single', 'Z', 'Shift', {}, ['setFlag("keep")'], false],
  ['single', 'c', '', {}, ['setFlag("none")'], false],
  ['single', 'x', '', { repeat: true }, [], false],
  ['single', 'z', 'Ctrl', {}, [], false],
  ['single', 'z', 'Alt', {}, [], false],
  ['single', 'z', 'Meta', {}, [], false],
  ['single', 'd', '', {}, ['deleteFlagTargets()'], false],
  ['single', 'd', '', { repeat: true }, [], false],
  ['single', 'd', '', { silentDelete: false }, ['toast("静默删除已关（设置 → 快捷键）","warn")'], false],
  ['grid', 'x', '', {}, ['setFlag("reject")'], false],
  ['multi', 'x', '', {}, ['setFlag("reject")'], false],
  // The dialog guard: nothing reaches the page, the slideshow still stops on any key but Space.
  ['single', 'z', '', { dialog: true }, [], false],
  ['single', 'ArrowRight', '', { dialog: true }, [], false],
  ['single', 'F1', '', { dialog: true }, [], false],
  ['single', 'x', '', { dialog: true, playing: true }, ['stopPlayback()'], false],
  ['single', ' ', '', { dialog: true, playing: true }, [], false],
  // A running slideshow stops first, then the key acts; Space alone drives it.
  ['single', 'x', '', { playing: true }, ['stopPlayback()', 'setFlag("reject")'], false],
  ['single', ' ', '', { playing: true }, ['togglePlayback()'], true],
  ['single', ' ', '', {}, ['togglePlayback()'], true],
  ['single', ' ', '', { repeat: true }, [], true],
  ['grid', ' ', '', {}, [], false],
  ['multi', ' ', '', {}, [], false],
  // Ctrl combinations.
  ['single', 'o', 'Ctrl', {}, ['chooseAndOpenFolder()'], true],
  ['single', 'O', 'Ctrl+Shift', {}, ['chooseAndOpenFolder()'], true],
  ['single', '1', 'Ctrl', {}, ['toggleOneToOne(true)'], true],
  ['multi', '1', 'Ctrl', {}, ['toast("Ctrl+1（真 1:1）只在单图里用；铺开里双击某一格可切 1:1","warn")'], true],
  ['single', '0', 'Ctrl', {}, ['loadViewerImage()'], true],
  ['multi', '0', 'Ctrl', {}, ['applyTransform()'], true],
  ['single', 'a', 'Ctrl', {}, ['toast("Ctrl+A 只在网格里全选：先按 0 或 G 进网格","warn")'], true],
  ['single', ',', 'Ctrl', {}, ['openSettings()'], true],
  ['single', 'c', 'Ctrl', {}, [], false],
  // F1, F11, Esc and pure view.
  ['grid', 'F1', '', {}, ['openShortcuts()'], true],
  ['single', 'F11', '', {}, ['setPureView()'], true],
  ['single', 'Escape', '', {}, ['exitViewer()'], false],
  ['single', 'Escape', '', { pure: true }, ['setPureView(false)'], false],
  ['multi', 'Escape', '', {}, ['exitCompare()'], false],
  ['multi', 'Escape', '', { pure: true }, ['setPureView(false)'], false],
  ['grid', 'Escape', '', {}, [], false],
  // Moving and the view keys.
  ['single', 'ArrowRight', '', {}, ['moveCurrent(1)'], true],
  ['single', 'ArrowUp', '', {}, ['moveCurrent(-1)'], true],
  ['grid', 'ArrowDown', '', {}, ['moveCurrent(1)'], true],
  ['multi', 'ArrowRight', '', {}, ['moveCompareFocus(1)'], true],
  ['multi', 'ArrowLeft', '', {}, ['moveCompareFocus(-1)'], true],
  ['single', 'Enter', '', {}, ['toggleOneToOne()'], true],
  ['grid', 'Enter', '', {}, [], false],
  ['single', 'p', '', {}, ['enterCompareFromViewer()'], false],
  ['multi', 'P', 'Shift', {}, ['exitCompare()'], false],
  ['single', 'g', '', {}, ['selectMode("grid")'], false],
  ['grid', 'g', '', {}, ['selectMode("1")'], false],
  ['multi', 'g', '', {}, ['exitCompare()'], false],
  ['grid', '0', '', {}, ['selectMode("grid")'], false],
  ['grid', '3', '', {}, ['selectMode("3")'], false],
  ['single', 'f', '', {}, ['setFilter("keep")'], false],
  ['single', 'h', '', {}, ['toggleStackDir()'], false],
  ['single', 'r', '', {}, ['rotateBy(90)'], false],
  ['single', 'R', 'Shift', {}, ['rotateBy(-90)'], false],
  ['multi', 'R', 'Shift', {}, ['rotateCell(-90)'], false],
  ['grid', 'r', '', {}, [], false],
  ['single', 'Backspace', '', {}, [`dropFromContent(${JSON.stringify(P[0])})`], true],
  ['multi', 'Backspace', '', {}, [`dropFromContent(${JSON.stringify(P[0])})`], true],
  // Holding B: brightness on RAW, a warning on other files, blinking in the spread view.
  ['single', 'b', '', { at: 5 }, ['holdBrightCompare(true)'], false],
  ['single', 'b', '', {}, [WARN_RAW], false],
  ['single', 'b', '', { at: 5, repeat: true }, [], false],
  ['multi', 'b', '', {}, ['holdBlinkCompare(true)'], false],
  ['grid', 'b', '', {}, [], false],
  ['multi', 'B', '', { type: 'keyup' }, ['holdBlinkCompare(false)', 'holdBrightCompare(false)'], false],
  ['single', '', '', { type: 'blur' }, ['stopPlayback()', 'holdBlinkCompare(false)', 'holdBrightCompare(false)'], false],
  // Delete: the selection in the grid, else the rejects; Shift skips the confirmation; no repeat.
  ['grid', 'Delete', '', {}, ['deleteSelection(false)'], true],
  ['grid', 'Delete', 'Shift', {}, ['deleteSelection(true)'], true],
  ['grid', 'Delete', '', { noSelection: true }, ['cleanRejected(false)'], true],
  ['single', 'Delete', '', {}, ['cleanRejected(false)'], true],
  ['multi', 'Delete', 'Shift', {}, ['cleanRejected(true)'], true],
  ['single', 'Delete', '', { repeat: true }, [], true],
  // Hand-offs and panels, the same in every view; a key with no use does nothing.
  ['grid', 'k', '', {}, ['openInMain("viewer")'], false],
  ['multi', 'e', '', {}, ['openInMain("edit")'], false],
  ['single', '[', '', {}, ['togglePanel("left")'], false],
  ['grid', ']', '', {}, ['togglePanel("right")'], false],
  ['single', '/', '', {}, ['applyPanels()', 'saveSettings()'], false],
  ['single', 'q', '', {}, [], false],
];

test('the key table: (view, key, modifiers, repeat, dialog, slideshow, pure view) -> what the page does', { concurrency: true }, async (t) => {
  await Promise.all(['single', 'grid', 'multi'].map((view) => t.test(view, async (st) => {
    const app = await openOn(harness, st, { entries: ENTRIES, startup: { mainExe: '/opt/glimra/Glimra' } });
    await app.page.evaluate((names) => { window.__spied = names; }, SPIED);
    await app.page.evaluate(setUpView.toString().replace(/^function setUpView/, 'window.__setUp = function'));
    await app.page.evaluate(pressCase.toString().replace(/^function pressCase/, 'window.__press = function'));
    await app.page.evaluate(([v, p]) => window.__setUp(v, p), [view, P]);
    assert.equal((await pageState(app)).view, view);
    for (const [caseView, key, mods, ctx, effects, prevented] of CASES) {
      if (caseView !== view) continue;
      const label = `${view} ${mods ? `${mods}+` : ''}${JSON.stringify(key)} ${JSON.stringify(ctx)}`;
      const seen = await app.page.evaluate((c) => window.__press(c), { key, mods, ...ctx });
      assert.deepEqual(seen, { effects, prevented }, label);
    }
    assert.deepEqual(scriptErrors(app), []);
  })));
});

test('holding a flag letter flags one picture and advances once', async (t) => {
  const app = await openOn(harness, t, { entries: ENTRIES, answers: { flags_set: { value: 2 } } });
  await app.page.keyboard.down('x');
  for (let i = 0; i < 4; i += 1) await app.page.keyboard.down('x');
  await app.page.keyboard.up('x');
  await app.page.waitForFunction(() => window.Tovrel.state.viewIndex === 1);
  await sleep(150);
  const writes = await app.calls('flags_set');
  assert.deepEqual(writes.map((c) => c.args.entries.map((e) => e.path)), [[P[0]]]);
  assert.deepEqual((await pageState(app)).entries.map((e) => e.state).slice(0, 3), ['reject', '', '']);
});

test('pure view: F11 hides the chrome even when full screen fails; Esc leaves it first, then the view', async (t) => {
  const app = await openOn(harness, t, { entries: ENTRIES, answers: { 'window.setFullscreen': { error: '不支持全屏' } } });
  await app.page.keyboard.press('F11');
  await waitForToast(app, '纯看模式：F11 或 Esc 退出');
  assert.ok(await app.page.isHidden('.titlebar'));
  assert.ok(await app.page.isHidden('.statusbar'));
  assert.ok(await app.page.isHidden('#filmstrip'));
  await app.page.keyboard.press('F11');
  assert.ok(await app.page.isVisible('.titlebar'));
  assert.ok(await app.page.isVisible('.statusbar'));
  assert.deepEqual((await app.calls('window.setFullscreen')).map((c) => c.args), [[true], [false]]);
  assert.ok((await toasts(app)).every((x) => !x.text.startsWith('窗口操作失败')), 'the failed full screen is not reported');

  await app.page.keyboard.press('F11');
  await app.page.keyboard.press('Escape');
  assert.equal(await app.page.evaluate(() => document.body.classList.contains('pure-view')), false);
  assert.equal((await pageState(app)).view, 'single', 'the first Esc only leaves pure view');
  await app.page.keyboard.press('Escape');
  assert.equal((await pageState(app)).view, 'grid');
  // After Esc the single view holds no picture, so G shows the current one afresh.
  const loads = (await app.calls('get_display_image')).length;
  await app.page.keyboard.press('g');
  assert.equal((await pageState(app)).view, 'single');
  await app.page.waitForFunction((n) => window.__fakeBridge.calls()
    .filter((c) => c.cmd === 'get_display_image').length > n, loads);
  assert.deepEqual(scriptErrors(app), []);
});

test('grid keys: Ctrl+A takes the whole folder whatever the filter, Backspace takes the current card out', async (t) => {
  const app = await openOn(harness, t, { entries: ENTRIES, answers: { flags_resolve: { value: { [P[2]]: 'keep' } } } });
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    T.setFilter('keep');
    T.selectMode('grid');
    T.moveCurrent(1);
  });
  await app.page.keyboard.press('Control+a');
  assert.equal((await pageState(app)).selection.length, 12);
  assert.equal(await app.page.textContent('#sb-left'), '第 2/12 张 · 网格 · 胶片区 1/12 · 已选 12');
  assert.equal(await app.page.locator('#grid .card').count(), 12);
  await app.page.keyboard.press('Backspace');
  const state = await pageState(app);
  assert.equal(state.selection.length, 11);
  assert.ok(!state.selection.includes(P[1]));
  assert.equal(await app.page.textContent('#sb-left'), '第 2/12 张 · 网格 · 胶片区 1/12 · 已选 11');
  assert.equal(await app.page.locator('#grid .card').count(), 11);
  // A second Backspace finds the current card unselected and changes nothing.
  await app.page.keyboard.press('Backspace');
  assert.equal((await pageState(app)).selection.length, 11);
});

test('hand-offs: the guards, the command and its answer shown as it comes', { concurrency: true }, async (t) => {
  const cases = [
    { label: 'K without the sibling viewer', startup: {}, key: 'k', calls: [], toast: [NO_VIEWER, 'toast warn'] },
    { label: 'E, command not there yet', startup: { mainExe: '/opt/glimra/Glimra' }, key: 'e',
      calls: [['open_in_main_cmd', { path: P[0], mode: 'edit' }]],
      toast: ['command open_in_main_cmd not found', 'toast warn'] },
    { label: 'K, handed over', startup: { mainExe: '/opt/glimra/Glimra' }, key: 'k', answers: { open_in_main_cmd: { value: null } },
      calls: [['open_in_main_cmd', { path: P[0], mode: 'viewer' }]], toast: [`已交给晴岫看图：${ENTRIES[0].name}`, 'toast ok'] },
    { label: 'LR, handed over', startup: {}, button: '#go-lr', answers: { open_in_external_cmd: { value: null } },
      calls: [['open_in_external_cmd', { app: 'lightroom', path: P[0] }]],
      toast: [`已交给 Lightroom（走导入）：${ENTRIES[0].name}`, 'toast ok'] },
    { label: 'no folder', startup: { folder: null, mainExe: '/opt/glimra/Glimra' }, key: 'k', calls: [],
      toast: ['先选一张图', 'toast warn'] },
  ];
  await Promise.all(cases.map((c) => t.test(c.label, async (st) => {
    const app = await openOn(harness, st, { entries: ENTRIES, answers: c.answers || {},
      startup: { collapsedSections: [], ...c.startup } });
    if (c.button) await app.page.click(c.button);
    else await app.page.keyboard.press(c.key);
    assert.equal(await waitForToast(app, c.toast[0]), c.toast[1]);
    const sent = (await app.calls()).filter((x) => x.cmd.startsWith('open_in_')).map((x) => [x.cmd, x.args]);
    assert.deepEqual(sent, c.calls);
  })));
});

test('"推送 PS" in the single view sends the current picture, the one its labels name while its file loads, and none while nothing is shown', async (t) => {
  const app = await openOn(harness, t, { entries: ENTRIES, hold: ['get_display_image', 'delete_to_trash'],
    startup: { collapsedSections: [] }, answers: { ops_log: { value: null } } });
  await app.resolve(await app.nextCall('get_display_image'), { path: P[0] });
  await app.started();
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  await app.page.evaluate(() => { window.Tovrel.state.autoNext = false; });
  await app.page.keyboard.press('ArrowRight');
  const next = await app.nextCall('get_display_image');
  const pushFinds = async (toast) => {
    await app.page.click('#go-ps');
    await waitForToast(app, toast);
    return (await app.calls('open_in_external_cmd')).map((c) => c.args.path);
  };
  assert.deepEqual(await pushFinds('command open_in_external_cmd not found'), [P[1]]);
  // The current picture arrives and is recycled: with auto-advance off the view stays blank.
  await app.resolve(next, { path: P[1] });
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  await app.page.keyboard.press('d');
  const trash = await app.nextCall('delete_to_trash');
  assert.deepEqual(trash.args.paths, [P[1]]);
  await app.resolve(trash, { deleted: trash.args.paths, errors: [] });
  await app.page.waitForFunction(() => window.Tovrel.shownEntry() === null);
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewerBlank), true);
  assert.deepEqual(await pushFinds('先选一张图'), [P[1]]);
});

test('"推送 PS" in the spread view sends the focused cell\'s picture', async (t) => {
  const app = await openOn(harness, t, { entries: ENTRIES, startup: { collapsedSections: [] } });
  await app.page.evaluate((p) => window.Tovrel.enterMulti(p.slice(2, 5)), P);
  await app.page.keyboard.press('ArrowRight');
  await app.page.click('#go-ps');
  await waitForToast(app, 'command open_in_external_cmd not found');
  assert.deepEqual((await app.calls('open_in_external_cmd')).map((c) => c.args), [{ app: 'photoshop', path: P[3] }]);
});

test('Space in the single view takes focus from a focused button instead of pressing it', async (t) => {
  const app = await openOn(harness, t, { entries: ENTRIES, startup: { collapsedSections: [] } });
  await app.page.evaluate(() => {
    window.__toggles = 0;
    window.Tovrel.togglePlayback = () => { window.__toggles += 1; };
    document.getElementById('v-flag-keep').focus();
  });
  await app.page.keyboard.press(' ');
  await sleep(100);
  assert.equal(await app.page.evaluate(() => window.__toggles), 1);
  assert.equal(await app.page.evaluate(() => document.activeElement.id), '');
  assert.deepEqual(await app.calls('flags_set'), [], 'the button was not pressed');
});
