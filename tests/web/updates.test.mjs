// The update dialogs and hints, driven by the fake bridge's answers and "update-progress" events:
// the quiet check after start, the manual check, the fallback and the full dialog through download,
// cancel, a failed verification, resume and restart. Each dialog state is saved as a screenshot.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { ARTIFACTS_DIR, launchHarness, STARTUP_INFO } from './harness.mjs';
import { EVIL, sleep, waitForToast } from './page_helpers.mjs';

let harness;
before(async () => {
  harness = await launchHarness();
  await mkdir(ARTIFACTS_DIR, { recursive: true });
});
after(() => harness.close());

// The automatic check waits 3 s after the script loaded.
const AUTO_CHECK = { timeout: 9000 };
const VERSION_URL = 'https://tovrel.app/p/tovrel/version';
const PRODUCT_PAGE = 'https://tovrel.app/p/tovrel/';
const IDLE = { phase: 'idle', version: null, downloading: false, ready: false, received: 0, total: 0, error: null };
const MANIFEST = {
  version: '1.3.0', platform: '', url: 'https://tovrel.app/p/tovrel/Tovrel-1.3.0.zip', sha256: 'ab'.repeat(32),
  size: 3407872, notes: '  修复若干问题\n新增功能  ', min_version: '', page_url: 'https://tovrel.app/p/tovrel/1.3.0', published: '',
};

async function open(t, { hold = [], answers = {} } = {}) {
  const app = await harness.open({
    waitForStart: true,
    hold,
    answers: { get_startup: { value: STARTUP_INFO }, 'plugin:opener|open_url': { value: null }, ...answers },
  });
  t.after(() => app.close());
  return app;
}

const shot = (app, name) => app.page.screenshot({ path: path.join(ARTIFACTS_DIR, `update-${name}.png`) });

// What the open update dialog shows.
function dialogView(app) {
  return app.page.evaluate(() => {
    const d = document.getElementById('update-dialog');
    if (!d) return null;
    const button = (id) => {
      const b = d.querySelector(`#${id}`);
      return [b.textContent, b.disabled];
    };
    const wrap = d.querySelector('#update-progress-wrap');
    const error = d.querySelector('#update-error');
    return {
      later: button('update-later'),
      go: button('update-go'),
      progress: !wrap || wrap.hidden ? null
        : [d.querySelector('#update-progress-bar').style.width, d.querySelector('#update-progress-text').textContent],
      error: !error || error.hidden ? null : error.textContent,
      focus: document.activeElement ? document.activeElement.id : '',
    };
  });
}

// Opens the full dialog for the manifest as the status-bar hint would, answering the resume
// question with `status`.
async function offer(app, { manifest = MANIFEST, status = IDLE } = {}) {
  await app.page.evaluate((v) => { window.Tovrel.showUpdateDialog(v); }, manifest.version);
  await app.resolve(await app.nextCall('check_update_manifest_cmd'), manifest);
  await app.resolve(await app.nextCall('update_state_cmd'), status);
  await app.page.waitForSelector('#update-dialog');
}

const FULL_HOLD = ['check_update_manifest_cmd', 'update_state_cmd', 'download_update_cmd', 'apply_update_cmd'];

const waitForDialogText = (app, id, text) => app.page.waitForFunction(([i, want]) => {
  const node = document.getElementById(i);
  return node && node.textContent === want;
}, [id, text]);

const dialogGone = (app) => app.page.waitForSelector('#update-dialog', { state: 'detached' });

// Presses update-go and fails the held call it sends with `error`: with beforeBlur in the same task
// as the press, so before the browser can take the focus off a button the press disabled, else
// once the focus has left that button.
async function pressGoAndFail(app, cmd, error, beforeBlur) {
  if (beforeBlur) {
    await app.page.evaluate(([c, e]) => {
      const go = document.getElementById('update-go');
      go.focus();
      go.click();
      window.__fakeBridge.answer(window.__fakeBridge.calls().filter((x) => x.cmd === c).at(-1).seq, { error: e });
    }, [cmd, error]);
    await app.nextCall(cmd);  // the call answered above
    return;
  }
  await app.page.click('#update-go');
  await app.page.waitForFunction(() => document.activeElement.id !== 'update-go');
  await app.reject(await app.nextCall(cmd), error);
}

test('after start: the previous run\'s failure once as an error, and a quiet check that finds no version says nothing', async (t) => {
  const app = await open(t, { hold: ['take_update_failure_cmd', 'check_update_cmd'] });
  assert.equal(await app.page.textContent('#sb-right'), '数据根 /home/user/.local/share/Tovrel');
  await app.resolve(await app.nextCall('take_update_failure_cmd'), '更新到 v1.3.0 失败：新版本没有报告启动成功');
  assert.equal(await waitForToast(app, '更新到 v1.3.0 失败：新版本没有报告启动成功'), 'toast err');
  const check = await app.nextCall('check_update_cmd', AUTO_CHECK);
  assert.deepEqual(check.args, { url: VERSION_URL });
  await app.resolve(check, 'V1.3');
  await sleep(300);
  assert.deepEqual((await app.calls()).filter((c) => c.cmd.includes('update')).map((c) => c.cmd),
    ['take_update_failure_cmd', 'check_update_cmd'], 'no manifest is asked for');
  assert.equal(await app.page.$('#update-dialog'), null);
  assert.deepEqual(await app.page.$$eval('#toast-zone .toast', (els) => els.map((e) => e.textContent)),
    ['更新到 v1.3.0 失败：新版本没有报告启动成功'], 'the failed check adds no toast');
  assert.equal(await app.page.textContent('#sb-right'), '数据根 /home/user/.local/share/Tovrel');
});

test('暂不提醒 keeps the quiet check from offering that version again, while the hints still offer it; a later version is offered', async (t) => {
  const app = await open(t, { hold: ['check_update_cmd', 'check_update_manifest_cmd', 'update_state_cmd'] });
  await app.resolve(await app.nextCall('check_update_cmd', AUTO_CHECK), ' v1.3.0\n');
  await app.page.waitForSelector('#sb-update');
  assert.equal(await app.page.textContent('#sb-right'), '数据根 /home/user/.local/share/Tovrel · 有新版本 v1.3.0 发布');
  assert.equal(await app.page.getAttribute('#sb-update', 'title'), '查看更新');
  await app.resolve(await app.nextCall('check_update_manifest_cmd'), { ...MANIFEST, version: 'v1.3.0' });
  await app.resolve(await app.nextCall('update_state_cmd'), IDLE);
  await app.page.waitForSelector('#update-dialog');
  assert.equal((await dialogView(app)).focus, 'update-later', 'Enter alone never starts a download');
  await app.page.keyboard.press('Enter');
  await dialogGone(app);
  assert.equal(await app.page.evaluate(() => localStorage.getItem('update_dismissed')), 'v1.3.0');

  // The next start: the same version opens nothing, but the status bar and the about pane offer it.
  await app.page.reload();
  app.seen.clear();
  await app.started();
  await app.resolve(await app.nextCall('check_update_cmd', AUTO_CHECK), 'v1.3.0');
  await app.page.waitForSelector('#sb-update');
  await sleep(300);
  assert.equal((await app.calls('check_update_manifest_cmd')).length, 0);
  await app.page.keyboard.press('Control+,');
  await app.page.click('.st-nav-btn[data-pane="about"]');
  assert.equal(await app.page.textContent('#st-update-hint'), ' → 有新版本 v1.3.0 发布');
  await shot(app, 'about-hint');
  // The hint's dialog lies over the settings, and takes the keys while it is open.
  await app.page.click('#st-update-hint');
  await app.resolve(await app.nextCall('check_update_manifest_cmd'), { ...MANIFEST, version: 'v1.3.0' });
  await app.resolve(await app.nextCall('update_state_cmd'), IDLE);
  await app.page.waitForSelector('#update-dialog');
  for (let i = 0; i < 7; i += 1) await app.page.keyboard.press('Tab');
  assert.equal(await app.page.evaluate(() => document.getElementById('update-dialog').contains(document.activeElement)), true);
  await app.page.keyboard.press('Escape');
  await dialogGone(app);
  assert.ok(await app.page.$('.settings-dialog'), 'Esc closed only the update dialog');
  assert.equal(await app.page.evaluate(() => localStorage.getItem('update_dismissed')), 'v1.3.0', 'Esc stores nothing');
  await app.page.keyboard.press('Escape');
  await app.page.waitForSelector('.settings-dialog', { state: 'detached' });

  await app.page.reload();
  app.seen.clear();
  await app.started();
  await app.resolve(await app.nextCall('check_update_cmd', AUTO_CHECK), '1.3.1');
  await app.resolve(await app.nextCall('check_update_manifest_cmd'), { ...MANIFEST, version: '1.3.1' });
  await app.page.waitForSelector('#update-dialog');
  assert.equal(await app.page.textContent('#update-dialog .update-title'), '发现新版本 v1.3.1');
});

test('the manual check of the about pane reports every outcome', async (t) => {
  const app = await open(t, { hold: ['check_update_cmd', 'check_update_manifest_cmd'] });
  await app.reject(await app.nextCall('check_update_cmd', AUTO_CHECK), '网络不通');
  await app.page.keyboard.press('Control+,');
  await app.page.click('.st-nav-btn[data-pane="about"]');
  const cases = [
    [{ value: '1.2' }, '已是最新版本 v1.2.0', 'toast ok'],
    [{ value: 'V1.3' }, '检查更新失败：Error: 无效版本号: V1.3', 'toast warn'],
    [{ value: `9${'9'.repeat(40)}x` }, `检查更新失败：Error: 无效版本号: 9${'9'.repeat(31)}`, 'toast warn'],
    [{ error: '连接超时 (0x80072EE2)' }, '检查更新失败：连接超时 (0x80072EE2)', 'toast warn'],
  ];
  for (const [answer, text, kind] of cases) {
    await app.page.click('#st-check');
    await app.answer(await app.nextCall('check_update_cmd'), answer);
    assert.equal(await waitForToast(app, text), kind, text);
  }
  // A newer version whose manifest the back end finds not newer after all: up to date, no hint.
  await app.page.click('#st-check');
  await app.resolve(await app.nextCall('check_update_cmd'), '1.4.0');
  await app.page.waitForSelector('#st-update-hint');
  await app.resolve(await app.nextCall('check_update_manifest_cmd'), null);
  assert.equal(await waitForToast(app, '已是最新版本 v1.2.0'), 'toast ok');
  assert.equal(await app.page.$('#st-update-hint'), null);
  assert.equal(await app.page.$('#sb-update'), null);
  assert.equal(await app.page.$('#update-dialog'), null);
});

test('a manifest the back end refuses opens the fallback dialog, with the server\'s text shown as text', async (t) => {
  const app = await open(t, { hold: ['check_update_manifest_cmd'] });
  await app.page.evaluate(() => { window.Tovrel.showUpdateDialog('1.3.0'); });
  await app.reject(await app.nextCall('check_update_manifest_cmd'), EVIL);
  await app.page.waitForSelector('#update-dialog.update-fallback');
  assert.equal(await app.page.textContent('#update-dialog .update-body'),
    '发现新版本 v1.3.0当前版本 v1.2.0，新版本已发布自动更新暂不可用，请前往官网下载' + EVIL);
  assert.equal(await app.page.$('#update-dialog img[src="x"]'), null);
  const view = await dialogView(app);
  assert.deepEqual([view.later, view.go, view.focus], [['暂不提醒', false], ['前往官网', false], 'update-later']);
  await shot(app, 'fallback');
  await app.page.click('#update-go');
  await dialogGone(app);
  assert.deepEqual((await app.calls('plugin:opener|open_url')).map((c) => c.args), [{ url: PRODUCT_PAGE }]);
  assert.equal(await app.page.evaluate(() => localStorage.getItem('update_dismissed')), null);

  // A press on the dialog released on the backdrop keeps it; a click on the backdrop closes it.
  await app.page.evaluate(() => { window.Tovrel.showUpdateDialog('1.3.0'); });
  await app.reject(await app.nextCall('check_update_manifest_cmd'), '网站没有可自动更新的绿色包');
  await app.page.waitForSelector('#update-dialog');
  const box = await app.page.locator('#update-dialog').boundingBox();
  await app.page.mouse.move(box.x + 20, box.y + 20);
  await app.page.mouse.down();
  await app.page.mouse.move(5, 5);
  await app.page.mouse.up();
  assert.ok(await app.page.$('#update-dialog'));
  await app.page.mouse.click(5, 5);
  await dialogGone(app);
});

test('the full dialog: download with progress, Esc held off while downloading, then restart', async (t) => {
  const app = await open(t, { hold: FULL_HOLD, answers: { exit_app: { value: null } } });
  await offer(app, { manifest: { ...MANIFEST, notes: `${EVIL}\n第二行` } });
  assert.equal(await app.page.textContent('#update-sub'), '当前版本 v1.2.0 · 更新包 3.3 MB');
  assert.equal(await app.page.textContent('#update-notes'), `${EVIL}\n第二行`);
  assert.equal(await app.page.$('#update-notes img'), null);
  assert.deepEqual(await dialogView(app),
    { later: ['暂不提醒', false], go: ['立即更新', false], progress: null, error: null, focus: 'update-later' });
  await shot(app, 'initial');

  await app.page.click('#update-go');
  await app.nextCall('download_update_cmd');
  assert.deepEqual(await dialogView(app), { later: ['取消', false], go: ['正在下载…', true],
    progress: ['0%', '正在下载更新…'], error: null, focus: 'update-later' });
  const progress = (phase, received, percent, version = '1.3.0') =>
    app.emit('update-progress', { phase, received, total: 3407872, percent, version });
  await progress('downloading', 3000000, 99, '1.4.0');
  assert.deepEqual((await dialogView(app)).progress, ['0%', '正在下载更新…'], 'another version\'s progress is ignored');
  await progress('downloading', 1430000, 41);
  assert.deepEqual((await dialogView(app)).progress, ['41%', '正在下载更新… 41% · 1.4 MB / 3.3 MB']);
  await shot(app, 'downloading');
  await app.page.keyboard.press('Escape');
  await app.page.mouse.click(5, 5);
  assert.ok(await app.page.$('#update-dialog'), 'Esc and the backdrop do nothing while downloading');
  await progress('verifying', 3407872, 100);
  assert.deepEqual((await dialogView(app)).progress, ['100%', '正在校验更新包… 100% · 3.3 MB / 3.3 MB']);
  await progress('ready', 3407872, 100);
  assert.equal((await dialogView(app)).go[0], '正在下载…', 'only the command\'s success makes it ready');

  await app.resolve((await app.calls('download_update_cmd'))[0], null);
  await waitForDialogText(app, 'update-go', '重启并更新');
  assert.deepEqual(await dialogView(app), { later: ['稍后', false], go: ['重启并更新', false],
    progress: ['100%', '更新已就绪，重启后生效'], error: null, focus: 'update-later' });
  await shot(app, 'ready');

  await app.page.click('#update-go');
  const apply = await app.nextCall('apply_update_cmd');
  const applying = await dialogView(app);
  assert.deepEqual([applying.later, applying.go, applying.progress],
    [['稍后', true], ['正在重启…', true], ['100%', '更新已就绪，重启后生效']]);
  await app.page.keyboard.press('Escape');
  assert.ok(await app.page.$('#update-dialog'), 'Esc does nothing while restarting');
  await app.resolve(apply, null);
  assert.equal(await waitForToast(app, '正在重启完成更新…'), 'toast warn');
  await app.nextCall('exit_app');
});

test('cancel: 取消 turns into 正在取消…, and the back end\'s stop closes the dialog', async (t) => {
  const app = await open(t, { hold: FULL_HOLD, answers: { cancel_update_cmd: { value: null } } });
  await offer(app, { manifest: { ...MANIFEST, size: 0, notes: ' \n ' } });
  assert.equal(await app.page.textContent('#update-sub'), '当前版本 v1.2.0');
  assert.equal(await app.page.textContent('#update-notes'), '本次更新没有附说明，可前往官网查看。');
  await app.page.click('#update-go');
  const download = await app.nextCall('download_update_cmd');
  await app.emit('update-progress', { phase: 'downloading', received: 2048, total: 0, percent: 0, version: '1.3.0' });
  assert.deepEqual((await dialogView(app)).progress, ['0%', '正在下载更新…']);
  await app.page.click('#update-later');
  await app.nextCall('cancel_update_cmd');
  assert.deepEqual((await dialogView(app)).later, ['正在取消…', false]);
  await shot(app, 'cancelling');
  await app.reject(download, '已取消');
  await dialogGone(app);
  assert.equal(await waitForToast(app, '已取消更新'), 'toast warn');
});

test('a failed download or restart ends in the error state, which offers only an https page address', async (t) => {
  const app = await open(t, { hold: FULL_HOLD });
  const cases = [
    ['https://example.org/tovrel?from=app', 'https://example.org/tovrel?from=app'],
    ['javascript:alert(1)', PRODUCT_PAGE],
    ['http://example.org/', PRODUCT_PAGE],
  ];
  for (const [pageUrl, opened] of cases) {
    await offer(app, { manifest: { ...MANIFEST, page_url: pageUrl } });
    await app.page.click('#update-go');
    await app.reject(await app.nextCall('download_update_cmd'), `更新包校验失败 ${EVIL}`);
    await waitForDialogText(app, 'update-go', '前往官网下载');
    assert.deepEqual(await dialogView(app), { later: ['关闭', false], go: ['前往官网下载', false], progress: null,
      error: `下载更新失败：更新包校验失败 ${EVIL}`, focus: 'update-later' });
    assert.equal(await app.page.$('#update-error img'), null);
    if (pageUrl.startsWith('https')) await shot(app, 'error');
    const opens = (await app.calls('plugin:opener|open_url')).length;
    await app.page.click('#update-go');
    await app.page.waitForFunction((n) => window.__fakeBridge.calls().filter((c) => c.cmd === 'plugin:opener|open_url').length > n, opens);
    assert.deepEqual((await app.calls('plugin:opener|open_url')).at(-1).args, { url: opened });
    assert.ok(await app.page.$('#update-dialog'), 'the dialog stays');
    await app.page.keyboard.press('Escape');
    await dialogGone(app);
  }

  // The restart disables both buttons under the focus; its failure may come before or after the
  // browser takes the focus off the pressed one.
  const failure = '程序目录不可写，无法自动更新（Permission denied）。请前往官网下载完整包';
  for (const beforeBlur of [true, false]) {
    await offer(app, { status: { ...IDLE, phase: 'ready', version: '1.3.0', ready: true, received: 9, total: 9 } });
    await pressGoAndFail(app, 'apply_update_cmd', failure, beforeBlur);
    await waitForDialogText(app, 'update-later', '关闭');
    assert.deepEqual(await dialogView(app), { later: ['关闭', false], go: ['前往官网下载', false], progress: null,
      error: `启动更新失败：${failure}`, focus: 'update-later' }, beforeBlur ? 'failed before the blur' : 'failed after it');
    await app.page.keyboard.press('Escape');
    await dialogGone(app);
  }
  assert.equal((await app.calls('exit_app')).length, 0);
});

test('reopening finds the back end\'s state: a finished package goes straight to 重启并更新, a download under way is followed to its end', async (t) => {
  const app = await open(t, { hold: FULL_HOLD });
  await offer(app);
  await app.page.click('#update-go');
  await app.resolve(await app.nextCall('download_update_cmd'), null);
  await waitForDialogText(app, 'update-go', '重启并更新');
  await app.page.click('#update-later');
  await dialogGone(app);
  const ready = { ...IDLE, phase: 'ready', version: '1.3.0', ready: true, received: 3407872, total: 3407872 };
  await offer(app, { status: ready });
  await waitForDialogText(app, 'update-go', '重启并更新');
  assert.equal((await dialogView(app)).later[0], '稍后');
  await app.page.click('#update-later');
  await dialogGone(app);

  // A package ready for another version does not count.
  await offer(app, { status: { ...ready, version: '1.2.9' } });
  await sleep(200);
  assert.equal((await dialogView(app)).go[0], '立即更新');
  await app.page.keyboard.press('Escape');
  await dialogGone(app);

  // The page was loaded again while the back end went on downloading.
  const running = { ...IDLE, phase: 'downloading', version: '1.3.0', downloading: true, received: 1703936, total: 3407872 };
  await offer(app, { status: running });
  await waitForDialogText(app, 'update-go', '正在下载…');
  assert.deepEqual((await dialogView(app)).progress, ['50%', '正在下载更新… 50%']);
  await app.resolve(await app.nextCall('update_state_cmd'), { ...running, received: 3000000 });
  await app.emit('update-progress', { phase: 'ready', received: 3407872, total: 3407872, percent: 100, version: '1.3.0' });
  await app.resolve(await app.nextCall('update_state_cmd'), ready);
  await waitForDialogText(app, 'update-go', '重启并更新');

  // A check that finds the version while a download runs leaves that dialog alone.
  await app.page.keyboard.press('Escape');
  await dialogGone(app);
  await offer(app, { status: running });
  await waitForDialogText(app, 'update-go', '正在下载…');
  await app.page.evaluate(() => { window.Tovrel.showUpdateDialog('1.3.0'); });
  await sleep(200);
  assert.equal((await app.calls('check_update_manifest_cmd')).length, 5, 'no second manifest check while downloading');
  await app.page.click('#update-later');
  await app.resolve(await app.nextCall('update_state_cmd'), { ...IDLE, version: '1.3.0', error: '已取消' });
  await dialogGone(app);
  assert.equal(await waitForToast(app, '已取消更新'), 'toast warn');
});

test('an offer that opens over a confirmation takes the keys: Enter answers the offer, never the confirmation beneath', async (t) => {
  const app = await open(t, { hold: FULL_HOLD });
  await app.page.evaluate(() => {
    window.confirmed = 'open';
    window.Tovrel.confirmDialog('删除 3 张？', '放进回收站', '删除', true).then((yes) => { window.confirmed = yes; });
  });
  await offer(app);
  await app.page.keyboard.press('Tab');
  await app.page.keyboard.press('Shift+Tab');
  assert.equal((await dialogView(app)).focus, 'update-later');
  await app.page.keyboard.press('Enter');
  await dialogGone(app);
  assert.equal(await app.page.evaluate(() => window.confirmed), 'open');
  await app.page.keyboard.press('Escape');
  await app.page.waitForFunction(() => window.confirmed === false);
});
