// The spread view against the fake bridge: cells load one at a time at their tier, a rebuild
// abandons the loads of the one before, focus and flags change no picture, and the keys that
// enter, arrange and leave it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { displayOf, fakeEntries, openOn, pageState, sleep, waitForToast } from './page_helpers.mjs';
import { autoAnswer, demoFolder, thumbnailAnswer } from './pictures.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

// Cell loads carry no bgDecode; the single view's always do.
async function cellCalls(app) {
  return (await app.calls('get_display_image')).filter((c) => !('bgDecode' in c.args));
}

async function waitForCellCalls(app, n) {
  const deadline = Date.now() + 5000;
  for (;;) {
    const calls = await cellCalls(app);
    if (calls.length >= n) return calls;
    if (Date.now() > deadline) throw new Error(`only ${calls.length} cell loads, not ${n}`);
    await sleep(30);
  }
}

// Flag writes succeed; every panel section is unfolded, so its buttons can be seen.
const SPREAD = { answers: { flags_set: { value: 1 } }, startup: { collapsedSections: [] }, waitForStart: true };

const cellSrcs = (app) => app.page.$$eval('#compare-panes .pane', (panes) => panes.map((p) => ({
  path: p.dataset.path, src: p.querySelector('.cell-img').getAttribute('src') })));

test('cells load one after another; a rebuild abandons the rest; a late answer never lands', async (t) => {
  const entries = fakeEntries(6);
  const paths = entries.map((e) => e.path);
  const app = await openOn(harness, t, { entries, hold: ['get_display_image'], waitForStart: true });
  await app.page.evaluate((p) => window.Tovrel.enterMulti(p.slice(0, 3)), paths);
  const [first] = await waitForCellCalls(app, 1);
  assert.equal(first.args.path, paths[0]);
  assert.equal(first.args.allowPrefetch, false);
  assert.ok([512, 768, 1024, 1536, 2048].includes(first.args.maxLong), String(first.args.maxLong));
  await sleep(150);
  assert.equal((await cellCalls(app)).length, 1, 'the second cell waits for the first');
  await app.resolve(first, displayOf(`${paths[0]}.display.jpg`));
  const second = (await waitForCellCalls(app, 2))[1];
  assert.equal(second.args.path, paths[1]);

  // A rebuild while the second cell is under way: its old answer must not reach the new cells.
  await app.page.evaluate(() => window.Tovrel.selectMode('3'));
  const third = (await waitForCellCalls(app, 3))[2];
  assert.equal(third.args.path, paths[0], 'the new build starts again from its first cell');
  await app.resolve(second, displayOf(`${paths[1]}.late.jpg`));
  await sleep(150);
  const cells = await cellSrcs(app);
  assert.equal(cells.length, 3);
  assert.ok(cells.every((c) => c.src === null), JSON.stringify(cells));
  assert.equal((await cellCalls(app)).length, 3, 'the old loop asked nothing more');
  await app.reject(third, '解码失败');
  await waitForToast(app, `打不开：${entries[0].name}`);
  const fourth = (await waitForCellCalls(app, 4))[3];
  assert.equal(fourth.args.path, paths[1], 'a failed cell does not stop the others');
});

test('cells show their pictures at once as stand-ins, sized to the cell, until each display file is decoded; the focused one takes a key at once', async (t) => {
  const demo = await demoFolder();
  const entries = demo.entries.filter((e) => /\.jpg$/i.test(e.name)).slice(0, 3);
  const app = await openOn(harness, t, { folder: demo.dir, entries, files: demo.files,
    hold: ['get_display_image', 'generate_thumbnail', 'flags_set'], waitForStart: false });
  autoAnswer(app, 'generate_thumbnail', thumbnailAnswer);
  await app.resolve(await app.nextCall('get_display_image'), displayOf(entries[0].path));
  await app.started();
  await app.page.waitForFunction((paths) => paths.every((p) => window.Tovrel.heldThumb(p)), entries.map((e) => e.path));
  await app.page.evaluate((paths) => window.Tovrel.enterMulti(paths), entries.slice(1).map((e) => e.path));
  const look = () => app.page.$$eval('#compare-panes .pane', (panes) => panes.map((p) => {
    const img = p.querySelector('.cell-img');
    return { standin: p.classList.contains('standin'), blob: (img.getAttribute('src') || '').startsWith('blob:'),
      filled: Math.abs(img.getBoundingClientRect().width - p.clientWidth) <= 1
        || Math.abs(img.getBoundingClientRect().height - parseFloat(getComputedStyle(img).maxHeight)) <= 1 };
  }));
  await app.page.waitForFunction(() => [...document.querySelectorAll('#compare-panes .cell-img')]
    .every((img) => img.complete && img.style.width !== ''));
  const standing = { standin: true, blob: true, filled: true };
  assert.deepEqual(await look(), [standing, standing]);
  await app.page.keyboard.press('x');
  assert.deepEqual((await app.nextCall('flags_set')).args.entries.map((e) => e.path), [entries[1].path]);
  // The first cell's display file comes; the second is still a stand-in.
  // The single view's settled request may come in between on a slow machine; it is answered too.
  let cell = await app.nextCall('get_display_image');
  while ('bgDecode' in cell.args) {
    await app.resolve(cell, displayOf(cell.args.path));
    cell = await app.nextCall('get_display_image');
  }
  await app.resolve(cell, displayOf(cell.args.path));
  await app.page.waitForFunction(() => !document.querySelector('#compare-panes .pane').classList.contains('standin'));
  const [shown, waiting] = await look();
  assert.deepEqual([shown.standin, shown.blob, waiting], [false, false, standing]);
  assert.equal(await app.page.$eval('#compare-panes .cell-img', (img) => img.style.width), '', 'the display file takes its own size');
});

// What each cell shows in the task that built it: its stand-in drawn (not blank) or loaded.
const SHOWN_IN_TASK = () => [...document.querySelectorAll('#compare-panes .pane')].map((pane) => {
  const drawn = pane.querySelector('canvas');
  const img = pane.querySelector('.cell-img');
  const lit = drawn && drawn.width > 0
    && drawn.getContext('2d').getImageData(drawn.width >> 1, drawn.height >> 1, 1, 1).data[3] > 0;
  return pane.classList.contains('standin') && Boolean(lit || (img.complete && img.naturalWidth > 0));
});

test('a cell built for a picture whose thumbnail an element of the page shows decoded shows it in the task of the build, from the single view and from the grid; the copy goes with the stand-in', async (t) => {
  const demo = await demoFolder();
  const entries = demo.entries.filter((e) => /\.jpg$/i.test(e.name)).slice(0, 4);
  const paths = entries.map((e) => e.path);
  const app = await openOn(harness, t, { folder: demo.dir, entries, files: demo.files,
    hold: ['get_display_image', 'generate_thumbnail'], waitForStart: false });
  autoAnswer(app, 'generate_thumbnail', thumbnailAnswer);
  await app.resolve(await app.nextCall('get_display_image'), displayOf(paths[0]));
  await app.started();
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  // As in the web view, where a new element loads even an object URL another element has loaded
  // through its network process, a cell's element takes its source a task later (chromium would
  // find it among the images it has).
  await app.page.evaluate(() => {
    const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
    Object.defineProperty(HTMLImageElement.prototype, 'src', { ...src, set(url) {
      if (this.classList.contains('cell-img')) setTimeout(() => src.set.call(this, url));
      else src.set.call(this, url);
    } });
  });
  // P spreads the current picture (its stand-in element still shows its thumbnail) and the next
  // (made ready in the single view's holder).
  await app.page.waitForFunction((path) => [...document.querySelectorAll('#standin-ready img')]
    .some((img) => img.dataset.src === path && img.complete && img.naturalWidth > 0), paths[1]);
  const fromSingle = await app.page.evaluate((shown) => {
    window.Tovrel.enterCompareFromViewer();
    return eval(shown)();
  }, `(${SHOWN_IN_TASK})`);
  assert.deepEqual(fromSingle, [true, true], 'from the single view');

  // From the grid (the single view's stand-ins let go), its cards show the selection's thumbnails.
  await app.page.evaluate(() => { window.Tovrel.exitCompare(); window.Tovrel.exitViewer(); });
  await app.page.waitForFunction(() => [...document.querySelectorAll('#grid .card img')]
    .filter((img) => img.complete && img.naturalWidth > 0).length >= 2);
  const fromGrid = await app.page.evaluate((shown) => {
    const cards = [...document.querySelectorAll('#grid .card img')].filter((img) => img.complete && img.naturalWidth > 0);
    window.Tovrel.enterMulti(cards.slice(0, 2).map((img) => img.dataset.src));
    return eval(shown)();
  }, `(${SHOWN_IN_TASK})`);
  assert.deepEqual(fromGrid, [true, true], 'from the grid');

  // Each display file replaces its cell's stand-in, drawn copy and all.
  autoAnswer(app, 'get_display_image', (call) => ({ value: displayOf(call.args.path) }));
  await app.page.waitForFunction(() => !document.querySelector('#compare-panes .pane.standin'));
  assert.equal(await app.page.locator('#compare-panes canvas').count(), 0);
});

test('focus moves and flags change no picture; the last cell does not wrap on flagging', async (t) => {
  const entries = fakeEntries(5);
  const app = await openOn(harness, t, { entries, ...SPREAD });
  await app.page.evaluate(() => window.Tovrel.selectMode('2'));
  await waitForCellCalls(app, 2);
  assert.deepEqual((await pageState(app)).selection, [entries[0].path, entries[1].path]);
  assert.match(await app.page.textContent('#compare-info'), /^一排 2 张 · 共 2 张 · 焦点 1\/2：IMG_0001\.jpg · 未定 · 100%$/);
  await app.page.keyboard.press('ArrowRight');
  await app.page.keyboard.press('ArrowRight');
  assert.equal((await pageState(app)).viewIndex, 0, '→ on the last cell focuses the first');
  await app.page.keyboard.press('ArrowLeft');
  await app.page.keyboard.press('x');
  await waitForToast(app, '淘汰 1 张');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.compareFocus), 1, 'no wrap-around');
  assert.equal(await app.page.getAttribute('#compare-panes .pane:nth-child(2)', 'class'), 'pane focus reject');
  assert.equal(await app.page.textContent('#compare-panes .pane:nth-child(2) .pflag'), '✕');
  await app.page.keyboard.press('ArrowLeft');
  await app.page.keyboard.press('z');
  await waitForToast(app, '保留 1 张');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.compareFocus), 1, 'the advance moved the focus on');
  assert.equal((await cellCalls(app)).length, 2, 'no picture fetched again');
});

test('height cap follows the container; stacking only when the cells fit one row', async (t) => {
  const entries = fakeEntries(6);
  const app = await openOn(harness, t, { entries, ...SPREAD });
  await app.page.evaluate(() => window.Tovrel.selectMode('2'));
  const capOf = () => app.page.evaluate(() => {
    const panes = document.getElementById('compare-panes');
    return [panes.clientHeight, panes.style.getPropertyValue('--cell-max')];
  });
  const [h, cap] = await capOf();
  assert.equal(cap, `${Math.max(120, Math.floor(h - 46))}px`);
  assert.equal(await app.page.isVisible('#dir-row'), true);
  await app.page.keyboard.press('h');
  await waitForToast(app, '排布：纵向（上下）');
  const [h2, cap2] = await capOf();
  assert.equal(cap2, `${Math.max(120, Math.floor((h2 - 46 - 4) / 2))}px`);
  assert.equal(await app.page.textContent('#c-dir'), '⇅ 纵向');

  await app.page.evaluate((p) => { window.Tovrel.state.selection = new Set(p.slice(0, 4)); window.Tovrel.enterMulti(p.slice(0, 4)); },
    entries.map((e) => e.path));
  await app.page.keyboard.press('3');
  await app.page.keyboard.press('h');
  await waitForToast(app, '横纵切换只在"一屏一排装得下"时可用（张数 ≤ 列数：2 列 2 张 / 3 列 2~3 张 / 4 列 2~4 张）');
  await app.page.keyboard.press('4');
  await app.page.keyboard.press('h');
  await waitForToast(app, '排布：纵向（上下）');
});

test('the info line and the status bar tell the same row: the chosen columns, one when stacked', async (t) => {
  const entries = fakeEntries(6);
  const app = await openOn(harness, t, { entries, ...SPREAD });
  const rows = () => app.page.evaluate(() => [document.getElementById('compare-info').textContent.split(' · ')[0],
    document.getElementById('sb-left').textContent.split(' · ')[1]]);
  await app.page.evaluate((p) => window.Tovrel.enterMulti(p.slice(0, 2)), entries.map((e) => e.path));
  for (const [key, want] of [['4', '一排 4 张'], ['h', '一排 1 张'], ['h', '一排 4 张'], ['3', '一排 3 张']]) {
    await app.page.keyboard.press(key);
    assert.deepEqual(await rows(), [want, want], `after ${key}`);
  }
});

test('entering and leaving: P, Esc, the last picture, Backspace', async (t) => {
  const entries = fakeEntries(4);
  const app = await openOn(harness, t, { entries, ...SPREAD });
  // From the single view: P spreads the current picture and the next; Esc comes back on the focus.
  await app.page.evaluate(() => window.Tovrel.showCurrent(1));
  await app.page.keyboard.press('p');
  let state = await pageState(app);
  assert.deepEqual([state.view, state.selection], ['multi', [entries[1].path, entries[2].path]]);
  await app.page.keyboard.press('ArrowRight');
  await app.page.keyboard.press('Escape');
  state = await pageState(app);
  assert.deepEqual([state.view, state.viewIndex], ['single', 2]);
  await app.page.waitForFunction((p) => document.getElementById('viewer-img').dataset.path === p, entries[2].path);
  // At the last picture with nothing selected, 2 has nothing to spread.
  await app.page.evaluate((p) => { window.Tovrel.showCurrent(3); window.Tovrel.state.selection = new Set([p]); },
    entries[3].path);
  await app.page.keyboard.press('2');
  await waitForToast(app, '先多选几张（或打开一个有图的文件夹）');
  assert.equal((await pageState(app)).view, 'single');
  // From the grid: P and Esc return to the grid.
  await app.page.evaluate((p) => { window.Tovrel.state.selection = new Set(p); window.Tovrel.selectMode('grid'); },
    entries.slice(0, 3).map((e) => e.path));
  await app.page.keyboard.press('p');
  assert.equal((await pageState(app)).view, 'multi');
  assert.equal(await app.page.locator('#compare-panes .pane').count(), 3);
  await app.page.keyboard.press('Escape');
  assert.equal((await pageState(app)).view, 'grid');
  // Backspace twice from two cells: one left falls back to the single view.
  await app.page.evaluate((p) => window.Tovrel.enterMulti(p.slice(0, 2)), entries.map((e) => e.path));
  await app.page.keyboard.press('Backspace');
  await waitForToast(app, '只剩一张了，落回单图');
  state = await pageState(app);
  assert.deepEqual([state.view, state.viewIndex, state.selection], ['single', 1, [entries[1].path]]);
});

test('filmstrip clicks in the spread view add, replace and drop cells', async (t) => {
  const entries = fakeEntries(5);
  const app = await openOn(harness, t, { entries, ...SPREAD });
  await app.page.evaluate((p) => window.Tovrel.enterMulti(p.slice(0, 2)), entries.map((e) => e.path));
  const cells = () => app.page.evaluate(() => window.Tovrel.state.compareSel.map((p) => p.split('/').pop()));
  await app.page.click('#filmstrip .fs-item[data-i="3"]', { modifiers: ['Control'] });
  assert.deepEqual(await cells(), ['IMG_0001.jpg', 'IMG_0002.jpg', 'IMG_0004.jpg']);
  await app.page.click('#filmstrip .fs-item[data-i="4"]');
  assert.deepEqual(await cells(), ['IMG_0001.jpg', 'IMG_0002.jpg', 'IMG_0005.jpg'], 'a plain click replaces the focused cell');
  await app.page.click('#filmstrip .fs-item[data-i="0"]', { modifiers: ['Control'] });
  await waitForToast(app, '已从工作区下掉 1 张');
  assert.deepEqual(await cells(), ['IMG_0002.jpg', 'IMG_0005.jpg']);
  assert.deepEqual((await pageState(app)).selection.map((p) => p.split('/').pop()), ['IMG_0002.jpg', 'IMG_0005.jpg']);
});

test('1:1 of a cell goes through the full-resolution gate; only the newest request is shown', async (t) => {
  const entries = fakeEntries(3);
  const app = await openOn(harness, t, { entries, ...SPREAD, hold: ['get_viewable_path_cmd'] });
  await app.page.evaluate((p) => window.Tovrel.enterMulti(p), entries.map((e) => e.path));
  await waitForCellCalls(app, 3);
  await app.page.dblclick('#compare-panes .pane:nth-child(1)');
  await app.page.dblclick('#compare-panes .pane:nth-child(2)');
  const first = await app.nextCall('get_viewable_path_cmd');
  assert.equal(first.args.path, entries[0].path);
  await sleep(100);
  assert.equal((await app.calls('get_viewable_path_cmd')).length, 1, 'one full decode at a time');
  await app.resolve(first, `${entries[0].path}.full.jpg`);
  const second = await app.nextCall('get_viewable_path_cmd');
  assert.equal(second.args.path, entries[1].path);
  await app.resolve(second, `${entries[1].path}.full.jpg`);
  await waitForToast(app, '该格已切 1:1（Esc 回上一视图）');
  const natural = await app.page.$$eval('#compare-panes .cell-img', (imgs) => imgs.map((i) => i.classList.contains('natural')));
  assert.deepEqual(natural, [false, true, false]);
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.oneToOne), true);
});

test('P in the single view spreads "this + next", not a selection left over from the grid; one made there counts', async (t) => {
  const entries = fakeEntries(8);
  const app = await openOn(harness, t, { entries, waitForStart: true });
  await app.page.keyboard.press('0');
  await app.page.keyboard.press('Control+a');
  await app.page.dblclick('#grid .card[data-path$="IMG_0004.jpg"]');
  await app.page.waitForFunction(() => window.Tovrel.state.view === 'single');
  await app.page.keyboard.press('p');
  assert.deepEqual(await app.page.evaluate(() => window.Tovrel.state.compareSel), [entries[3].path, entries[4].path]);
  await app.page.keyboard.press('p');
  assert.equal((await pageState(app)).view, 'single');
  // Pictures put into the workspace in the single view are spread as they are.
  await app.page.click('#filmstrip .fs-item[data-i="0"]');
  await app.page.click('#filmstrip .fs-item[data-i="6"]', { modifiers: ['Control'] });
  await app.page.keyboard.press('p');
  assert.deepEqual(await app.page.evaluate(() => window.Tovrel.state.compareSel), [entries[0].path, entries[6].path]);
});
