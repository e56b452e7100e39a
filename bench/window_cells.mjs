// A spread-view cell's stand-in in the real window: build/Tovrel under Xvfb, driven through
// WebKitWebDriver by the end-to-end harness, on a folder of generated JPEGs. From the single view,
// its picture on screen and the next pictures' stand-ins made ready, P spreads the current picture
// and the next; a run prints per cell whether its stand-in was complete in the task of the build,
// and build -> the first animation frame in which it is (the frame that paints it), median and
// worst. Beside it, in the same run, the roads a cell could take, each on a thumbnail the page
// holds decoded in a ready element: a fresh element on that element's object URL, a fresh element
// on a new object URL of the same picture (no element has loaded it: the road through the network
// process), and a canvas drawn from the ready element.
//
//   node bench/window_cells.mjs [--count 16] [--runs 8]
//   TOVREL_BINARY=/other/build/Tovrel node bench/window_cells.mjs
import { join } from 'node:path';
import { loadavg } from 'node:os';

import { createWorkspace, launch, makeFixtureFolder, stopAndRemove } from '../tests/e2e/harness.mjs';
import { pictureOnScreen, waitFor, waitForListed } from '../tests/e2e/page_actions.mjs';
import { option } from './options.mjs';

const COUNT = Number(option('count', '16'));
const RUNS = Number(option('runs', '8'));

// Every build of the spread view is timed: whether each cell shows its stand-in (drawn, or its
// element complete) in the task of the build, and the first animation frame after it in which it does.
const WATCH = `window.__cells = [];
  const T = window.Tovrel;
  const render = T.renderCompare;
  const painted = (img) => img.complete && img.naturalWidth > 0;
  T.renderCompare = () => {
    const start = performance.now();
    render();
    const panes = [...document.querySelectorAll('#compare-panes .pane')];
    const shows = (pane) => pane.querySelector('canvas') !== null || painted(pane.querySelector('.cell-img'));
    const run = { inTask: panes.map(shows), frame: panes.map(() => null), task: performance.now() - start, next: null };
    window.__cells.push(run);
    const frame = (t) => {
      if (run.next === null) run.next = t - start;
      panes.forEach((pane, i) => { if (run.frame[i] === null && shows(pane)) run.frame[i] = t - start; });
      if (run.frame.includes(null) && t - start < 2000) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };`;

// The roads, tried on the ready element of the picture after the current one, in a box on screen.
const ROADS = `const done = arguments[arguments.length - 1];
  (async () => {
  const ready = [...document.querySelectorAll('#standin-ready img')].find((i) => i.complete && i.naturalWidth > 0);
  if (!ready) { done(null); return; }
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px;z-index:9999;background:#000';
  document.body.append(box);
  const painted = (img) => img.complete && img.naturalWidth > 0;
  // The page's policy lets no fetch of a blob: URL through, so the new one is the picture encoded again.
  const copy = document.createElement('canvas');
  copy.width = ready.naturalWidth;
  copy.height = ready.naturalHeight;
  copy.getContext('2d').drawImage(ready, 0, 0);
  const fresh = URL.createObjectURL(await new Promise((r) => copy.toBlob(r, 'image/jpeg', 0.9)));
  const result = {};
  async function timed(name, make) {
    const start = performance.now();
    const shown = make();
    const task = performance.now() - start;
    const inTask = shown instanceof HTMLCanvasElement || painted(shown);
    const frame = await new Promise((resolve) => {
      const look = (t) => {
        if (shown instanceof HTMLCanvasElement || painted(shown)) resolve(t - start);
        else if (t - start > 2000) resolve(null);
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    result[name] = { inTask, frame, task };
    box.replaceChildren();
    await new Promise((r) => setTimeout(r, 50));
  }
  const image = (src) => { const img = new Image(); img.src = src; box.append(img); return img; };
  await timed('same URL', () => image(ready.src));
  await timed('new URL', () => image(fresh));
  await timed('canvas', () => {
    const c = document.createElement('canvas');
    c.width = ready.naturalWidth;
    c.height = ready.naturalHeight;
    c.getContext('2d').drawImage(ready, 0, 0);
    box.append(c);
    return c;
  });
  URL.revokeObjectURL(fresh);
  box.remove();
  done(result);
  })().catch((e) => done({ error: String(e) }));`;

const median = (v) => (v.length ? [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] : null);
const ms = (v) => (v === null || v === undefined ? '-' : v.toFixed(1));
const line = (values) => `${ms(median(values))} / ${ms(values.length ? Math.max(...values) : null)}`;

async function main() {
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const workspace = await createWorkspace('cells-bench');
  let app;
  try {
    const folder = join(workspace.dirs.files, 'shoot');
    makeFixtureFolder('make-many-pictures.sh', folder, String(COUNT));
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, COUNT);
    await app.session.execute(WATCH);
    const roads = {};
    let inTask = 0;
    let cells = 0;
    const frames = [];
    const tasks = [];
    const nexts = [];
    for (let k = 0; k < RUNS && k + 2 < COUNT; k += 1) {
      await app.session.execute(`window.Tovrel.showCurrent(${k});`);
      await pictureOnScreen(app.session);
      await waitFor(app.session, `const T = window.Tovrel;
        const next = T.state.entries[${k + 1}].path;
        const held = T.heldThumb(next);
        const img = [...document.querySelectorAll('#standin-ready img')].find((i) => i.dataset.src === next);
        return held && img && img.complete && img.naturalWidth > 0 && img.getAttribute('src') === held.url;`,
      { what: 'the next stand-in made ready' });
      // Its decode() has had time to end.
      await new Promise((r) => setTimeout(r, 300));
      for (const [name, r] of Object.entries(await app.session.executeAsync(ROADS) || {})) {
        roads[name] = roads[name] || { inTask: 0, frames: [], tasks: [] };
        roads[name].inTask += r.inTask ? 1 : 0;
        if (r.frame !== null) roads[name].frames.push(r.frame);
        roads[name].tasks.push(r.task);
      }
      await app.session.execute('window.Tovrel.enterCompareFromViewer();');
      await waitFor(app.session, `const r = window.__cells[window.__cells.length - 1];
        return r && !r.frame.includes(null);`, { what: 'the cells painted' });
      const run = await app.session.execute('return window.__cells[window.__cells.length - 1];');
      inTask += run.inTask.filter(Boolean).length;
      cells += run.inTask.length;
      frames.push(...run.frame);
      tasks.push(run.task);
      nexts.push(run.next);
      await app.session.execute('window.Tovrel.exitCompare();');
    }
    console.log(`spread view from the single view (P), ${cells} cells:`);
    console.log(`  stand-in complete in the task of the build: ${inTask}/${cells}`);
    console.log(`  build -> first frame showing it, median / worst ms: ${line(frames)}`);
    console.log(`  the build's task: ${line(tasks)}; build -> its first frame: ${line(nexts)}`);
    console.log('roads on a ready element\'s thumbnail (complete in task; build -> first frame showing it; task ms):');
    for (const [name, r] of Object.entries(roads)) {
      console.log(`  ${name.padEnd(9)} ${r.inTask}/${r.tasks.length}  ${line(r.frames)}  ${line(r.tasks)}`);
    }
  } finally {
    await stopAndRemove(app, workspace);
    console.log(`load average at end: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
