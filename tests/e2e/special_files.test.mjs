// Files that are not what they seem, through the real window: a FIFO among the pictures is refused
// at once and the window still flags and exits; flags that cannot be saved raise the page's lasting
// warning until saving works again; hostile paths are refused before anything is touched.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, readdir, rmdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';
import { shot, waitFor, waitForListed } from './page_actions.mjs';
import { savedFlags } from './saved_flags.mjs';

const warning = (shown) => `const w = document.getElementById('save-warning'); return !!w && w.hidden === ${!shown};`;

describe('special files and failing saves', () => {
  let workspace;
  let app;
  let folder;
  let fifo;
  let pictures;

  before(async () => {
    workspace = await createWorkspace('special');
    folder = join(workspace.dirs.files, 'shoot');
    makeFixtureFolder('make-demo-folder.sh', folder);
    pictures = (await readdir(folder)).sort().map((name) => join(folder, name));
    fifo = join(folder, 'pipe.jpg');
    execFileSync('mkfifo', [fifo]);
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, pictures.length);
  });

  after(() => stopAndRemove(app, workspace));

  test('a FIFO is not listed, is refused at once when named, and the pictures beside it still flag', async () => {
    const listed = await app.session.execute('return window.Tovrel.state.entries.map((e) => e.path);');
    assert.ok(!listed.includes(fifo));
    assert.deepEqual(await app.invoke('flags_set', { entries: [[fifo]], flag: 'keep' }),
      { err: `无法计算指纹: ${fifo}`, errType: 'string' });
    const thumbnail = await app.invoke('generate_thumbnail', { path: fifo });
    assert.match(thumbnail.err, /not a regular file/);
    assert.deepEqual(await app.invoke('flags_set', { entries: [[pictures[0]]], flag: 'keep' }), { ok: 1 });
    assert.deepEqual(await app.invoke('flags_resolve', { entries: [[fifo], [pictures[0]]] }),
      { ok: { [pictures[0]]: 'keep' } });
  });

  test('hostile paths are refused with the invalid-argument text', async () => {
    const relative = await app.invoke('move_or_copy', { paths: [pictures[1]], targetDir: 'out', isMove: true });
    assert.match(relative.err, /^invalid args `targetDir` for command `move_or_copy`: the path is not absolute/);
    const cut = await app.invoke('delete_to_trash', { paths: [`${pictures[1]}\u0000.trashinfo`] });
    assert.match(cut.err, /^invalid args `paths` for command `delete_to_trash`: element 0: the path holds a NUL byte/);
    assert.ok(existsSync(pictures[1]));
  });

  test('flags that cannot be saved keep a warning on screen until saving works again', async () => {
    const obstacle = join(workspace.dataDir, 'flags.json.tmp');
    await mkdir(obstacle);
    assert.deepEqual(await app.invoke('flags_set', { entries: [[pictures[1]]], flag: 'reject' }), { ok: 1 });
    await waitFor(app.session, warning(true), { timeoutMs: 5000 });
    const text = await app.session.execute("return document.getElementById('save-warning').textContent;");
    assert.match(text, /^旗标未能保存到磁盘.*写入索引失败: Is a directory \(os error 21\)$/);
    await shot(app, 'save-warning');
    await rmdir(obstacle);
    await waitFor(app.session, warning(false), { timeoutMs: 5000 });
    assert.equal((await savedFlags(workspace))[pictures[1]], 'reject');
  });

  test('the window still exits while saves fail', async () => {
    await mkdir(join(workspace.dataDir, 'flags.json.tmp'));
    assert.deepEqual(await app.invoke('flags_set', { entries: [[pictures[2]]], flag: 'keep' }), { ok: 1 });
    await app.session
      .executeAsync('window.__TOVREL__.invoke("exit_app").catch(() => {}); arguments[0](true);')
      .catch(() => {});
    assert.equal(await app.waitForExit(), 0);
  });
});
