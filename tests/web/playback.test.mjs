// The slideshow and the blink comparison under playwright's fake clock, the speeds and intervals on
// numbers, and the idle poll's rule on an injected clock.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness, loadScripts } from './harness.mjs';
import { fakeEntries, openOn, sleep, toasts } from './page_helpers.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

test('a saved speed is brought to a step and sets the interval and the note', async () => {
  const T = await loadScripts('setting_values.js', 'playback.js');
  const note = { textContent: '' };
  globalThis.document = { querySelectorAll: () => [], getElementById: () => note };
  try {
    const cases = [[0.45, 0.5, 2000], [2.2, 2, 500], [1.25, 1, 1000], [10, 3, 333], [-1, 3, 333],
      [0.3, 0.3, 3333], [1.5, 1.5, 667], [2.5, 2.5, 400]];
    for (const [saved, speed, ms] of cases) {
      T.state = { settings: { playSpeed: saved } };
      T.applyPlaySpeed();
      assert.equal(note.textContent, `放映速度：${speed}张/秒（仅标清模式）`, String(saved));
      assert.equal(T.playInterval(saved), ms, String(saved));
    }
  } finally {
    delete globalThis.document;
  }
});

test('the idle poll lowers the memory level only after more than 2500 ms without viewing', async () => {
  const T = await loadScripts('memory.js');
  let now = 0;
  const sent = [];
  const g = T.createMemoryGovernor({ now: () => now, sendLow: (low) => sent.push(low), trim: () => {} });
  now = 2500;
  g.idleCheck();
  assert.deepEqual(sent, []);
  now = 2501;
  g.idleCheck();
  g.idleCheck();
  assert.deepEqual(sent, [true], 'sent once');
  g.noteActivity();
  assert.deepEqual(sent, [true, false]);
});

// The page on n made-up pictures with the fake clock paused; timers the page makes from now on run
// only as the test moves the clock.
async function pausedPage(t, n, options = {}) {
  const app = await openOn(harness, t, { entries: fakeEntries(n), ...options });
  await app.page.clock.install();
  await app.page.clock.pauseAt(Date.now() + 60000);
  return app;
}

const shown = (app) => app.page.evaluate(() => ({
  index: window.Tovrel.state.viewIndex, playing: window.Tovrel.isPlaying() }));

const call = (app, fn, arg) => app.page.evaluate(([f, a]) => window.Tovrel[f](a), [fn, arg]);

// Waits, in real time, until the current picture is on screen: the slideshow steps only then.
async function painted(app) {
  for (let i = 0; i < 200; i += 1) {
    if (await app.page.evaluate(() => window.Tovrel.viewerSettled())) return;
    await sleep(20);
  }
  throw new Error('the current picture never came on screen');
}

test('a speed change while playing keeps the picture; the next step comes a whole new interval later', async (t) => {
  const app = await pausedPage(t, 5);
  await call(app, 'startPlayback');
  assert.match(await app.page.textContent('#sb-left'), /放映中（3 张\/秒 · 任意键停）$/);
  await app.page.clock.runFor(333);
  assert.deepEqual(await shown(app), { index: 1, playing: true });
  await app.page.clock.runFor(200);
  await call(app, 'setPlaySpeed', 0.5);
  assert.deepEqual(await shown(app), { index: 1, playing: true });
  assert.equal(await app.page.textContent('#play-speed-note'), '放映速度：0.5张/秒（仅标清模式）');
  assert.match(await app.page.textContent('#sb-left'), /放映中（0.5 张\/秒/);
  assert.equal((await app.calls('set_settings')).at(-1).args.settings.play_speed, 0.5);
  await app.page.clock.runFor(1999);
  assert.equal((await shown(app)).index, 1);
  await app.page.clock.runFor(1);
  assert.equal((await shown(app)).index, 2);
  // The same speed again changes nothing and saves nothing.
  const saves = (await app.calls('set_settings')).length;
  await call(app, 'setPlaySpeed', 0.45);
  assert.equal((await app.calls('set_settings')).length, saves);
  await call(app, 'togglePlayback');
  assert.equal((await shown(app)).playing, false);
  assert.doesNotMatch(await app.page.textContent('#sb-left'), /放映中/);
});

test('the slideshow starts over from the last picture, ends with "放完了", and does not run in the high tier', { concurrency: true }, async (t) => {
  await Promise.all([
    t.test('started on the last of five it shows the first and steps on', async (st) => {
      const app = await pausedPage(st, 5);
      await call(app, 'showCurrent', 4);
      await call(app, 'startPlayback');
      assert.deepEqual(await shown(app), { index: 0, playing: true });
      await painted(app);
      await app.page.clock.runFor(333);
      assert.deepEqual(await shown(app), { index: 1, playing: true });
      for (const index of [2, 3, 4]) {
        await painted(app);
        await app.page.clock.runFor(333);
        assert.deepEqual(await shown(app), { index, playing: true });
      }
      await painted(app);
      await app.page.clock.runFor(333);
      assert.deepEqual(await shown(app), { index: 4, playing: false });
      assert.deepEqual(await toasts(app), [{ cls: 'toast ok', text: '放完了' }]);
    }),
    t.test('with one picture it stops at the first tick', async (st) => {
      const app = await pausedPage(st, 1);
      await call(app, 'startPlayback');
      assert.deepEqual(await shown(app), { index: 0, playing: true });
      await app.page.clock.runFor(333);
      assert.deepEqual(await shown(app), { index: 0, playing: false });
      assert.deepEqual(await toasts(app), [{ cls: 'toast ok', text: '放完了' }]);
    }),
    t.test('in the high tier only the warning shows', async (st) => {
      const app = await pausedPage(st, 5, { answers: { get_viewable_path_cmd: { value: '/full.jpg' } } });
      await call(app, 'setDisplayTier', 'hd');
      await call(app, 'startPlayback');
      await app.page.clock.runFor(2000);
      assert.deepEqual(await shown(app), { index: 0, playing: false });
      assert.deepEqual(await toasts(app), [{ cls: 'toast warn', text: '放映只在标清模式下有效：先点工作区条上的「标清」' }]);
    }),
  ]);
});

test('holding B over three cells focused on the second shows 2, 3, 1, 2 every 500 ms; blur ends it', async (t) => {
  const app = await pausedPage(t, 4);
  const paths = fakeEntries(3).map((e) => e.path);
  await call(app, 'enterMulti', paths);
  await call(app, 'moveCompareFocus', 1);
  const normalInfo = await app.page.textContent('#compare-info');
  const seen = () => app.page.evaluate(() => {
    const panes = document.getElementById('compare-panes');
    const visible = [...panes.children].map((p, i) => [i + 1, getComputedStyle(p).visibility])
      .filter(([, v]) => v === 'visible').map(([i]) => i);
    return { visible, info: document.getElementById('compare-info').textContent,
      blinking: panes.classList.contains('blinking') };
  });
  await call(app, 'holdBlinkCompare', true);
  const order = [];
  for (let i = 0; i < 4; i += 1) {
    const now = await seen();
    assert.equal(now.blinking, true);
    assert.equal(now.visible.length, 1, JSON.stringify(now.visible));
    assert.equal(now.info, `闪现 ${now.visible[0]}/3 · IMG_000${now.visible[0]}.jpg · 松开 B 结束`);
    order.push(now.visible[0]);
    await app.page.clock.runFor(500);
  }
  assert.deepEqual(order, [2, 3, 1, 2]);
  await app.page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.deepEqual(await seen(), { visible: [1, 2, 3], info: normalInfo, blinking: false });
  await app.page.clock.runFor(1000);
  assert.equal((await seen()).blinking, false, 'the timer is gone');
});

test('every stop event of the slideshow stops it', { concurrency: true }, async (t) => {
  const run = (expr) => (app) => app.page.evaluate(expr);
  const cases = [
    ['Space again', (app) => app.page.keyboard.press(' ')],
    ['any other key', (app) => app.page.keyboard.press('ArrowRight')],
    ['a filmstrip click', (app) => app.page.click('.fs-item[data-i="2"]')],
    ['a wheel step', async (app) => {
      const box = await app.page.locator('#viewer-pane').boundingBox();
      await app.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await app.page.mouse.wheel(0, 100);
    }],
    ['choosing the high tier', (app) => app.page.click('#v-tier-hd')],
    ['leaving the single view', run(() => window.Tovrel.setView('grid'))],
    ['opening a folder', run(() => { window.Tovrel.openFolder('/photos/day1'); })],
    ['refreshing the folder', run(() => { window.Tovrel.refreshFolder(); })],
    ['the folder dialog', run(() => { window.Tovrel.pickFolder(); })],
    ['a confirmation', run(() => { window.Tovrel.confirmDialog('t', 'b'); })],
    ['the move dialog', run(() => {
      window.Tovrel.state.entries[0].state = 'keep';
      window.Tovrel.moveKeepers();
    })],
    ['the shortcut sheet', run(() => window.Tovrel.openShortcuts())],
    ['the window losing focus', run(() => window.dispatchEvent(new Event('blur')))],
  ];
  await Promise.all(cases.map(([label, trigger]) => t.test(label, async (st) => {
    // On a paused clock, so a slow machine cannot let the show run to its end before the trigger.
    const app = await pausedPage(st, 5);
    await call(app, 'startPlayback');
    assert.equal((await shown(app)).playing, true);
    await trigger(app);
    assert.equal((await shown(app)).playing, false);
  })));
});

test('releasing B, a view change, a rebuild and leaving the spread view each end the blink comparison', { concurrency: true }, async (t) => {
  const cases = [
    ['releasing B', (app) => app.page.keyboard.up('b')],
    ['a view change', (app) => call(app, 'selectMode', 'grid')],
    ['a rebuild', (app) => call(app, 'selectMode', '3')],
    ['leaving', (app) => call(app, 'exitCompare')],
  ];
  await Promise.all(cases.map(([label, trigger]) => t.test(label, async (st) => {
    const app = await pausedPage(st, 4);
    await call(app, 'enterMulti', fakeEntries(2).map((e) => e.path));
    await app.page.keyboard.down('b');
    const blinking = () => app.page.$eval('#compare-panes', (p) => ({
      blinking: p.classList.contains('blinking'), on: p.querySelectorAll('.blink-on').length }));
    assert.deepEqual(await blinking(), { blinking: true, on: 1 });
    await trigger(app);
    assert.deepEqual(await blinking(), { blinking: false, on: 0 });
    assert.doesNotMatch(await app.page.textContent('#compare-info'), /闪现/);
  })));
});

test('the slideshow steps only once the picture before has come on screen', async (t) => {
  const app = await pausedPage(t, 4, { hold: ['get_display_image'], waitForStart: false });
  await app.resolve(await app.nextCall('get_display_image'), { path: '/cache/1.jpg', srcWidth: 10, srcHeight: 10 });
  await app.started();
  await painted(app);
  await call(app, 'startPlayback');
  await app.page.clock.runFor(333);
  const second = await app.nextCall('get_display_image');
  assert.equal(second.args.path, fakeEntries(4)[1].path);
  // The second picture has not arrived: the ticks wait for it instead of skipping it.
  await app.page.clock.runFor(333 * 3);
  assert.deepEqual(await shown(app), { index: 1, playing: true });
  await app.resolve(second, { path: '/cache/2.jpg', srcWidth: 10, srcHeight: 10 });
  await painted(app);
  await app.page.clock.runFor(333);
  assert.deepEqual(await shown(app), { index: 2, playing: true });
});
