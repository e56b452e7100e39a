// The end-to-end harness: runs a copy of the real build/Tovrel under WebKitWebDriver, each test
// file in a workspace of its own.
//
// Each workspace gets a virtual screen of its own (Xvfb): a window that another covers gets no
// frames, and WebDriver's keys and screenshots wait for frames, so two test files must never share
// a screen. By hand:
//   node --test tests/e2e/
// Environment:
//   TOVREL_BINARY         the program to test (default: build/Tovrel of this repository)
//   TOVREL_E2E_ARTIFACTS  where screenshots and driver logs go (default: build/e2e-artifacts)
//   TOVREL_E2E_KEEP=1     keep the workspaces under $TMPDIR for a look afterwards
//
// A workspace is a temporary folder holding HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR (mode 0700) and TMPDIR, and app/ with a copy of Tovrel alone, as a user would
// place it: the program needs nothing beside itself. A copy that is not installed is portable and keeps its data folder `tovrel` beside itself, so the copy keeps every
// test out of build/ and out of each other's way.
//
// WebKitWebDriver starts the browser itself, so the program's exit status would be lost to the
// tests. The driver is therefore given launch, in the workspace, as the browser: a small launcher
// that runs app/Tovrel with the driver's arguments, writes its pid to tovrel.pid and, once it has
// ended, its exit status to tovrel.exit, both beside itself. The program under test is the unchanged copy; only
// its parent is ours.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { chmod, copyFile, mkdir, mkdtemp, readFile, realpath, rename, rm, symlink, writeFile } from 'node:fs/promises';
import { createWriteStream, existsSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { newSession, waitForDriver } from './webdriver.mjs';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BINARY = process.env.TOVREL_BINARY || join(REPO_ROOT, 'build', 'Tovrel');
export const ARTIFACTS_DIR = process.env.TOVREL_E2E_ARTIFACTS || join(REPO_ROOT, 'build', 'e2e-artifacts');

const LAUNCHER = `#!/bin/sh
# Runs the copied Tovrel for WebKitWebDriver and records its pid and exit status for the tests.
here=$(dirname "$0")
"$here/app/Tovrel" "$@" &
child=$!
echo "$child" > "$here/tovrel.pid"
# A signal to the launcher goes on to the program; wait returns early then, so wait again.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$status" > "$here/tovrel.exit.part" && mv "$here/tovrel.exit.part" "$here/tovrel.exit"
exit "$status"
`;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

const displays = new Set();
process.on('exit', () => {
  for (const server of displays) server.kill('SIGKILL');
});

// Starts an Xvfb on a free display number; resolves with the server and its DISPLAY once it
// accepts clients (Xvfb writes the number it chose to -displayfd only then).
async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    // Its stderr only tells of the display numbers it tried and found taken.
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  displays.add(server);
  server.once('exit', () => displays.delete(server));
  let text = '';
  for await (const chunk of server.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  const number = Number.parseInt(text, 10);
  if (!Number.isInteger(number)) {
    server.kill('SIGKILL');
    throw new Error('Xvfb did not start (is the package xvfb installed?)');
  }
  return { server, display: `:${number}` };
}

// Makes the temporary folders, the copy of the program and the screen for one test file.
export async function createWorkspace(name) {
  if (!existsSync(BINARY)) throw new Error(`${BINARY} does not exist: build first (scripts/build)`);
  // The resolved path, as the program sees its own place through /proc/self/exe.
  const root = await realpath(await mkdtemp(join(tmpdir(), `tovrel-e2e-${name}-`)));
  const dirs = {
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    runtime: join(root, 'runtime'),
    tmp: join(root, 'tmp'),
    app: join(root, 'app'),
    files: join(root, 'files'),
  };
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true });
  await chmod(dirs.runtime, 0o700);
  await copyFile(BINARY, join(dirs.app, 'Tovrel'));
  await chmod(join(dirs.app, 'Tovrel'), 0o755);
  await writeFile(join(root, 'launch'), LAUNCHER, { mode: 0o755 });
  const screen = await startDisplay();
  const env = {
    ...process.env,
    DISPLAY: screen.display,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    TMPDIR: dirs.tmp,
  };
  // The program must not reach the caller's desktop session (portals, accessibility, settings).
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.XAUTHORITY;
  delete env.WAYLAND_DISPLAY;
  return {
    name,
    root,
    dirs,
    env,
    // The portable data folder of the copy.
    dataDir: join(dirs.app, 'tovrel'),
    runs: 0,
    async remove() {
      screen.server.kill('SIGTERM');
      if (process.env.TOVREL_E2E_KEEP === '1') return;
      // WebKit's helper processes may still be closing their cache files for a moment.
      await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// Ends what a test file's before() got as far as starting: the program, then its workspace.
export async function stopAndRemove(app, workspace) {
  if (app) await app.stop();
  if (workspace) await workspace.remove();
}

// Fills `folder` with the pictures one of the scripts in tests/fixtures makes.
export function makeFixtureFolder(script, folder, ...args) {
  execFileSync(join(REPO_ROOT, 'tests/fixtures', script), [folder, ...args], { stdio: 'inherit' });
}

// Debian's RAW plug-in and FFmpeg beside the copy, where a user puts them, for those of them this
// machine has; the names of the plug-ins placed.
export async function placePlugins(workspace) {
  const placed = [];
  for (const [id, program] of [['raw_plugin', 'dcraw_emu'], ['ffmpeg', 'ffmpeg']]) {
    if (!existsSync(`/usr/bin/${program}`)) continue;
    const folder = join(workspace.dirs.app, 'plugin', id);
    await mkdir(folder, { recursive: true });
    await symlink(`/usr/bin/${program}`, join(folder, program));
    placed.push(program);
  }
  return placed;
}

// Whether the process still runs; a zombie (ended, not yet reaped by the driver) has ended.
export function isAlive(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return false;
  }
  // proc(5): "pid (comm) state ...", where comm may itself hold spaces and parentheses.
  const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  return state !== 'Z' && state !== 'X';
}

// Starts WebKitWebDriver and through it the program, and waits until the page has its bridge.
// Now and then (a few runs in a hundred, under load) WebKitWebDriver's new session never answers
// though the program is up; what the program was doing then is written beside the driver log,
// and the launch is tried once more, so one stuck driver does not fail a whole test file.
export async function launch(workspace, { args = [] } = {}) {
  try {
    return await launchOnce(workspace, args);
  } catch (error) {
    if (!error.sessionNeverStarted) throw error;
    console.error(`# ${workspace.name}: WebDriver's session did not start; trying once more (${error.message})`);
    return launchOnce(workspace, args);
  }
}

async function launchOnce(workspace, args) {
  workspace.runs += 1;
  const run = workspace.runs;
  await rm(join(workspace.root, 'tovrel.exit'), { force: true });
  await rm(join(workspace.root, 'tovrel.pid'), { force: true });
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  const logPath = join(ARTIFACTS_DIR, `${workspace.name}-${run}-driver.log`);
  const log = createWriteStream(logPath);
  await once(log, 'open');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: workspace.env,
    cwd: workspace.dirs.home,
    stdio: ['ignore', log, log],
  });
  const base = `http://127.0.0.1:${port}`;
  const app = new RunningApp(workspace, driver, log, logPath, run);
  let sessionNeverStarted = false;
  try {
    await waitForDriver(base);
    try {
      app.session = await newSession(base, {
        binary: join(workspace.root, 'launch'),
        args: ['--automation', ...args],
      });
    } catch (error) {
      sessionNeverStarted = error.name === 'TimeoutError';
      if (sessionNeverStarted) await describeStuckStart(app, join(ARTIFACTS_DIR, `${workspace.name}-${run}-stuck.txt`));
      throw error;
    }
    await app.waitForPage();
  } catch (error) {
    await app.stop();
    const tail = (await readFile(logPath, 'utf8').catch(() => '')).split('\n').slice(-30).join('\n');
    const failure = new Error(`${error.message}\n--- end of ${logPath} ---\n${tail}`);
    failure.sessionNeverStarted = sessionNeverStarted;
    throw failure;
  }
  return app;
}

// What the program and its WebKit children were doing when the session did not start: each
// thread's state and kernel wait, the stacks when gdb is there, and the end of the program's log.
async function describeStuckStart(app, file) {
  const lines = [];
  const pid = await app.pid().catch(() => null);
  lines.push(`program pid: ${pid ?? 'none written'}`);
  for (const member of pid ? [pid, ...descendants(pid)] : []) {
    const name = readFileSafe(`/proc/${member}/comm`).trim();
    lines.push(`== ${member} ${name}`);
    for (const task of readdirSafe(`/proc/${member}/task`)) {
      const stat = readFileSafe(`/proc/${member}/task/${task}/stat`);
      const wchan = readFileSafe(`/proc/${member}/task/${task}/wchan`);
      lines.push(`  ${task} ${stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3)} ${wchan}`);
    }
  }
  if (pid && existsSync('/usr/bin/gdb')) {
    const gdb = spawnSync('gdb', ['-batch', '-p', String(pid), '-ex', 'thread apply all bt'], {
      encoding: 'utf8',
      timeout: 30000,
    });
    lines.push('== stacks', gdb.stdout ?? '', gdb.stderr ?? '');
  }
  lines.push('== app.log', readFileSafe(join(app.workspace.dataDir, 'logs', 'app.log')).split('\n').slice(-40).join('\n'));
  await writeFile(file, lines.join('\n'));
  console.error(`# what the program was doing: ${file}`);
}

function readFileSafe(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

function readdirSafe(path) {
  try {
    return readdirSync(path);
  } catch {
    return [];
  }
}

// Every process below pid, found through the parent field of /proc/N/stat.
function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSafe('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readFileSafe(`/proc/${entry}/stat`);
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!parents.has(parent)) parents.set(parent, []);
    parents.get(parent).push(Number(entry));
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of parents.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

class RunningApp {
  constructor(workspace, driver, log, logPath, run) {
    this.workspace = workspace;
    this.driver = driver;
    this.log = log;
    this.logPath = logPath;
    this.run = run;
    this.session = null;
  }

  async pid() {
    const text = await readFile(join(this.workspace.root, 'tovrel.pid'), 'utf8');
    return Number(text.trim());
  }

  async isRunning() {
    return isAlive(await this.pid());
  }

  async waitForPage(timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const ready = await this.session
        .execute("return document.readyState === 'complete' && typeof window.__TOVREL__ === 'object';")
        .catch(() => false);
      if (ready) return;
      if (Date.now() > deadline) throw new Error('the page did not load within 20 s');
      await sleep(100);
    }
  }

  // invoke() through the page's bridge; answers {ok: value} or {err: rejection, errType}.
  invoke(command, args) {
    return this.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const answer = arguments.length > 2 ? window.__TOVREL__.invoke(arguments[0], arguments[1])
                                           : window.__TOVREL__.invoke(arguments[0]);
       answer.then((ok) => done({ ok: ok === undefined ? null : ok }),
                   (err) => done({ err: String(err), errType: typeof err }));`,
      command,
      ...(args === undefined ? [] : [args]),
    );
  }

  // Resolves with the program's exit status once it has ended.
  async waitForExit(timeoutMs = 15000) {
    const file = join(this.workspace.root, 'tovrel.exit');
    const deadline = Date.now() + timeoutMs;
    while (!existsSync(file)) {
      if (Date.now() > deadline) throw new Error(`Tovrel did not end within ${timeoutMs} ms`);
      await sleep(50);
    }
    return Number((await readFile(file, 'utf8')).trim());
  }

  async screenshot(label) {
    await mkdir(ARTIFACTS_DIR, { recursive: true });
    const file = join(ARTIFACTS_DIR, `${this.workspace.name}-${this.run}-${label}.png`);
    return { file, png: await this.session.screenshot(file) };
  }

  // Ends the session, the program (if still running) and the driver; safe to call more than once.
  async stop() {
    if (this.session) {
      await this.session.delete().catch(() => {});
      this.session = null;
    }
    const pid = await this.pid().catch(() => null);
    if (pid) {
      for (let i = 0; i < 50 && isAlive(pid); i++) await sleep(100);
      if (isAlive(pid)) process.kill(pid, 'SIGKILL');
    }
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      this.driver.kill('SIGTERM');
      await once(this.driver, 'exit');
    }
    this.log.end();
  }
}

// Writes a file into the workspace's files/ folder (for the asset protocol tests).
export async function writeWorkspaceFile(workspace, name, content) {
  const path = join(workspace.dirs.files, name);
  await mkdir(dirname(path), { recursive: true });
  const part = `${path}.part`;
  await writeFile(part, content);
  await rename(part, path);
  return path;
}
