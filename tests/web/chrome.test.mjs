// The page's frame: side panels and their sections, the settings writes, the theme button, the
// empty state, the start-up values and the buttons whose state follows the view.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness, STARTUP_INFO } from './harness.mjs';
import { fakeEntries, openOn, toasts, waitForToast } from './page_helpers.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

const SETTINGS_KEYS = [
  'last_dir', 'move_target', 'move_mode', 'panel_left_open', 'panel_right_open', 'theme', 'accent',
  'collapsed_sections', 'key_keep', 'key_reject', 'key_none', 'silent_delete', 'photoshop_path',
  'lightroom_path', 'ws_frame', 'strip_frame', 'play_speed', 'mem_cap_mb', 'bright_mode',
];

async function openWith(t, startup, options = {}) {
  const app = await harness.open({ answers: { get_startup: { value: { ...STARTUP_INFO, ...startup } } }, ...options });
  t.after(() => app.close());
  return app;
}

const folded = (app) => app.page.$$eval('.panel-section.collapsed', (els) => els.map((e) => e.dataset.sec));

test('folded sections start as saved, or with modes, flags and screen when nothing was saved', { concurrency: true }, async (t) => {
  const cases = [
    { saved: null, want: ['modes', 'flags', 'screen'] },
    { saved: [], want: [] },
    { saved: ['batch', 'file'], want: ['batch'] },
  ];
  await Promise.all(cases.map((c) => t.test(JSON.stringify(c.saved), async (st) => {
    const app = await openWith(st, { collapsedSections: c.saved });
    assert.deepEqual(await folded(app), c.want);
    const expanded = await app.page.$$eval('.panel-section .panel-title', (els) => els.map((e) => e.getAttribute('aria-expanded')));
    assert.deepEqual(expanded.filter((x) => x === 'false').length, c.want.length);
  })));
});

test('panels and sections change at once and every change writes all 19 settings', async (t) => {
  const app = await openWith(t, {
    collapsedSections: [], keyKeep: 'q', keyReject: 'w', keyNone: 'c', silentDelete: false, playSpeed: 0.45,
    wsFrame: 0, stripFrame: 2.5, memCapMb: 1536, moveTarget: '/out', moveMode: 'copy', photoshopPath: '/opt/ps',
    theme: 'light', brightMode: 'native',
  });
  await app.page.click('#pl-collapse');
  assert.ok(await app.page.isHidden('#panel-left'));
  assert.ok(await app.page.isVisible('#pl-stub'));
  await app.page.click('.panel-section[data-sec="batch"] .panel-title');
  await app.page.click('#pr-collapse');
  await app.page.click('#pr-stub');
  const writes = (await app.calls('set_settings')).map((c) => c.args.settings);
  assert.equal(writes.length, 4);
  for (const w of writes) assert.deepEqual(Object.keys(w), SETTINGS_KEYS);
  assert.deepEqual(writes[3], {
    last_dir: null, move_target: '/out', move_mode: 'copy', panel_left_open: false, panel_right_open: true,
    theme: 'light', accent: 'purple', collapsed_sections: ['batch'], key_keep: 'q', key_reject: 'w', key_none: 'c',
    silent_delete: false, photoshop_path: '/opt/ps', lightroom_path: null, ws_frame: 0, strip_frame: 2.5,
    play_speed: 0.5, mem_cap_mb: 2048, bright_mode: 'native',
  });
  // The saved values reached the page: frames, labels, the disabled delete button, the speed note.
  const seen = await app.page.evaluate(() => {
    const root = document.documentElement.style;
    return {
      frames: ['--ws-frame', '--strip-frame', '--strip-flag-ring'].map((v) => root.getPropertyValue(v)),
      keep: document.getElementById('v-flag-keep').textContent,
      rejectTitle: document.getElementById('v-flag-reject').title,
      del: [document.getElementById('v-flag-del').disabled, document.getElementById('v-flag-del').title],
      speed: document.getElementById('play-speed-note').textContent,
      gate: document.getElementById('act-why').textContent,
    };
  });
  assert.deepEqual(seen, {
    frames: ['0px', '2.5px', '1px'], keep: '保留 Q', rejectTitle: '打「淘汰」（W）',
    del: [true, '静默删除已关（设置 → 快捷键）'], speed: '放映速度：0.5张/秒（仅标清模式）',
    gate: '还没有打过旗标：Q 保留 / W 淘汰',
  });
  // Toggling a panel to the state it has already writes nothing.
  await app.page.evaluate(() => window.Tovrel.togglePanel('right', true));
  assert.equal((await app.calls('set_settings')).length, 4);
});

test('a failing settings write is told once while the page lives', async (t) => {
  const app = await openWith(t, {}, { answers: { set_settings: { error: '只读文件系统' } } });
  await app.page.click('#pl-collapse');
  await app.page.click('#pl-stub');
  await waitForToast(app, '设置没能保存：只读文件系统（数据根是不是不可写？）');
  assert.equal((await toasts(app)).length, 1);
  assert.ok(await app.page.isVisible('#panel-left'), 'the page keeps what it shows');
});

test('the theme button flips the theme, saves it and says which', async (t) => {
  const app = await openWith(t, { theme: 'auto' }, { colorScheme: 'light' });
  assert.equal(await app.page.getAttribute('html', 'data-theme'), 'light');
  assert.equal(await app.page.getAttribute('#tb-theme', 'title'), '明暗切换：当前浅色，点击切到深色');
  await app.page.click('#tb-theme');
  assert.equal(await app.page.getAttribute('html', 'data-theme'), null);
  assert.equal(await app.page.getAttribute('#tb-theme', 'title'), '明暗切换：当前深色，点击切到浅色');
  await waitForToast(app, '深色');
  assert.equal((await app.calls('set_settings')).at(-1).args.settings.theme, 'dark');
  assert.equal(await app.page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), 'rgb(124, 0, 255)');
});

test('a data root taken as a fallback is told for six seconds', async (t) => {
  const app = await openWith(t, { dataRoot: '', dataRootFallback: '/opt/Tovrel/tovrel' });
  assert.deepEqual(await toasts(app), [{ cls: 'toast warn', text: '注意：程序目录不可写，数据已改存到 备用目录（原定位置：/opt/Tovrel/tovrel）' }]);
});

test('the empty state says what is missing', { concurrency: true }, async (t) => {
  const gesture = '工作区：按住Ctrl+鼠标滚轮可同步放大或缩小图片，放大后鼠标按住图片，图片可同步移动；按Ctrl+0恢复原始大小';
  const cases = [
    { label: 'an empty folder', entries: [], setup: null, title: '这个文件夹里没有可显示的图片',
      hint: 'RAW/HEIC 需要装插件（与晴岫共用同一份 plugin 目录）', zoom: false },
    { label: 'an empty grid', entries: fakeEntries(3), setup: 'grid', title: '还没有选上图片',
      hint: '在下面胶片区上点一张（Ctrl 多选 / Shift 连选），选上的会进到这里', zoom: true },
    { label: 'a blank single view', entries: fakeEntries(3), setup: 'blank', title: '图片已删除',
      hint: '在下方胶片区选一张继续（或按 ← / →）', zoom: false },
  ];
  await Promise.all(cases.map((c) => t.test(c.label, async (st) => {
    const app = await openOn(harness, st, { entries: c.entries });
    await app.page.evaluate((setup) => {
      const T = window.Tovrel;
      if (setup === 'grid') { T.state.selection.clear(); T.setView('grid'); }
      if (setup === 'blank') { T.state.viewerBlank = true; T.updateEmptyState(); }
    }, c.setup);
    assert.ok(await app.page.isVisible('#empty'));
    assert.equal(await app.page.textContent('.empty-title'), c.title);
    assert.equal(await app.page.textContent('.empty-hint'), c.hint);
    assert.equal(await app.page.isVisible('#empty-zoom'), c.zoom);
    if (c.zoom) assert.equal(await app.page.textContent('#empty-zoom'), gesture);
    if (!c.entries.length) {
      assert.ok(await app.page.isHidden('#filmstrip'));
      assert.ok(await app.page.isHidden('#filter-bar'));
      assert.equal(await app.page.textContent('#sb-left'), ' · 单图');
    }
  })));
});

test('the "查看" buttons follow the current picture and the sibling viewer, with the reason shown', { concurrency: true }, async (t) => {
  const cases = [
    { label: 'no folder', startup: { folder: null }, enabled: [false, false, false, false], why: '还没有可操作的图片：先打开一个文件夹' },
    { label: 'no sibling viewer', startup: {}, enabled: [false, false, true, true], why: '没找到晴岫 Glimra：把岚舟与它放在同一目录即可' },
    { label: 'all there', startup: { mainExe: '/opt/Glimra/Glimra' }, enabled: [true, true, true, true], why: null },
  ];
  await Promise.all(cases.map((c) => t.test(c.label, async (st) => {
    const app = await openOn(harness, st, { startup: c.startup });
    const seen = await app.page.$$eval('#go-viewer, #go-edit, #go-ps, #go-lr', (els) => els.map((e) => [!e.disabled, e.title]));
    assert.deepEqual(seen.map(([on]) => on), c.enabled);
    if (c.why) assert.equal(await app.page.textContent('#view-why'), c.why);
    else assert.ok(await app.page.isHidden('#view-why'));
    if (c.enabled[2]) assert.equal(seen[2][1], '推送到 Photoshop 打开这张（装到别处可在 设置 → 外部 里指路径）');
  })));
});

test('the window at 1300 px keeps every button of the operation bar in view', async (t) => {
  const app = await openOn(harness, t, { viewport: { width: 1300, height: 800 } });
  const inside = await app.page.evaluate(() => {
    const bar = document.querySelector('#viewer .op-bar').getBoundingClientRect();
    return [...document.querySelectorAll('#viewer .op-bar button')].every((b) => {
      const r = b.getBoundingClientRect();
      return r.left >= bar.left && r.right <= bar.right && r.width > 0;
    });
  });
  assert.ok(inside);
  assert.equal(await app.page.evaluate(() => getComputedStyle(document.getElementById('v-drop')).marginLeft), '6px');
});

test('"打开文件夹" asks the folder dialog and opens what it answers; a cancel changes nothing', async (t) => {
  const entries = fakeEntries(3, '/photos/picked');
  const app = await openWith(t, {}, { hold: ['plugin:dialog|open'], waitForStart: true,
    answers: { scan_folder: { value: entries }, flags_resolve: { value: {} }, prewarm_neighbors: { value: null },
      get_display_image: { value: { path: entries[0].path } } } });
  await app.page.click('#tb-open');
  const cancelled = await app.nextCall('plugin:dialog|open');
  assert.deepEqual(cancelled.args, { options: { directory: true, multiple: false, title: '选择要挑选的文件夹' } });
  await app.resolve(cancelled, null);
  await app.page.click('#tb-open');
  await app.resolve(await app.nextCall('plugin:dialog|open'), ['/photos/picked']);
  await app.page.waitForFunction(() => window.Tovrel.state.folder === '/photos/picked');
  assert.deepEqual((await app.calls('scan_folder')).map((c) => c.args), [{ dir: '/photos/picked' }]);
});

test('a confirmation answers once: Enter and OK say yes; Esc, 取消 and the backdrop say no', { concurrency: true }, async (t) => {
  const cases = [
    { label: 'Enter', act: (page) => page.keyboard.press('Enter'), want: true },
    { label: 'Esc', act: (page) => page.keyboard.press('Escape'), want: false },
    { label: 'the OK button', act: (page) => page.click('.dialog-foot .btn.danger'), want: true },
    { label: '取消', act: (page) => page.click('.dialog-foot .btn:not(.danger)'), want: false },
    { label: 'the backdrop', act: (page) => page.mouse.click(5, 5), want: false },
    // Enter presses the focused button: after Tab (or Shift+Tab) to 取消 it cancels.
    { label: 'Tab to 取消, Enter', act: async (page) => { await page.keyboard.press('Shift+Tab'); await page.keyboard.press('Enter'); }, want: false },
    { label: 'Tab round to 清理, Enter', act: async (page) => {
      for (let i = 0; i < 4; i += 1) await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
    }, want: true },
  ];
  await Promise.all(cases.map((c) => t.test(c.label, async (st) => {
    const app = await openWith(st, {});
    await app.page.evaluate(() => {
      window.answered = [];
      window.Tovrel.confirmDialog('清理淘汰', '清理选中的 <b>3</b> 张到回收站？', '清理', true)
        .then((yes) => window.answered.push(yes));
    });
    assert.equal(await app.page.textContent('.dialog-head'), '清理淘汰');
    assert.equal(await app.page.textContent('.dialog-body b'), '3');
    assert.equal(await app.page.evaluate(() => document.activeElement.textContent), '清理');
    await c.act(app.page);
    await app.page.waitForFunction(() => window.answered.length === 1);
    assert.deepEqual(await app.page.evaluate(() => window.answered), [c.want]);
    assert.equal(await app.page.locator('#dialog-zone *').count(), 0);
  })));
  await t.test('keys do not reach the page while it is open', async (st) => {
    const app = await openOn(harness, st, { entries: fakeEntries(4) });
    await app.page.evaluate(() => { window.Tovrel.confirmDialog('t', 'b'); });
    await app.page.keyboard.press('ArrowRight');
    assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewIndex), 0);
  });
});

test('Tab stays inside every dialog of the page: confirmation, shortcut sheet, move dialog', { concurrency: true }, async (t) => {
  const cases = [
    ['confirmation', () => { window.Tovrel.confirmDialog('t', 'b'); }],
    ['shortcut sheet', () => window.Tovrel.openShortcuts()],
    ['move dialog', () => { window.Tovrel.openMoveDialog({ count: 2, mode: 'move', target: null }); }],
  ];
  await Promise.all(cases.map(([label, open]) => t.test(label, async (st) => {
    const app = await openOn(harness, st, { entries: fakeEntries(2) });
    await app.page.evaluate(open);
    await app.page.waitForSelector('#dialog-zone .dialog');
    for (let i = 0; i < 12; i += 1) {
      await app.page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.ok(await app.page.evaluate(() => document.querySelector('#dialog-zone .dialog').contains(document.activeElement)),
        `focus left the ${label} after ${i + 1} presses`);
    }
  })));
});

test('settings writes go one at a time, the last one carrying the page\'s latest values', async (t) => {
  const app = await openWith(t, { collapsedSections: [] }, { hold: ['set_settings'], waitForStart: true });
  await app.page.evaluate(() => {
    window.Tovrel.togglePanel('left');
    window.Tovrel.togglePanel('right');
    window.Tovrel.togglePanel('left');
  });
  const first = await app.nextCall('set_settings');
  assert.equal((await app.calls('set_settings')).length, 1, 'the next write waits for the answer');
  await app.resolve(first, null);
  const second = await app.nextCall('set_settings');
  await app.resolve(second, null);
  const third = await app.nextCall('set_settings');
  assert.deepEqual([third.args.settings.panel_left_open, third.args.settings.panel_right_open], [true, false]);
  await app.resolve(third, null);
});
