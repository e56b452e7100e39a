// The shortcut sheet: built from the one table with the user's own flag letters, the current view's
// group highlighted and brought to the middle, and the ways it closes without its keys reaching
// the page; and the sentence of letters the flag keys may not take.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness, loadScripts } from './harness.mjs';
import { fakeEntries, openOn, pageState } from './page_helpers.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

const GROUPS = ['通用', '网格', '单图', '铺开', '胶片区（各视图通用）'];

test('the sheet: 41 rows in five groups, the first key cell with the current letters, bold descriptions', async (t) => {
  const app = await openOn(harness, t, { startup: { keyKeep: 'q', keyReject: 'w', keyNone: 'c' } });
  await app.page.click('#tb-keys');
  const sheet = await app.page.$eval('.sc-dialog', (d) => ({
    head: d.querySelector('.dialog-head').textContent,
    groups: [...d.querySelectorAll('.sc-group')].map((g) => ({
      title: g.querySelector('.sc-title').textContent, active: g.classList.contains('active'),
      rows: g.querySelectorAll('.sc-row').length })),
    firstKey: d.querySelector('.sc-row .kbd').textContent,
    firstBold: [...d.querySelector('.sc-row .sc-desc').querySelectorAll('b')].map((b) => b.textContent),
    firstText: d.querySelector('.sc-row .sc-desc').textContent,
    keys: [...d.querySelectorAll('.sc-row .kbd')].map((k) => k.textContent),
    note: d.querySelector('.sc-note').textContent,
    ok: d.querySelector('#sc-ok').textContent,
  }));
  assert.equal(sheet.head, '快捷键（当前视图：单图）');
  assert.deepEqual(sheet.groups.map((g) => g.title), GROUPS);
  assert.deepEqual(sheet.groups.map((g) => g.rows), [15, 6, 9, 7, 4]);
  assert.deepEqual(sheet.groups.filter((g) => g.active).map((g) => g.title), ['单图']);
  assert.equal(sheet.firstKey, 'Q / W / C');
  assert.deepEqual(sheet.firstBold, ['当前这张', '无提示直接']);
  assert.ok(sheet.firstText.includes('里开关"静默删除"；'), sheet.firstText);
  assert.deepEqual(sheet.keys.slice(1, 4), ['0 / 1 / 2 / 3 / 4', 'P', 'G']);
  assert.ok(sheet.keys.includes('Ctrl+O / Ctrl+,'));
  assert.equal(sheet.note, '顶栏统计的「未定 N」可点（也能 Tab 聚焦后按 Enter 或空格）：跳到下一张未处理的图，到头回卷。'
    + '打开文件夹不再自动落回上次位置——停在哪由自己决定。');
  assert.equal(sheet.ok, '知道了');
});

test('the sheet closes on Esc, F1, its button and a click on the backdrop; its keys stay its own', { concurrency: true }, async (t) => {
  const ways = [
    ['Esc', (page) => page.keyboard.press('Escape')],
    ['F1', (page) => page.keyboard.press('F1')],
    ['button', (page) => page.click('#sc-ok')],
    ['backdrop', (page) => page.mouse.click(8, 890)],
  ];
  await Promise.all(ways.map(([label, close]) => t.test(label, async (st) => {
    const app = await openOn(harness, st, { entries: fakeEntries(5) });
    await app.page.keyboard.press('F1');
    assert.equal(await app.page.locator('.sc-dialog').count(), 1);
    // A press inside the sheet released over the backdrop is a drag, not a click on the backdrop.
    const box = await app.page.locator('.sc-dialog .dialog-head').boundingBox();
    await app.page.mouse.move(box.x + 20, box.y + 10);
    await app.page.mouse.down();
    await app.page.mouse.move(8, 890);
    await app.page.mouse.up();
    assert.equal(await app.page.locator('.sc-dialog').count(), 1, 'a drag out of the sheet keeps it');
    await close(app.page);
    assert.equal(await app.page.locator('#dialog-zone > *').count(), 0);
    // Esc closed only the sheet, F1 did not open it again: the single view is still there.
    assert.equal((await pageState(app)).view, 'single');
    await app.page.keyboard.press('Escape');
    assert.equal((await pageState(app)).view, 'grid', 'the page has its keys back');
  })));
});

test('the current view\'s group is the one highlighted and sits in the middle of the sheet', { concurrency: true }, async (t) => {
  const views = [['grid', '网格'], ['multi', '铺开']];
  await Promise.all(views.map(([view, group]) => t.test(view, async (st) => {
    const entries = fakeEntries(5);
    const app = await openOn(harness, st, { entries });
    await app.page.evaluate(([v, paths]) => {
      const T = window.Tovrel;
      if (v === 'grid') T.selectMode('grid');
      else T.enterMulti(paths);
    }, [view, entries.slice(0, 2).map((e) => e.path)]);
    await app.page.keyboard.press('F1');
    const seen = await app.page.$eval('.sc-dialog', (d) => {
      const body = d.querySelector('.sc-body').getBoundingClientRect();
      const active = d.querySelector('.sc-group.active');
      const block = active.getBoundingClientRect();
      return { head: d.querySelector('.dialog-head').textContent, title: active.querySelector('.sc-title').textContent,
        offMiddle: Math.abs((block.top + block.bottom) / 2 - (body.top + body.bottom) / 2) };
    });
    assert.equal(seen.head, `快捷键（当前视图：${group}）`);
    assert.equal(seen.title, group);
    assert.ok(seen.offMiddle <= 1, `the block is ${seen.offMiddle} px off the middle`);
  })));
});

test('the sentence of letters that cannot be flag letters', async () => {
  const T = await loadScripts('flag_keys.js');
  assert.equal(T.occupiedKeysText(), '字母键里这些已有固定用途，不能选：P 铺开 · H 横纵排布 · F 过滤器 · G 视图切换 · R 旋转 · '
    + 'D 删除 · K 晴岫（看图） · E 晴岫（编辑）。');
});
