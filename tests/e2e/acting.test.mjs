// Acting on the choice in the real window, with the keyboard alone: flag a generated folder with
// the flag letters, send the rejects to the trash with Delete, and move the keepers into the
// remembered target folder (reached with Tab and Enter from the grid). Afterwards every file is
// where the user chose, with its bytes and modification time; a file already in the target is
// left alone; each trashed file can be put back from its info file; ops.log holds one line per
// action; and the moved keepers keep their flag in their new folder.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, statSync } from 'node:fs';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';
import { KEY, pictureOnScreen, press, shot, waitFor, waitForListed } from './page_actions.mjs';
import { waitForSavedFlags } from './saved_flags.mjs';

const DELETE = '\uE017';
const FLAG_KEYS = ['z', 'x', 'z', 'x', 'z', 'x'];  // keep the 1st, 3rd and 5th picture, reject the others
const PLANTED = 'a file that was in the target folder before the move\n';
const LOG_LINE = /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*)$/;

async function fingerprint(path) {
  const bytes = await readFile(path);
  return { sha: createHash('sha256').update(bytes).digest('hex'), mtimeMs: statSync(path).mtimeMs };
}

// "[Trash Info]" key file of the freedesktop.org trash specification: Path= is percent-encoded.
function trashInfo(text) {
  const lines = text.split('\n');
  assert.equal(lines[0], '[Trash Info]');
  const value = (key) => lines.find((l) => l.startsWith(`${key}=`)).slice(key.length + 1);
  return { path: decodeURIComponent(value('Path')), deletionDate: value('DeletionDate') };
}

const entryNames = (session) => session.execute('return window.Tovrel.state.entries.map((e) => e.name);');

describe('acting on the choice with the keyboard', () => {
  let workspace;
  let app;
  let folder;
  let target;
  let names;  // the folder's pictures in the page's order
  const original = new Map();  // name -> fingerprint before any action

  before(async () => {
    workspace = await createWorkspace('acting');
    folder = join(workspace.dirs.files, 'shoot');
    target = join(workspace.dirs.files, 'keepers');
    makeFixtureFolder('make-demo-folder.sh', folder);
    await mkdir(target);
    // The target chosen in an earlier session: the move dialog offers it again.
    await mkdir(workspace.dataDir, { recursive: true });
    await writeFile(join(workspace.dataDir, 'settings.json'), JSON.stringify({ move_target: target, move_mode: 'move' }));
    for (const name of await readdir(folder)) original.set(name, await fingerprint(join(folder, name)));
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, original.size);
    names = await entryNames(app.session);
    // A namesake of the first keeper already lives in the target; the move must not overwrite it.
    await writeFile(join(target, names[0]), PLANTED);
  });

  after(() => stopAndRemove(app, workspace));

  const keepers = () => names.filter((_, i) => FLAG_KEYS[i] === 'z');
  const rejects = () => names.filter((_, i) => FLAG_KEYS[i] === 'x');

  test('the flag letters flag one picture each and step on', async () => {
    await press(app.session, '1');
    await waitFor(app.session, "return window.Tovrel.state.view === 'single' && window.Tovrel.state.viewIndex === 0;");
    for (const [i, key] of FLAG_KEYS.entries()) {
      await pictureOnScreen(app.session);
      await press(app.session, key);
      // The user looks again only once the flag is written and the view has stepped on; before
      // that the picture on screen is still the one just flagged.
      await waitFor(app.session, `const s = window.Tovrel.state;
        return s.entries[${i}].state !== '' && s.viewIndex === ${i + 1};`, { what: `picture ${i + 1} flagged` });
    }
    await waitFor(app.session, `const s = window.Tovrel.state;
      return s.viewIndex === ${FLAG_KEYS.length} && s.entries.filter((e) => e.state).length === ${FLAG_KEYS.length};`,
    { what: 'six pictures flagged and the seventh on screen' });
    const shown = await waitForSavedFlags(workspace, app.session);
    const flagged = (flag) => Object.entries(shown).filter(([, f]) => f === flag).map(([p]) => basename(p)).sort();
    assert.deepEqual(flagged('keep'), keepers().sort());
    assert.deepEqual(flagged('reject'), rejects().sort());
  });

  test('Delete sends the rejects to the trash after the confirmation, each restorable', async () => {
    await press(app.session, DELETE);
    await waitFor(app.session, "return document.querySelector('#dialog-zone .dialog') !== null;", { what: 'the confirmation' });
    const body = await app.session.execute("return document.querySelector('#dialog-zone .dialog-body').textContent;");
    assert.equal(body, '把当前文件夹内 3 张淘汰的图清理到回收站（可在系统回收站恢复）。');
    await press(app.session, KEY.Enter);
    await waitFor(app.session, `return window.Tovrel.state.entries.length === ${names.length - 3};`, { what: 'rejects gone' });

    const trash = join(workspace.dirs.data, 'Trash');
    assert.deepEqual((await readdir(join(trash, 'files'))).sort(), rejects().sort());
    for (const name of rejects()) {
      assert.equal(existsSync(join(folder, name)), false, `${name} left the folder`);
      const info = trashInfo(await readFile(join(trash, 'info', `${name}.trashinfo`), 'utf8'));
      assert.equal(info.path, join(folder, name), `${name} can be put back where it was`);
      assert.match(info.deletionDate, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/);
      assert.equal((await fingerprint(join(trash, 'files', name))).sha, original.get(name).sha, `${name} is whole`);
    }
  });

  test('the keepers move into the remembered target, overwriting nothing', async () => {
    await press(app.session, '0');
    await waitFor(app.session, "return window.Tovrel.state.view === 'grid';");
    // Focus the button as Tab would, and press Enter on it.
    await app.session.sendKeys(await app.session.findElement('#act-move'), KEY.Enter);
    await waitFor(app.session, "return document.getElementById('mv-ok') !== null;", { what: 'the move dialog' });
    assert.equal(await app.session.execute("return document.getElementById('mv-target').textContent;"), target);
    await shot(app, 'move-dialog');
    await app.session.sendKeys(await app.session.findElement('#mv-ok'), KEY.Enter);
    await waitFor(app.session, `return window.Tovrel.state.entries.length === ${names.length - 6};`, { what: 'keepers gone' });

    assert.equal(await readFile(join(target, names[0]), 'utf8'), PLANTED, 'the file already there is untouched');
    const arrived = (await readdir(target)).filter((n) => n !== names[0]);
    assert.equal(arrived.length, 3);
    const arrivedPrints = await Promise.all(arrived.map((n) => fingerprint(join(target, n))));
    assert.deepEqual(arrivedPrints.map((p) => p.sha).sort(), keepers().map((n) => original.get(n).sha).sort());
    assert.deepEqual(arrivedPrints.map((p) => p.mtimeMs).sort(), keepers().map((n) => original.get(n).mtimeMs).sort());
    for (const name of keepers()) assert.equal(existsSync(join(folder, name)), false, `${name} left the folder`);
    // What is left is exactly what was never flagged.
    assert.deepEqual((await readdir(folder)).sort(), names.slice(FLAG_KEYS.length).sort());
    assert.deepEqual(await entryNames(app.session), names.slice(FLAG_KEYS.length));
  });

  test('ops.log holds one line per action, naming the files', async () => {
    const lines = (await readFile(join(workspace.dataDir, 'ops.log'), 'utf8')).trimEnd().split('\n');
    const texts = lines.map((l) => {
      const m = LOG_LINE.exec(l);
      assert.ok(m, `a dated line: ${l}`);
      return m[1];
    });
    assert.equal(texts.length, 2);
    assert.equal(texts[0], `清理淘汰 3 张到回收站：${rejects().join('、')}`);
    const moved = /^移走保留 3 张 → (.*)：(.*)$/.exec(texts[1]);
    assert.ok(moved, texts[1]);
    assert.equal(moved[1], target);
    const arrived = (await readdir(target)).filter((n) => n !== names[0]).sort();
    assert.deepEqual(moved[2].split('、').sort(), arrived);
  });

  test('the moved keepers are still kept in their new folder', async () => {
    await app.session.execute('window.Tovrel.openFolder(arguments[0]);', target);
    await waitFor(app.session, `const s = window.Tovrel.state;
      return s.folder === ${JSON.stringify(target)} && s.entries.length === 4
        && s.entries.filter((e) => e.state === 'keep').length === 3;`,
    { what: 'three keepers in the target folder' });
    const planted = await app.session.execute(
      'return window.Tovrel.state.entries.find((e) => e.name === arguments[0]).state;', names[0]);
    assert.equal(planted, '');
  });
});
