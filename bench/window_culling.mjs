// Culling at a photographer's pace in the real window: build/Tovrel under Xvfb, driven through
// WebKitWebDriver by the end-to-end harness, on a folder of realistic 24 MP JPEGs never seen before
// (a fresh cache each run). A run presses a flag letter on every picture, auto-advance on, at a
// fixed gap (250 ms, then 100 ms), and prints per key: key -> the next picture's first paint (its
// stand-in, or its display file when that came first) and key -> its display file painted, median
// and worst, how many pictures were left before their display file painted, and whether flags.json
// holds exactly the pressed pattern, one letter per picture in order; and what each press's first
// paint waited for (earlier presses, its own picture to show, the write, the frame). A last run
// stays 4 s on each picture, so the neighbour prewarm prepares the next one and the page decodes it
// ahead, and then steps with →: key -> display file painted for a prewarmed picture. Two runs step onto pictures
// never seen before with →: one step after staying 2 s on the picture before (less than the settle
// time and the prewarm's delay together, so nothing was prepared ahead), and the picture the user
// stops on after a burst of → every 250 ms; for these the road to the paint is split into the
// display request sent, its answer and the display file's load event. Beside them the floor of the
// same files, from build/bench/display_floor (TurboJPEG's 1/2-scaled decode, the resize to 2048 and
// the JPEG encode), when it is built.
//
// With --raw, the pictures are 24 MP DNGs that embed a full-size JPEG preview, as cameras do, and
// the floor is that preview's extraction and reduced decode.
//
// With --window-manager PROGRAM (openbox, say), that window manager runs on the bench's screen, as
// one runs on every desktop. Without one, GTK asks the X server on every frame whether a window
// manager has come, and waits for the answer behind the frame's own pixels: answers to the page
// (a flag write's, so the advance) then wait 30-50 ms on the program's main loop, a cost no
// photographer's desktop has.
//
//   node bench/window_culling.mjs [--raw] [--window-manager PROGRAM] [--folder DIR] [--count 50] [--gaps 250,100] [--stays 6] [--steps 8] [--bursts 6]
//   TOVREL_BINARY=/other/build/Tovrel node bench/window_culling.mjs
//
// Paint times are the first animation frame in which the page shows the picture: the frame that
// paints it. The folder is made once by bench/make-bench-pictures.sh and kept.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';

import { REPO_ROOT, createWorkspace, launch, placePlugins } from '../tests/e2e/harness.mjs';
import { actions, pictureOnScreen, waitFor, waitForListed } from '../tests/e2e/page_actions.mjs';
import { savedFlags, waitForSavedFlags } from '../tests/e2e/saved_flags.mjs';
import { option } from './options.mjs';

const COUNT = Number(option('count', '50'));
const RAW = process.argv.includes('--raw');
const FOLDER = option('folder', join(process.env.TMPDIR || tmpdir(), `tovrel-bench-${RAW ? 'raw-' : ''}${COUNT}`));
// --gaps 0 and --stays 0 leave those runs out.
const GAPS = option('gaps', '250,100').split(',').map(Number).filter((gap) => gap > 0);
const WINDOW_MANAGER = option('window-manager', '');
const STAYS = Number(option('stays', '6'));
const STEPS = Number(option('steps', '8'));
const BURSTS = Number(option('bursts', '6'));
const STAY_MS = 4000;
// Less than the settle time and the prewarm's start delay together (3.1 s): the next picture is cold.
const SHORT_STAY_MS = 2000;
const BURST_KEYS = 6;
const BURST_GAP_MS = 250;
const FIRST_LOOK_MS = 2000;
const FLOOR = join(REPO_ROOT, 'build', 'bench', 'display_floor');
const PATTERN = 'zxxzzxzx';
const ARROW_RIGHT = '\uE014';

// Watches the page in every animation frame: when each key came, and in which frame each picture
// first showed something of itself and its own display file.
// The single view's display requests are timed by path: sent, the display file asked for while the
// back end writes it, answered, and a file that came whole loaded and decoded off screen.
// For the flag runs, what each press waited for: when its write was sent and answered, whether the
// next picture's thumbnail was held at the key, when each stand-in thumbnail was asked for and came,
// and every frame's time.
const WATCH = `window.__culling = { keys: [], written: [], first: {}, display: {}, ahead: 0, sent: {}, streamed: {}, answered: {}, loaded: {},
    flagSent: [], nextHeld: [], thumbs: {}, frames: [] };
  const w = window.__culling;
  const api = window.Tovrel.api;
  const invoke = api.invoke;
  api.invoke = (cmd, args) => {
    const answer = invoke(cmd, args);
    if (cmd === 'flags_set') {
      w.flagSent.push(performance.now());
      answer.then(() => w.written.push(performance.now()), () => {});
    }
    if (cmd === 'generate_thumbnail' && args.maxSize === window.Tovrel.THUMB_MAX && w.thumbs[args.path] === undefined) {
      const asked = { sent: performance.now() };
      w.thumbs[args.path] = asked;
      answer.then(() => { asked.answered = performance.now(); }, () => {});
    }
    if (cmd === 'get_display_image' && args.bgDecode === false && w.sent[args.path] === undefined) {
      w.sent[args.path] = performance.now();
      answer.then(() => { w.answered[args.path] = performance.now(); }, () => {});
    }
    return answer;
  };
  // A display file that comes is decoded off screen before its element takes the view's place.
  const decoded = window.Tovrel.decodedDisplayFile;
  window.Tovrel.decodedDisplayFile = (path) => {
    const img = decoded(path);
    const current = window.Tovrel.currentEntry();
    if (current && w.loaded[current.path] === undefined) {
      img.then(() => { if (w.loaded[current.path] === undefined) w.loaded[current.path] = performance.now(); }, () => {});
    }
    return img;
  };
  // A build before display files were served while written has no holder for them.
  const streams = document.getElementById('display-stream');
  if (streams) {
    new MutationObserver((changes) => {
      if (!changes.some((change) => change.addedNodes.length > 0)) return;
      const current = window.Tovrel.currentEntry();
      if (current && w.streamed[current.path] === undefined) w.streamed[current.path] = performance.now();
    }).observe(streams, { childList: true });
  }
  document.addEventListener('keydown', () => {
    const T = window.Tovrel;
    const next = T.state.entries[T.state.viewIndex + 1];
    w.keys.push(performance.now());
    if (next && T.aheadFor(next.path)) w.ahead += 1;
    w.nextHeld.push(Boolean(next && T.heldThumb(next.path)));
  }, true);
  const frame = (t) => {
    const T = window.Tovrel;
    const i = T.state.viewIndex;
    w.frames.push(t);
    if (T.viewerSeen() && w.first[i] === undefined) w.first[i] = t;
    if (T.viewerSettled() && w.display[i] === undefined) w.display[i] = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

function median(values) {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const ms = (v) => (v === null || v === undefined ? '-' : String(Math.round(v)));
const spread = (values) => `${ms(median(values))} / ${ms(values.length ? Math.max(...values) : null)}`;

// The floor of each file from the back end's bench executable, or null when it is not built.
function floors(files) {
  if (!existsSync(FLOOR)) return null;
  const run = spawnSync(FLOOR, files, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`display_floor failed: ${run.stderr}`);
  return run.stdout.trim().split('\n').map((line) => JSON.parse(line).floor_ms);
}

// Key k of a run moves the view from picture k to picture k + 1 (its advance, or →).
function stepTimes(seen) {
  const first = [];
  const display = [];
  let left = 0;
  seen.keys.forEach((t, k) => {
    if (seen.first[k + 1] !== undefined) first.push(seen.first[k + 1] - t);
    if (seen.display[k + 1] !== undefined) display.push(seen.display[k + 1] - t);
    else if (k + 1 < COUNT) left += 1;
  });
  const gaps = seen.keys.slice(1).map((t, k) => t - seen.keys[k]);
  const written = seen.written.map((t, k) => t - seen.keys[k]);
  return { first, display, written, left, gap: median(gaps), keys: seen.keys.length, ahead: seen.ahead };
}

// What each flag press of a run waited for, in order: earlier presses (its turn comes when the one
// before has its write answered and has advanced), its own picture to show something of itself
// (untilTargetSeen), the write's round trip, and from the answer to the frame that paints the next
// picture; with how many frames the paint came after the key and the next picture's stand-in
// thumbnail (held at the key, or when it was asked for and came).
function pressTimes(seen, paths) {
  const presses = [];
  seen.keys.forEach((key, k) => {
    const first = seen.first[k + 1];
    if (first === undefined || seen.flagSent[k] === undefined || seen.written[k] === undefined) return;
    const turn = Math.max(key, k > 0 ? seen.written[k - 1] : -Infinity);
    const thumb = seen.thumbs[paths[k + 1]];
    presses.push({
      k, first: first - key, queue: turn - key, seen: seen.flagSent[k] - turn,
      trip: seen.written[k] - seen.flagSent[k], paint: first - seen.written[k],
      frames: seen.frames.filter((t) => t > key && t <= first).length,
      held: seen.nextHeld[k], thumbAsked: thumb ? thumb.sent - key : null,
      thumbCame: thumb && thumb.answered !== undefined ? thumb.answered - key : null,
    });
  });
  const last = presses.length ? seen.keys[presses[presses.length - 1].k] + presses[presses.length - 1].first : 0;
  const during = seen.frames.filter((t) => t >= seen.keys[0] && t <= last);
  const frameGaps = during.slice(1).map((t, i) => t - during[i]);
  return { presses, frameGaps };
}

// A frame gap longer than two frames of a 60 Hz screen: a frame was missed.
const LONG_FRAME_MS = 34;

function printPresses(label, { presses, frameGaps }) {
  const of = (field) => spread(presses.map((p) => p[field]));
  const inFrames = [1, 2, 3].map((n) => presses.filter((p) => p.frames === n).length);
  const more = presses.length - inFrames.reduce((a, b) => a + b, 0);
  console.log(`${label} | ${of('first')} | ${of('queue')} | ${of('seen')} | ${of('trip')} | ${of('paint')} | `
    + `${inFrames.join(' / ')} / ${more} | ${spread(frameGaps)} (${frameGaps.filter((g) => g > LONG_FRAME_MS).length} over ${LONG_FRAME_MS})`);
  const slowest = [...presses].sort((a, b) => b.first - a.first).slice(0, 5);
  for (const p of slowest) {
    const thumb = p.held ? 'held at the key' : `asked ${ms(p.thumbAsked)}, came ${ms(p.thumbCame)}`;
    console.log(`    key ${p.k}: ${ms(p.first)} = earlier presses ${ms(p.queue)} + own picture seen ${ms(p.seen)}`
      + ` + write ${ms(p.trip)} + to the paint ${ms(p.paint)} (${p.frames} frames; next thumbnail ${thumb})`);
  }
}

// For the keys given (indices into seen.keys), key -> the road's steps to the next picture's paint.
function roadTimes(seen, paths, keys) {
  const road = { sent: [], streamed: [], answered: [], loaded: [], display: [] };
  for (const k of keys) {
    const t = seen.keys[k];
    const path = paths[k + 1];
    if (seen.sent[path] !== undefined) road.sent.push(seen.sent[path] - t);
    if (seen.streamed[path] !== undefined) road.streamed.push(seen.streamed[path] - t);
    if (seen.answered[path] !== undefined) road.answered.push(seen.answered[path] - t);
    if (seen.loaded[path] !== undefined) road.loaded.push(seen.loaded[path] - t);
    if (seen.display[k + 1] !== undefined) road.display.push(seen.display[k + 1] - t);
  }
  return road;
}

// The window manager of --window-manager on the workspace's screen, given a moment to take it
// over; null without the option.
async function startWindowManager(workspace) {
  if (!WINDOW_MANAGER) return null;
  const manager = spawn(WINDOW_MANAGER, [], { env: { ...process.env, DISPLAY: workspace.env.DISPLAY }, stdio: 'ignore' });
  const ended = new Promise((done) => { manager.once('exit', done); manager.once('error', done); });
  const started = await Promise.race([ended.then(() => false), new Promise((done) => setTimeout(() => done(true), 1000))]);
  if (!started) throw new Error(`the window manager ${WINDOW_MANAGER} did not start`);
  return manager;
}

// Runs `run(app, workspace)` on a fresh program on the folder, its first picture on screen and the
// watch installed, and ends the program and its workspace whatever happens.
async function inFreshProgram(name, run) {
  const workspace = await createWorkspace(name);
  // A RAW file's display file is made from its preview, but its full rendering needs the plug-in.
  if (RAW && !(await placePlugins(workspace)).includes('dcraw_emu')) throw new Error('--raw needs dcraw_emu (libraw-bin)');
  const manager = await startWindowManager(workspace);
  const app = await launch(workspace, { args: ['--folder', FOLDER] });
  try {
    await waitForListed(app.session, COUNT);
    await waitFor(app.session, "return window.Tovrel.state.view === 'single';");
    await pictureOnScreen(app.session);
    // The user looks at the first picture for a moment before the first key.
    await new Promise((done) => setTimeout(done, FIRST_LOOK_MS));
    await app.session.execute(WATCH);
    return await run(app, workspace);
  } finally {
    await app.stop();
    if (manager) manager.kill();
    await workspace.remove();
  }
}

const entryPaths = (session) => session.execute('return window.Tovrel.state.entries.map((e) => e.path);');

function keyList(keys, gapMs) {
  const list = [];
  for (const key of keys) list.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'pause', duration: gapMs });
  return [{ type: 'key', id: 'keys', actions: list }];
}

function flagRun(gapMs) {
  return inFreshProgram(`culling-${gapMs}`, async (app, workspace) => {
    const letters = Array.from({ length: COUNT }, (_, i) => PATTERN[i % PATTERN.length]);
    await actions(app.session, keyList(letters, gapMs));
    await waitFor(app.session, `return window.Tovrel.state.entries.filter((e) => e.state).length === ${COUNT};`,
      { what: `${COUNT} pictures flagged`, timeoutMs: 60000 }).catch(() => {});
    await waitForSavedFlags(workspace, app.session).catch(() => {});
    const paths = await entryPaths(app.session);
    const saved = await savedFlags(workspace);
    const wanted = letters.map((l) => (l === 'z' ? 'keep' : 'reject'));
    const wrong = paths.filter((p, i) => (saved[p] || '') !== wanted[i]).length;
    const seen = await app.session.execute('return window.__culling;');
    const times = stepTimes(seen);
    return { label: `flag every ${gapMs} ms`, ...times, presses: pressTimes(seen, paths), flags: wrong ? `${wrong} pictures differ` : 'exactly the pattern, in order' };
  });
}

function stayRun() {
  return inFreshProgram('culling-stay', async (app) => {
    for (let i = 0; i < STAYS; i += 1) {
      await new Promise((done) => setTimeout(done, STAY_MS));
      await actions(app.session, keyList([ARROW_RIGHT], 0));
    }
    await pictureOnScreen(app.session);
    const times = stepTimes(await app.session.execute('return window.__culling;'));
    return { label: `stay ${STAY_MS / 1000} s, then →`, ...times, flags: `(next picture decoded ahead at ${times.ahead} of the keys)` };
  });
}

// One → after a short stay, again and again: every step lands on a picture nothing prepared.
function coldStepRun() {
  return inFreshProgram('culling-cold-step', async (app) => {
    for (let i = 0; i < STEPS; i += 1) {
      await new Promise((done) => setTimeout(done, SHORT_STAY_MS));
      await actions(app.session, keyList([ARROW_RIGHT], 0));
      await pictureOnScreen(app.session);
    }
    const seen = await app.session.execute('return window.__culling;');
    const road = roadTimes(seen, await entryPaths(app.session), seen.keys.map((_, k) => k));
    return { label: `stay ${SHORT_STAY_MS / 1000} s, then → (${STEPS} steps)`, ...road };
  });
}

// Bursts of → every 250 ms; the figure is the picture the user stops on, from the burst's last key.
function burstStopRun() {
  return inFreshProgram('culling-burst-stop', async (app) => {
    const lastKeys = [];
    for (let i = 0; i < BURSTS; i += 1) {
      await actions(app.session, keyList(Array(BURST_KEYS).fill(ARROW_RIGHT), BURST_GAP_MS));
      lastKeys.push((i + 1) * BURST_KEYS - 1);
      await pictureOnScreen(app.session);
      await new Promise((done) => setTimeout(done, SHORT_STAY_MS));
    }
    const seen = await app.session.execute('return window.__culling;');
    const road = roadTimes(seen, await entryPaths(app.session), lastKeys);
    return { label: `${BURST_KEYS} → every ${BURST_GAP_MS} ms, the last one (${BURSTS} bursts)`, ...road };
  });
}

async function main() {
  execFileSync(join(REPO_ROOT, 'bench/make-bench-pictures.sh'), [...(RAW ? ['--raw'] : []), FOLDER, String(COUNT)],
    { stdio: 'inherit' });
  const name = (i) => (RAW ? `DSC_${String(i).padStart(4, '0')}.dng` : `IMG_${String(i).padStart(4, '0')}.jpg`);
  const files = Array.from({ length: COUNT }, (_, i) => join(FOLDER, name(i)));
  const loadBefore = loadavg()[0].toFixed(1);
  const rows = [];
  for (const gap of GAPS) rows.push(await flagRun(gap));
  if (STAYS > 0) rows.push(await stayRun());
  const coldRows = [...(STEPS > 0 ? [await coldStepRun()] : []), ...(BURSTS > 0 ? [await burstStopRun()] : [])];
  const floor = floors(files);
  console.log(`${COUNT} realistic 24 MP ${RAW ? 'DNGs with a full-size preview' : 'JPEGs'} in ${FOLDER}${WINDOW_MANAGER ? `, ${WINDOW_MANAGER} managing the screen` : ', no window manager'}; load average ${loadBefore} at the start, ${loadavg()[0].toFixed(1)} at the end`);
  console.log(floor ? `floor (display_floor, per file): median ${ms(median(floor))} ms, worst ${ms(Math.max(...floor))} ms; 1.5 × median = ${ms(1.5 * median(floor))} ms`
    : 'floor not built (build/bench/display_floor)');
  console.log('run | keys | key gap ms | key -> flag written ms | key -> first paint ms | key -> display file painted ms | left before their display file | flags.json');
  console.log('    (each figure: median / worst; a flag key\'s advance, and so the next picture, waits for its write)');
  for (const r of rows) {
    console.log(`${r.label} | ${r.keys} | ${ms(r.gap)} | ${spread(r.written)} | ${spread(r.first)} | ${spread(r.display)} | ${r.left} | ${r.flags}`);
  }
  console.log('flag run | key -> first paint ms | waiting for earlier presses | for its own picture to show | the write\'s round trip | answer -> paint | painted in frame 1 / 2 / 3 / later after the key | frame gaps ms');
  console.log('    (median / worst; the slowest presses split below; thumbnail times from the key)');
  for (const r of rows) if (r.presses) printPresses(r.label, r.presses);
  console.log('a picture never seen before | key -> display request sent ms | -> its file asked while written ms | -> its answer ms | -> a whole file decoded off screen ms | -> display file painted ms | painted / floor');
  const ofFloor = (values) => (floor && values.length
    ? `${(median(values) / median(floor)).toFixed(2)} / ${(Math.max(...values) / median(floor)).toFixed(2)}` : '-');
  for (const r of coldRows) {
    console.log(`${r.label} | ${spread(r.sent)} | ${spread(r.streamed)} | ${spread(r.answered)} | ${spread(r.loaded)} | ${spread(r.display)} | ${ofFloor(r.display)}`);
  }
}

await main();
