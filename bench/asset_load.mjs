// How long the real window takes to load a display file through the asset scheme, from setting an
// image's address to its load event, beside the same bytes loaded from a blob: URL (WebKit's own
// road without our scheme) in the same window. build/Tovrel under Xvfb, driven through
// WebKitWebDriver by the end-to-end harness; each load is of a file not loaded before, so no cache
// answers it.
//
//   node bench/asset_load.mjs [--count 40] [--size 2048x1365] [--busy 0]
//
// --busy N keeps N processes spinning on the processor while it measures, as other work on a
// loaded machine would. TOVREL_BINARY names another build.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { createWorkspace, launch } from '../tests/e2e/harness.mjs';
import { waitFor } from '../tests/e2e/page_actions.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
}

const COUNT = Number(option('count', '40'));
const SIZE = option('size', '2048x1365');
const BUSY = Number(option('busy', '0'));

// Loads every address in turn, one at a time, and gives each load's milliseconds.
const LOAD_ALL = `const [addresses, done] = arguments;
  const times = [];
  const next = (i) => {
    if (i === addresses.length) { done(times); return; }
    const img = new Image();
    const t0 = performance.now();
    img.onload = () => { times.push(performance.now() - t0); next(i + 1); };
    img.onerror = () => done({ failed: addresses[i] });
    img.src = addresses[i];
  };
  next(0);`;

function summary(times) {
  if (!Array.isArray(times)) throw new Error(`a load failed: ${JSON.stringify(times)}`);
  const sorted = [...times].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
}

async function main() {
  const workspace = await createWorkspace('asset-load');
  const picture = join(workspace.dirs.files, 'display.jpg');
  // A display file as the back end writes them: detail and noise at the preview quality.
  execFileSync('convert', ['-seed', '3', '-size', SIZE, 'plasma:', '-attenuate', '0.1', '+noise', 'Gaussian',
    '-quality', '90', picture]);
  const files = [];
  for (let i = 0; i < COUNT; i += 1) {
    files.push(join(workspace.dirs.files, `display-${i}.jpg`));
    copyFileSync(picture, files[i]);
  }
  const bytes = readFileSync(picture);
  const spinners = Array.from({ length: BUSY }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  const app = await launch(workspace);
  try {
    await waitFor(app.session, 'return window.Tovrel.started !== undefined;');
    const asset = await app.session.executeAsync(`const [paths, done] = arguments;
      done(paths.map((p) => window.__TOVREL__.convertFileSrc(p)));`, files);
    const ours = summary(await app.session.executeAsync(LOAD_ALL, asset));
    const blobs = await app.session.executeAsync(`const [base64, count, done] = arguments;
      const raw = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      done(Array.from({ length: count }, () => URL.createObjectURL(new Blob([raw], { type: 'image/jpeg' }))));`,
    bytes.toString('base64'), COUNT);
    const peer = summary(await app.session.executeAsync(LOAD_ALL, blobs));
    console.log(`asset_load: ${COUNT} loads of a ${SIZE} JPEG of ${(bytes.length / 1024).toFixed(0)} KB, ` +
      `${BUSY} busy processes, load average ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
    console.log(`${'milliseconds'.padStart(48)}  median   worst`);
    for (const [label, row] of [['asset://localhost/ (our scheme)', ours], ['blob: URL of the same bytes', peer]]) {
      console.log(`${label.padEnd(44)} ${row.median.toFixed(1).padStart(7)} ${row.worst.toFixed(1).padStart(7)}`);
    }
    console.log(`ratio of the medians, ours / blob: ${(ours.median / peer.median).toFixed(2)}`);
  } finally {
    for (const spinner of spinners) spinner.kill('SIGKILL');
    await app.stop();
    await workspace.remove();
  }
}

await main();
