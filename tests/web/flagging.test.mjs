// Flagging against the fake bridge: partners in one write, a burst of presses queued behind each
// unanswered write and landing one per picture, flags shown only once written, a failed write
// resolved again, the filter, and pictures leaving the lists in each view.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { displayOf, fakeEntries, openOn, pageState, sleep, toasts, waitForToast } from './page_helpers.mjs';
import { autoAnswer, demoFolder, thumbnailAnswer } from './pictures.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

const PAIRED = ['a.cr2', 'a.jpg', 'b.jpg', 'b.nef', 'c.jpg', 'd.jpg'].map((name, i) => ({
  path: `/photos/p/${name}`, name, size: 1000 + i, modified: 1700000000 + i,
}));

// Every panel section unfolded, so its buttons can be clicked.
const OPEN_PANELS = { collapsedSections: [] };

const flagsOf = async (app) => Object.fromEntries((await pageState(app)).entries.map((e) => [e.path.split('/').pop(), e.state]));

test('grid with partners: five files in one write, flags shown only after it succeeded', async (t) => {
  const app = await openOn(harness, t, { entries: PAIRED, hold: ['flags_set'], waitForStart: true });
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    T.state.selection = new Set(['/photos/p/a.jpg', '/photos/p/b.jpg', '/photos/p/c.jpg']);
    T.selectMode('grid');
  });
  assert.equal(await app.page.locator('#grid .pair-mark').count(), 2);
  await app.page.keyboard.press('x');
  const call = await app.nextCall('flags_set');
  assert.deepEqual(call.args.entries.map((e) => e.path.split('/').pop()), ['a.jpg', 'b.jpg', 'c.jpg', 'a.cr2', 'b.nef']);
  assert.deepEqual(call.args.entries[0], { path: '/photos/p/a.jpg', size: 1001, mtime: 1700000001 });
  assert.equal(call.args.flag, 'reject');
  assert.ok(Object.values(await flagsOf(app)).every((f) => f === ''), 'nothing shown before the answer');
  await app.resolve(call, 5);
  await waitForToast(app, '淘汰 3 张（含配对 2 张）');
  assert.deepEqual(await flagsOf(app), { 'a.cr2': 'reject', 'a.jpg': 'reject', 'b.jpg': 'reject', 'b.nef': 'reject',
    'c.jpg': 'reject', 'd.jpg': '' });
  assert.equal(await app.page.textContent('#stats'), '保留 0 · 淘汰 5 · 未定 1');
  assert.equal(await app.page.locator('#grid .card.reject').count(), 3);
  assert.equal((await pageState(app)).view, 'grid', 'the grid does not advance');
});

test('a burst of flag letters faster than the pictures load lands one letter per picture, in order', async (t) => {
  const demo = await demoFolder();
  const entries = demo.entries.filter((e) => /\.jpg$/i.test(e.name)).slice(0, 6);
  const app = await openOn(harness, t, { folder: demo.dir, entries, files: demo.files,
    hold: ['flags_set', 'get_display_image', 'generate_thumbnail'], waitForStart: false });
  autoAnswer(app, 'generate_thumbnail', thumbnailAnswer);
  await app.resolve(await app.nextCall('get_display_image'), displayOf(entries[0].path));
  await app.started();
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  await app.page.waitForFunction((paths) => paths.every((p) => window.Tovrel.heldThumb(p)), entries.map((e) => e.path));
  // No display file after the first ever comes: every later picture is on screen as its stand-in.
  // Whether each toast animated in: only one that found no message on screen does.
  await app.page.evaluate(() => {
    window.toastsAnimated = [];
    new MutationObserver(() => {
      const el = document.querySelector('#toast-zone .toast');
      if (el) window.toastsAnimated.push(el.getAnimations().length > 0);
    }).observe(document.getElementById('toast-zone'), { childList: true });
  });
  const pattern = ['x', 'z', 'x', 'x'];
  for (const key of pattern) await app.page.keyboard.press(key);
  const written = [];
  for (let i = 0; i < pattern.length; i += 1) {
    const call = await app.nextCall('flags_set');
    await sleep(50);
    assert.equal((await app.calls('flags_set')).length, i + 1, 'each press waits for the write before it');
    written.push([call.args.entries.map((e) => e.path), call.args.flag]);
    await app.resolve(call, 1);
  }
  const want = pattern.map((key, i) => [[entries[i].path], key === 'x' ? 'reject' : 'keep']);
  assert.deepEqual(written, want);
  await app.page.waitForFunction((n) => window.Tovrel.state.viewIndex === n, pattern.length);
  const state = await pageState(app);
  assert.deepEqual(state.entries.map((e) => e.state), ['reject', 'keep', 'reject', 'reject', '', '']);
  await sleep(200);
  assert.equal((await app.calls('flags_set')).length, pattern.length, 'none lands twice');
  assert.equal(await app.page.textContent('#viewer-num'), String(pattern.length + 1));
  assert.deepEqual(await app.page.evaluate(() => window.toastsAnimated), [true, false, false, false],
    'a toast replacing one on screen does not animate in again');
});

test('a user who went back while the write was on its way is not taken forward by its advance', async (t) => {
  const entries = fakeEntries(6);
  const app = await openOn(harness, t, { entries, hold: ['flags_set'], waitForStart: true });
  const settledOn = (i) => app.page.waitForFunction((want) => window.Tovrel.viewerSettled()
    && window.Tovrel.state.viewIndex === want, i);
  await app.page.evaluate(() => window.Tovrel.showCurrent(3));
  await settledOn(3);
  await app.page.keyboard.press('z');
  const call = await app.nextCall('flags_set');
  await app.page.keyboard.press('ArrowLeft');
  await app.page.keyboard.press('ArrowLeft');
  await settledOn(1);
  await app.resolve(call, 1);
  await waitForToast(app, '保留 1 张');
  const state = await pageState(app);
  assert.equal(state.entries[3].state, 'keep');
  assert.equal(state.viewIndex, 1, 'the view stays where the user went');
  assert.equal(await app.page.textContent('#viewer-num'), '2');
});

test('a card opened from the grid takes its flag once its picture shows, never the picture seen before the grid', async (t) => {
  const entries = fakeEntries(6);
  const app = await openOn(harness, t, { entries, hold: ['get_display_image', 'flags_set'] });
  await app.resolve(await app.nextCall('get_display_image'), displayOf(entries[0].path));
  await app.started();
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  await app.page.keyboard.press('0');
  await app.page.evaluate(() => { const T = window.Tovrel; T.setSelection(T.state.entries.map((e) => e.path)); });
  await app.page.dblclick(`#grid .card[data-path="${entries[3].path}"]`);
  // No thumbnail stands in for it here (they fail), so nothing of it shows yet: the press waits.
  await app.page.keyboard.press('x');
  assert.equal(await app.page.evaluate(() => document.getElementById('viewer-img').dataset.shownPath), undefined,
    'the earlier picture is gone from the view');
  await sleep(100);
  assert.equal((await app.calls('flags_set')).length, 0, 'nothing flagged before the picture shows');
  // The first picture's settled request may come first on a slow machine; each is answered.
  for (;;) {
    const call = await app.nextCall('get_display_image');
    await app.resolve(call, displayOf(call.args.path));
    if (call.args.path === entries[3].path && !call.args.bgDecode) break;
  }
  assert.deepEqual((await app.nextCall('flags_set')).args.entries.map((e) => e.path), [entries[3].path]);
});

test('a failed write changes nothing, advances nowhere and asks the index again', async (t) => {
  const entries = fakeEntries(3);
  const app = await openOn(harness, t, { entries, hold: ['flags_set', 'flags_resolve'] });
  const resolveAtOpen = await app.nextCall('flags_resolve');
  await app.resolve(resolveAtOpen, {});
  await app.started();
  await app.page.keyboard.press('x');
  await app.reject(await app.nextCall('flags_set'), '磁盘已满');
  await waitForToast(app, '写入失败：磁盘已满');
  const again = await app.nextCall('flags_resolve');
  assert.deepEqual(again.args.entries.map((e) => e.path), [entries[0].path]);
  // The index answers what it holds; the page shows that and nothing else.
  await app.resolve(again, { [entries[0].path]: 'keep' });
  await app.page.waitForFunction(() => window.Tovrel.state.entries[0].state === 'keep');
  assert.equal((await pageState(app)).viewIndex, 0);
  assert.ok((await toasts(app)).every((x) => !x.text.startsWith('淘汰')));
});

test('flagging paired picture in the single view; filter "none" drops it from the filmstrip at once', async (t) => {
  const app = await openOn(harness, t, { entries: PAIRED, hold: ['flags_set'], waitForStart: true, startup: OPEN_PANELS });
  await app.page.click('#filters [data-filter="none"]');
  assert.equal(await app.page.locator('#filmstrip .fs-item').count(), 6);
  await app.page.click('#v-flag-keep');
  const call = await app.nextCall('flags_set');
  assert.deepEqual(call.args.entries.map((e) => e.path.split('/').pop()), ['a.cr2', 'a.jpg']);
  await app.resolve(call, 2);
  await waitForToast(app, '保留 1 张（含配对 1 张）');
  await app.page.waitForFunction(() => document.querySelectorAll('#filmstrip .fs-item').length === 4);
  assert.equal((await pageState(app)).viewIndex, 2,
    'the advance skips the partner flagged with it');
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  assert.equal(await app.page.textContent('#sb-left'), '第 3/6 张 · 单图 · 胶片区 4/6 · 已选 1');
  // At the last picture the flag is written and the view stays.
  await app.page.evaluate(() => window.Tovrel.showCurrent(5));
  await app.page.click('#v-flag-reject');
  await app.resolve(await app.nextCall('flags_set'), 1);
  await waitForToast(app, '淘汰 1 张');
  assert.equal((await pageState(app)).viewIndex, 5);
  assert.equal(await app.page.getAttribute('#viewer-flag', 'class'), 'pflag reject');
});

test('auto-advance and pairing switches are remembered in local storage', async (t) => {
  const app = await openOn(harness, t, { entries: PAIRED, startup: OPEN_PANELS });
  await app.page.click('#pair-raw');
  assert.equal(await app.page.locator('#filmstrip .fs-pair').count(), 0);
  await app.page.click('#auto-next');
  assert.deepEqual(await app.page.evaluate(() => [localStorage.getItem('tv_pair_raw'), localStorage.getItem('tv_auto_next'),
    window.Tovrel.state.autoNext]), ['0', '0', false]);
  await app.page.click('#pair-raw');
  assert.equal(await app.page.locator('#filmstrip .fs-pair').count(), 4);
});

test('pictures leaving the lists, per view', async (t) => {
  const entries = fakeEntries(6);
  const p = (i) => entries[i].path;
  const cases = [
    { label: 'single: the current one goes, its follower shows', setup: (T) => T.showCurrent(2), gone: [2],
      want: { view: 'single', viewIndex: 2, count: 5 } },
    { label: 'single: the last goes, the new last shows', setup: (T) => T.showCurrent(5), gone: [5],
      want: { view: 'single', viewIndex: 4, count: 5 } },
    { label: 'single: every entry goes, the grid shows its empty state', setup: (T) => T.showCurrent(1),
      gone: [0, 1, 2, 3, 4, 5], want: { view: 'grid', viewIndex: 0, count: 0 } },
    { label: 'spread: one cell left falls back to the single view', setup: (T, paths) => T.enterMulti(paths.slice(0, 2)),
      gone: [0], want: { view: 'single', viewIndex: 0, count: 5, toast: '只剩一张了，落回单图' } },
    { label: 'spread: three cells, the focused one goes', setup: (T, paths) => { T.enterMulti(paths.slice(1, 4)); T.moveCompareFocus(1); },
      gone: [2], want: { view: 'multi', viewIndex: 2, count: 5, cells: 2 } },
    { label: 'grid: the selection loses the gone ones', setup: (T, paths) => { T.state.selection = new Set(paths); T.selectMode('grid'); },
      gone: [0, 3], want: { view: 'grid', viewIndex: 0, count: 4, cards: 4 } },
  ];
  for (const c of cases) {
    await t.test(c.label, async (st) => {
      const app = await openOn(harness, st, { entries });
      await app.page.evaluate(`(${c.setup})(window.Tovrel, ${JSON.stringify(entries.map((e) => e.path))})`);
      await app.page.evaluate((gone) => window.Tovrel.dropEntries(new Set(gone)), c.gone.map(p));
      const state = await pageState(app);
      assert.deepEqual([state.view, state.viewIndex, state.entries.length], [c.want.view, c.want.viewIndex, c.want.count]);
      if (c.want.toast) await waitForToast(app, c.want.toast);
      if (c.want.cells) assert.equal(await app.page.locator('#compare-panes .pane').count(), c.want.cells);
      if (c.want.cards) assert.equal(await app.page.locator('#grid .card').count(), c.want.cards);
      if (c.want.count === 0) assert.equal(await app.page.isVisible('#empty'), true);
      assert.ok(state.selection.every((path) => !c.gone.map(p).includes(path)));
    });
  }
});
