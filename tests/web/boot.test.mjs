// The page's start against the fake bridge: get_startup, the version, the theme, failures shown as
// text, and the title bar's window operations.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness, STARTUP_INFO } from './harness.mjs';

const EVIL = '<img src=x onerror=alert(1)>';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

async function open(t, options) {
  const app = await harness.open(options);
  t.after(() => app.close());
  return app;
}

// Runs a table of cases as concurrent subtests, each on a page of its own.
function eachCase(t, cases, label, body) {
  return Promise.all(cases.map((c) => t.test(label(c), (st) => body(st, c))));
}

function toasts(app) {
  return app.page.$$eval('#toast-zone .toast', (els) => els.map((e) => ({ cls: e.className, text: e.textContent })));
}

test('boot asks get_startup exactly once and shows the version it answers', { concurrency: true }, (t) =>
  eachCase(t, ['1.2.0', '9.10.11'], (v) => v, async (st, version) => {
    const app = await open(st, { hold: ['get_startup'] });
    const call = await app.nextCall('get_startup');
    assert.deepEqual(call.args, {});
    assert.equal(await app.page.textContent('#tb-ver'), '');
    await app.resolve(call, { ...STARTUP_INFO, version });
    await app.started();
    assert.equal(await app.page.textContent('#tb-ver'), `v${version}`);
    assert.equal((await app.calls('get_startup')).length, 1);
    assert.equal(await app.page.title(), '岚舟Tovrel');
    assert.deepEqual((await app.calls('window.setTitle')).map((c) => c.args), [['岚舟Tovrel']]);
    assert.ok(await app.page.isVisible('#empty'));
    assert.deepEqual(await toasts(app), []);
    assert.deepEqual(app.errors, []);
  }));

test('a failing get_startup shows a warning toast with its text and the page starts on defaults', async (t) => {
  const app = await open(t, { answers: { get_startup: { error: '数据根不可用' } } });
  assert.deepEqual(await toasts(app), [{ cls: 'toast warn', text: '启动参数读取失败：数据根不可用' }]);
  assert.ok(await app.page.isVisible('#empty'));
  assert.equal(await app.page.textContent('.empty-title'), '还没有打开文件夹');
  assert.ok(await app.page.isHidden('#empty-zoom'));
  assert.equal(await app.page.textContent('#tb-ver'), 'v1.2.0');
  assert.equal(await app.page.getAttribute('html', 'data-theme'), null);
  assert.equal(await app.page.title(), '岚舟Tovrel');
  assert.deepEqual(app.errors, []);
});

test('a page loaded again after its web process ended says why, once', { concurrency: true }, (t) =>
  eachCase(t, [
    { hash: '#web-process=memory', text: '页面进程因内存不足被结束，已重新载入' },
    { hash: '#web-process=crashed', text: '页面进程意外退出，已重新载入' },
    { hash: '#web-process=other', text: '页面进程意外退出，已重新载入' },
  ], (c) => c.hash, async (st, c) => {
    const app = await open(st, { hash: c.hash });
    assert.deepEqual(await toasts(app), [{ cls: 'toast warn', text: c.text }]);
    assert.equal(await app.page.evaluate(() => location.hash), '');
    assert.ok(await app.page.isVisible('#empty'));
    assert.deepEqual(app.errors, []);
  }));

test('an answer that is not a record counts as an empty one', { concurrency: true }, (t) =>
  eachCase(t, [null, [], 'text'], JSON.stringify, async (st, value) => {
    const app = await open(st, { answers: { get_startup: { value } } });
    assert.equal(await app.page.textContent('#tb-ver'), 'v1.2.0');
    assert.deepEqual(await toasts(app), []);
    assert.deepEqual(app.errors, []);
  }));

test('the theme comes from forcedTheme, else theme, else dark', { concurrency: true }, (t) => {
  const cases = [
    { forcedTheme: 'light', theme: null, scheme: 'dark', want: 'light' },
    { forcedTheme: null, theme: 'light', scheme: 'dark', want: 'light' },
    { forcedTheme: 'dark', theme: 'light', scheme: 'light', want: 'dark' },
    { forcedTheme: '', theme: 'light', scheme: 'dark', want: 'light' },
    { forcedTheme: null, theme: null, scheme: 'light', want: 'dark' },
    { forcedTheme: 'sepia', theme: 'light', scheme: 'light', want: 'dark' },
    { forcedTheme: 'auto', theme: null, scheme: 'light', want: 'light' },
    { forcedTheme: 'auto', theme: 'light', scheme: 'dark', want: 'dark' },
  ];
  return eachCase(t, cases, JSON.stringify, async (st, c) => {
    const info = { ...STARTUP_INFO, forcedTheme: c.forcedTheme, theme: c.theme, accent: 'red' };
    const app = await open(st, { answers: { get_startup: { value: info } }, colorScheme: c.scheme });
    const seen = await app.page.evaluate(() => {
      const root = document.documentElement;
      const button = document.getElementById('tb-theme');
      return {
        theme: root.getAttribute('data-theme'),
        strong: root.style.getPropertyValue('--accent-strong'),
        title: button.title,
        icons: button.querySelectorAll('svg').length,
        glyph: button.textContent,
      };
    });
    const label = `${c.scheme} system`;
    if (c.want === 'light') {
      assert.equal(seen.theme, 'light', label);
      assert.equal(seen.strong, 'rgb(98, 0, 224)', label);
      assert.equal(seen.title, '明暗切换：当前浅色，点击切到深色', label);
    } else {
      assert.equal(seen.theme, null, label);
      assert.equal(seen.strong, '#6F00FF', label);
      assert.equal(seen.title, '明暗切换：当前深色，点击切到浅色', label);
    }
    assert.equal(seen.icons, 1, label);
    assert.equal(seen.glyph, '', label);
  });
});

test('texts from outside show as text and never become elements', { concurrency: true }, (t) => {
  const cases = [
    { answers: { get_startup: { error: EVIL } }, where: '#toast-zone', text: `启动参数读取失败：${EVIL}` },
    { answers: { get_startup: { value: { ...STARTUP_INFO, version: EVIL } } }, where: '#tb-ver', text: `v${EVIL}` },
  ];
  return eachCase(t, cases, (c) => c.where, async (st, c) => {
    const app = await open(st, { answers: c.answers });
    assert.equal(await app.page.textContent(c.where), c.text);
    assert.equal(await app.page.locator(`${c.where} *:not(.toast)`).count(), 0);
    assert.equal(await app.page.locator('img[src]').count(), 2, 'only the two logos carry a picture');
    assert.ok(!app.requests.some((url) => url.endsWith('/x')), 'no request for the injected picture');
    assert.deepEqual(app.errors, [], 'no script ran, no dialog opened');
  });
});

test('the title-bar buttons call the window operations of the bridge', async (t) => {
  const app = await open(t);
  for (const id of ['#tb-min', '#tb-max', '#tb-close']) await app.page.click(id);
  const ops = (await app.calls()).map((c) => c.cmd).filter((cmd) => cmd.startsWith('window.') && cmd !== 'window.setTitle');
  assert.deepEqual(ops, ['window.minimize', 'window.toggleMaximize', 'window.close']);
  assert.deepEqual(app.errors, []);
});

test('the title bar drags the window and toggles maximize on double-click; its buttons do not', { concurrency: true }, async (t) => {
  const press = async (app, selector, { dx = 0, dy = 0, position } = {}) => {
    const box = await app.page.locator(selector).boundingBox();
    const x = box.x + (position ? position.x : box.width / 2);
    const y = box.y + (position ? position.y : box.height / 2);
    await app.page.mouse.move(x, y);
    await app.page.mouse.down();
    await app.page.mouse.move(x + dx, y + dy, { steps: 3 });
    await app.page.mouse.up();
  };
  const count = async (app, cmd) => (await app.calls(cmd)).length;

  const cases = [
    { what: 'the header itself', selector: '.titlebar', position: { x: 4, y: 18 }, drags: true },
    { what: 'the left block', selector: '.tb-left', position: { x: 300, y: 18 }, drags: true },
    { what: 'the logo', selector: '.tb-logo', drags: true },
    { what: 'the brand text', selector: '.brand', drags: true },
    { what: 'a button', selector: '#tb-open', drags: false },
    { what: 'the toolbar', selector: '.toolbar', drags: false },
  ];
  const pressing = eachCase(t, cases, (c) => `pressing ${c.what}`, async (st, c) => {
    const app = await open(st);
    await press(app, c.selector, { dx: 30, dy: 6, position: c.position });
    assert.equal(await count(app, 'window.startDragging'), c.drags ? 1 : 0, 'press and move');
    await press(app, c.selector, { position: c.position });
    assert.equal(await count(app, 'window.startDragging'), c.drags ? 1 : 0, 'a click without moving');
  });
  const doubleClick = t.test('double-click', async (st) => {
    const app = await open(st);
    await app.page.dblclick('.tb-left', { position: { x: 300, y: 18 } });
    assert.equal(await count(app, 'window.toggleMaximize'), 1);
    assert.equal(await count(app, 'window.startDragging'), 0);
    await app.page.dblclick('#tb-keys');
    assert.equal(await count(app, 'window.toggleMaximize'), 1, 'a double-click on a button does not maximize');
  });
  await Promise.all([pressing, doubleClick]);
});

test('a failing window operation is shown as an err toast', async (t) => {
  const app = await open(t, { answers: { 'window.minimize': { error: '窗口不在了' } } });
  await app.page.click('#tb-min');
  await app.page.waitForSelector('#toast-zone .toast');
  assert.deepEqual(await toasts(app), [{ cls: 'toast err', text: '窗口操作失败：窗口不在了' }]);
});

test('flags that cannot be saved keep one lasting warning until saving works again', async (t) => {
  const app = await open(t);
  assert.ok(await app.page.isHidden('#save-warning'));
  const failure = { ok: false, error: `写入索引失败: No space left on device (os error 28) ${EVIL}` };
  await app.emit('flags-save-state', failure);
  await app.emit('flags-save-state', failure);
  assert.ok(await app.page.isVisible('#save-warning'));
  assert.equal(await app.page.textContent('#save-warning'),
    `旗标未能保存到磁盘，程序会一直重试；现在关闭窗口会丢失未保存的旗标。原因：${failure.error}`);
  assert.equal(await app.page.locator('#save-warning *').count(), 0, 'the error text goes in as text');
  assert.deepEqual(await toasts(app), [], 'one warning element, not a toast that fades');
  await app.emit('flags-save-state', { ok: true, error: null });
  assert.ok(await app.page.isHidden('#save-warning'));
  assert.deepEqual(await toasts(app), []);
  assert.deepEqual(app.errors, []);
});
