// Layout checks in chromium with real pictures: the current grid card stays in view, spread rows
// keep their pictures' height, one cell at 1:1 leaves the others in place, the batch buttons'
// counts and the single view's labels are never cut off or stacked, toasts do not pile up.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { fakeEntries, openOn } from './page_helpers.mjs';
import { demoFolder, thumbnailFile } from './pictures.mjs';

let harness;
let demo;
before(async () => {
  harness = await launchHarness();
  demo = await demoFolder();
});
after(() => harness.close());

// `n` entries that are all the demo folder's pictures over again, each answered with itself.
// Each cell shows its own file, so only the demo pictures a browser decodes itself (no RAW, no AVIF).
function demoEntries(n) {
  const browserShown = demo.entries.filter((e) => /\.(jpe?g|png|webp|gif)$/i.test(e.name));
  return Array.from({ length: n }, (_, i) => {
    const e = browserShown[i % browserShown.length];
    return { ...e, path: `${e.path}#${i}`, name: `${i + 1}_${e.name}` };
  });
}

function demoFiles(entries) {
  return Object.fromEntries(entries.map((e) => [e.path, e.path.replace(/#\d+$/, '')]));
}

async function openDemo(t, n, options = {}) {
  const entries = demoEntries(n);
  const app = await openOn(harness, t, {
    folder: demo.dir, entries, files: { ...demo.files, ...demoFiles(entries) }, startup: { collapsedSections: [] },
    answers: { get_display_image: { value: { path: entries[0].path, srcWidth: 0, srcHeight: 0 } } },
    ...options,
  });
  // Each picture is shown from its own file.
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    const invoke = window.__TOVREL__.invoke;
    window.__TOVREL__.invoke = (cmd, args) => (cmd === 'get_display_image'
      ? Promise.resolve({ path: args.path, srcWidth: 0, srcHeight: 0 }) : invoke(cmd, args));
    T.api.connect(window.__TOVREL__);
  });
  return { app, entries };
}

const cardInView = (app) => app.page.evaluate(() => {
  const grid = document.getElementById('grid').getBoundingClientRect();
  const card = document.querySelector('#grid .card.cur');
  if (!card) return false;
  const box = card.getBoundingClientRect();
  return box.top >= grid.top - 1 && box.bottom <= grid.bottom + 1;
});

test('the current grid card stays in view on arrows, Ctrl+A and entering the grid', async (t) => {
  const { app } = await openDemo(t, 120);
  await app.page.keyboard.press('0');
  await app.page.keyboard.press('Control+a');
  assert.equal(await app.page.evaluate(() => window.Tovrel.gridState().cards), 120, 'every picture listed, if not all made');
  for (let i = 0; i < 40; i += 1) await app.page.keyboard.press('ArrowRight');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewIndex), 40);
  assert.ok(await cardInView(app), 'after 40 × →');
  await app.page.evaluate(() => window.Tovrel.showCurrent(100));
  await app.page.keyboard.press('0');
  assert.ok(await cardInView(app), 'entering the grid on the 101st picture');
  await app.page.keyboard.press('ArrowLeft');
  assert.ok(await cardInView(app));
});

test('spread rows keep their pictures whole, however many cells; the container scrolls', { concurrency: true }, async (t) => {
  await Promise.all([6, 40].map((n) => t.test(`${n} cells in 2 columns`, async (st) => {
    const { app, entries } = await openDemo(st, n);
    await app.page.evaluate((paths) => window.Tovrel.enterMulti(paths), entries.map((e) => e.path));
    await app.page.waitForFunction((k) => [...document.querySelectorAll('#compare-panes .cell-img')].slice(0, k)
      .every((img) => img.complete && img.naturalWidth > 0), Math.min(n, 8), { timeout: 20000 });
    const rows = await app.page.evaluate(() => {
      const panes = [...document.querySelectorAll('#compare-panes > .pane')].slice(0, 8);
      return panes.map((p) => {
        const img = p.querySelector('.cell-img').getBoundingClientRect();
        const box = p.getBoundingClientRect();
        const label = p.querySelector('.tag').getBoundingClientRect();
        return { pane: box.height, img: img.height, labelInside: label.top >= box.top && label.bottom <= box.bottom };
      });
    });
    for (const r of rows) {
      assert.ok(r.pane >= r.img, `row ${r.pane}px shorter than its picture ${r.img}px`);
      assert.ok(r.img > 100, `picture ${r.img}px high`);
      assert.ok(r.labelInside, 'the name label is inside its cell');
    }
    const scroll = await app.page.$eval('#compare-panes', (p) => [p.scrollHeight, p.clientHeight]);
    assert.ok(scroll[0] > scroll[1], 'the container scrolls');
    assert.equal(await app.page.evaluate(() => document.getElementById('compare-info').textContent.split(' · ')[0]), '一排 2 张');
  })));
});

test('1:1 of one cell leaves the other cells in place; Ctrl+0 and a second double-click fit it again', async (t) => {
  const { app, entries } = await openDemo(t, 3, { answers: { get_viewable_path_cmd: { value: demo.entries[3].path } } });
  await app.page.keyboard.press('3');
  await app.page.waitForFunction(() => [...document.querySelectorAll('#compare-panes .cell-img')]
    .every((img) => img.complete && img.naturalWidth > 0));
  const inside = () => app.page.evaluate(() => [...document.querySelectorAll('#compare-panes > .pane')].map((p) => {
    const box = p.getBoundingClientRect();
    const img = p.querySelector('.cell-img').getBoundingClientRect();
    return img.right > box.left && img.left < box.right && img.bottom > box.top && img.top < box.bottom;
  }));
  const first = app.page.locator('#compare-panes > .pane').first();
  const box = await first.boundingBox();
  await app.page.mouse.dblclick(box.x + box.width * 0.9, box.y + box.height * 0.9);
  await app.page.waitForFunction(() => document.querySelector('#compare-panes .cell-img.natural')?.complete
    && window.Tovrel.state.transform.tx !== 0);
  assert.deepEqual(await inside(app), [true, true, true], 'every cell still shows its picture');
  await app.page.keyboard.press('Control+0');
  await app.page.waitForFunction(() => !document.querySelector('#compare-panes .cell-img.natural'));
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.oneToOne), false);
  await app.page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  await app.page.waitForSelector('#compare-panes .cell-img.natural');
  await app.page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  await app.page.waitForFunction(() => !document.querySelector('#compare-panes .cell-img.natural'));
  assert.equal(entries.length, 3);
});

test('at 1440 × 900 the batch buttons show their counts whole', async (t) => {
  const app = await openOn(harness, t, { entries: fakeEntries(3000), startup: { collapsedSections: [] } });
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    T.state.entries.forEach((e, i) => T.setEntryFlag(e, i % 2 ? 'keep' : 'reject'));
  });
  const cut = await app.page.evaluate(() => ['act-move', 'act-clean'].map((id) => {
    const b = document.getElementById(id);
    return [b.textContent, b.scrollWidth > b.clientWidth];
  }));
  assert.deepEqual(cut, [['移走保留 (1500)', false], ['清理淘汰 (1500)', false]]);
});

test('at 1:1 the number and the name do not overlap; toasts replace each other', async (t) => {
  const wide = demo.entries.find((e) => e.name === 'wide_15.jpg');
  const app = await openOn(harness, t, { folder: demo.dir, entries: [wide], files: demo.files,
    answers: { get_display_image: { value: { path: wide.path, srcWidth: 3200, srcHeight: 1200 } } } });
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  await app.page.click('#v-px1');
  const [num, tag] = await Promise.all(['#viewer-num', '#viewer-tag'].map((s) => app.page.locator(s).boundingBox()));
  assert.ok(tag.x >= num.x + num.width, `name at ${tag.x}, number ends at ${num.x + num.width}`);
  for (const text of ['一', '二', '三']) await app.page.evaluate((m) => window.Tovrel.toast(m), text);
  assert.deepEqual(await app.page.$$eval('#toast-zone .toast', (els) => els.map((e) => e.textContent)), ['三']);
});

test('1:1 in the single view says it is loading until the full-resolution bitmap is there, then its size', async (t) => {
  const big = demo.entries.find((e) => e.name === 'IMG_0009.jpg');
  const display = thumbnailFile(big.path, 400);
  const app = await openOn(harness, t, { folder: demo.dir, entries: [big], files: { ...demo.files, [display]: display },
    hold: ['get_viewable_path_cmd'], answers: { get_display_image: { value: { path: display, srcWidth: 3000, srcHeight: 2000 } } } });
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  const info = () => app.page.textContent('#viewer-info');
  assert.match(await info(), /^400 × \d+ · /);
  await app.page.keyboard.press('Enter');
  assert.equal((await info()).split(' · ')[0], '高清解码中…', 'at once, while the full-resolution file is prepared');
  await app.resolve(await app.nextCall('get_viewable_path_cmd'), big.path);
  // Until the bitmap has loaded the line says so; never the old size nor an empty line.
  const seen = new Set();
  for (let i = 0; i < 200; i += 1) {
    const text = await info();
    seen.add(text.split(' · ')[0]);
    if (text.startsWith('3000 × 2000')) break;
  }
  assert.deepEqual([...seen].filter((s) => s !== '高清解码中…'), ['3000 × 2000']);
});

test('a paired card shows its R+J mark and its size label apart', async (t) => {
  const entries = fakeEntries(2, '/photos/day1', (i) => (i ? 'IMG_0001.jpg' : 'IMG_0001.cr2'));
  const app = await openOn(harness, t, { entries, waitForStart: true });
  await app.page.keyboard.press('0');
  await app.page.keyboard.press('Control+a');
  await app.page.waitForSelector('#grid .card .pair-mark');
  const overlaps = await app.page.$$eval('#grid .card', (cards) => cards.map((card) => {
    const [a, b] = ['.pair-mark', '.card-size'].map((s) => card.querySelector(s).getBoundingClientRect());
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  }));
  assert.deepEqual(overlaps, [false, false]);
});
