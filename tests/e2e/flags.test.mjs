// Flags through the real bridge: set on one name, saved by the flusher, found again under another
// name, after a restart, and saved by the exit request.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readFile, rename, stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, stopAndRemove, writeWorkspaceFile } from './harness.mjs';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The flusher writes a dirty index every 800 ms; the file must be there within a second of the answer.
const FLUSH_DEADLINE_MS = 1000;

async function queryOf(path) {
  const info = await stat(path);
  return { path, size: info.size, mtime: Math.floor(info.mtimeMs / 1000) };
}

// flags.json once it holds an entry with this path, or null when the deadline passes first.
async function savedEntryFor(workspace, path, deadlineMs) {
  const file = join(workspace.dataDir, 'flags.json');
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    if (existsSync(file)) {
      const index = JSON.parse(await readFile(file, 'utf8'));
      const entry = Object.values(index.by_fp).find((e) => e.paths.includes(path));
      if (entry) return { index, entry };
    }
    if (Date.now() > deadline) return null;
    await sleep(25);
  }
}

describe('flags', () => {
  let workspace;
  let app;
  let original;
  let renamed;

  before(async () => {
    workspace = await createWorkspace('flags');
    app = await launch(workspace);
    // Content is all that counts; the bytes need not be a picture.
    original = await writeWorkspaceFile(workspace, '春天/IMG_0001.jpg', Buffer.alloc(900_000, 7));
    renamed = join(workspace.dirs.files, 'keepers', '选中 0001.jpg');
  });

  after(() => stopAndRemove(app, workspace));

  test('flags_set answers the count, and the flusher saves flags.json', async () => {
    const answer = await app.invoke('flags_set', { entries: [await queryOf(original)], flag: 'keep' });
    assert.deepEqual(answer, { ok: 1 });
    const saved = await savedEntryFor(workspace, original, FLUSH_DEADLINE_MS);
    assert.ok(saved, `flags.json had no entry for the file ${FLUSH_DEADLINE_MS} ms after the answer`);
    assert.equal(saved.index.schema, 1);
    assert.equal(saved.entry.state, 'keep');
    assert.deepEqual(saved.entry.paths, [original]);
    assert.match(saved.entry.updated, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d$/);
  });

  test('the flag follows the file to a new name in another folder', async () => {
    await mkdir(dirname(renamed), { recursive: true });
    await rename(original, renamed);
    const answer = await app.invoke('flags_resolve', { entries: [await queryOf(renamed), [original]] });
    assert.deepEqual(answer, { ok: { [renamed]: 'keep' } });
  });

  test('bad input is refused with the texts the page shows', async () => {
    const unknown = await app.invoke('flags_set', { entries: [[renamed]], flag: 'Keep' });
    assert.deepEqual(unknown, { err: '未知旗标: Keep', errType: 'string' });
    const malformed = await app.invoke('flags_resolve', { entries: [{ path: renamed, size: -1 }] });
    assert.match(malformed.err, /entries.*flags_resolve.*struct FlagQuery/);
  });

  test('a flag set just before exit is saved by the exit request, and survives the restart', async () => {
    const other = await writeWorkspaceFile(workspace, 'IMG_0002.jpg', Buffer.alloc(1000, 9));
    assert.deepEqual(await app.invoke('flags_set', { entries: [[other]], flag: 'reject' }), { ok: 1 });
    await app.session
      .executeAsync('window.__TOVREL__.invoke("exit_app").catch(() => {}); arguments[0](true);')
      .catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    await app.stop();
    assert.ok(await savedEntryFor(workspace, other, 0), 'the flag set before exit is in flags.json');

    app = await launch(workspace);
    const answer = await app.invoke('flags_resolve', { entries: [await queryOf(renamed), await queryOf(other)] });
    assert.deepEqual(answer, { ok: { [renamed]: 'keep', [other]: 'reject' } });
  });
});
