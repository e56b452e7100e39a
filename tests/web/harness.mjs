// The page-test harness. It runs the built page (index.html, main.js, styles.css, logo.png from
// build/web, or from $TOVREL_WEB_DIR) in Debian's chromium under the shell's content security
// policy, with a fake window.__TOVREL__ in place of the shell's bridge. The fake records every call
// in order and answers it from a default table, or holds it until the test answers it: resolve,
// reject or bytes, in any order. It also emits events to the page.
//
//   const harness = await launchHarness();
//   const app = await harness.open({ hold: ['get_startup'] });
//   const call = await app.nextCall('get_startup');
//   await app.resolve(call, { version: '1.2.0' });
//
// Files of web/src that need no DOM are loaded straight into node with loadScripts.
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(HERE, '../..');
export const WEB_DIR = process.env.TOVREL_WEB_DIR || path.join(REPO, 'build/web');
export const WEB_SRC = path.join(REPO, 'web/src');

// The same policy the shell sends with every asset.
export const CSP = "default-src 'self'; img-src 'self' asset: asset://localhost data: blob:; "
  + "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";

// A made-up origin: the page's requests never leave the browser.
export const ORIGIN = 'https://tovrel.test';

// Chromium has no asset: scheme; with `files` the fake bridge's convertFileSrc points into this
// path of the page's own origin instead, and the harness serves the listed files there.
const ASSET_PATH = '/__asset__/';

// Where screenshots of the page tests go.
export const ARTIFACTS_DIR = process.env.TOVREL_PAGE_ARTIFACTS || path.join(WEB_DIR, '..', 'page-artifacts');

const ASSETS = {
  '/index.html': 'text/html; charset=utf-8',
  '/main.js': 'text/javascript; charset=utf-8',
  '/styles.css': 'text/css; charset=utf-8',
  '/logo.png': 'image/png',
};

// The network of this machine is closed; these flags keep chromium from reaching for it.
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const WAIT_MS = 5000;

// What get_startup answers on a fresh data root with no launch options.
export const STARTUP_INFO = Object.freeze({
  accent: null,
  brightMode: 'aligned',
  collapsedSections: null,
  dataRoot: '/home/user/.local/share/Tovrel',
  dataRootFallback: null,
  files: [],
  folder: null,
  forcedAccent: null,
  forcedTheme: null,
  indexPath: '/home/user/.local/share/Tovrel/flags.json',
  keyKeep: null,
  keyNone: null,
  keyReject: null,
  lightroomPath: null,
  mainExe: null,
  memCapMb: null,
  moveMode: 'move',
  moveTarget: null,
  panelLeftOpen: true,
  panelRightOpen: true,
  photoshopPath: null,
  playSpeed: null,
  rawExts: ['arw', 'srf', 'sr2', 'cr2', 'cr3', 'crw', 'nef', 'nrw', 'dng', 'raf', 'rw2', 'rwl', 'orf',
    'ori', 'pef', 'srw', '3fr', 'fff', 'iiq', 'x3f', 'mrw', 'erf', 'kdc', 'dcr', 'mos', 'mef', 'raw'],
  silentDelete: null,
  stripFrame: null,
  theme: null,
  version: '1.2.0',
  wsFrame: null,
});

// Answers: { value } resolves, { error } rejects with that text, { bytes } resolves with a
// Uint8Array of those bytes. A command with no answer and not held rejects as the shell does.
export const DEFAULT_ANSWERS = Object.freeze({
  get_startup: { value: STARTUP_INFO },
  remember_folder: { value: null },
  set_settings: { value: null },
  'window.minimize': { value: null },
  'window.toggleMaximize': { value: null },
  'window.close': { value: null },
  'window.startDragging': { value: null },
  'window.setFullscreen': { value: null },
  'window.isFullscreen': { value: false },
  'window.isMaximized': { value: false },
  'window.setTitle': { value: null },
});

// Runs in the page before any of its scripts. Window operations are recorded as calls named
// "window.<operation>", so a test holds and answers them like commands.
function installFakeBridge(config) {
  const calls = [];
  const pending = new Map();
  const waiters = [];
  const listeners = new Map();
  const held = new Set(config.hold);
  let seq = 0;

  function settle(answer, resolve, reject) {
    if ('error' in answer) reject(answer.error);
    else if ('bytes' in answer) resolve(new Uint8Array(answer.bytes));
    else resolve(answer.value);
  }

  function wake() {
    for (let i = waiters.length - 1; i >= 0; i -= 1) {
      const w = waiters[i];
      const found = calls.filter((c) => c.cmd === w.cmd)[w.index];
      if (found) {
        waiters.splice(i, 1);
        w.resolve(found);
      }
    }
  }

  function call(cmd, args) {
    seq += 1;
    const record = { seq, cmd, args: JSON.parse(JSON.stringify(args ?? {})), t: performance.now(),
      answered: false };
    calls.push(record);
    const promise = new Promise((resolve, reject) => {
      if (held.has(cmd)) {
        pending.set(record.seq, { resolve, reject, record });
        return;
      }
      const answer = config.answers[cmd] || { error: `command ${cmd} not found` };
      record.answered = true;
      queueMicrotask(() => settle(answer, resolve, reject));
    });
    wake();
    return promise;
  }

  const windowOps = ['minimize', 'toggleMaximize', 'close', 'startDragging', 'setFullscreen',
    'isFullscreen', 'isMaximized', 'setTitle'];
  const win = {};
  for (const op of windowOps) win[op] = (...args) => call(`window.${op}`, args);

  window.__TOVREL__ = {
    invoke: (cmd, args = {}) => call(cmd, args),
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    unlisten(event, handler) {
      if (listeners.has(event)) listeners.get(event).delete(handler);
    },
    convertFileSrc: (p) => `${config.assetBase}${encodeURIComponent(p)}`,
    window: win,
  };

  // The harness's side, reached through page.evaluate.
  window.__fakeBridge = {
    calls: () => calls.map((c) => ({ ...c })),
    waitFor(cmd, index) {
      return new Promise((resolve) => {
        waiters.push({ cmd, index, resolve });
        wake();
      }).then((c) => ({ ...c }));
    },
    answer(callSeq, answer) {
      const p = pending.get(callSeq);
      if (!p) throw new Error(`call ${callSeq} is not waiting for an answer`);
      pending.delete(callSeq);
      p.record.answered = true;
      settle(answer, p.resolve, p.reject);
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) || [])]) handler(payload);
    },
    listenerCount: (event) => (listeners.get(event) || new Set()).size,
  };
}

async function readAssets(dir) {
  const found = new Set(await readdir(dir).catch(() => []));
  const missing = Object.keys(ASSETS).map((p) => p.slice(1)).filter((name) => !found.has(name));
  if (missing.length) {
    throw new Error(`${dir} lacks ${missing.join(', ')}: build the page first `
      + '(cmake --build <build dir> --target tovrel_web_files) or set TOVREL_WEB_DIR');
  }
  const assets = new Map();
  for (const [urlPath, type] of Object.entries(ASSETS)) {
    assets.set(urlPath, { type, body: await readFile(path.join(dir, urlPath.slice(1))) });
  }
  return assets;
}

class PageUnderTest {
  constructor(page, errors, requests) {
    this.page = page;
    this.errors = errors;  // page errors and console errors (CSP violations among them)
    this.requests = requests;  // every URL the page asked for
    this.seen = new Map();  // command -> how many of its calls nextCall has handed out
  }

  // The next call of cmd not yet handed out by nextCall, waiting for it to come.
  async nextCall(cmd, { timeout = WAIT_MS } = {}) {
    const index = this.seen.get(cmd) || 0;
    this.seen.set(cmd, index + 1);
    const waiting = this.page.evaluate(([c, i]) => window.__fakeBridge.waitFor(c, i), [cmd, index]);
    waiting.catch(() => {});  // after a time-out the page closes under it; the time-out is the report
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(async () => {
        const calls = await this.calls().catch(() => []);
        reject(new Error(`no call ${index + 1} of ${cmd} within ${timeout} ms; calls so far: `
          + JSON.stringify(calls.map((c) => c.cmd))));
      }, timeout);
    });
    try {
      return await Promise.race([waiting, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  answer(call, answer) {
    return this.page.evaluate(([s, a]) => window.__fakeBridge.answer(s, a), [call.seq, answer]);
  }

  resolve(call, value) { return this.answer(call, { value }); }

  reject(call, error) { return this.answer(call, { error }); }

  bytes(call, bytes) { return this.answer(call, { bytes: Array.from(bytes) }); }

  // Every call so far in the order made, optionally of one command only.
  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__fakeBridge.calls());
    return cmd === undefined ? all : all.filter((c) => c.cmd === cmd);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
  }

  // Settles when the page's start has finished (or throws its failure).
  started() {
    return this.page.evaluate(() => window.Tovrel.started);
  }

  close() { return this.page.context().close(); }
}

export async function launchHarness() {
  const assets = await readAssets(WEB_DIR);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });

  // options.answers replaces entries of the default table; options.hold lists the commands (or
  // "window.<operation>") the test answers itself; options.files maps paths as the page names them
  // to files on disk that the page may show through convertFileSrc; options.hash is the start
  // address's fragment.
  async function open({ answers = {}, hold = [], viewport = { width: 1440, height: 900 },
    colorScheme = 'dark', waitForStart = hold.length === 0, files = {}, hash = '' } = {}) {
    const context = await browser.newContext({ viewport, colorScheme });
    const page = await context.newPage();
    const errors = [];
    const requests = [];
    page.on('pageerror', (err) => errors.push(String(err)));
    page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
    page.on('dialog', (dialog) => {
      errors.push(`dialog opened: ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      requests.push(url.href);
      if (url.origin === ORIGIN && url.pathname.startsWith(ASSET_PATH)) {
        const file = files[decodeURIComponent(url.pathname.slice(ASSET_PATH.length))];
        if (!file) return route.fulfill({ status: 404, body: '' });
        return readFile(file).then((body) => route.fulfill({ status: 200, body,
          headers: { 'content-type': 'image/jpeg' } }), () => route.fulfill({ status: 404, body: '' }));
      }
      const asset = url.origin === ORIGIN ? assets.get(url.pathname) : undefined;
      if (!asset) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ status: 200, body: asset.body,
        headers: { 'content-type': asset.type, 'content-security-policy': CSP } });
    });
    const assetBase = Object.keys(files).length ? `${ORIGIN}${ASSET_PATH}` : 'asset://localhost/';
    await page.addInitScript(installFakeBridge, { answers: { ...DEFAULT_ANSWERS, ...answers }, hold, assetBase });
    await page.goto(`${ORIGIN}/index.html${hash}`);
    const app = new PageUnderTest(page, errors, requests);
    if (waitForStart) await app.started();
    return app;
  }

  return { browser, open, close: () => browser.close() };
}

// Loads files of web/src (namespace.js comes first by itself) into node, with a plain object
// standing in for the page's global object, and returns the namespace they define. Each call gets
// a fresh namespace, and values stay in node's own realm, so assert.deepStrictEqual compares them.
export async function loadScripts(...files) {
  const global = {};
  for (const file of ['namespace.js', ...files.filter((f) => f !== 'namespace.js')]) {
    const filename = path.join(WEB_SRC, file);
    const source = await readFile(filename, 'utf8');
    const run = vm.runInThisContext(`(function (globalThis) {${source}\n})`, { filename });
    run(global);
  }
  return global.Tovrel;
}
