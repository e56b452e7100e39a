// Batch actions against the fake bridge: what each deletion sends and what the page shows after a
// full or partial answer, the blank single view, the busy guard, the swap's two writes, the move
// dialog and the operations-log lines.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness, loadScripts } from './harness.mjs';
import { EVIL, fakeEntries, openOn, pageState, sleep, toasts, waitForToast } from './page_helpers.mjs';
import { autoAnswer, demoFolder } from './pictures.mjs';

let harness;
let demo;
before(async () => {
  harness = await launchHarness();
  demo = await demoFolder();
});
after(() => harness.close());

const FILE_ANSWERS = { ops_log: { value: null } };

const PAIRED = ['a.cr2', 'a.jpg', 'b.jpg', 'c.jpg'].map((name, i) => ({
  path: `/photos/p/${name}`, name, size: 1000 + i, modified: 1700000000 + i,
}));

const names = (paths) => paths.map((p) => p.split('/').pop());

async function opsLines(app) {
  return (await app.calls('ops_log')).map((c) => c.args.line);
}

// Entries flagged by index: { 0: 'keep', 3: 'reject' }.
function flagEntries(app, flags) {
  return app.page.evaluate((f) => {
    const T = window.Tovrel;
    for (const [i, flag] of Object.entries(f)) T.setEntryFlag(T.state.entries[Number(i)], flag);
    T.afterFlagChange();
  }, flags);
}

async function confirmShown(app) {
  await app.page.waitForSelector('#dialog-zone .dialog');
  return app.page.evaluate(() => ({
    title: document.querySelector('#dialog-zone .dialog-head').textContent,
    body: document.querySelector('#dialog-zone .dialog-body').innerHTML,
    ok: document.querySelector('#dialog-zone .dialog-foot .btn:last-child').textContent,
    danger: document.querySelector('#dialog-zone .dialog-foot .btn:last-child').classList.contains('danger'),
  }));
}

const dialogOpen = (app) => app.page.evaluate(() => window.Tovrel.isDialogOpen());

test('operations-log lines and toast names for full and partial answers', async () => {
  const T = await loadScripts('paths.js', 'batch.js');
  const p = (n) => Array.from({ length: n }, (_, i) => `/t/k${i + 1}.jpg`);
  const cases = [
    ['delete', { paths: ['/p/a.cr2', '/p/a.jpg'] }, '删除 2 张到回收站：a.cr2、a.jpg'],
    ['delete', { paths: ['/p/a.cr2'], failed: 1 }, '删除 1 张到回收站（失败 1 张）：a.cr2'],
    ['delete', { paths: [], failed: 2 }, '删除 0 张到回收站（失败 2 张）：'],
    ['clean', { paths: ['/p/x.jpg', '/p/y.jpg'], failed: 3 }, '清理淘汰 2 张到回收站：x.jpg、y.jpg'],
    ['selection', { paths: ['/p/x.jpg', '/p/z.jpg'], failed: 1 }, '网格里清理选中 2 张到回收站（失败 1 张）：x.jpg、z.jpg'],
    ['move', { paths: p(2), target: '/m/选' }, '移走保留 2 张 → /m/选：k1.jpg、k2.jpg'],
    ['move', { paths: p(9), failed: 2, target: '/m' },
      '移走保留 9 张 → /m：k1.jpg、k2.jpg、k3.jpg、k4.jpg、k5.jpg、k6.jpg、k7.jpg、k8.jpg …；失败 2 张'],
    ['copy', { paths: p(8), target: '/m' }, '复制保留 8 张 → /m：k1.jpg、k2.jpg、k3.jpg、k4.jpg、k5.jpg、k6.jpg、k7.jpg、k8.jpg'],
    ['copy', { paths: ['/t/a_20240501_102030.jpg'], failed: 1, target: '/m' }, '复制保留 1 张 → /m：a_20240501_102030.jpg；失败 1 张'],
  ];
  for (const [action, args, want] of cases) assert.equal(T.opsLine(action, args), want, `${action} ${JSON.stringify(args)}`);
  assert.equal(T.toastNames(['a', 'b', 'c']), 'a、b、c');
  assert.equal(T.toastNames(['a', 'b', 'c', 'd', 'e']), 'a、b、c 等 5 张');
});

test('D takes the picture being looked at, per view, with its partner', async (t) => {
  const paths = PAIRED.map((e) => e.path);
  const cases = [
    { label: 'single view on a paired picture: both files, both named', setup: (T) => T.showCurrent(0),
      sent: ['a.cr2', 'a.jpg'], want: { view: 'single', current: 'b.jpg', toast: '已删除到回收站：a.cr2、a.jpg' } },
    { label: 'grid: the current card only, never the rest of the selection',
      setup: (T, all) => { T.state.selection = new Set(all.slice(1)); T.selectMode('grid'); T.state.viewIndex = 2; },
      sent: ['b.jpg'], want: { view: 'grid', selection: ['a.jpg', 'c.jpg'] } },
    { label: 'spread view of two: the focused cell goes, the survivor shows alone',
      setup: (T, all) => { T.enterMulti(all.slice(2)); T.moveCompareFocus(1); },
      sent: ['c.jpg'], want: { view: 'single', current: 'b.jpg' } },
  ];
  for (const c of cases) {
    await t.test(c.label, async (st) => {
      const app = await openOn(harness, st, { entries: PAIRED, hold: ['delete_to_trash'], answers: FILE_ANSWERS, waitForStart: true });
      await app.page.evaluate(`(${c.setup})(window.Tovrel, ${JSON.stringify(paths)})`);
      await app.page.evaluate(() => { window.Tovrel.deleteFlagTargets(); });
      const call = await app.nextCall('delete_to_trash');
      assert.deepEqual(names(call.args.paths), c.sent);
      await app.resolve(call, { deleted: call.args.paths, errors: [] });
      await app.page.waitForFunction((n) => window.Tovrel.state.entries.length === n, PAIRED.length - c.sent.length);
      const state = await pageState(app);
      assert.equal(state.view, c.want.view);
      if (c.want.current) assert.equal(names([state.entries[state.viewIndex].path])[0], c.want.current);
      if (c.want.selection) assert.deepEqual(names(state.selection), c.want.selection);
      if (c.want.toast) await waitForToast(app, c.want.toast);
      await app.page.waitForFunction(() => window.__fakeBridge.calls().some((x) => x.cmd === 'ops_log'));
      assert.deepEqual(await opsLines(app), [`删除 ${c.sent.length} 张到回收站：${c.sent.join('、')}`]);
    });
  }
});

test('a card or cell scrolled out of view is scrolled back by D or a flag key, and only the next press acts', async (t) => {
  // Spread-view cells take their height from their pictures, so they show real ones.
  const demo = await demoFolder();
  const pictures = demo.entries.filter((e) => /\.(jpe?g|png)$/i.test(e.name));
  const spread = (T) => { T.enterMulti(T.state.entries.map((e) => e.path)); T.selectMode('2'); };
  const cases = [
    { label: 'grid: D on the current card', key: 'd', cmd: 'delete_to_trash', box: '#grid', target: '#grid .card.cur',
      entries: fakeEntries(40), toast: '当前卡不在屏幕上：已滚到它，看清再按',
      setup: (T) => { T.state.selection = new Set(T.state.entries.map((e) => e.path)); T.selectMode('grid'); } },
    { label: 'spread view: a flag on the focused cell', key: 'x', cmd: 'flags_set', box: '#compare-panes',
      target: '#compare-panes .pane.focus', entries: pictures, toast: '焦点格不在屏幕上：已滚到它，看清再按', setup: spread },
    { label: 'spread view: D on the focused cell', key: 'd', cmd: 'delete_to_trash', box: '#compare-panes',
      target: '#compare-panes .pane.focus', entries: pictures, toast: '焦点格不在屏幕上：已滚到它，看清再按', setup: spread },
  ];
  for (const c of cases) {
    await t.test(c.label, async (st) => {
      const app = await openOn(harness, st, { entries: c.entries, files: demo.files, hold: [c.cmd, 'get_display_image'],
        answers: FILE_ANSWERS, waitForStart: true });
      autoAnswer(app, 'get_display_image', (call) => ({ value: { path: call.args.path } }));
      await app.page.evaluate(`(${c.setup})(window.Tovrel)`);
      // A spread cell takes keys once its picture shows, as the user sees it.
      await app.page.waitForFunction(() => window.Tovrel.state.view !== 'multi' || window.Tovrel.focusedCellPainted());
      const where = { box: c.box, target: c.target };
      const shown = () => app.page.evaluate(({ box, target }) => window.Tovrel.mostlyShownIn(
        document.querySelector(target), document.querySelector(box)), where);
      // The user scrolls away with the wheel; the current card or focused cell leaves the screen.
      await app.page.waitForFunction((box) => {
        const b = document.querySelector(box);
        b.scrollTop = b.scrollHeight;
        return b.scrollTop > 0;
      }, c.box);
      await app.page.waitForFunction(({ box, target }) => !window.Tovrel.mostlyShownIn(
        document.querySelector(target), document.querySelector(box)), where);
      await app.page.keyboard.press(c.key);
      await waitForToast(app, c.toast);
      assert.equal(await shown(), true, 'scrolled back into view');
      assert.equal((await app.calls(c.cmd)).length, 0, 'nothing acted on unseen');
      await app.page.keyboard.press(c.key);
      const call = await app.nextCall(c.cmd);
      const sent = call.args.paths || call.args.entries.map((e) => e.path);
      assert.deepEqual(sent, [c.entries[0].path]);
    });
  }
});

test('a flag or D in the spread view waits for the focused cell a filmstrip click put in to show its picture', async (t) => {
  const demo = await demoFolder();
  const pictures = demo.entries.filter((e) => /\.(jpe?g|png)$/i.test(e.name)).slice(0, 4);
  for (const [key, cmd] of [['x', 'flags_set'], ['d', 'delete_to_trash']]) {
    await t.test(`${key} → ${cmd}`, async (st) => {
      const app = await openOn(harness, st, { entries: pictures, files: demo.files, hold: [cmd, 'get_display_image'],
        answers: FILE_ANSWERS });
      // Answers the next n pictures asked for; a settled picture's background request, which may
      // come between them on a slow machine, is answered without counting.
      const showCells = async (n) => {
        for (let i = 0; i < n;) {
          const call = await app.nextCall('get_display_image');
          await app.resolve(call, { path: call.args.path });
          if (!call.args.bgDecode) i += 1;
        }
      };
      await showCells(1);
      await app.started();
      await app.page.evaluate((paths) => window.Tovrel.enterMulti(paths), pictures.slice(0, 2).map((e) => e.path));
      await showCells(2);
      // A plain click on a picture outside the workspace replaces the focused cell; with no
      // thumbnail to stand in for it (they fail here), nothing of it shows when the key comes.
      await app.page.click(`#filmstrip .fs-item[data-path="${pictures[3].path}"]`);
      await app.page.keyboard.press(key);
      await sleep(100);
      assert.equal((await app.calls(cmd)).length, 0, 'the press waits for the picture to show');
      await showCells(2);
      const call = await app.nextCall(cmd);
      assert.deepEqual(call.args.paths || call.args.entries.map((e) => e.path), [pictures[3].path]);
      await sleep(100);
      assert.equal((await app.calls(cmd)).length, 1, 'one press, one action');
    });
  }
});

test('D in the grid with the current picture outside the selection sends nothing: it has no card there', async (t) => {
  const app = await openOn(harness, t, { entries: PAIRED, answers: FILE_ANSWERS, waitForStart: true });
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    T.state.selection = new Set([T.state.entries[2].path]);
    T.selectMode('grid');
    T.state.viewIndex = 3;
    T.deleteFlagTargets();
  });
  await waitForToast(app, '当前图片不在网格里：先点一张卡片');
  assert.equal((await app.calls('delete_to_trash')).length, 0);
  assert.equal((await pageState(app)).entries.length, PAIRED.length);
});

test('a second D while the first deletion is unanswered sends nothing; a failed one changes nothing', async (t) => {
  const entries = fakeEntries(4);
  const app = await openOn(harness, t, { entries, hold: ['delete_to_trash'], answers: FILE_ANSWERS, waitForStart: true });
  await flagEntries(app, { 2: 'reject' });  // so that an unguarded clean would send
  await app.page.evaluate(() => { window.Tovrel.deleteFlagTargets(); });
  const first = await app.nextCall('delete_to_trash');
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    T.deleteFlagTargets();
    T.cleanRejected(true);
  });
  await sleep(100);
  assert.equal((await app.calls('delete_to_trash')).length, 1, 'nothing more while the first is under way');
  await app.reject(first, '回收站不可用');
  await waitForToast(app, '删除失败：回收站不可用');
  const state = await pageState(app);
  assert.deepEqual([state.entries.length, state.viewIndex], [4, 0]);
  assert.deepEqual(await app.calls('ops_log'), []);
  // The guard is released after the failure.
  await app.page.evaluate(() => { window.Tovrel.deleteFlagTargets(); });
  await app.resolve(await app.nextCall('delete_to_trash'), { deleted: [], errors: ['IMG_0001.jpg: 权限不够'] });
  await waitForToast(app, '有 1 张没删掉：IMG_0001.jpg: 权限不够');
  assert.equal((await pageState(app)).entries.length, 4);
});

test('D with auto-advance off leaves the single view blank; → goes on from the picture that moved up', async (t) => {
  const entries = fakeEntries(5);
  const app = await openOn(harness, t, { entries, answers: { ...FILE_ANSWERS, delete_to_trash: { value: { deleted: [entries[1].path], errors: [] } } } });
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    T.state.autoNext = false;
    T.showCurrent(1);
  });
  await app.page.waitForFunction(() => document.getElementById('viewer-img').hasAttribute('src'));
  const displayCalls = (await app.calls('get_display_image')).length;
  await app.page.evaluate(() => window.Tovrel.deleteFlagTargets());
  await sleep(100);  // the follower's display answer has arrived and must have been dropped
  const blank = await app.page.evaluate(() => ({
    blank: window.Tovrel.state.viewerBlank,
    src: document.getElementById('viewer-img').hasAttribute('src'),
    info: document.getElementById('viewer-info').textContent,
    infoTitle: document.getElementById('viewer-info').getAttribute('title'),
    labels: ['viewer-num', 'viewer-tag', 'viewer-flag', 'viewer-frame'].map((id) => document.getElementById(id).hidden),
    empty: !document.getElementById('empty').hidden,
    emptyText: document.querySelector('#empty .empty-title').textContent + '|' + document.querySelector('#empty .empty-hint').textContent,
  }));
  assert.ok((await app.calls('get_display_image')).length > displayCalls, 'the follower was asked for, then dropped');
  assert.deepEqual(blank, { blank: true, src: false, info: '无图片（2/4）', infoTitle: null, labels: [true, true, true, true],
    empty: true, emptyText: '图片已删除|在下方胶片区选一张继续（或按 ← / →）' });
  await waitForToast(app, '已删除到回收站：IMG_0002.jpg');
  // Nothing is on screen, so a second D has no picture to recycle.
  await app.page.evaluate(() => window.Tovrel.deleteFlagTargets());
  await waitForToast(app, '没有可删除的图片');
  assert.equal((await app.calls('delete_to_trash')).length, 1);
  // Nor one to flag.
  await app.page.keyboard.press('x');
  await sleep(100);
  assert.deepEqual(await app.calls('flags_set'), []);
  // Nor is there one to show at 1:1.
  await app.page.keyboard.press('Enter');
  await sleep(100);
  assert.deepEqual(await app.calls('get_viewable_path_cmd'), []);
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewerBlank), true);

  await app.page.evaluate(() => window.Tovrel.moveCurrent(1));
  await app.page.waitForFunction(() => !window.Tovrel.state.viewerBlank);
  const state = await pageState(app);
  assert.equal(state.entries[state.viewIndex].path, entries[3].path);
  assert.equal(await app.page.isVisible('#empty'), false);
});

// What the single view shows: the flags, the current and the shown picture, whether a bitmap is
// visible, the name label and the empty state.
const viewerSeen = (app) => app.page.evaluate(() => {
  const T = window.Tovrel;
  const img = document.getElementById('viewer-img');
  const tag = document.getElementById('viewer-tag');
  const shown = T.shownEntry();
  return {
    blank: T.state.viewerBlank, current: T.currentEntry().name, shown: shown && shown.name,
    visible: img.naturalWidth > 0 && getComputedStyle(img).visibility === 'visible',
    tag: tag.hidden ? null : tag.textContent,
    empty: !document.getElementById('empty').hidden,
  };
});

test('D with auto-advance off, then → before the answer: the picture moved to is shown, the recycled one never', async (t) => {
  const entries = fakeEntries(5);
  const moved = entries[2];
  // Every entry is shown from one real JPEG, each under its own address.
  const jpeg = demo.entries.find((e) => e.name === 'DSC_2.jpg').path;
  const files = Object.fromEntries(entries.map((e) => [e.path, jpeg]));
  const cases = [
    { label: 'the answer comes before the next display file', held: 'display' },
    { label: 'the answer comes while the next bitmap loads', held: 'bitmap' },
    { label: 'the answer comes once the next picture is on screen', held: null },
  ];
  for (const c of cases) {
    await t.test(c.label, async (st) => {
      const app = await openOn(harness, st, { entries, files, hold: ['delete_to_trash', 'get_display_image'],
        answers: FILE_ANSWERS });
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      autoAnswer(app, 'get_display_image', async (call) => {
        if (c.held === 'display' && call.args.path === moved.path) await released;
        return { value: { path: call.args.path, srcWidth: 0, srcHeight: 0 } };
      });
      let bitmapAsked;
      const bitmapLoading = new Promise((resolve) => { bitmapAsked = resolve; });
      if (c.held === 'bitmap') {
        await app.page.route((url) => decodeURIComponent(url.pathname).endsWith(moved.path), async (route) => {
          bitmapAsked();
          await released;
          await route.fallback();
        });
      }
      await app.started();
      await app.page.evaluate(() => {
        const T = window.Tovrel;
        T.state.autoNext = false;
        T.showCurrent(1);
      });
      // D acts on the picture on screen, so the second picture has to be there first.
      await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
      await app.page.evaluate(() => {
        const T = window.Tovrel;
        T.deleteFlagTargets();
        T.moveCurrent(1);
      });
      if (c.held === 'bitmap') {
        await bitmapLoading;
      } else if (c.held === null) {
        await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
      }
      const call = await app.nextCall('delete_to_trash');
      assert.deepEqual(call.args.paths, [entries[1].path]);
      await app.resolve(call, { deleted: call.args.paths, errors: [] });
      await waitForToast(app, '已删除到回收站：IMG_0002.jpg');
      if (c.held) {
        // The labels name the picture moved to while its file is on its way (no thumbnail here
        // stands in for it).
        assert.deepEqual(await viewerSeen(app), { blank: false, current: moved.name, shown: moved.name, visible: false,
          tag: moved.name, empty: false }, 'the recycled picture left the screen');
        release();
      }
      await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
      assert.deepEqual(await viewerSeen(app), { blank: false, current: moved.name, shown: moved.name, visible: true,
        tag: moved.name, empty: false });
    });
  }
});

test('Delete in the grid with a selection: confirmation, one failure stays selected, exact toast and log', async (t) => {
  const entries = fakeEntries(5);
  const app = await openOn(harness, t, { entries, hold: ['delete_to_trash'], answers: FILE_ANSWERS, waitForStart: true });
  await app.page.evaluate((sel) => {
    const T = window.Tovrel;
    T.state.selection = new Set(sel);
    T.selectMode('grid');
  }, [entries[3].path, entries[0].path, entries[2].path]);
  await app.page.evaluate(() => { window.Tovrel.deleteSelection(false); });
  assert.deepEqual(await confirmShown(app), { title: '清理淘汰', body: '清理选中的 <b>3</b> 张到回收站？', ok: '清理', danger: true });
  assert.deepEqual(await app.calls('delete_to_trash'), [], 'nothing is sent before the answer');
  await app.page.click('#dialog-zone .dialog-foot .btn.danger');
  const call = await app.nextCall('delete_to_trash');
  assert.deepEqual(call.args.paths, [entries[0].path, entries[2].path, entries[3].path], 'folder order');
  await app.resolve(call, { deleted: [entries[0].path, entries[3].path], errors: ['IMG_0003.jpg: 文件被占用'] });
  await waitForToast(app, '已清理 2 张到回收站（1 张失败）');
  const state = await pageState(app);
  assert.deepEqual(state.selection, [entries[2].path]);
  assert.equal(state.entries.length, 3);
  assert.equal(state.view, 'grid');
  await app.page.waitForFunction(() => window.__fakeBridge.calls().some((x) => x.cmd === 'ops_log'));
  assert.deepEqual(await opsLines(app), ['网格里清理选中 2 张到回收站（失败 1 张）：IMG_0001.jpg、IMG_0004.jpg']);
});

test('a deleted current card is followed by the next card of the grid, not by a picture the grid does not show', async (t) => {
  const entries = fakeEntries(8);
  const app = await openOn(harness, t, { entries, hold: ['delete_to_trash'], answers: FILE_ANSWERS, waitForStart: true });
  await app.page.evaluate((sel) => {
    const T = window.Tovrel;
    T.state.selection = new Set(sel);
    T.selectMode('grid');
    T.state.viewIndex = 3;
    T.noteChange('current');
  }, [entries[1].path, entries[3].path, entries[6].path]);
  await app.page.evaluate(() => { window.Tovrel.deleteSelection(true); });
  await app.resolve(await app.nextCall('delete_to_trash'), { deleted: [entries[1].path, entries[3].path], errors: [] });
  await waitForToast(app, '已清理 2 张到回收站');
  assert.equal(await app.page.textContent('#sb-left'), '第 5/6 张 · 网格 · 已选 1');
  assert.equal(await app.page.getAttribute('#grid .card.cur', 'data-path'), entries[6].path);
});

test('cleaning the rejects: Shift skips the confirmation, cancelling sends nothing, the log counts only the recycled', async (t) => {
  const entries = fakeEntries(5);
  const app = await openOn(harness, t, { entries, hold: ['delete_to_trash'], answers: FILE_ANSWERS, waitForStart: true });
  await flagEntries(app, { 1: 'reject', 3: 'reject', 4: 'keep' });
  await app.page.evaluate(() => { window.Tovrel.cleanRejected(false); });
  assert.deepEqual(await confirmShown(app), { title: '清理淘汰',
    body: '把当前文件夹内 <b>2</b> 张淘汰的图清理到回收站（可在系统回收站恢复）。', ok: '清理到回收站', danger: true });
  await app.page.keyboard.press('Escape');
  assert.equal(await dialogOpen(app), false);
  assert.equal((await pageState(app)).view, 'single', 'Esc closed the dialog and did nothing else');

  await app.page.evaluate(() => { window.Tovrel.cleanRejected(true); });
  const call = await app.nextCall('delete_to_trash');
  assert.equal(await dialogOpen(app), false);
  assert.deepEqual(call.args.paths, [entries[1].path, entries[3].path]);
  await app.resolve(call, { deleted: [entries[3].path], errors: ['IMG_0002.jpg: 文件被占用'] });
  await waitForToast(app, '已清理 1 张（1 张失败）');
  assert.deepEqual((await pageState(app)).entries.map((e) => e.state), ['', 'reject', '', 'keep']);
  await app.page.waitForFunction(() => window.__fakeBridge.calls().some((x) => x.cmd === 'ops_log'));
  assert.deepEqual(await opsLines(app), ['清理淘汰 1 张到回收站：IMG_0004.jpg']);
});

test('swap: rejects are written first, the page flips only when both writes succeeded', async (t) => {
  const entries = fakeEntries(8);
  const flags = { 0: 'keep', 1: 'keep', 2: 'reject', 3: 'keep', 4: 'keep', 5: 'reject', 6: 'keep' };
  const before = ['keep', 'keep', 'reject', 'keep', 'keep', 'reject', 'keep', ''];
  const swapped = ['reject', 'reject', 'keep', 'reject', 'reject', 'keep', 'reject', ''];
  const start = async (st) => {
    const app = await openOn(harness, st, { entries, hold: ['flags_set', 'flags_resolve'] });
    await app.resolve(await app.nextCall('flags_resolve'), {});
    await app.started();
    await flagEntries(app, flags);
    await app.page.evaluate(() => { window.Tovrel.swapFlags(); });
    assert.deepEqual(await confirmShown(app), { title: '保留 ↔ 淘汰 互换', body: '将互换 <b>7</b> 张图的旗标（未定的不动）。',
      ok: '确定', danger: false });
    await app.page.click('#dialog-zone .dialog-foot .btn.primary');
    const first = await app.nextCall('flags_set');
    assert.deepEqual([first.args.flag, first.args.entries.map((e) => e.path)], ['keep', [entries[2].path, entries[5].path]]);
    await app.resolve(first, 2);
    const second = await app.nextCall('flags_set');
    assert.equal(second.args.flag, 'reject');
    assert.equal(second.args.entries.length, 5);
    assert.deepEqual((await pageState(app)).entries.map((e) => e.state), before, 'nothing flips after the first write alone');
    return { app, second };
  };

  await t.test('both succeed', async (st) => {
    const { app, second } = await start(st);
    await app.resolve(second, 5);
    await waitForToast(app, '已互换 7 张');
    assert.deepEqual((await pageState(app)).entries.map((e) => e.state), swapped);
    assert.equal(await app.page.textContent('#stats'), '保留 2 · 淘汰 5 · 未定 1');
  });

  await t.test('the second fails: every entry sent is asked for again and shown as the index holds it', async (st) => {
    const { app, second } = await start(st);
    await app.reject(second, '磁盘已满');
    await waitForToast(app, '互换失败：磁盘已满');
    const again = await app.nextCall('flags_resolve');
    assert.deepEqual(again.args.entries.map((e) => e.path).sort(), entries.slice(0, 7).map((e) => e.path).sort());
    // The index took the first write only: the rejects became keepers, the keepers stayed.
    await app.resolve(again, Object.fromEntries(entries.slice(0, 7).map((e) => [e.path, 'keep'])));
    await app.page.waitForFunction(() => window.Tovrel.state.entries[2].state === 'keep');
    assert.deepEqual((await pageState(app)).entries.map((e) => e.state), [...Array(7).fill('keep'), '']);
    assert.ok((await toasts(app)).every((x) => !x.text.startsWith('已互换')));
  });
});

// Keepers 0, 2 and 4 of five pictures.
async function openMove(st, { startup = {}, hold = [], answers = {} } = {}) {
  const entries = fakeEntries(5);
  const app = await openOn(harness, st, { entries, startup, hold: ['move_or_copy', ...hold],
    answers: { ...FILE_ANSWERS, ...answers }, waitForStart: true });
  await flagEntries(app, { 0: 'keep', 2: 'keep', 4: 'keep', 1: 'reject' });
  await app.page.evaluate(() => { window.Tovrel.moveKeepers(); });
  await app.page.waitForSelector('#mv-mode');
  return { app, entries };
}

test('move dialog: no target warns, the move drops the moved even when the settings write fails', async (t) => {
  const target = '/media/usb disk/精选/2024';
  const { app, entries } = await openMove(t, { hold: ['plugin:dialog|open', 'set_settings'] });
  assert.deepEqual(await app.page.evaluate(() => ({
    head: document.querySelector('#dialog-zone .dialog-head').textContent,
    focus: document.activeElement.id,
    mode: document.getElementById('mv-mode').value,
    target: document.getElementById('mv-target').textContent,
  })), { head: '移走保留（3 张）', focus: 'mv-mode', mode: 'move', target: '（未选择）' });
  await app.page.click('#mv-ok');
  await waitForToast(app, '先选目标文件夹');
  assert.equal(await dialogOpen(app), true);
  assert.deepEqual(await app.calls('move_or_copy'), []);

  await app.page.click('#mv-pick');
  const pick = await app.nextCall('plugin:dialog|open');
  assert.equal(pick.args.options.title, '选择目标文件夹');
  await app.resolve(pick, target);
  await app.page.waitForFunction((want) => document.getElementById('mv-target').title === want, target);
  await app.page.click('#mv-ok');
  const call = await app.nextCall('move_or_copy');
  assert.equal(await dialogOpen(app), false);
  assert.deepEqual(call.args, { paths: [0, 2, 4].map((i) => entries[i].path), targetDir: target, isMove: true });
  await app.resolve(call, { done: [0, 4].map((i) => ({ from: entries[i].path, to: `${target}/${entries[i].name}` })),
    errors: ['IMG_0003.jpg: 目标不可写'] });
  const write = await app.nextCall('set_settings');
  assert.deepEqual([write.args.settings.move_target, write.args.settings.move_mode], [target, 'move']);
  assert.equal((await pageState(app)).entries.length, 5, 'the lists wait for the settings write');
  await app.reject(write, '只读文件系统');
  await waitForToast(app, '已移走 2 张（1 张失败）');
  assert.deepEqual((await pageState(app)).entries.map((e) => e.path), [1, 2, 3].map((i) => entries[i].path));
  await app.page.waitForFunction(() => window.__fakeBridge.calls().some((x) => x.cmd === 'ops_log'));
  assert.deepEqual(await opsLines(app), [`移走保留 2 张 → ${target}：IMG_0001.jpg、IMG_0005.jpg；失败 1 张`]);
});

test('copy mode keeps every entry; the remembered choice is preset and shown as text; Enter on open does not copy', async (t) => {
  const target = `/m/${EVIL}`;
  const { app, entries } = await openMove(t, { startup: { moveTarget: target, moveMode: 'copy' } });
  assert.deepEqual(await app.page.evaluate(() => ({
    mode: document.getElementById('mv-mode').value,
    target: document.getElementById('mv-target').textContent,
    images: document.querySelectorAll('#dialog-zone img').length,
  })), { mode: 'copy', target, images: 0 });
  // With a target already there, an Enter right after opening still starts nothing.
  await app.page.keyboard.press('Enter');
  await sleep(100);
  assert.equal(await dialogOpen(app), true);
  assert.deepEqual(await app.calls('move_or_copy'), []);
  await app.page.click('#mv-ok');
  const call = await app.nextCall('move_or_copy');
  assert.deepEqual([call.args.targetDir, call.args.isMove], [target, false]);
  await app.resolve(call, { done: [0, 2, 4].map((i) => ({ from: entries[i].path, to: `${target}/${entries[i].name}` })), errors: [] });
  await waitForToast(app, '已复制 3 张');
  const state = await pageState(app);
  assert.equal(state.entries.length, 5);
  await app.page.waitForFunction(() => window.__fakeBridge.calls().some((x) => x.cmd === 'ops_log'));
  assert.deepEqual(await opsLines(app), [`复制保留 3 张 → ${target}：IMG_0001.jpg、IMG_0003.jpg、IMG_0005.jpg`]);
});

test('the move dialog closes without acting on Esc, 取消 and a backdrop click; a failed move changes nothing', async (t) => {
  const closers = [
    ['Esc', (app) => app.page.keyboard.press('Escape')],
    ['取消', (app) => app.page.click('#mv-cancel')],
    ['backdrop', (app) => app.page.mouse.click(5, 895)],
  ];
  for (const [label, close] of closers) {
    await t.test(label, async (st) => {
      const { app } = await openMove(st, { startup: { moveTarget: '/m/t' } });
      await close(app);
      assert.equal(await dialogOpen(app), false);
      await sleep(50);
      assert.deepEqual(await app.calls('move_or_copy'), []);
      assert.equal((await pageState(app)).view, 'single', 'the page did not act on the key as well');
    });
  }
  await t.test('failed command', async (st) => {
    const { app } = await openMove(st, { startup: { moveTarget: '/m/t' } });
    await app.page.click('#mv-ok');
    await app.reject(await app.nextCall('move_or_copy'), '目标盘已满');
    await waitForToast(app, '移走失败：目标盘已满');
    assert.equal((await pageState(app)).entries.length, 5);
    assert.deepEqual(await app.page.evaluate(() => window.Tovrel.state.settings.moveTarget), '/m/t');
    assert.deepEqual([await app.calls('set_settings'), await app.calls('ops_log')], [[], []]);
  });
});

test('counters and batch buttons are right after every deleting or moving action', async (t) => {
  const batchState = (app) => app.page.evaluate(() => ({
    stats: document.getElementById('stats').textContent,
    clean: [document.getElementById('act-clean').textContent.trim(), document.getElementById('act-clean').disabled],
    move: [document.getElementById('act-move').textContent.trim(), document.getElementById('act-move').disabled],
  }));
  const entries = fakeEntries(6);
  const app = await openOn(harness, t, { entries, hold: ['delete_to_trash', 'move_or_copy', 'plugin:dialog|open'],
    answers: FILE_ANSWERS, waitForStart: true });
  await flagEntries(app, { 0: 'reject', 1: 'reject', 2: 'keep', 3: 'keep', 4: 'reject' });
  assert.deepEqual(await batchState(app), { stats: '保留 2 · 淘汰 3 · 未定 1', clean: ['清理淘汰 (3)', false], move: ['移走保留 (2)', false] });

  // D on the picture on screen (a reject) in the single view.
  await app.page.evaluate(() => { window.Tovrel.deleteFlagTargets(); });
  let call = await app.nextCall('delete_to_trash');
  assert.deepEqual(call.args.paths, [entries[0].path]);
  await app.resolve(call, { deleted: call.args.paths, errors: [] });
  await app.page.waitForFunction(() => window.Tovrel.state.entries.length === 5);
  assert.deepEqual(await batchState(app), { stats: '保留 2 · 淘汰 2 · 未定 1', clean: ['清理淘汰 (2)', false], move: ['移走保留 (2)', false] });

  // Cleaning every reject.
  await app.page.evaluate(() => { window.Tovrel.cleanRejected(true); });
  call = await app.nextCall('delete_to_trash');
  await app.resolve(call, { deleted: call.args.paths, errors: [] });
  await app.page.waitForFunction(() => window.Tovrel.state.entries.length === 3);
  assert.deepEqual(await batchState(app), { stats: '保留 2 · 淘汰 0 · 未定 1', clean: ['清理淘汰', true], move: ['移走保留 (2)', false] });

  // Moving the keepers away.
  await app.page.evaluate(() => { window.Tovrel.moveKeepers(); });
  await app.page.waitForSelector('#mv-mode');
  await app.page.click('#mv-pick');
  await app.resolve(await app.nextCall('plugin:dialog|open'), '/out');
  await app.page.waitForFunction(() => document.getElementById('mv-target').title === '/out');
  await app.page.click('#mv-ok');
  call = await app.nextCall('move_or_copy');
  await app.resolve(call, { done: call.args.paths.map((p) => ({ from: p, to: `/out/${p.split('/').pop()}` })), errors: [] });
  await app.page.waitForFunction(() => window.Tovrel.state.entries.length === 1);
  assert.deepEqual(await batchState(app), { stats: '保留 0 · 淘汰 0 · 未定 1', clean: ['清理淘汰', true], move: ['移走保留', true] });
  // The picture on screen left the list; the one shown now is named, and flag keys act on it.
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  assert.equal(await app.page.textContent('#viewer-tag'), entries[5].name);
});
