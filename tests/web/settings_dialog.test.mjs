// The settings dialog: what each pane writes, what it shows of outside texts, and how it closes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness, STARTUP_INFO } from './harness.mjs';
import { EVIL, sleep, toasts, waitForToast } from './page_helpers.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

const APPS = {
  apps: [
    { id: 'photoshop', label: 'Photoshop', configured: '', path: null, source: null },
    { id: 'lightroom', label: 'Lightroom', configured: '/gone/Lightroom', path: null, source: null },
  ],
};
const PLUGINS = {
  plugins: [
    { id: 'ffmpeg', name: EVIL, desc: EVIL, version: '7.1', license: 'LGPL', copyright: '', installed: true,
      dir: `/app/plugin/${EVIL}`, userDir: '/app/plugin/ffmpeg' },
    { id: 'raw_plugin', name: 'RAW 解码插件', desc: 'd', version: '', license: '', copyright: '', installed: false,
      dir: null, userDir: '/app/plugin/raw_plugin' },
  ],
  roots: ['/app', '/extra'],
  rootLabels: ['exe', 'weird'],
  exe: '/app/Tovrel',
};

async function openSettings(t, { answers = {}, hold = [], startup = {} } = {}) {
  const app = await harness.open({
    waitForStart: true,
    hold,
    answers: {
      get_startup: { value: { ...STARTUP_INFO, ...startup } },
      external_apps_cmd: { value: APPS },
      plugins_status_cmd: { value: PLUGINS },
      set_external_path_cmd: { value: null },
      ...answers,
    },
  });
  t.after(() => app.close());
  await app.page.keyboard.press('Control+,');
  await app.page.waitForSelector('.settings-dialog');
  return app;
}

const lastSettings = async (app) => (await app.calls('set_settings')).at(-1).args.settings;

test('opening with Ctrl+, shows the appearance pane with the focus inside; Tab stays inside and Esc closes', async (t) => {
  const app = await openSettings(t);
  assert.equal(await app.page.$eval('.st-pane.active', (e) => e.dataset.pane), 'appearance');
  assert.equal(await app.page.$eval('.st-nav-btn.active', (e) => e.textContent), '外观');
  for (let i = 0; i < 30; i++) await app.page.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab');
  assert.equal(await app.page.evaluate(() => document.querySelector('.settings-dialog').contains(document.activeElement)), true);
  await app.page.keyboard.press('Escape');
  await app.page.waitForSelector('.settings-dialog', { state: 'detached' });
  await app.page.click('#tb-set');
  await app.page.waitForSelector('.settings-dialog');
  await app.page.click('#st-close');
  await app.page.waitForSelector('.settings-dialog', { state: 'detached' });
});

test('a frame chip writes the new width once; the active chip writes nothing', async (t) => {
  const app = await openSettings(t);
  const before = (await app.calls('set_settings')).length;
  const chip = (v) => app.page.locator(`.st-pane[data-pane="appearance"] .st-row:first-child [data-frame="${v}"]`);
  await chip(2).click();  // the default, already active
  await chip(0.5).click();
  await app.page.waitForFunction((n) => window.__fakeBridge.calls().filter((c) => c.cmd === 'set_settings').length > n, before);
  await sleep(100);
  assert.equal((await app.calls('set_settings')).length, before + 1);
  assert.equal((await lastSettings(app)).ws_frame, 0.5);
  assert.equal(await chip(0.5).getAttribute('class'), 'chip active');
  assert.equal(await app.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ws-frame').trim()), '0.5px');
});

test('a chosen editor path survives the next settings write; 自动 clears it', async (t) => {
  const app = await openSettings(t, { hold: ['plugin:dialog|open'] });
  await app.page.click('.st-nav-btn[data-pane="external"]');
  await app.page.waitForSelector('#external-list .st-plugin');
  const rows = await app.page.$$eval('#external-list .st-plugin', (els) => els.map((e) => e.innerText));
  assert.match(rows[0], /未找到/);
  assert.match(rows[0], /装好后这里会自动出现/);
  assert.match(rows[1], /手填的路径打不开/);
  assert.match(rows[1], /\/gone\/Lightroom/);
  await app.page.click('#external-list .st-plugin:first-child button:has-text("选择…")');
  const pick = await app.nextCall('plugin:dialog|open');
  await app.resolve(pick, ['/opt/ps/Photoshop']);
  await waitForToast(app, '已记下路径');
  assert.deepEqual((await app.calls('set_external_path_cmd')).at(-1).args, { app: 'photoshop', path: '/opt/ps/Photoshop' });
  await app.page.click('.st-nav-btn[data-pane="appearance"]');
  await app.page.locator('.st-pane[data-pane="appearance"] [data-frame="3"]').first().click();
  await app.page.waitForFunction(() => window.__fakeBridge.calls().some((c) => c.cmd === 'set_settings' && c.args.settings.ws_frame === 3));
  assert.equal((await lastSettings(app)).photoshop_path, '/opt/ps/Photoshop');

  await app.page.click('.st-nav-btn[data-pane="external"]');
  await app.page.click('#external-list .st-plugin:nth-child(2) button:has-text("自动")');
  await waitForToast(app, '已回到自动查找');
  assert.deepEqual((await app.calls('set_external_path_cmd')).at(-1).args, { app: 'lightroom', path: '' });
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.startup.lightroomPath), null);
});

test('flag letters: a free letter is saved, a taken one is refused and put back, an unchanged commit still saves', async (t) => {
  const app = await openSettings(t);
  await app.page.click('.st-nav-btn[data-pane="keys"]');
  const writes = async () => (await app.calls('set_settings')).length;
  let n = await writes();
  await app.page.click('#k-keep');
  await app.page.keyboard.press('q');
  await app.page.waitForFunction((k) => window.__fakeBridge.calls().filter((c) => c.cmd === 'set_settings').length > k, n);
  assert.equal((await lastSettings(app)).key_keep, 'q');
  assert.equal(await app.page.inputValue('#k-keep'), 'Q');
  assert.equal(await app.page.textContent('#v-flag-keep'), '保留 Q');

  const cases = [
    { key: 'k', why: 'K 保留给晴岫（看图），不能选' },
    { key: 'x', why: 'X 已经指给「淘汰」了' },
  ];
  for (const c of cases) {
    await app.page.focus('#k-keep');
    n = await writes();
    await app.page.keyboard.press(c.key);
    assert.equal(await app.page.textContent('#k-why'), c.why, c.key);
    assert.equal(await app.page.isVisible('#k-why'), true, c.key);
    assert.equal(await app.page.evaluate(() => window.Tovrel.state.flagKeys.keep), 'q', c.key);
    await app.page.evaluate(() => document.getElementById('k-keep').blur());  // leaving puts the letter back
    assert.equal(await app.page.inputValue('#k-keep'), 'Q', c.key);
    assert.equal(await writes(), n, c.key);
  }
  // Leaving an input whose letter did not change still saves.
  await app.page.focus('#k-reject');
  n = await writes();
  await app.page.evaluate(() => document.getElementById('k-reject').blur());
  await app.page.waitForFunction((k) => window.__fakeBridge.calls().filter((c) => c.cmd === 'set_settings').length > k, n);
  assert.equal((await lastSettings(app)).key_reject, 'x');
  n = await writes();
  await app.page.fill('#k-none', '1');
  assert.equal(await app.page.textContent('#k-why'), '只允许字母 A–Z');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.flagKeys.none), 'c');

  n = await writes();
  await app.page.click('#k-reset');
  await waitForToast(app, '快捷键已恢复默认（Z / X / C）');
  const saved = await lastSettings(app);
  assert.deepEqual([saved.key_keep, saved.key_reject, saved.key_none], ['z', 'x', 'c']);
  assert.equal(await app.page.isVisible('#k-why'), false);
});

test('the plug-in pane shows outside texts as text and tells the roots by their labels', async (t) => {
  const app = await openSettings(t, { answers: { open_plugin_dir_cmd: { error: '打开目录失败: 没有这个程序' } } });
  await app.page.click('.st-nav-btn[data-pane="plugins"]');
  await app.page.waitForSelector('#plugins-list .st-plugin');
  assert.equal(await app.page.$('#plugins-list img'), null);
  const first = await app.page.$eval('#plugins-list .st-plugin', (e) => e.innerText);
  assert.ok(first.includes(EVIL) && first.includes('v7.1 · LGPL 许可') && first.includes('已装载'), first);
  const second = await app.page.$eval('#plugins-list .st-plugin:nth-child(2)', (e) => e.innerText);
  assert.ok(second.includes('未安装') && second.includes('插件位置：/app/plugin/raw_plugin'), second);
  assert.equal(await app.page.textContent('#plugins-roots'), '插件搜索根：程序目录 /app  →  ? /extra');
  assert.equal(await app.page.textContent('#plugins-exe-path'), '当前程序：/app/Tovrel');
  await app.page.click('#plugins-list .st-plugin:first-child button');
  assert.equal(await waitForToast(app, '打开插件目录失败：打开目录失败: 没有这个程序'), 'toast err');
});

test('the data pane: memory chips, the prune answer, and a fallback root', async (t) => {
  const app = await openSettings(t, {
    startup: { dataRoot: '/data/tovrel', dataRootFallback: '/app/tovrel' },
    answers: { prune_index: { value: 0 } },
  });
  await app.page.click('.st-nav-btn[data-pane="data"]');
  const pane = await app.page.$eval('.st-pane[data-pane="data"]', (e) => e.innerText);
  assert.match(pane, /程序目录不可写，已回退；原定位置：\/app\/tovrel/);
  assert.match(pane, /当前 —/);
  const n = (await app.calls('set_settings')).length;
  await app.page.click('[data-mem="2048"]');  // the default, active
  await app.page.click('[data-mem="4096"]');
  await app.page.waitForFunction((k) => window.__fakeBridge.calls().filter((c) => c.cmd === 'set_settings').length > k, n);
  assert.equal((await lastSettings(app)).mem_cap_mb, 4096);
  assert.equal((await app.calls('set_settings')).length, n + 1);
  await app.page.click('#st-prune');
  await waitForToast(app, '索引很干净，没有可清理的');
  assert.ok((await toasts(app)).length > 0);
});
