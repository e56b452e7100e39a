// The page at 1,000 to 50,000 pictures, in Debian's chromium with the page tests' fake bridge:
// from opening the folder to the first picture on screen and to every flag shown (a third of the
// pictures keep, a tenth reject, in the page's chunks of 400), from Ctrl+A in the grid to the grid
// painted, the page's elements and JS heap then, the renderer's memory, and the page script of
// one arrow step in the single view and in the grid. The back end is the fake's: every command
// answers at once, every picture is the same small JPEG and thumbnails never come, so the figures
// are the page's own (and every chunk of flags comes before the first frame, the worst case).
//
//   node bench/page_bench.mjs [--counts 1000,5000,20000,50000] [--steps 20]
//   TOVREL_WEB_DIR=other/build/web node bench/page_bench.mjs     # another build of the page
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { launchHarness, STARTUP_INFO } from '../tests/web/harness.mjs';
import { fakeEntries } from '../tests/web/page_helpers.mjs';
import { demoFolder } from '../tests/web/pictures.mjs';
import { option } from './options.mjs';

const COUNTS = option('counts', '1000,5000,20000,50000').split(',').map(Number);
const STEPS = Number(option('steps', '20'));
const FOLDER = '/photos/bench';
const VIEWPORT = { width: 1600, height: 1000 };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The largest resident renderer of the browser, in MB (each bench page runs in its own).
function rendererMb() {
  const list = execFileSync('ps', ['-eo', 'rss=,args='], { encoding: 'utf8' }).split('\n');
  let most = 0;
  for (const line of list) {
    if (!line.includes('chromium') || !line.includes('--type=renderer')) continue;
    most = Math.max(most, Number(line.trim().split(/\s+/)[0]) / 1024);
  }
  return Math.round(most);
}

async function heapAndNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const value = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  await cdp.detach();
  return { heapMb: Math.round(value('JSHeapUsedSize') / 1048576), nodes: value('Nodes') };
}

function elementCount(page) {
  return page.evaluate(() => document.getElementsByTagName('*').length);
}

// Page script of one arrow step: the key's handler and the redraw it causes, in one task.
function arrowStepMs(page) {
  return page.evaluate(() => {
    const t0 = performance.now();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    window.Tovrel.redrawNow();
    return performance.now() - t0;
  });
}

async function arrowSteps(page) {
  const times = [];
  for (let i = 0; i < STEPS; i += 1) {
    times.push(await arrowStepMs(page));
    await sleep(30);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], max: times[times.length - 1] };
}

async function measure(harness, count, jpeg) {
  const entries = fakeEntries(count, FOLDER);
  const files = Object.fromEntries(entries.map((e) => [e.path, jpeg]));
  const flags = Object.fromEntries(entries.flatMap((e, i) => {
    if (i % 3 === 0) return [[e.path, 'keep']];
    return i % 10 === 1 ? [[e.path, 'reject']] : [];
  }));
  const app = await harness.open({
    viewport: VIEWPORT,
    files,
    answers: {
      get_startup: { value: { ...STARTUP_INFO } },
      scan_folder: { value: entries },
      flags_resolve: { value: flags },
      get_display_image: { value: { isPreview: false, path: entries[0].path, quick: false, srcWidth: 640, srcHeight: 480 } },
      prewarm_neighbors: { value: null },
      generate_thumbnail: { error: 'bench: no thumbnails' },
      image_info: { error: 'bench' },
      histogram: { error: 'bench' },
    },
  });
  const { page } = app;
  try {
    const { firstPictureMs, flagsMs } = await page.evaluate((folder) => new Promise((done) => {
      const T = window.Tovrel;
      const t0 = performance.now();
      // Asked each time: a decoded element takes the view's place.
      const img = () => document.getElementById('viewer-img');
      const seen = { firstPictureMs: null, flagsMs: null };
      const check = () => {
        if (seen.firstPictureMs === null && T.state.entries.length && T.viewerSettled() && img().naturalWidth > 0) {
          seen.firstPictureMs = performance.now() - t0;
        }
        if (seen.firstPictureMs !== null && seen.flagsMs !== null) done(seen);
        else requestAnimationFrame(check);
      };
      // openFolder settles once the last chunk of flags is on the page.
      T.openFolder(folder).then(() => { seen.flagsMs = performance.now() - t0; });
      requestAnimationFrame(check);
    }), FOLDER);
    await sleep(500);
    const stats = await page.textContent('#stats');
    const keep = Math.ceil(count / 3);
    const reject = entries.filter((_, i) => i % 3 !== 0 && i % 10 === 1).length;
    if (stats !== `保留 ${keep} · 淘汰 ${reject} · 未定 ${count - keep - reject}`) console.log(`(the counters say ${stats})`);
    const single = { elements: await elementCount(page), ...(await heapAndNodes(page)) };
    const singleStep = await arrowSteps(page);

    await page.keyboard.press('0');
    const gridMs = await page.evaluate(() => new Promise((done) => {
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
      window.Tovrel.redrawNow();
      requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
    }));
    const selected = await page.evaluate(() => window.Tovrel.state.selection.size);
    const grid = { elements: await elementCount(page), ...(await heapAndNodes(page)) };
    const gridStep = await arrowSteps(page);
    const renderer = rendererMb();
    return { count, firstPictureMs, flagsMs, gridMs, selected, single, grid, singleStep, gridStep, renderer };
  } finally {
    await app.close();
  }
}

const fixed = (v) => v.toFixed(1);

async function main() {
  const demo = await demoFolder();
  const jpeg = demo.entries.find((e) => /\.jpe?g$/i.test(e.name)).path;
  await readFile(jpeg);
  const harness = await launchHarness();
  console.log('pictures | first picture ms | every flag shown ms | grid built ms | elements single/grid | JS heap MB single/grid'
    + ' | renderer MB | arrow step ms single (median/max) | arrow step ms grid (median/max)');
  try {
    for (const count of COUNTS) {
      const r = await measure(harness, count, jpeg);
      if (r.selected !== count) console.log(`(the grid holds ${r.selected} of ${count})`);
      console.log(`${count} | ${Math.round(r.firstPictureMs)} | ${Math.round(r.flagsMs)} | ${Math.round(r.gridMs)} | ${r.single.elements}/${r.grid.elements}`
        + ` | ${r.single.heapMb}/${r.grid.heapMb} | ${r.renderer}`
        + ` | ${fixed(r.singleStep.median)}/${fixed(r.singleStep.max)} | ${fixed(r.gridStep.median)}/${fixed(r.gridStep.max)}`);
    }
  } finally {
    await harness.close();
  }
}

await main();
