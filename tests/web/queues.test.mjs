// The thumbnail queue, the full-resolution gate and the memory governor, driven in node with
// fake elements, fake commands and a fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './harness.mjs';

const tick = () => new Promise((resolve) => setImmediate(resolve));

// A queue whose commands wait until the test answers them, with elements as plain records.
function queueRig(T, options) {
  const calls = [];
  let peak = 0;
  let running = 0;
  const revoked = [];
  let urls = 0;
  const queue = T.createThumbQueue({
    fetchThumb: (path, size, standIn) => new Promise((resolve, reject) => {
      running += 1;
      peak = Math.max(peak, running);
      calls.push({ path, size, standIn, resolve, reject, key: `${path}|${size}` });
    }).finally(() => { running -= 1; }),
    makeUrl: () => { urls += 1; return `blob:${urls}`; },
    revokeUrl: (url) => revoked.push(url),
    deliver: (el, url, size) => { if ((el.thumb || 0) <= size) { el.src = url; el.thumb = size; } },
    fail: (el) => { if (el.thumb === undefined) el.failed = true; },
    isLive: (el) => el.live !== false,
  }, options);
  const pending = () => calls.filter((c) => !c.done);
  const answer = async (call, ok = true) => {
    call.done = true;
    if (ok) call.resolve([0xff, 0xd8]);
    else call.reject('坏图');
    await tick();
  };
  return { queue, calls, pending, answer, revoked, peak: () => peak };
}

test('at most four thumbnails are asked at once, and never two for one key', async () => {
  const T = await loadScripts('latest.js', 'thumb_queue.js');
  const rig = queueRig(T);
  const els = Array.from({ length: 30 }, () => ({}));
  els.forEach((el, i) => rig.queue.enqueue(`/f/${i % 20}.jpg`, el, 400, i % 3 === 0));
  for (let round = 0; rig.pending().length; round += 1) {
    const keys = rig.pending().map((c) => c.key);
    assert.ok(keys.length <= 4, `round ${round}: ${keys.length} running`);
    assert.equal(new Set(keys).size, keys.length, `round ${round}: a key asked twice`);
    // Answer out of order: the last started first.
    await rig.answer(rig.pending().at(-1));
  }
  assert.equal(rig.peak(), 4);
  assert.equal(rig.calls.length, 20, 'one command per key');
  assert.ok(els.every((el) => el.thumb === 400), 'every waiting element got its picture');
  assert.equal(rig.queue.stats().inFlight, 0);
});

test('the priority lane overtakes the normal one, and a cached key needs no command', async () => {
  const T = await loadScripts('latest.js', 'thumb_queue.js');
  const rig = queueRig(T);
  for (let i = 0; i < 6; i += 1) rig.queue.enqueue(`/g/${i}`, { }, 400, false);
  rig.queue.enqueue('/s/0', {}, 160, true);
  rig.queue.enqueue('/g/5', {}, 400, true);  // already waiting in the normal lane: moves up
  assert.deepEqual(rig.calls.map((c) => c.path), ['/g/0', '/g/1', '/g/2', '/g/3']);
  await rig.answer(rig.calls[0]);
  await rig.answer(rig.calls[1]);
  assert.deepEqual(rig.calls.slice(4).map((c) => c.path), ['/s/0', '/g/5']);
  const el = {};
  rig.queue.enqueue('/g/0', el, 400);
  assert.equal(el.src, 'blob:1');
  assert.equal(rig.calls.length, 6);
  // An urgent request (a stand-in for the picture just made current) starts at once past the four,
  // whether it is new or already waiting in a lane; the lanes then wait for the count to drop.
  rig.queue.enqueue('/u/0', {}, 400, 'now');
  rig.queue.enqueue('/g/6', {}, 400, false);
  rig.queue.enqueue('/g/6', {}, 400, 'now');
  assert.deepEqual(rig.calls.slice(6).map((c) => c.path), ['/u/0', '/g/6']);
  assert.deepEqual(rig.calls.map((c) => c.standIn), [false, false, false, false, false, false, true, true],
    'only the urgent ones are asked as waited for');
  assert.equal(rig.pending().length, 6);
  rig.queue.enqueue('/g/7', {}, 400, true);
  await rig.answer(rig.pending()[0]);
  assert.equal(rig.calls.length, 8, 'nothing else starts while more than four run');
});

test('a late smaller thumbnail never replaces a larger one; a failure marks only empty elements', async () => {
  const T = await loadScripts('latest.js', 'thumb_queue.js');
  const rig = queueRig(T);
  const el = {};
  rig.queue.enqueue('/a', el, 160);
  rig.queue.enqueue('/a', el, 400);
  await rig.answer(rig.calls[1]);
  await rig.answer(rig.calls[0]);
  assert.deepEqual([el.thumb, el.src], [400, 'blob:1']);
  const shown = { thumb: 160, src: 'blob:x' };
  const empty = {};
  rig.queue.enqueue('/b', shown, 400);
  rig.queue.enqueue('/b', empty, 400);
  await rig.answer(rig.calls[2], false);
  assert.deepEqual([shown.failed, empty.failed], [undefined, true]);
  assert.equal(rig.queue.cached('/b', 400), undefined, 'a failure is not cached');
});

test('a picture asked at two sizes shows the first to come in the elements waiting for the other; a smaller size not started is not asked', async () => {
  const T = await loadScripts('latest.js', 'thumb_queue.js');
  const rig = queueRig(T, { concurrency: 1 });
  // A stand-in waits for the large one while the filmstrip's small one comes first.
  const standIn = {};
  const item = {};
  rig.queue.enqueue('/a', item, 160, true);
  rig.queue.enqueue('/a', standIn, 400, 'now');
  await rig.answer(rig.calls[0]);
  assert.deepEqual([standIn.thumb, item.thumb], [160, 160]);
  await rig.answer(rig.calls[1]);
  assert.deepEqual([standIn.thumb, item.thumb], [400, 160], 'the large one goes to those that asked for it');
  // The large one comes while the small one still waits in its lane: it serves both.
  const big = {};
  const small = {};
  rig.queue.enqueue('/b', big, 400);
  rig.queue.enqueue('/b', small, 160);
  await rig.answer(rig.calls[2]);
  assert.deepEqual([big.thumb, small.thumb], [400, 400]);
  assert.deepEqual(rig.calls.map((c) => c.key), ['/a|160', '/a|400', '/b|400']);
  assert.equal(rig.queue.stats().inFlight, 0);
});

test('an urgent ask does not wait on a running request nobody waited for: it asks again, and the first answer serves both and stays the cached address', async () => {
  const T = await loadScripts('latest.js', 'thumb_queue.js');
  const rig = queueRig(T);
  // The filmstrip's upgrade runs, held back in the back end; then the picture's stand-in asks.
  const item = {};
  rig.queue.enqueue('/a', item, 400, false);
  const standIn = {};
  rig.queue.enqueue('/a', standIn, 400, 'now');
  rig.queue.enqueue('/a', {}, 400, 'now');
  assert.deepEqual(rig.calls.map((c) => [c.key, c.standIn]), [['/a|400', false], ['/a|400', true]],
    'asked again once, as waited for');
  await rig.answer(rig.calls[1]);
  assert.deepEqual([standIn.src, item.src, rig.queue.cached('/a', 400)], ['blob:1', 'blob:1', 'blob:1']);
  await rig.answer(rig.calls[0]);
  assert.equal(rig.queue.cached('/a', 400), 'blob:1', 'the late answer does not replace the address shown');
  assert.deepEqual(rig.revoked, []);
  assert.equal(rig.queue.stats().inFlight, 0);
});

test('released elements do not get their picture back, and their queued requests are dropped', async () => {
  const T = await loadScripts('latest.js', 'thumb_queue.js');
  const rig = queueRig(T);
  const els = Array.from({ length: 8 }, () => ({}));
  els.forEach((el, i) => rig.queue.enqueue(`/r/${i}`, el));
  rig.queue.forget(els[0]);  // running
  rig.queue.forget(els[5]);  // still waiting in its lane
  els[6].live = false;  // redrawn away
  for (const c of [...rig.pending()]) await rig.answer(c);
  while (rig.pending().length) await rig.answer(rig.pending()[0]);
  assert.deepEqual(rig.calls.map((c) => c.path), ['/r/0', '/r/1', '/r/2', '/r/3', '/r/4', '/r/7']);
  assert.equal(els[0].src, undefined, 'released while running: cached, not shown');
  assert.equal(rig.queue.cached('/r/0', 400), 'blob:1');
  assert.equal(els[7].src !== undefined, true);
});

test('the cache keeps the 900 newest URLs and revokes the rest; clearing revokes all', async () => {
  const T = await loadScripts('latest.js', 'thumb_queue.js');
  const rig = queueRig(T, { cacheMax: 3 });
  for (let i = 0; i < 5; i += 1) {
    rig.queue.enqueue(`/c/${i}`, {});
    await rig.answer(rig.calls[i]);
  }
  assert.deepEqual(rig.revoked, ['blob:1', 'blob:2']);
  assert.equal(rig.queue.cached('/c/0', 400), undefined);
  assert.equal(rig.queue.cached('/c/4', 400), 'blob:5');
  rig.queue.enqueue('/w/0', null);  // a warm-up without an element
  rig.queue.enqueue('/late', {});
  const late = rig.calls.at(-1);
  rig.queue.clear();
  assert.deepEqual(rig.revoked.slice(2).sort(), ['blob:3', 'blob:4', 'blob:5']);
  await rig.answer(late);
  assert.equal(rig.queue.cached('/late', 400), undefined, 'started before the clear: not kept');
  assert.equal(T.THUMB_CACHE_MAX, 900);
});

test('latest request wins: only the newest ticket of a road is current, and roads do not share tickets', async () => {
  const T = await loadScripts('latest.js');
  const road = T.latestWins();
  const first = road.begin();
  assert.equal(road.isCurrent(first), true);
  assert.equal(road.latest(), first);
  const second = road.begin();
  const cases = [
    ['an earlier ticket lapses when a newer one begins', first, false],
    ['the newest ticket is current', second, true],
    ['a ticket never handed out is not current', second + 1, false],
  ];
  for (const [what, ticket, current] of cases) assert.equal(road.isCurrent(ticket), current, what);
  road.cancel();
  assert.equal(road.isCurrent(second), false, 'a cancel lapses the newest ticket too');
  const viewer = T.requestRoad('viewer');
  const ticket = viewer.begin();
  T.requestRoad('folder').begin();
  assert.equal(T.requestRoad('viewer'), viewer, 'a named road is made once');
  assert.equal(viewer.isCurrent(ticket), true, 'a request on another road leaves this one current');
});

test('the full-resolution gate runs one request at a time and sends only the newest waiting one', async () => {
  const T = await loadScripts('full_res_gate.js');
  const sent = [];
  const request = T.createFullResGate((path) => new Promise((resolve) => sent.push({ path, resolve })));
  const answers = ['/1', '/2', '/3', '/4', '/5'].map((p) => request(p));
  assert.deepEqual(sent.map((s) => s.path), ['/1']);
  sent[0].resolve('/view/1');
  await tick();
  assert.deepEqual(sent.map((s) => s.path), ['/1', '/5'], 'the third and fourth never reach the back end');
  sent[1].resolve('/view/5');
  assert.deepEqual(await Promise.all(answers), ['/view/1', null, null, null, '/view/5']);
  const failing = T.createFullResGate(() => Promise.reject('转换失败'));
  await assert.rejects(failing('/x'), (err) => err === '转换失败');
  assert.equal(await Promise.race([failing('/y').catch((e) => e)]), '转换失败', 'the gate is free again');
});

test('memory pulses start at most every 15 s and hold the low level for 8 s', async () => {
  const T = await loadScripts('memory.js');
  let now = 100000;
  const sent = [];
  let trims = 0;
  const g = T.createMemoryGovernor({ now: () => now, sendLow: (low) => sent.push(low), trim: () => { trims += 1; } });
  // The web view at 1100 MB against a cap of 1024 for a minute, measured every 5 s.
  const pulses = [];
  for (let t = 0; t <= 60000; t += 5000) {
    now = 100000 + t;
    const before = trims;
    g.measured(1100, 1024);
    if (trims > before) pulses.push(t);
    g.noteActivity();  // scrolling all the while
  }
  assert.deepEqual(pulses, [0, 15000, 30000, 45000, 60000]);
  // Activity inside a hold keeps the low level; the first after it restores normal.
  assert.deepEqual(sent.slice(0, 4), [true, false, true, false]);
  now += 7999;
  g.noteActivity();
  assert.equal(g.low, true);
  now += 1;
  g.noteActivity();
  assert.equal(g.low, false);
  assert.equal(g.pulse(), false, 'less than 15 s after the last pulse');
});

test('every 150th picture load asks for a pulse: 300 loads, two pulses', async () => {
  const T = await loadScripts('memory.js');
  let now = 0;
  let trims = 0;
  const g = T.createMemoryGovernor({ now: () => now, sendLow: () => {}, trim: () => { trims += 1; } });
  for (let i = 1; i <= 300; i += 1) {
    now += 200;  // five pictures a second
    g.countLoad();
  }
  assert.equal(trims, 2);
  const quick = T.createMemoryGovernor({ now: () => 1000, sendLow: () => {}, trim: () => { trims += 1; } });
  assert.equal(quick.pulse(), true, 'the first pulse needs no earlier one');
  assert.equal(quick.pulse(), false);
});
