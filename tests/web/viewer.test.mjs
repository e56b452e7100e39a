// The single view against the fake bridge: two-stage loading with the settle wait, the
// full-resolution gate, stale answers, failures, 1:1 and fit.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { displayOf, fakeEntries, openOn, sleep, toasts, waitForToast } from './page_helpers.mjs';
import { demoFolder } from './pictures.mjs';

let harness;
let demo;
before(async () => {
  harness = await launchHarness();
  demo = await demoFolder();
});
after(() => harness.close());

const SETTLED_MS = 900;  // comfortably past the 600 ms settle wait

function since(calls, seq) {
  return calls.filter((c) => c.seq > seq);
}

// Waits for a call after `seq` that `match` accepts (the settle wait is over once it came).
async function callAfter(app, seq, match, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = since(await app.calls(), seq).find(match);
    if (found) return found;
    if (Date.now() > deadline) throw new Error('the expected call did not come');
    await sleep(50);
  }
}

const isBackground = (c) => c.cmd === 'get_display_image' && c.args.bgDecode === true;

async function lastSeq(app) {
  const calls = await app.calls();
  return calls.length ? calls.at(-1).seq : 0;
}

test('ten quick presses of → load ten first stages and, once settled, one background request and one prefetch', async (t) => {
  const entries = fakeEntries(20);
  const app = await openOn(harness, t, { entries });
  await callAfter(app, 0, isBackground);
  const start = await lastSeq(app);
  for (let i = 0; i < 10; i += 1) await app.page.keyboard.press('ArrowRight');
  await callAfter(app, start, isBackground);
  await sleep(SETTLED_MS);  // room for any further request that should not come
  const calls = since(await app.calls(), start);
  const display = calls.filter((c) => c.cmd === 'get_display_image');
  const prewarm = calls.filter((c) => c.cmd === 'prewarm_neighbors');
  assert.equal(display.filter((c) => c.args.bgDecode === false).length, 10);
  assert.deepEqual(display.filter((c) => c.args.bgDecode === true).map((c) => c.args),
    [{ path: entries[10].path, maxLong: 2048, allowPrefetch: false, bgDecode: true }]);
  assert.equal(prewarm.filter((c) => c.args.paths.length === 0).length, 10, 'every load cancels the prefetch');
  assert.deepEqual(prewarm.filter((c) => c.args.paths.length).map((c) => c.args), [{ paths: [entries[11].path], maxLong: 2048 }]);
  // The background request and the prefetch come after the last first stage.
  const lastFirst = display.filter((c) => c.args.bgDecode === false).at(-1).seq;
  assert.ok(display.find((c) => c.args.bgDecode).seq > lastFirst);
  assert.equal(await app.page.textContent('#viewer-num'), '11');
  assert.equal(await app.page.textContent('#sb-left'), '第 11/20 张 · 单图 · 已选 1');
  // No wrapping at the ends.
  await app.page.evaluate(() => window.Tovrel.showCurrent(19));
  await app.page.keyboard.press('ArrowRight');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewIndex), 19);
});

test('an answer for a picture that is no longer current is dropped', async (t) => {
  const entries = fakeEntries(5);
  const app = await openOn(harness, t, { entries, hold: ['get_display_image'] });
  const first = await app.nextCall('get_display_image');
  await app.page.keyboard.press('ArrowRight');
  const second = await app.nextCall('get_display_image');
  await app.resolve(second, displayOf(entries[1].path));
  await app.resolve(first, displayOf(entries[0].path));
  await sleep(50);
  const src = await app.page.getAttribute('#viewer-img', 'src');
  assert.equal(src, `asset://localhost/${encodeURIComponent(entries[1].path)}`);
  assert.equal(await app.page.getAttribute('#viewer-img', 'data-path'), entries[1].path);
});

test('in the high tier only the newest waiting picture reaches the full-resolution command', async (t) => {
  const entries = fakeEntries(8);
  const app = await openOn(harness, t, { entries, hold: ['get_viewable_path_cmd'] });
  // The first picture may already have settled in the standard tier on a slow machine; only what
  // follows the switch counts. Clicked and counted in one step, so no call falls in between.
  const callsBeforeHd = await app.page.evaluate(() => {
    document.getElementById('v-tier-hd').click();
    return window.__fakeBridge.calls().length;
  });
  const firstConversion = await app.nextCall('get_viewable_path_cmd');
  assert.equal(firstConversion.args.path, entries[0].path);
  assert.equal(await app.page.textContent('#viewer-info'), '高清解码中…');
  for (let i = 1; i <= 4; i += 1) {
    await app.page.keyboard.press('ArrowRight');
    await sleep(SETTLED_MS);  // each picture settles and asks, while the first conversion still runs
  }
  assert.equal((await app.calls('get_viewable_path_cmd')).length, 1);
  await app.resolve(firstConversion, entries[0].path);
  const next = await app.nextCall('get_viewable_path_cmd');
  assert.equal(next.args.path, entries[4].path, 'the second, third and fourth never reach the back end');
  await app.resolve(next, `/cache/view/${entries[4].name}`);
  await sleep(50);
  assert.equal(await app.page.getAttribute('#viewer-img', 'src'),
    `asset://localhost/${encodeURIComponent(`/cache/view/${entries[4].name}`)}`);
  assert.equal((await app.calls('get_viewable_path_cmd')).length, 2);
  assert.ok((await app.calls()).slice(callsBeforeHd).filter((c) => c.cmd === 'get_display_image')
    .every((c) => c.args.bgDecode === false),
    'the high tier asks no background rendering');
});

test('a failed display names the picture and the error; the view stays single', { concurrency: true }, async (t) => {
  const cases = [
    { label: 'standard tier', tier: 'sd', answers: { get_display_image: { error: '解码失败' } }, toast: '打不开：IMG_0001.jpg（解码失败）' },
    { label: 'high tier', tier: 'hd', answers: { get_viewable_path_cmd: { error: '插件缺失' } }, toast: '高清打不开：IMG_0001.jpg（插件缺失）' },
  ];
  await Promise.all(cases.map((c) => t.test(c.label, async (st) => {
    const app = await openOn(harness, st, { entries: fakeEntries(3), answers: c.answers });
    if (c.tier === 'hd') await app.page.click('#v-tier-hd');
    await waitForToast(app, c.toast);
    assert.equal(await app.page.getAttribute('#viewer-img', 'src'), null);
    assert.equal(await app.page.evaluate(() => window.Tovrel.state.view), 'single');
    assert.ok((await toasts(app)).every((x) => x.cls === 'toast err'));
  })));
});

test('1:1 shows the loaded bitmap at 100 %, fit returns without a reload; a double-click opens full resolution', async (t) => {
  const wide = demo.entries.find((e) => e.name === 'wide_15.jpg');  // 3200 x 1200
  const big = demo.entries.find((e) => e.name === 'IMG_0009.jpg');  // 3000 x 2000
  const app = await openOn(harness, t, {
    folder: demo.dir, entries: [wide, big], files: demo.files,
    answers: { get_display_image: { value: { path: wide.path, srcWidth: 3200, srcHeight: 1200 } },
      get_viewable_path_cmd: { value: big.path } },
  });
  const shown = () => {
    const img = document.getElementById('viewer-img');
    return img.dataset.shown === img.getAttribute('src') && img.naturalWidth > 0;
  };
  await app.page.waitForFunction(shown);
  const fitted = await app.page.textContent('#viewer-info');
  assert.match(fitted, /^3200 × 1200 · \d+%$/);
  assert.notEqual(fitted, '3200 × 1200 · 100%');
  const firstStages = async () => (await app.calls('get_display_image')).filter((c) => !c.args.bgDecode).length;
  const loads = await firstStages();
  await app.page.click('#v-px1');
  assert.equal(await app.page.textContent('#viewer-info'), '3200 × 1200 · 100%');
  await app.page.click('#v-fit');
  assert.equal(await app.page.textContent('#viewer-info'), fitted);
  assert.equal(await firstStages(), loads, 'nothing was loaded');

  // Double-click the right-hand quarter: the full-resolution file at its own size, the clicked
  // point moved to the canvas centre.
  const box = await app.page.locator('#viewer-img').boundingBox();
  await app.page.mouse.dblclick(box.x + box.width * 0.875, box.y + box.height / 2);
  await app.page.waitForFunction(() => document.getElementById('viewer-img').classList.contains('natural')
    && document.getElementById('viewer-img').naturalWidth === 3000 && window.Tovrel.state.transform.tx !== 0);
  await app.page.waitForFunction(shown);
  const seen = await app.page.evaluate(() => ({ ...window.Tovrel.state.transform, one: window.Tovrel.state.oneToOne }));
  assert.deepEqual(seen, { scale: 1, tx: Math.round(3000 * (0.5 - 0.875)), ty: 0, one: true });
  assert.equal(await app.page.textContent('#viewer-info'), '3000 × 2000 · 100%');
  assert.equal((await app.calls('get_viewable_path_cmd')).length, 1);
  // Enter leaves 1:1 and loads the display tier again.
  await app.page.keyboard.press('Enter');
  await app.page.waitForFunction(() => !document.getElementById('viewer-img').classList.contains('natural'));
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.oneToOne), false);
});

test('Esc leaves the single view for the grid: the load is dropped, the prefetch cancelled, the picture released', async (t) => {
  const entries = fakeEntries(4);
  const app = await openOn(harness, t, { entries });
  await callAfter(app, 0, (c) => c.cmd === 'prewarm_neighbors' && c.args.paths.length > 0);
  const start = await lastSeq(app);
  await app.page.keyboard.press('Escape');
  const calls = since(await app.calls(), start).filter((c) => c.cmd !== 'generate_thumbnail');
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['prewarm_neighbors', { paths: [] }]]);
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.view), 'grid');
  assert.equal(await app.page.getAttribute('#viewer-img', 'src'), null);
  assert.ok(await app.page.isHidden('#viewer'));
  assert.equal(await app.page.locator('#grid .card').count(), 1, 'the workspace holds the picture that was shown');
  assert.equal(await app.page.getAttribute('#modes .chip.active', 'data-mode'), 'grid');
  // A plain filmstrip click in the grid adds the picture and opens it.
  await app.page.click('#filmstrip .fs-item[data-i="2"]');
  await app.page.waitForFunction(() => window.Tovrel.state.view === 'single');
  assert.deepEqual(await app.page.evaluate(() => [...window.Tovrel.state.selection]), [entries[0].path, entries[2].path]);
});
