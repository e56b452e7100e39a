// The whole update road, offline against a local HTTPS server: a 1.2.0 build checks, downloads,
// verifies and applies 1.3.0, which starts and reports its start; a package that never reports its
// start is rolled back and the old program runs again.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { copyFile, mkdir, readFile, readdir, readlink, rm, writeFile } from 'node:fs/promises';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { REPO_ROOT, createWorkspace, launch } from './harness.mjs';

const BUILD = join(REPO_ROOT, 'build');
const ROAD = join(BUILD, 'update-road');
const FIXTURES = join(REPO_ROOT, 'tests', 'fixtures');
const OLD_BUILD = join(BUILD, 'Tovrel-road-1.2.0');
const NEW_BUILD = join(BUILD, 'Tovrel-road-1.3.0');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

async function waitFor(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} within ${timeoutMs} ms`);
    await sleep(200);
  }
}

// The programs that run exactly this file (a replaced one shows its path with " (deleted)"), and
// their decode helpers, forks of the same file.
async function processesOf(exe, { helpers = false } = {}) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const path = await readlink(`/proc/${entry}/exe`).catch(() => null);
    const name = (await readFile(`/proc/${entry}/comm`, 'utf8').catch(() => '')).trim();
    if (path === exe && (name === 'tovrel-helper') === helpers) found.push(Number(entry));
  }
  return found;
}

async function stopProcessesOf(exe) {
  for (const pid of await processesOf(exe)) process.kill(pid, 'SIGKILL');
  await waitFor('the programs did not end', async () => (await processesOf(exe)).length === 0, 10000);
}

describe('update road', () => {
  let server;
  const www = join(ROAD, 'www');
  const port = Number(readFileSync(join(ROAD, 'port'), 'utf8').trim());

  // A manifest offering 1.3.0 whose package holds `exe`.
  async function offer(exe) {
    await mkdir(join(www, 'p', 'tovrel'), { recursive: true });
    const zip = join(www, 'package.zip');
    execFileSync('python3', [join(FIXTURES, 'make_update_packages.py'), '--single', exe, zip]);
    const manifest = {
      version: '1.3.0',
      url: `https://127.0.0.1:${port}/package.zip`,
      sha256: digest(zip),
      size: statSync(zip).size,
      page_url: `https://127.0.0.1:${port}/p/tovrel/`,
    };
    await writeFile(join(www, 'p', 'tovrel', 'update.json'), JSON.stringify(manifest));
  }

  // Starts the 1.2.0 build, takes the offered update through the page's bridge and ends the program.
  async function applyOffered(workspace) {
    await copyFile(OLD_BUILD, join(workspace.dirs.app, 'Tovrel'));
    const app = await launch(workspace);
    const checked = await app.invoke('check_update_manifest_cmd');
    assert.equal(checked.ok?.version, '1.3.0', JSON.stringify(checked));
    assert.deepEqual(await app.invoke('download_update_cmd'), { ok: null });
    const status = await app.invoke('update_state_cmd');
    assert.equal(status.ok.phase, 'ready');
    assert.deepEqual(await app.invoke('apply_update_cmd'), { ok: null });
    await app.session.execute("window.__TOVREL__.invoke('exit_app'); return null;").catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    await app.stop();
  }

  before(async () => {
    execFileSync(join(FIXTURES, 'make-update-cert.sh'), [ROAD]);
    await rm(www, { recursive: true, force: true });
    await mkdir(www, { recursive: true });
    server = spawn('python3', [join(FIXTURES, 'update_server.py'), '--root', www, '--cert', join(ROAD, 'cert.pem'),
      '--key', join(ROAD, 'key.pem'), '--port', String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
    await once(server.stdout, 'data');
  });

  after(async () => {
    if (server) server.kill('SIGTERM');
  });

  test('a 1.2.0 build updates itself to 1.3.0, which reports its start', async () => {
    const workspace = await createWorkspace('update-road');
    try {
      await offer(NEW_BUILD);
      await applyOffered(workspace);
      const update = join(workspace.dirs.data, 'Tovrel', 'update');
      const log = await waitFor('the helper did not log its success', async () => {
        const text = await readFile(join(update, 'apply.log'), 'utf8').catch(() => '');
        return /更新成功|回滚|失败/.test(text) && text;
      }, 60000);
      assert.match(log, /文件已替换，启动新版本\n.*更新成功\n$/s);
      const installed = join(workspace.dirs.app, 'Tovrel');
      assert.equal(digest(installed), digest(NEW_BUILD));
      assert.equal(statSync(installed).mode & 0o777, 0o755);
      assert.ok(!existsSync(`${installed}.old`), 'the backup is removed after a success');
      assert.ok(!existsSync(join(update, 'ok-1.3.0.json')), 'the helper consumed the start marker');
      assert.equal((await processesOf(installed)).length, 1, 'the new version runs');
      await stopProcessesOf(installed);

      // The new version draws SVG pictures with the renderer it carries inside itself.
      const drawing = join(workspace.dirs.files, 'drawing.svg');
      await writeFile(drawing, '<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"><rect width="30" height="20"/></svg>');
      const app = await launch(workspace);
      try {
        const display = await app.invoke('get_display_image', { path: drawing, maxLong: 2048, bgDecode: false });
        assert.equal(display.ok?.srcWidth, 30, JSON.stringify(display));
        assert.equal((await processesOf(installed, { helpers: true })).length, 1, 'its decode helper is of the new file');
      } finally {
        await app.stop();
      }
    } finally {
      await workspace.remove();
    }
  });

  test('a package that never reports its start is rolled back and the old program runs again', async () => {
    const workspace = await createWorkspace('update-rollback');
    try {
      // A 1.2.0 program offered as 1.3.0 writes the start marker of 1.2.0, never the awaited one.
      await offer(join(BUILD, 'Tovrel'));
      await applyOffered(workspace);
      const update = join(workspace.dirs.data, 'Tovrel', 'update');
      await waitFor('no failure record', () => existsSync(join(update, 'failed-1.3.0.json')), 60000);
      const log = await readFile(join(update, 'apply.log'), 'utf8');
      assert.match(log, /新版未在超时内上报启动标记（或实际版本与清单不一致），回滚\n$/);
      const installed = join(workspace.dirs.app, 'Tovrel');
      assert.equal(digest(installed), digest(OLD_BUILD));
      await waitFor('the old program did not start again', async () => (await processesOf(installed)).length === 1, 10000);
      await stopProcessesOf(installed);

      const app = await launch(workspace);
      try {
        assert.deepEqual(await app.invoke('take_update_failure_cmd'),
          { ok: '更新到 v1.3.0 失败：新版启动失败或版本与更新包不一致，已回滚' });
        assert.deepEqual(await app.invoke('take_update_failure_cmd'), { ok: null });
      } finally {
        await app.stop();
      }
    } finally {
      await workspace.remove();
    }
  });
});
