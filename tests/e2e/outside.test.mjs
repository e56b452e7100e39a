// What reaches the running window from outside it: a second launch of the program, and the
// settings dialog that shows and changes what lies outside the page; and what an editor started
// from it gets of the window's own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { copyFile } from 'node:fs/promises';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { REPO_ROOT, createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';
import { KEY, click, press, shot, sleep, waitFor } from './page_actions.mjs';

describe('outside the window', () => {
  let workspace;
  let app;

  before(async () => {
    workspace = await createWorkspace('outside');
    for (const name of ['first', 'second']) {
      makeFixtureFolder('make-paired-folder.sh', join(workspace.dirs.files, name));
    }
    app = await launch(workspace, { args: ['--folder', join(workspace.dirs.files, 'first')] });
    await waitFor(app.session, 'return window.Tovrel && window.Tovrel.state.entries.length > 0;');
  });

  after(() => stopAndRemove(app, workspace));

  test('a second launch hands its folder, relative to its own working folder, to the running window', async () => {
    const second = spawn(join(workspace.dirs.app, 'Tovrel'), ['second', '--theme', 'light'], {
      env: workspace.env, cwd: workspace.dirs.files, stdio: 'ignore',
    });
    const [code] = await once(second, 'exit');
    assert.equal(code, 0);
    const want = join(workspace.dirs.files, 'second');
    await waitFor(app.session, `return window.Tovrel.state.folder === ${JSON.stringify(want)};`);
    const startup = await app.invoke('get_startup');
    assert.equal(startup.ok.forcedTheme, 'light');
  });

  test('a second launch with 3,000 paths, far over 256 KiB, is handed over whole', async () => {
    const first = join(workspace.dirs.files, 'first');
    const missing = Array.from({ length: 3000 }, (_, i) => join(workspace.dirs.files, 'x'.repeat(300) + i + '.jpg'));
    const second = spawn(join(workspace.dirs.app, 'Tovrel'), ['--folder', first, ...missing], {
      env: workspace.env, stdio: 'ignore',
    });
    const [code] = await once(second, 'exit');
    assert.equal(code, 0);
    await waitFor(app.session, `return window.Tovrel.state.folder === ${JSON.stringify(first)};`);
  });

  test('the settings dialog opens on its first pane, keeps the focus inside, and Esc closes it', async () => {
    await click(app.session, '#tb-set');
    await waitFor(app.session, "return document.querySelectorAll('#plugins-list .st-plugin').length === 2;");
    const open = await app.session.execute(`
      const dialog = document.querySelector('.settings-dialog');
      return { pane: dialog.querySelector('.st-pane.active').dataset.pane,
               focusInside: dialog.contains(document.activeElement) };`);
    assert.deepEqual(open, { pane: 'appearance', focusInside: true });
    for (let i = 0; i < 14; i++) await press(app.session, '\uE004');  // Tab, round and round
    assert.equal(await app.session.execute(
      "return document.querySelector('.settings-dialog').contains(document.activeElement);"), true);
    await app.session.execute("document.querySelector('.st-nav-btn[data-pane=\"plugins\"]').click();");
    await shot(app, 'settings-plugins');
    await press(app.session, KEY.Escape);
    await waitFor(app.session, "return document.querySelector('.settings-dialog') === null;");
  });

  test('an editor gets no descriptor of the window beyond its standard streams', async () => {
    const editor = join(workspace.root, 'Photoshop');
    await copyFile(join(REPO_ROOT, 'tests/fixtures/fake-plugins/hold-descriptors'), editor);
    assert.deepEqual(await app.invoke('set_external_path_cmd', { app: 'photoshop', path: editor }), { ok: null });
    const picture = await app.session.execute('return window.Tovrel.state.entries[0].path;');
    assert.deepEqual(await app.invoke('open_in_external_cmd', { app: 'photoshop', path: picture }), { ok: null });
    let pid = 0;
    for (let waited = 0; waited < 10000; waited += 50) {
      if (existsSync(`${editor}.pid`)) pid = Number(readFileSync(`${editor}.pid`, 'utf8'));
      if (pid && readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'sleep') break;
      await sleep(50);
    }
    try {
      // Just after its exec, `sleep` still has its loader's and its locale's files open for a moment;
      // a descriptor the program leaked stays open for as long as the editor runs.
      let held = readdirSync(`/proc/${pid}/fd`).sort();
      for (let waited = 0; held.length > 3 && waited < 3000; waited += 50) {
        await sleep(50);
        held = readdirSync(`/proc/${pid}/fd`).sort();
      }
      assert.deepEqual(held, ['0', '1', '2']);
    } finally {
      if (pid) process.kill(pid, 'SIGKILL');
    }
  });
});

describe('a hand-over that is not taken', () => {
  let workspace;
  let holder;

  before(async () => {
    workspace = await createWorkspace('hand-over');
  });

  after(async () => {
    holder?.kill();
    await stopAndRemove(null, workspace);
  });

  test('ends the later launch with its own reason, not the data-root lock\'s', { timeout: 60_000 }, async () => {
    // Something holds the instance lock, as a running Tovrel does, but never listens.
    const instance = join(workspace.env.XDG_RUNTIME_DIR, 'tovrel');
    mkdirSync(instance, { recursive: true, mode: 0o700 });
    holder = spawn('flock', [join(instance, 'instance.lock'), 'sh', '-c', 'echo held; exec sleep 60'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    await once(holder.stdout, 'data');  // the lock is taken
    const later = spawn(join(workspace.dirs.app, 'Tovrel'), [], { env: workspace.env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    later.stderr.on('data', (chunk) => { stderr += chunk; });
    const [code] = await once(later, 'exit');
    assert.equal(code, 1);
    assert.match(stderr, /无法把这次启动交给正在运行的岚舟: connect to the running Tovrel: /);
    assert.doesNotMatch(stderr, /数据目录正被另一个岚舟使用/);
    const log = readFileSync(join(workspace.dataDir, 'logs', 'app.log'), 'utf8');
    assert.match(log, /\[ERROR\] \[tovrel\] 无法把这次启动交给正在运行的岚舟/);
  });
});
