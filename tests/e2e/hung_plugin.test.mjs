// A RAW plug-in that hangs, in the real program: at most four runs at once, the rest wait for a
// slot, and the other commands keep answering meanwhile (a flag set from the keyboard reaches
// flags.json). The program's time-out (180 s) is longer than a test, but the hung runs end with the
// program, whether it exits or is killed; their capture files, which a killed program leaves, go at
// its next start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { mkdir, symlink } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { REPO_ROOT, createWorkspace, isAlive, launch, stopAndRemove } from './harness.mjs';
import { pictureOnScreen, press, sleep, waitFor, waitForListed } from './page_actions.mjs';
import { waitForSavedFlags } from './saved_flags.mjs';

const readFileSafe = (file) => {
  try { return readFileSync(file, 'utf8'); } catch { return ''; }
};

const RAWS = ['A_1', 'A_2', 'A_3', 'A_4', 'A_5', 'A_6'];

describe('a hanging RAW plug-in', () => {
  let workspace;
  let app;
  let folder;
  let runLog;
  let childLog;
  const idsIn = (log) => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  const runs = () => idsIn(runLog);

  before(async () => {
    workspace = await createWorkspace('hung');
    const plugin = join(workspace.dirs.app, 'plugin', 'raw_plugin');
    await mkdir(plugin, { recursive: true });
    await symlink(join(REPO_ROOT, 'tests/fixtures/fake-plugins/hang-and-log'), join(plugin, 'dcraw_emu'));
    runLog = join(workspace.root, 'runs.log');
    workspace.env.FAKE_PLUGIN_LOG = runLog;
    childLog = join(workspace.root, 'children.log');
    workspace.env.FAKE_PLUGIN_CHILD_LOG = childLog;
    folder = join(workspace.dirs.files, 'raw');
    await mkdir(folder, { recursive: true });
    // DNGs without an embedded preview: their thumbnails need the plug-in.
    for (const name of RAWS) execFileSync('python3', [join(REPO_ROOT, 'tests/fixtures/make_dng.py'), join(folder, `${name}.dng`)]);
    execFileSync('convert', ['-size', '640x480', 'gradient:#224-#dd8', join(folder, 'B_1.jpg')]);
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, 7);
  });

  // The program's decode helper, which draws SVG pictures.
  const decodeHelpers = (program) => readdirSync('/proc').filter((entry) => {
    const stat = /^\d+$/.test(entry) ? readFileSafe(`/proc/${entry}/stat`) : '';
    return stat.includes('(tovrel-helper)') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === program;
  });
  // Of the runs, what they started (and `others`), those still going a second after the program ended.
  const runsLeftAfterASecond = async (others = []) => {
    const deadline = Date.now() + 1000;
    let left = [...runs(), ...idsIn(childLog), ...others].filter((pid) => isAlive(Number(pid)));
    while (left.length && Date.now() < deadline) {
      await sleep(50);
      left = left.filter((pid) => isAlive(Number(pid)));
    }
    return left;
  };
  // The runs going now. A run for a picture the user has stepped past is called off and ends, and its
  // slot passes to a request that waits: the bound is on the runs at once.
  const liveRuns = () => runs().filter((pid) => isAlive(Number(pid)));
  const waitForLiveRuns = async (count) => {
    const deadline = Date.now() + 20000;
    while (liveRuns().length < count && Date.now() < deadline) await sleep(100);
    assert.equal(liveRuns().length, count);
  };

  after(async () => {
    for (const pid of [...runs(), ...idsIn(childLog)]) {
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
    await waitForLiveRuns(4);
    await sleep(1500);
    assert.equal(liveRuns().length, 4, 'a fifth run waits for a slot');

    await app.session.execute(`const T = window.Tovrel;
      T.showCurrent(T.state.entries.findIndex((e) => e.name === 'B_1.jpg'));`);
    await pictureOnScreen(app.session);  // a flag key acts on the picture on screen
    await press(app.session, 'z');
    // The page shows the flag once flags_set has answered; flags.json is compared after that.
    await waitFor(app.session, "return window.Tovrel.state.entries.some((e) => e.name === 'B_1.jpg' && e.state === 'keep');",
      { what: 'B_1.jpg kept' });
    const saved = await waitForSavedFlags(workspace, app.session);
    assert.deepEqual(Object.entries(saved).filter(([, f]) => f).map(([p, f]) => `${p.split('/').pop()}=${f}`),
      ['B_1.jpg=keep']);
    assert.equal(liveRuns().length, 4);
  });

  test('the hung runs end with the program at a normal exit', async () => {
    await app.session
      .executeAsync('window.__TOVREL__.invoke("exit_app").catch(() => {}); arguments[0](true);')
      .catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    assert.deepEqual(await runsLeftAfterASecond(), []);
  });

  test('the hung runs end with the program when it is killed, and the next start removes their captures', async () => {
    await app.stop();
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForLiveRuns(4);  // four new ones for the page's thumbnails: the first program's ended with it
    const program = await app.pid();
    const helpers = decodeHelpers(program);
    assert.equal(helpers.length, 1);
    process.kill(program, 'SIGKILL');
    assert.deepEqual(await runsLeftAfterASecond(helpers), []);

    // The killed program could not remove its runs' captures: the next start does.
    const captures = join(workspace.dirs.tmp, `tovrel-proc-${process.getuid()}`);
    const left = () => readdirSync(captures).filter((name) => name.startsWith(`glimra_proc_${program}_`));
    assert.equal(left().length, 8, 'four runs, each with its two capture files');
    await app.stop();
    app = await launch(workspace, { args: ['--folder', folder] });
    const deadline = Date.now() + 10000;
    while (left().length > 0 && Date.now() < deadline) await sleep(100);
    assert.deepEqual(left(), []);
  });
});
