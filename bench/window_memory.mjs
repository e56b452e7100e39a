// The web process of the real window on a big folder: build/Tovrel under Xvfb, driven through
// WebKitWebDriver by the end-to-end harness, opens a folder of COUNT distinct small JPEGs and is
// measured after the first picture, after the grid of every picture has filled its screen, at the
// end of a scroll through the whole grid (and at its peak on the way), and back in the single view
// (at once and after the idle wait that lowers the web view's memory level). Memory is the
// WebKitWebProcess's resident set and proportional set (smaps_rollup), and the sum over the
// program's WebKit processes that the page's own watchdog reads (webview_memory_mb).
//
//   node bench/window_memory.mjs [--count 20000] [--folder DIR] [--size 1200x800] [--step 1]
//
// The folder is made once by tests/fixtures/make-many-pictures.sh (20,000 pictures of 1200 × 800:
// about 1.5 minutes, 400 MB) and kept; --step N scrolls N screens a move (1: every screen, each
// waiting for its thumbnails, as a user reading the grid would). TOVREL_BINARY names another build.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { REPO_ROOT, createWorkspace, launch } from '../tests/e2e/harness.mjs';
import { actions, click, shot, sleep, waitFor } from '../tests/e2e/page_actions.mjs';
import { MB, SCREEN_FILLED, cpuSeconds, kib, option, webProcessOf } from './window_support.mjs';

const COUNT = Number(option('count', '20000'));
const SIZE = option('size', '1200x800');
const FOLDER = option('folder', join(process.env.TMPDIR || tmpdir(), `tovrel-bench-${COUNT}-${SIZE}`));
const STEP = Number(option('step', '1'));
const CONTROL = '\uE009';

async function measure(app, webPid, label) {
  const rollup = readFileSync(`/proc/${webPid}/smaps_rollup`, 'utf8');
  const all = await app.invoke('webview_memory_mb', {});
  const page = await app.session.execute(`const T = window.Tovrel;
    return { elements: document.getElementsByTagName('*').length, thumbs: T.thumbs().stats().cached,
      cards: T.gridState().live, view: T.state.view };`);
  return {
    label, rssMb: Math.round(kib(rollup, 'Rss') / MB), pssMb: Math.round(kib(rollup, 'Pss') / MB),
    anonMb: Math.round(kib(rollup, 'Anonymous') / MB), webkitMb: all.ok ? all.ok.workingMb : null, ...page,
  };
}

async function main() {
  execFileSync(join(REPO_ROOT, 'tests/fixtures/make-many-pictures.sh'), [FOLDER, String(COUNT), SIZE], { stdio: 'inherit' });
  const workspace = await createWorkspace('window-memory');
  const app = await launch(workspace);
  const rows = [];
  try {
    await waitFor(app.session, 'return window.Tovrel.started !== undefined;');
    const appPid = await app.pid();
    const webPid = webProcessOf(appPid);
    rows.push(await measure(app, webPid, 'page started, no folder'));
    const firstPictureMs = await app.session.executeAsync(`const [folder, done] = arguments;
      const T = window.Tovrel;
      const t0 = performance.now();
      // Asked each time: a decoded element takes the view's place.
      const img = () => document.getElementById('viewer-img');
      const check = () => {
        if (T.state.entries.length && T.viewerSettled() && img().naturalWidth > 0) done(Math.round(performance.now() - t0));
        else requestAnimationFrame(check);
      };
      T.openFolder(folder);
      requestAnimationFrame(check);`, FOLDER);
    await sleep(3000);
    rows.push({ ...(await measure(app, webPid, 'first picture (+3 s)')), note: `${firstPictureMs} ms to the first picture` });

    await actions(app.session, [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: '0' }, { type: 'keyUp', value: '0' },
      { type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }, { type: 'keyUp', value: CONTROL }] }]);
    await waitFor(app.session, `return window.Tovrel.state.selection.size === ${COUNT};`);
    await waitFor(app.session, SCREEN_FILLED, { timeoutMs: 60000, what: 'the first screen of the grid' });
    rows.push(await measure(app, webPid, 'grid filled'));
    await shot(app, 'grid-start');

    // The scroll runs inside the page, one script for many screens, so that the driver's own
    // scripts (each a new source for the engine) do not add to what is measured.
    const height = await app.session.execute("return document.getElementById('grid').scrollHeight;");
    let peak = null;
    const series = [];
    const t0 = Date.now();
    let top = 0;
    let moves = 0;
    const cpuBefore = { web: cpuSeconds(webPid), app: cpuSeconds(appPid) };
    while (top < height) {
      const reached = await app.session.executeAsync(`const [from, step, done] = arguments;
        const grid = document.getElementById('grid');
        const filled = () => { ${SCREEN_FILLED} };
        const until = performance.now() + 10000;
        let top = from;
        let moves = 0;
        const move = () => {
          if (top >= grid.scrollHeight || performance.now() > until) { done({ top, moves }); return; }
          top += grid.clientHeight * step;
          moves += 1;
          grid.scrollTop = top;
          const wait = () => (filled() ? move() : requestAnimationFrame(wait));
          requestAnimationFrame(wait);
        };
        move();`, top, STEP);
      top = reached.top;
      moves += reached.moves;
      const m = await measure(app, webPid, 'peak while scrolling');
      series.push(m.rssMb);
      if (!peak || m.rssMb > peak.rssMb) peak = m;
    }
    const cpu = `CPU s: web process ${(cpuSeconds(webPid) - cpuBefore.web).toFixed(1)}, back end ${(cpuSeconds(appPid) - cpuBefore.app).toFixed(1)}`;
    rows.push({ ...(await measure(app, webPid, 'grid scrolled to the end')), note: cpu });
    rows.push({ ...peak, note: `${moves} screens in ${Math.round((Date.now() - t0) / 1000)} s; RSS every 10 s: ${series.join(' ')}` });
    await shot(app, 'grid-end');

    // The last picture, on screen at the end of the grid.
    const last = await app.session.execute('const e = window.Tovrel.state.entries; return e[e.length - 1].name;');
    await click(app.session, `#grid .card[data-path$="/${last}"]`, { double: true });
    await waitFor(app.session, 'return window.Tovrel.state.view === "single" && window.Tovrel.viewerSettled();');
    await sleep(1000);
    rows.push(await measure(app, webPid, 'back in the single view'));
    await sleep(8000);
    rows.push(await measure(app, webPid, 'single view, idle 8 s'));
    await shot(app, 'single-end');
  } finally {
    await app.stop();
    await workspace.remove();
  }
  console.log(`${COUNT} pictures of ${SIZE} in ${FOLDER}`);
  console.log('when | web process RSS MB | PSS MB | anonymous MB | all WebKit RSS MB | elements | cached thumbnails | grid cards | note');
  for (const r of rows) {
    console.log(`${r.label} | ${r.rssMb} | ${r.pssMb} | ${r.anonMb} | ${r.webkitMb} | ${r.elements} | ${r.thumbs} | ${r.cards} | ${r.note || ''}`);
  }
}

await main();
