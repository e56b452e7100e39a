// Opening, rescanning and resolving a folder against the fake bridge: answers in any order, flags
// in chunks of 400, the "open-folder" event's payloads.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness, STARTUP_INFO } from './harness.mjs';
import { displayOf, fakeEntries, openOn, pageState, sleep, toasts, waitForToast } from './page_helpers.mjs';
import { demoFolder } from './pictures.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

const QUIET = {
  flags_resolve: { value: {} },
  prewarm_neighbors: { value: null },
  get_display_image: { value: { path: '/x.jpg', srcWidth: 10, srcHeight: 10 } },
  generate_thumbnail: { error: 'no thumbnails here' },
};

async function openEmpty(t, { answers = {}, ...options } = {}) {
  const app = await harness.open({ answers: { ...QUIET, ...answers }, ...options });
  t.after(() => app.close());
  return app;
}

test('opening A and then B: only B is shown, whatever order the scans answer in', { concurrency: true }, async (t) => {
  const A = fakeEntries(3, '/photos/A');
  const B = fakeEntries(5, '/photos/B');
  const cases = [
    { label: 'A answers after B', answerA: (app, call) => app.resolve(call, A) },
    { label: 'A fails after B', answerA: (app, call) => app.reject(call, '拒绝访问') },
  ];
  await Promise.all(cases.map((c) => t.test(c.label, async (st) => {
    const app = await openEmpty(st, { hold: ['scan_folder'], waitForStart: true });
    await app.emit('open-folder', '/photos/A');
    await app.emit('open-folder', { folder: '/photos/B', files: [] });
    const scanA = await app.nextCall('scan_folder');
    const scanB = await app.nextCall('scan_folder');
    assert.deepEqual([scanA.args, scanB.args], [{ dir: '/photos/A' }, { dir: '/photos/B' }]);
    await app.resolve(scanB, B);
    await app.page.waitForFunction(() => window.Tovrel.state.folder === '/photos/B');
    await c.answerA(app, scanA);
    await sleep(100);
    const seen = await pageState(app);
    assert.equal(seen.folder, '/photos/B');
    assert.deepEqual(seen.entries.map((e) => e.path), B.map((e) => e.path));
    assert.equal(await app.page.textContent('#tb-folder'), '/photos/B');
    assert.equal(await app.page.locator('#filmstrip .fs-item').count(), 5);
    assert.equal(await app.page.title(), '岚舟Tovrel — /photos/B');
    assert.deepEqual(await toasts(app), [], 'the stale answer shows nothing');
    assert.deepEqual((await app.calls('remember_folder')).map((c) => c.args), [{ dir: '/photos/B' }]);
  })));
});

test('a failed scan of the newest open is told and leaves the previous folder as it was', async (t) => {
  const app = await openOn(harness, t, { entries: fakeEntries(4) });
  const before = await pageState(app);
  await app.page.evaluate(() => { window.__TOVREL__.invoke = () => Promise.reject('没有这个文件夹'); });
  await app.emit('open-folder', '/gone');
  await waitForToast(app, '打开失败：没有这个文件夹');
  assert.deepEqual(await pageState(app), before);
  assert.deepEqual((await toasts(app)).map((x) => x.cls), ['toast err']);
});

test('1000 pictures are resolved in calls of 400, 400 and 200, and flags show chunk by chunk', async (t) => {
  const entries = fakeEntries(1000);
  const app = await openOn(harness, t, { entries, hold: ['flags_resolve'] });
  const first = await app.nextCall('flags_resolve');
  assert.equal(first.args.entries.length, 400);
  assert.deepEqual(first.args.entries[0], { path: entries[0].path, size: entries[0].size, mtime: entries[0].modified });
  await app.resolve(first, { [entries[0].path]: 'keep', [entries[5].path]: 'reject' });
  const second = await app.nextCall('flags_resolve');
  assert.equal(second.args.entries.length, 400);
  assert.equal(second.args.entries[0].path, entries[400].path);
  // Chunk one is on the page while chunk two is still out.
  const items = app.page.locator('#filmstrip .fs-item');
  assert.deepEqual(await items.nth(0).evaluate((el) => ['cur', 'sel', 'keep', 'reject'].filter((c) => el.classList.contains(c))),
    ['cur', 'sel', 'keep']);
  assert.equal(await items.nth(5).locator('.fs-flag').textContent(), '✕');
  assert.equal(await app.page.textContent('#stats'), '保留 1 · 淘汰 1 · 未定 998');
  // The current picture's flag reached its labels and the information panel.
  assert.equal(await app.page.getAttribute('#viewer-flag', 'class'), 'pflag keep');
  assert.match(await app.page.textContent('#info-body .panel-section[data-sec="file"] .panel-title'), /保留/);
  await app.page.evaluate(() => { window.__panelBefore = document.getElementById('hist-canvas'); });

  // The user flags a picture of chunk two before its answer comes back.
  await app.page.evaluate((p) => window.Tovrel.setEntryFlag(window.Tovrel.entryOf(p), 'keep'), entries[401].path);
  await app.resolve(second, { [entries[401].path]: 'reject', [entries[402].path]: 'reject' });
  const third = await app.nextCall('flags_resolve');
  assert.equal(third.args.entries.length, 200);
  // Flags of other pictures leave the panel (and its histogram) as drawn.
  assert.equal(await app.page.evaluate(() => window.__panelBefore === document.getElementById('hist-canvas')), true);
  await app.resolve(third, { [entries[999].path]: 'keep' });
  await app.started();
  const seen = await pageState(app);
  assert.deepEqual([seen.entries[401].state, seen.entries[402].state, seen.entries[999].state], ['keep', 'reject', 'keep']);
  assert.equal((await app.calls('flags_resolve')).length, 3);
  assert.equal(await app.page.textContent('#stats'), '保留 3 · 淘汰 2 · 未定 995');
});

// Flag chunks would share the processors and the bridge with the picture the user waits for.
test('the flags of an opened folder are asked for once its first picture is on screen', async (t) => {
  const demo = await demoFolder();
  const pictures = demo.entries.filter((e) => /\.jpe?g$/i.test(e.name));
  const app = await openOn(harness, t, { folder: demo.dir, entries: pictures, files: demo.files,
    hold: ['get_display_image', 'flags_resolve'] });
  const display = await app.nextCall('get_display_image');
  await sleep(300);
  assert.equal((await app.calls('flags_resolve')).length, 0);
  await app.resolve(display, displayOf(display.args.path));
  const answered = await app.page.evaluate(() => performance.now());
  const flags = await app.nextCall('flags_resolve');
  assert.equal(await app.page.evaluate(() => document.getElementById('viewer-img').naturalWidth > 0), true);
  // Asked when the picture shows, not when the wait's cap (2 s) runs out.
  assert.ok(flags.t - answered < 1000, `asked ${Math.round(flags.t - answered)} ms after the display answer`);
  assert.equal(flags.args.entries[0].path, pictures[0].path);
  await app.resolve(flags, {});
});

test('a folder opens as its scan answer lists it: in its order, a lossy path once, with its pairs', async (t) => {
  const dir = '/photos/P';
  const entries = [
    { path: `${dir}/IMG_2.CR2`, name: 'IMG_2.CR2', size: 30, modified: 1700000000 },
    { path: `${dir}/\uFFFD.jpg`, name: '', size: 5, modified: null },
    { path: `${dir}/img_2.jpg`, name: 'img_2.jpg', size: 20, modified: 1700000001 },
    { path: `${dir}/\uFFFD.jpg`, name: '', size: 6, modified: null },  // another name that is not UTF-8
    { path: `${dir}/IMG_10.jpg`, name: 'IMG_10.jpg', size: 10, modified: 1700000002 },
  ];
  const app = await openOn(harness, t, { folder: dir, entries });
  const seen = await app.page.evaluate(() => ({
    entries: window.Tovrel.state.entries.map(({ path, name, size, modified }) => ({ path, name, size, modified })),
    items: [...document.querySelectorAll('#filmstrip .fs-item')].map((e) => e.title),
    pairs: document.querySelectorAll('#filmstrip .fs-pair').length,
    stats: document.getElementById('stats').textContent,
  }));
  assert.deepEqual(seen, {
    entries: [entries[0], { ...entries[1], name: '\uFFFD.jpg' }, entries[2], entries[4]],
    items: ['IMG_2.CR2', '\uFFFD.jpg', 'img_2.jpg', 'IMG_10.jpg'],
    pairs: 2,
    stats: '保留 0 · 淘汰 0 · 未定 4',
  });
  const kept = [entries[0], entries[1], entries[2], entries[4]];
  assert.deepEqual((await app.nextCall('flags_resolve')).args.entries.map((q) => q.path), kept.map((e) => e.path));
});

test('the flag counters follow every writer, and a write that lands after another folder opened counts for nothing', async (t) => {
  const entries = fakeEntries(10);
  const app = await openOn(harness, t, { entries, answers: {
    flags_resolve: { value: { [entries[1].path]: 'keep' } }, flags_set: { value: null } } });
  const counts = () => app.page.evaluate(() => {
    const T = window.Tovrel;
    return { kept: T.flagTally(), counted: T.flagCounts(T.state.entries), stats: document.getElementById('stats').textContent,
      status: document.getElementById('sb-left').textContent };
  });
  const check = async (stats, label) => {
    const seen = await counts();
    assert.deepEqual(seen.kept, seen.counted, label);
    assert.equal(seen.stats, stats, label);
    return seen;
  };
  await check('保留 1 · 淘汰 0 · 未定 9', 'resolved');
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  await app.page.evaluate(() => window.Tovrel.setFlag('reject'));
  await app.page.evaluate(() => window.Tovrel.setFilter('none'));
  let seen = await check('保留 1 · 淘汰 1 · 未定 8', 'flagged by a key');
  assert.match(seen.status, / · 胶片区 8\/10/);
  // A keep over the keep and a clear of the reject.
  await app.page.evaluate(() => { const T = window.Tovrel; T.setEntryFlag(T.state.entries[1], 'keep'); T.setEntryFlag(T.state.entries[0], ''); });
  await check('保留 1 · 淘汰 0 · 未定 9', 'rewritten');

  const other = fakeEntries(4, '/photos/day2');
  await app.page.evaluate(async (list) => {
    const T = window.Tovrel;
    const old = T.state.entries[2];
    const invoke = window.__TOVREL__.invoke;
    window.__TOVREL__.invoke = (cmd, args) => (cmd === 'scan_folder' ? Promise.resolve(list) : invoke(cmd, args));
    await T.openFolder('/photos/day2');
    T.setEntryFlag(old, 'reject');
  }, other);
  seen = await check('保留 0 · 淘汰 0 · 未定 4', 'the late write of the old folder');
  assert.match(seen.status, / · 胶片区 4\/4/);
});

test('a failing chunk stops the resolution with one warning; later chunks are not asked', async (t) => {
  const app = await openOn(harness, t, { entries: fakeEntries(900), hold: ['flags_resolve'] });
  await app.resolve(await app.nextCall('flags_resolve'), {});
  await app.reject(await app.nextCall('flags_resolve'), '索引被占用');
  await app.started();
  await sleep(100);
  assert.equal((await app.calls('flags_resolve')).length, 2);
  assert.deepEqual(await toasts(app), [{ cls: 'toast warn', text: '旗标读取失败：索引被占用（这批图的旗标会显示为"未定"）' }]);
});

test('"open-folder" payloads: files pick the current picture, a theme stays in force', { concurrency: true }, async (t) => {
  const entries = fakeEntries(6, '/photos/E');
  const cases = [
    { label: 'no file of the folder', files: ['/elsewhere/x.jpg'], current: 0, selection: [entries[0].path] },
    { label: 'two files of the folder', files: ['/elsewhere/y.jpg', entries[4].path, entries[2].path], current: 4,
      selection: [entries[4].path, entries[2].path] },
    { label: 'a theme handed over', files: [], theme: 'light', current: 0, selection: [entries[0].path] },
  ];
  await Promise.all(cases.map((c) => t.test(c.label, async (st) => {
    const app = await openEmpty(st, { answers: { scan_folder: { value: entries }, get_display_image: { value: null } } });
    await app.emit('open-folder', { folder: '/photos/E', files: c.files, theme: c.theme, accent: 'red' });
    await app.page.waitForFunction(() => window.Tovrel.state.folder === '/photos/E');
    const seen = await pageState(app);
    assert.equal(seen.viewIndex, c.current);
    assert.deepEqual(seen.selection, c.selection);
    assert.equal(await app.page.getAttribute('html', 'data-theme'), c.theme === 'light' ? 'light' : null);
  })));
  await t.test('payloads without a folder are ignored', async (st) => {
    const app = await openEmpty(st);
    for (const payload of [null, '', {}, { files: ['/a.jpg'] }, { folder: '' }, 7]) await app.emit('open-folder', payload);
    await sleep(100);
    assert.equal((await app.calls('scan_folder')).length, 0);
  });
});

test('a rescan keeps the current picture, or its position when it vanished', async (t) => {
  const entries = fakeEntries(6);
  const app = await openOn(harness, t, { entries });
  await app.page.evaluate(() => window.Tovrel.showCurrent(3));
  const rescanned = [...entries.slice(0, 3), ...entries.slice(4), ...fakeEntries(2, '/photos/day1', (i) => `NEW_${i}.jpg`)];
  await app.page.evaluate((list) => {
    const answers = { scan_folder: list, flags_resolve: {} };
    window.__TOVREL__.invoke = async (cmd, args) => (cmd === 'get_display_image'
      ? { path: args.path, srcWidth: 2400, srcHeight: 1600 } : answers[cmd] ?? null);
  }, rescanned);
  await app.page.click('#f-refresh');
  await waitForToast(app, '已刷新：7 张（新增 2 · 消失 1）');
  const seen = await pageState(app);
  assert.equal(seen.viewIndex, 3, 'the picture that followed moved into its place');
  assert.equal(await app.page.locator('#filmstrip .fs-item').count(), 7);
  assert.equal(await app.page.textContent('#viewer-tag'), entries[4].name);
});

test('refresh without a folder, and jumping to the next unflagged picture', async (t) => {
  await t.test('no folder', async (st) => {
    const app = await openEmpty(st);
    // The filter bar with the refresh button is hidden without pictures; the call still guards.
    await app.page.evaluate(() => window.Tovrel.refreshFolder());
    await waitForToast(app, '还没打开文件夹');
    assert.equal((await app.calls('scan_folder')).length, 0);
  });
  await t.test('the 未定 counter jumps, wrapping round, and says when none is left', async (st) => {
    const entries = fakeEntries(5);
    const flags = { [entries[1].path]: 'keep', [entries[2].path]: 'reject', [entries[4].path]: 'keep' };
    const app = await openOn(harness, st, { entries, answers: { flags_resolve: { value: flags } } });
    await app.page.evaluate(() => window.Tovrel.showCurrent(1));
    await app.page.click('#stat-none');
    await waitForToast(app, '第 4 张：下一张未处理');
    await app.page.focus('#stat-none');
    await app.page.keyboard.press('Enter');
    await waitForToast(app, '第 1 张：下一张未处理');
    assert.equal((await pageState(app)).viewIndex, 0);
    await app.page.evaluate(() => window.Tovrel.state.entries.forEach((e) => window.Tovrel.setEntryFlag(e, 'keep')));
    await app.page.keyboard.press(' ');
    await waitForToast(app, '没有未处理的图了（未定的都是 0）');
  });
});

test('the start folder opens with its files preselected; without one the empty state shows', async (t) => {
  const entries = fakeEntries(3, '/photos/S');
  const app = await openOn(harness, t, { folder: '/photos/S', entries, startup: { files: [entries[2].path] } });
  assert.equal((await pageState(app)).viewIndex, 2);
  assert.ok(await app.page.isHidden('#empty'));
  const empty = await openEmpty(t, { answers: { get_startup: { value: { ...STARTUP_INFO, folder: null } } } });
  assert.ok(await empty.page.isVisible('#empty'));
  assert.equal(await empty.page.textContent('#sb-left'), '—');
  assert.equal((await empty.calls('scan_folder')).length, 0);
});
