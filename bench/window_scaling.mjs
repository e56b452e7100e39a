// How the real window's speed grows with the folder: build/Tovrel under Xvfb, driven through
// WebKitWebDriver, opens folders of 200, 2,000 and 20,000 pictures (the same pictures: the smaller
// folders are hard links to the first files of the largest), each in a fresh program with empty
// caches, one after another in one run. For each it prints the time from opening the folder on a
// ready page to the first display file painted (and to every flag resolved), key -> next picture
// painted in the single view and in the grid (median and worst of --steps presses), the gaps
// between frames while the wheel scrolls the grid, and both processes' resident memory, then each
// figure as a ratio to the smallest folder's: the ratios, not the times, are what a loaded machine
// leaves comparable. Each figure is the median of --rounds rounds through all the folders.
//
//   node bench/window_scaling.mjs [--counts 200,2000,20000] [--size 2400x1600] [--dir DIR]
//                                 [--steps 10] [--ticks 40] [--rounds 3]
//
// The pictures are made once by tests/fixtures/make-many-pictures.sh into DIR (default
// $TMPDIR/tovrel-scaling) and kept: 20,000 of 2400 × 1600 take about 15 minutes and 3 GB. They must
// be larger than 1000 pixels across, so that a display file (not a thumbnail) is what is waited for.
// TOVREL_BINARY names another build.
import { execFileSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { REPO_ROOT, createWorkspace, launch } from '../tests/e2e/harness.mjs';
import { KEY, actions, press, sleep, waitFor } from '../tests/e2e/page_actions.mjs';
import { MB, SCREEN_FILLED, kib, option, residentMb, webProcessOf } from './window_support.mjs';

const COUNTS = option('counts', '200,2000,20000').split(',').map(Number);
const SIZE = option('size', '2400x1600');
const DIR = option('dir', join(process.env.TMPDIR || tmpdir(), 'tovrel-scaling'));
const STEPS = Number(option('steps', '10'));
const TICKS = Number(option('ticks', '40'));
const ROUNDS = Number(option('rounds', '3'));
const CONTROL = '\uE009';
const MIN_WIDTH = Math.min(Number(SIZE.split('x')[0]), 1000);

// The pictures are made once; each folder holds hard links to the first COUNT of them.
function folders() {
  const largest = Math.max(...COUNTS);
  const source = join(DIR, `pictures-${SIZE}`);
  execFileSync(join(REPO_ROOT, 'tests/fixtures/make-many-pictures.sh'), [source, String(largest), SIZE], { stdio: 'inherit' });
  const name = (n) => `IMG_${String(n).padStart(4, '0')}.jpg`;
  return COUNTS.map((count) => {
    const folder = join(DIR, `links-${count}-${SIZE}`);
    mkdirSync(folder, { recursive: true });
    for (let n = 1; n <= count; n += 1) {
      if (!existsSync(join(folder, name(n)))) linkSync(join(source, name(n)), join(folder, name(n)));
    }
    return { count, folder };
  });
}

// Arms the page for one key press: the time of the next keydown, and of the first frame after it
// in which the picture after the current one is painted: in the single view its display file
// decoded (not a stand-in), in the grid its card marked as the current one.
const ARM_STEP = `const view = arguments[0];
  const T = window.Tovrel;
  // Asked each time: a decoded element takes the view's place.
  const img = () => document.getElementById('viewer-img');
  const next = T.state.entries[T.state.viewIndex + 1];
  const expected = next ? next.path : null;
  const painted = {
    single: () => T.viewerSettled() && img().complete && img().naturalWidth >= ${MIN_WIDTH},
    grid: () => { const card = document.querySelector('#grid .card.cur'); return card !== null && card.dataset.path === expected; },
  }[view];
  const step = { key: null, ms: null };
  window.__benchStep = step;
  document.addEventListener('keydown', (e) => {
    const now = performance.now();
    // The event's own time also counts the wait before its handler could run.
    step.key = e.timeStamp > 0 && e.timeStamp <= now && now - e.timeStamp < 60000 ? e.timeStamp : now;
  }, { capture: true, once: true });
  const check = (frame) => {
    if (step.key !== null && T.currentEntry() && T.currentEntry().path === expected && painted()) {
      step.ms = Math.round(Math.max(frame, step.key) - step.key);
    } else {
      requestAnimationFrame(check);
    }
  };
  requestAnimationFrame(check);
  return expected !== null;`;

async function keySteps(app, view) {
  const times = [];
  for (let i = 0; i < STEPS; i += 1) {
    if (!(await app.session.execute(ARM_STEP, view))) break;
    await press(app.session, KEY.ArrowRight);
    await waitFor(app.session, 'return window.__benchStep.ms !== null;', { timeoutMs: 30000, what: 'the next picture painted' })
      .catch(async (error) => {
        const seen = await app.session.execute(`const T = window.Tovrel; const img = document.getElementById('viewer-img');
          return JSON.stringify({ key: window.__benchStep.key, view: T.state.view, index: T.state.viewIndex,
            settled: T.viewerSettled(), width: img.naturalWidth, cur: (document.querySelector('#grid .card.cur') || {}).dataset });`);
        throw new Error(`${error.message}: ${seen}`);
      });
    times.push(await app.session.execute('return window.__benchStep.ms;'));
    await sleep(300);
  }
  return summary(times);
}

function summary(list) {
  return { median: median(list), worst: list.length ? Math.max(...list) : null };
}

// TICKS wheel notches (120 px) down the grid, 30 ms apart, while the page notes the time of every
// frame; the gaps are taken between the frames from the first to the last one that found the grid
// scrolled further. The page scrolls itself: WebKitWebDriver's wheel input reached the grid for one
// notch of forty in one run and for none in another, which would make folders incomparable.
const WHEEL_SCROLL = `const [ticks, done] = arguments;
  const grid = document.getElementById('grid');
  const times = [];
  const tops = [];
  let stop = false;
  const note = (t) => { times.push(t); tops.push(grid.scrollTop); if (!stop) requestAnimationFrame(note); };
  requestAnimationFrame(note);
  let left = ticks;
  const finish = () => {
    stop = true;
    const moved = tops.map((top, i) => i > 0 && top !== tops[i - 1]);
    const first = moved.indexOf(true);
    const last = moved.lastIndexOf(true);
    const gaps = [];
    for (let i = Math.max(1, first); first >= 0 && i <= last; i += 1) gaps.push(times[i] - times[i - 1]);
    gaps.sort((a, b) => a - b);
    done({ scrolled: Math.max(...tops) - tops[0], frames: gaps.length,
      median: gaps.length ? Math.round(gaps[Math.floor((gaps.length - 1) / 2)]) : null,
      worst: gaps.length ? Math.round(gaps[gaps.length - 1]) : null });
  };
  const tick = () => {
    grid.scrollBy(0, 120);
    left -= 1;
    setTimeout(left > 0 ? tick : finish, left > 0 ? 30 : 500);
  };
  setTimeout(tick, 100);`;

function memory(appPid, webPid) {
  const rollup = readFileSync(`/proc/${webPid}/smaps_rollup`, 'utf8');
  const back = residentMb(appPid);
  return { webMb: Math.round(kib(rollup, 'Rss') / MB), backMb: back.rssMb, backPeakMb: back.peakMb };
}

async function measureFolder({ count, folder }) {
  const workspace = await createWorkspace(`scaling-${count}`);
  const app = await launch(workspace);
  try {
    await waitFor(app.session, 'return window.Tovrel.started !== undefined;');
    const appPid = await app.pid();
    const webPid = webProcessOf(appPid);
    // The road to the first picture: when the scan answered, when the page asked for the display
    // file and when that answer came, beside the frame that showed it.
    const first = await app.session.executeAsync(`const [folder, done] = arguments;
      const T = window.Tovrel;
      // Asked each time: a decoded element takes the view's place.
      const img = () => document.getElementById('viewer-img');
      const t0 = performance.now();
      const since = () => Math.round(performance.now() - t0);
      const road = { scanMs: null, askedMs: null, answeredMs: null };
      const invoke = T.api.invoke;
      T.api.invoke = (command, args) => {
        const answer = invoke(command, args);
        if (command === 'scan_folder' && road.scanMs === null) answer.then(() => { road.scanMs = since(); }, () => {});
        if (command === 'get_display_image' && road.askedMs === null) {
          road.askedMs = since();
          answer.then(() => { road.answeredMs = since(); }, () => {});
        }
        return answer;
      };
      window.__benchFlagsMs = null;
      T.openFolder(folder).then(() => { window.__benchFlagsMs = since(); });
      const check = (frame) => {
        if (T.state.entries.length && T.viewerSettled() && img().complete && img().naturalWidth >= ${MIN_WIDTH}) {
          T.api.invoke = invoke;
          done({ ms: Math.round(frame - t0), ...road });
        } else {
          requestAnimationFrame(check);
        }
      };
      requestAnimationFrame(check);`, folder);
    const firstMemory = memory(appPid, webPid);
    await waitFor(app.session, 'return window.__benchFlagsMs !== null;', { timeoutMs: 300000, what: 'every flag resolved' });
    const flagsMs = await app.session.execute('return window.__benchFlagsMs;');
    await sleep(1000);
    const single = await keySteps(app, 'single');

    await actions(app.session, [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: '0' }, { type: 'keyUp', value: '0' },
      { type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }, { type: 'keyUp', value: CONTROL }] }]);
    await waitFor(app.session, `return window.Tovrel.state.selection.size === ${count};`, { timeoutMs: 60000 })
      .catch(async (error) => {
        const seen = await app.session.execute('const T = window.Tovrel; return JSON.stringify({ view: T.state.view, selected: T.state.selection.size, entries: T.state.entries.length });');
        throw new Error(`${error.message}: ${seen}`);
      });
    await waitFor(app.session, SCREEN_FILLED, { timeoutMs: 60000, what: 'the first screen of the grid' });
    await sleep(500);
    const grid = await keySteps(app, 'grid');
    const wheel = await app.session.executeAsync(WHEEL_SCROLL, TICKS);
    return { count, first, flagsMs, single, grid, wheel, firstMemory, scrolledMemory: memory(appPid, webPid) };
  } finally {
    await app.stop();
    await workspace.remove();
  }
}

function ratio(value, base) {
  return value === null || base === null || !base ? '-' : `${(value / base).toFixed(2)}×`;
}

function median(list) {
  const known = list.filter((v) => v !== null).sort((a, b) => a - b);
  return known.length ? known[Math.floor((known.length - 1) / 2)] : null;
}

// The figures of one folder: the median over the rounds of each.
const FIGURES = (r) => [r.first.ms, r.first.scanMs, r.first.askedMs, r.first.answeredMs, r.flagsMs, r.single.median, r.single.worst, r.grid.median, r.grid.worst,
  r.wheel.median, r.wheel.worst, r.firstMemory.webMb, r.scrolledMemory.webMb, r.firstMemory.backMb,
  r.scrolledMemory.backMb, r.scrolledMemory.backPeakMb];

function row(label, f) {
  return `${label} | ${f[0]} (${f[1]}, ${f[2]}, ${f[3]}) | ${f[4]} | ${f[5]}, ${f[6]} | ${f[7]}, ${f[8]} | ${f[9]}, ${f[10]} `
    + `| ${f[11]}, ${f[12]} | ${f[13]}, ${f[14]}, ${f[15]}`;
}

async function main() {
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const list = folders();
  console.log(`pictures of ${SIZE} in ${DIR}; load average at the start: ${load()}`);
  // Rounds go through every folder in turn, so a burst of load elsewhere falls on all of them alike.
  const runs = new Map(list.map((entry) => [entry.count, []]));
  for (let round = 1; round <= ROUNDS; round += 1) {
    for (const entry of list) {
      const r = await measureFolder(entry);
      runs.get(entry.count).push(FIGURES(r));
      console.error(`# round ${round}: ${row(entry.count, FIGURES(r))} (${r.wheel.frames} frames, ${r.wheel.scrolled} px)`);
    }
  }
  console.log(`load average at the end: ${load()}`);
  console.log(`median of ${ROUNDS} rounds, each folder in a fresh program:`);
  console.log('pictures | first picture ms (scan answered, display asked, display answered) | every flag ms | single step ms (median, worst) | grid step ms (median, worst)'
    + ' | scroll frame gap ms (median, worst) | web process MB (first picture, after scroll) | back end MB (first picture,'
    + ' after scroll, peak)');
  const table = list.map((entry) => {
    const rounds = runs.get(entry.count);
    return { count: entry.count, f: rounds[0].map((_, i) => median(rounds.map((figures) => figures[i]))) };
  });
  for (const { count, f } of table) console.log(row(count, f));
  console.log(`as a ratio to ${table[0].count} pictures:`);
  for (const { count, f } of table.slice(1)) console.log(row(count, f.map((v, i) => ratio(v, table[0].f[i]))));
}

await main();
