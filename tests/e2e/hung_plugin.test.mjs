// A RAW plug-in that hangs, in the real program: at most four runs at once, the rest wait for a
// slot, and the other commands keep answering meanwhile (a flag set from the keyboard reaches
// flags.json); the program killed while they run leaves their capture files, which its next start
// removes. The hung runs are ended by the test, by their process ids, since the program's time-out
// (180 s) is longer than a test.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { mkdir, symlink } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { REPO_ROOT, createWorkspace, launch, stopAndRemove } from './harness.mjs';
import { pictureOnScreen, press, sleep, waitForListed } from './page_actions.mjs';
import { waitForSavedFlags } from './saved_flags.mjs';

const RAWS = ['A_1', 'A_2', 'A_3', 'A_4', 'A_5', 'A_6'];

describe('a hanging RAW plug-in', () => {
  let workspace;
  let app;
  let folder;
  let runLog;
  const runs = () => (existsSync(runLog) ? readFileSync(runLog, 'utf8').split('\n').filter(Boolean) : []);

  before(async () => {
    workspace = await createWorkspace('hung');
    const plugin = join(workspace.dirs.app, 'plugin', 'raw_plugin');
    await mkdir(plugin, { recursive: true });
    await symlink(join(REPO_ROOT, 'tests/fixtures/fake-plugins/hang-and-log'), join(plugin, 'dcraw_emu'));
    runLog = join(workspace.root, 'runs.log');
    workspace.env.FAKE_PLUGIN_LOG = runLog;
    folder = join(workspace.dirs.files, 'raw');
    await mkdir(folder, { recursive: true });
    // DNGs without an embedded preview: their thumbnails need the plug-in.
    for (const name of RAWS) execFileSync('python3', [join(REPO_ROOT, 'tests/fixtures/make_dng.py'), join(folder, `${name}.dng`)]);
    execFileSync('convert', ['-size', '640x480', 'gradient:#224-#dd8', join(folder, 'B_1.jpg')]);
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, 7);
  });

  after(async () => {
    for (const pid of runs()) {
      try { process.kill(Number(pid), 'SIGKILL'); } catch { /* already ended */ }
    }
    await stopAndRemove(app, workspace);
  });

  test('four runs at once, and flags still answer', async () => {
    // Two more requests than the page's thumbnails make, each wanting a plug-in run of its own.
    await app.session.execute(`for (const name of ['A_5.dng', 'A_6.dng']) {
        const entry = window.Tovrel.state.entries.find((e) => e.name === name);
        window.Tovrel.api.invoke('get_display_image',
          { path: entry.path, maxLong: 2048, allowPrefetch: false, bgDecode: false }).catch(() => {});
      }`);
    const deadline = Date.now() + 20000;
    while (runs().length < 4 && Date.now() < deadline) await sleep(100);
    assert.equal(runs().length, 4);
    await sleep(1500);
    assert.equal(runs().length, 4, 'a fifth run waits for a slot');

    await app.session.execute(`const T = window.Tovrel;
      T.showCurrent(T.state.entries.findIndex((e) => e.name === 'B_1.jpg'));`);
    await pictureOnScreen(app.session);  // a flag key acts on the picture on screen
    await press(app.session, 'z');
    const saved = await waitForSavedFlags(workspace, app.session);
    assert.deepEqual(Object.entries(saved).filter(([, f]) => f).map(([p, f]) => `${p.split('/').pop()}=${f}`),
      ['B_1.jpg=keep']);
    assert.equal(runs().length, 4);
  });

  test('captures of runs cut short by the end of the program go at its next start', async () => {
    const captures = join(workspace.dirs.tmp, `tovrel-proc-${process.getuid()}`);
    const pid = await app.pid();
    const left = () => readdirSync(captures).filter((name) => name.startsWith(`glimra_proc_${pid}_`));
    assert.equal(left().length, 8, 'four runs, each with its two capture files');
    process.kill(pid, 'SIGKILL');
    await app.stop();
    assert.equal(left().length, 8);
    app = await launch(workspace, { args: ['--folder', folder] });
    const deadline = Date.now() + 10000;
    while (left().length > 0 && Date.now() < deadline) await sleep(100);
    assert.deepEqual(left(), []);
  });
});
