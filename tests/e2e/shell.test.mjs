// The desktop shell as the page meets it: the bridge object, the asset protocol, the content
// security policy, navigation limits, the granted window operations and the ways the program ends.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { REPO_ROOT, createWorkspace, launch, stopAndRemove, writeWorkspaceFile } from './harness.mjs';

// Loads `src` into a new <img> and tells whether it decoded, with its size.
const LOAD_IMAGE = `
  const done = arguments[arguments.length - 1];
  const img = new Image();
  img.onload = () => done({ loaded: true, width: img.naturalWidth });
  img.onerror = () => done({ loaded: false });
  img.src = arguments[0];`;

describe('shell', () => {
  let workspace;
  let app;
  let logo;

  before(async () => {
    workspace = await createWorkspace('shell');
    logo = await readFile(join(REPO_ROOT, 'web', 'logo.png'));
    app = await launch(workspace);
  });

  after(() => stopAndRemove(app, workspace));

  test('the bridge object cannot be replaced or changed by the page', async () => {
    const result = await app.session.execute(`
      const before = window.__TOVREL__;
      try { window.__TOVREL__ = {}; } catch (e) {}
      try { before.invoke = null; } catch (e) {}
      return { same: window.__TOVREL__ === before, frozen: Object.isFrozen(before),
               invoke: typeof before.invoke, windowFrozen: Object.isFrozen(before.window) };`);
    assert.deepEqual(result, { same: true, frozen: true, invoke: 'function', windowFrozen: true });
  });

  test('the app scheme serves the four assets with their types and the policy, and nothing else', async () => {
    const result = await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const head = (path) => fetch(path).then(
        (r) => [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy') !== null],
        () => 'failed');
      Promise.all(['/index.html', '/main.js', '/styles.css', '/logo.png', '/nope.js', '//elsewhere/index.html']
        .map(head)).then((answers) => done({ answers, charset: document.characterSet }));`);
    assert.equal(result.charset, 'UTF-8');
    assert.deepEqual(result.answers, [
      [200, 'text/html; charset=utf-8', true],
      [200, 'text/javascript; charset=utf-8', true],
      [200, 'text/css; charset=utf-8', true],
      [200, 'image/png', true],
      'failed',
      'failed',
    ]);
  });

  test('convertFileSrc and the asset protocol serve local pictures under any name', async () => {
    for (const name of ['plain.png', 'a b/汉字 #1?x=%41.png']) {
      const path = await writeWorkspaceFile(workspace, name, logo);
      const src = await app.session.execute('return window.__TOVREL__.convertFileSrc(arguments[0]);', path);
      assert.equal(src, 'asset://localhost/' + encodeURIComponent(path));
      const result = await app.session.executeAsync(LOAD_IMAGE, src);
      assert.equal(result.loaded, true, `${name} did not load`);
      assert.ok(result.width > 0);
    }
  });

  test('the asset protocol refuses folders, missing files and other hosts', async () => {
    const file = await writeWorkspaceFile(workspace, 'real.png', logo);
    const refused = [
      'asset://localhost/' + encodeURIComponent(workspace.dirs.files),
      'asset://localhost/' + encodeURIComponent(join(workspace.dirs.files, 'missing.png')),
      'asset://localhost/' + encodeURIComponent('/dev/zero'),
      'asset://elsewhere/' + encodeURIComponent(file),
      'asset://localhost/%ZZ',
    ];
    for (const src of refused) {
      assert.deepEqual(await app.session.executeAsync(LOAD_IMAGE, src), { loaded: false }, src);
    }
  });

  test('the page runs under the content security policy: no pictures from the web', async () => {
    const server = createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'image/png' });
      response.end(logo);
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    try {
      const url = `http://127.0.0.1:${server.address().port}/logo.png`;
      const result = await app.session.executeAsync(`
        const done = arguments[arguments.length - 1];
        let violation = null;
        document.addEventListener('securitypolicyviolation', (e) => {
          violation = { directive: e.effectiveDirective, policy: e.originalPolicy };
        }, { once: true });
        const img = new Image();
        img.onload = () => done({ loaded: true, violation });
        img.onerror = () => setTimeout(() => done({ loaded: false, violation }), 0);
        img.src = arguments[0];`, url);
      assert.equal(result.loaded, false);
      assert.equal(result.violation.directive, 'img-src');
      assert.equal(
        result.violation.policy,
        "default-src 'self'; img-src 'self' asset: asset://localhost data: blob:; " +
          "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'",
      );
    } finally {
      server.close();
    }
  });

  test('the page cannot navigate away or open windows', async () => {
    // Port 1 refuses at once, so a navigation that were let through would show its error page quickly.
    const opened = await app.session.execute(`
      const other = window.open('http://127.0.0.1:1/', '_blank');
      location.href = 'http://127.0.0.1:1/';
      return other === null || other === undefined;`);
    assert.equal(opened, true);
    // A refused navigation leaves the page as it was; give an accepted one time to show.
    await new Promise((done) => setTimeout(done, 500));
    await app.waitForPage();
    assert.equal(await app.session.execute('return location.href;'), 'tovrel://localhost/index.html');
  });

  test('shell calls: granted window queries answer, everything else is refused with a text', async () => {
    assert.deepEqual(await app.invoke('plugin:window|is_fullscreen'), { ok: false });
    assert.equal(typeof (await app.invoke('plugin:window|is_maximized')).ok, 'boolean');
    assert.deepEqual(await app.invoke('plugin:window|set_title', { value: '岚舟Tovrel — 测试' }), { ok: null });
    const refused = [
      ['plugin:window|set_position', {}, /not allowed/],
      ['plugin:fs|read_file', { path: '/etc/passwd' }, /not allowed/],
      ['plugin:window|set_fullscreen', { value: 'yes' }, /value/],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, /http/],
      ['plugin:opener|open_url', { url: 'javascript:alert(1)' }, /http/],
      ['get_startup', 5, /object/],
    ];
    for (const [command, args, pattern] of refused) {
      const answer = await app.invoke(command, args);
      assert.equal(answer.errType, 'string', command);
      assert.match(answer.err, pattern, command);
    }
  });

  test('local storage survives closing the window and starting again', async () => {
    await app.session.execute(`
      localStorage.setItem('tv_auto_next', '1');
      localStorage.setItem('tv_pair_raw', '0');
      localStorage.setItem('update_dismissed', '9.9.9');`);
    await app.session
      .executeAsync('window.__TOVREL__.window.close().catch(() => {}); arguments[0](true);')
      .catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    await app.stop();

    app = await launch(workspace);
    const stored = await app.session.execute(
      "return ['tv_auto_next', 'tv_pair_raw', 'update_dismissed'].map((k) => localStorage.getItem(k));",
    );
    assert.deepEqual(stored, ['1', '0', '9.9.9']);
  });

  test('SIGTERM ends the program the same clean way, with exit code 0', async () => {
    process.kill(await app.pid(), 'SIGTERM');
    assert.equal(await app.waitForExit(), 0);
  });
});
