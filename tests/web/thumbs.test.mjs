// Thumbnails in the page: the shared queue under real scrolling, the grid's keep band, the
// filmstrip's windows, and views that patch their nodes instead of rebuilding them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchHarness } from './harness.mjs';
import { fakeEntries, openOn, sleep } from './page_helpers.mjs';
import { demoFolder, thumbnailFile } from './pictures.mjs';

let harness;
let jpeg;
before(async () => {
  harness = await launchHarness();
  const demo = await demoFolder();
  jpeg = Array.from(await readFile(thumbnailFile(demo.entries[0].path, 160)));
});
after(() => harness.close());

// Answers held thumbnail calls one by one (picked by `pick` among the waiting ones) until none has
// come for a while, checking after every step that at most four wait and no key waits twice.
async function drainThumbs(app, { pick = (waiting) => waiting[0], fail = () => false } = {}) {
  const answered = [];
  for (let quiet = 0; quiet < 3;) {
    const waiting = (await app.calls('generate_thumbnail')).filter((c) => !c.answered);
    const keys = waiting.map((c) => `${c.args.path}|${c.args.maxSize}`);
    assert.ok(waiting.length <= 4, `${waiting.length} thumbnails asked at once`);
    assert.equal(new Set(keys).size, keys.length, `one key asked twice: ${keys}`);
    if (!waiting.length) {
      quiet += 1;
      await sleep(50);
      continue;
    }
    quiet = 0;
    const call = pick(waiting);
    if (fail(call)) await app.reject(call, '坏文件');
    else await app.bytes(call, jpeg);
    answered.push(call);
  }
  return answered;
}

// Scroll work runs once per animation frame.
function nextFrames(app) {
  return app.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

function gridOf(app, count) {
  return app.page.evaluate((n) => {
    const T = window.Tovrel;
    T.state.entries.slice(0, n).forEach((e) => T.state.selection.add(e.path));
    T.setView('grid');
  }, count);
}

function shownPaths(app, selector) {
  return app.page.$$eval(selector, (imgs) => imgs.filter((i) => i.hasAttribute('src')).map((i) => i.dataset.src));
}

test('under scrolling, at most four thumbnails are asked at once and never two for one key', async (t) => {
  const entries = fakeEntries(300);
  const app = await openOn(harness, t, { entries, hold: ['generate_thumbnail'] });
  await app.started();
  let seed = 7;
  const pick = (waiting) => { seed = (seed * 16807) % 2147483647; return waiting[seed % waiting.length]; };
  const first = await drainThumbs(app, { pick });
  // Sixteen items take the priority lane and are upgraded to 400 on the normal lane; the small
  // thumbnails of the items on screen overtake those upgrades once the four slots are full. Only
  // the single view's stand-ins go first: the current picture's and the next three's.
  const bySeq = [...first].sort((a, b) => a.seq - b.seq);
  const upgrades = bySeq.filter((c) => c.args.maxSize === 400);
  assert.equal(upgrades.length, 16);
  const standIns = new Set(entries.slice(0, 4).map((e) => e.path));
  const onScreen = new Set(entries.slice(0, 10).map((e) => e.path));
  const lastSmall = Math.max(...bySeq.filter((c) => c.args.maxSize === 160 && onScreen.has(c.args.path)).map((c) => c.seq));
  assert.deepEqual(upgrades.slice(0, 4).map((c) => c.args.path), [...standIns]);
  assert.ok(upgrades.filter((c) => !standIns.has(c.args.path)).every((c) => c.seq > lastSmall), 'an upgrade went before a visible item');
  await app.page.evaluate(() => { document.getElementById('filmstrip').scrollLeft = 116 * 120; });
  const later = await drainThumbs(app, { pick });
  assert.ok(later.length > 20, `${later.length} thumbnails after the scroll`);
  const calls = await app.calls('generate_thumbnail');
  assert.equal(new Set(calls.map((c) => `${c.args.path}|${c.args.maxSize}`)).size, calls.length, 'no key asked twice in all');
});

test('the grid loads its keep band, visible cards first, and does not put released ones back', async (t) => {
  const entries = fakeEntries(400);
  const app = await openOn(harness, t, { entries, hold: ['generate_thumbnail'] });
  await app.started();
  await drainThumbs(app);
  await gridOf(app, 400);
  await drainThumbs(app);
  const geometry = await app.page.evaluate(() => {
    const grid = document.getElementById('grid');
    const cards = [...grid.querySelectorAll('.card')];
    const cols = cards.filter((c) => c.offsetTop === cards[0].offsetTop).length;
    return { cols, pitch: cards[cols].offsetTop - cards[0].offsetTop, view: grid.clientHeight };
  });
  const rowOf = (path) => Math.floor(entries.findIndex((e) => e.path === path) / geometry.cols);

  // Jump to the bottom: the cards now on screen are asked before any other.
  const before = (await app.calls('generate_thumbnail')).length;
  await app.page.evaluate(() => { const g = document.getElementById('grid'); g.scrollTop = g.scrollHeight; });
  await nextFrames(app);
  const bottomAnswered = await drainThumbs(app);
  const lastRow = Math.ceil(400 / geometry.cols) - 1;
  const visibleRows = Math.ceil(geometry.view / geometry.pitch);
  const firstAfter = bottomAnswered.slice(0, 4).map((c) => rowOf(c.args.path));
  assert.ok(firstAfter.every((r) => r >= lastRow - visibleRows), `first rows asked: ${firstAfter}`);
  const afterJump = (await app.calls('generate_thumbnail')).slice(before);
  const bandRows = Math.ceil((3 * geometry.view) / geometry.pitch) + visibleRows + 1;
  assert.ok(afterJump.every((c) => rowOf(c.args.path) >= lastRow - bandRows), 'nothing outside the band is asked');
  const topShown = (await shownPaths(app, '#grid .thumb')).filter((p) => rowOf(p) < 3);
  assert.deepEqual(topShown, [], 'the top rows were released');

  // Back to the top: their URLs are still cached, so they show without a command.
  const beforeBack = (await app.calls('generate_thumbnail')).length;
  await app.page.evaluate(() => { document.getElementById('grid').scrollTop = 0; });
  await app.page.waitForFunction(() => document.querySelector('#grid .card .thumb').hasAttribute('src'));
  await drainThumbs(app);
  const back = (await app.calls('generate_thumbnail')).slice(beforeBack);
  assert.ok(back.every((c) => rowOf(c.args.path) > 2), 'the top rows came from the cache');
});

test('the filmstrip releases far items and shows them again from the cache', async (t) => {
  const entries = fakeEntries(600);
  const app = await openOn(harness, t, { entries, hold: ['generate_thumbnail'] });
  await app.started();
  await drainThumbs(app);
  assert.ok((await shownPaths(app, '#filmstrip .fs-img')).includes(entries[0].path));
  await app.page.evaluate(() => { document.getElementById('filmstrip').scrollLeft = 116 * 400; });
  await drainThumbs(app);
  const shown = await shownPaths(app, '#filmstrip .fs-img');
  assert.ok(!shown.includes(entries[0].path), 'the start was released');
  assert.ok(shown.includes(entries[405].path));
  const before = (await app.calls('generate_thumbnail')).length;
  await app.page.evaluate(() => { document.getElementById('filmstrip').scrollLeft = 0; });
  await app.page.waitForFunction((p) => document.querySelector(`#filmstrip [data-path="${p}"] img`).hasAttribute('src'), entries[0].path);
  await drainThumbs(app);
  const again = (await app.calls('generate_thumbnail')).slice(before).map((c) => c.args.path);
  assert.ok(!again.includes(entries[0].path), 'shown from the cache');
  // A wheel step of three lines moves the strip 120 px.
  await app.page.hover('#filmstrip');
  await app.page.mouse.wheel(0, 3 * 40);
  assert.ok(Math.abs(await app.page.evaluate(() => document.getElementById('filmstrip').scrollLeft) - 120) <= 1);
});

test('moving the current picture or resolving flags patches the nodes of both views', async (t) => {
  const entries = fakeEntries(30);
  const app = await openOn(harness, t, { entries, hold: ['flags_resolve'] });
  const resolving = await app.nextCall('flags_resolve');
  await gridOf(app, 30);
  await app.page.evaluate(() => {
    document.querySelectorAll('#filmstrip .fs-item, #grid .card').forEach((el) => { el.__kept = true; });
  });
  await app.page.keyboard.press('ArrowRight');
  await app.page.keyboard.press('ArrowRight');
  await app.resolve(resolving, { [entries[2].path]: 'reject', [entries[5].path]: 'keep' });
  await app.started();
  const seen = await app.page.evaluate(() => ({
    kept: [...document.querySelectorAll('#filmstrip .fs-item, #grid .card')].every((el) => el.__kept),
    cur: [...document.querySelectorAll('#grid .card.cur, #filmstrip .fs-item.cur')].map((el) => el.dataset.path),
    rejected: [...document.querySelectorAll('.card.reject, .fs-item.reject')].length,
  }));
  assert.deepEqual(seen, { kept: true, cur: [entries[2].path, entries[2].path], rejected: 2 });
  assert.equal(await app.page.locator('#grid .card.reject .card-flag').textContent(), '✕');
  assert.equal(await app.page.locator('#grid .card.keep .card-flag').textContent(), '✓');
});

test('grid clicks: Ctrl takes a card out at once, Shift adds a range, a double-click opens it', async (t) => {
  const entries = fakeEntries(10);
  const app = await openOn(harness, t, { entries, answers: { generate_thumbnail: { error: '坏文件' } } });
  await gridOf(app, 4);
  assert.equal(await app.page.textContent('#grid .grid-add'),
    '网格只显示 选中的那批（4/10）：在下方胶片区 Ctrl/Shift 点选更多，或按 Ctrl+A 全选（当前文件夹全部）');
  await app.page.waitForSelector('#grid .card.thumb-fail');
  assert.equal(await app.page.evaluate(() => getComputedStyle(document.querySelector('#grid .card .card-frame'), '::after').content), '"无法预览"');
  await app.page.click(`#grid .card[data-path="${entries[1].path}"]`, { modifiers: ['Control'] });
  assert.equal(await app.page.locator('#grid .card').count(), 3);
  await app.page.click('#filmstrip .fs-item[data-i="7"]', { modifiers: ['Shift'] });
  assert.equal(await app.page.locator('#grid .card').count(), 8, 'from the current picture to the clicked one');
  await app.page.dblclick(`#grid .card[data-path="${entries[3].path}"]`);
  await app.page.waitForFunction(() => window.Tovrel.state.view === 'single');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewIndex), 3);
  assert.equal(await app.page.textContent('#viewer-tag'), entries[3].name);
});
