// Zoom, pan, rotation and the navigation map: the zoom limits and the map's geometry on numbers,
// then the wheel, the drag, the rotation buttons and the map in the page against the fake bridge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness, loadScripts } from './harness.mjs';
import { fakeEntries, openOn } from './page_helpers.mjs';
import { demoFolder } from './pictures.mjs';

let harness;
let demo;
before(async () => {
  harness = await launchHarness();
  demo = await demoFolder();
});
after(() => harness.close());

test('zooming from the fitted size reaches 40 at the 27th notch in and 0.05 at the 22nd notch out', async () => {
  const T = await loadScripts('state.js', 'zoom.js');
  T.noteViewActivity = () => {};
  T.applyTransform = () => {};
  T.updateViewerInfo = () => {};
  for (const [factor, notches, limit] of [[T.ZOOM_STEP, 27, 40], [1 / T.ZOOM_STEP, 22, 0.05]]) {
    T.resetTransform();
    let n = 0;
    while (T.state.transform.scale !== limit && n < 100) {
      T.zoomBy(factor);
      n += 1;
    }
    assert.equal(n, notches, `factor ${factor}`);
    T.zoomBy(factor);
    assert.equal(T.state.transform.scale, limit, 'a further notch stays at the limit');
  }
});

// A 1000 × 500 picture (laid out) in a 1000 × 600 pane with 20 px inner spacing.
const PIC = { W: 1000, H: 500, paneW: 1000, paneH: 600, contentW: 960, contentH: 560 };

test('the navigation map shows only for a picture that overflows the pane by more than 1 px', async () => {
  const T = await loadScripts('navmap.js');
  const fitted = { W: 960, H: 480, contentW: 960, contentH: 560 };
  const small = { W: 500, H: 400, contentW: 960, contentH: 560 };
  const cases = [
    [{ ...fitted, s: 1, r: 0 }, false],
    [{ ...fitted, s: 961 / 960, r: 0 }, false],  // 1 px wider: still fits
    [{ ...fitted, s: 962 / 960, r: 0 }, true],
    [{ ...fitted, s: 1.2, r: 180 }, true],
    // 562.5 × 450 fits the pane; turned a quarter, 562.5 px stand across the 560 px height.
    [{ ...small, s: 1.125, r: 0 }, false],
    [{ ...small, s: 1.125, r: 90 }, true],
    [{ ...small, s: 1.125, r: 270 }, true],
    [{ ...small, s: 1.12, r: 90 }, false],
  ];
  for (const [g, want] of cases) assert.equal(T.navmapVisible(g), want, JSON.stringify(g));
});

test('the viewport box follows the pan at every rotation and stays on the map', async () => {
  const T = await loadScripts('navmap.js');
  // s = 4 makes the picture 4000 × 2000 on screen; the pane's centre is 1000 px right of and 300 px
  // above the picture's centre (tx = −1000, ty = 300).
  const g = { ...PIC, s: 4, tx: -1000, ty: 300 };
  const cases = [
    [0, { left: 63, top: 21, width: 24, height: 28 }],
    [90, { left: 35.5, top: 0, width: 14, height: 48 }],
    [180, { left: 13, top: 51, width: 24, height: 28 }],
    [270, { left: 50.5, top: 76, width: 14, height: 48 }],
  ];
  for (const [r, want] of cases) {
    const box = T.navmapViewport({ ...g, r });
    for (const key of Object.keys(want)) {
      assert.ok(Math.abs(box[key] - want[key]) < 1e-9, `${r}°: ${key} ${box[key]}, want ${want[key]}`);
    }
  }
  // A fitted picture: the box covers the whole map.
  assert.deepEqual(T.navmapViewport({ ...PIC, W: 960, H: 480, s: 1, r: 0, tx: 0, ty: 0 }),
    { left: 0, top: 0, width: 100, height: 100 });
});

test('a jump brings the point to the middle, clamped so the picture edge stays at the pane edge', async () => {
  const T = await loadScripts('navmap.js');
  const cases = [
    ['centre', { fx: 0.5, fy: 0.5, s: 4, r: 0 }, { tx: 0, ty: 0 }],
    ['a point inside, no clamp', { fx: 0.6, fy: 0.45, s: 4, r: 0 }, { tx: -400, ty: 100 }],
    // The top-left corner at 0°: the picture's left and top edges come to the pane's edges.
    ['corner at 0°', { fx: 0, fy: 0, s: 4, r: 0 }, { tx: 1500, ty: 700 }],
    // Turned 180°, the picture's top-left lies at the bottom right of the screen.
    ['top-left at 180°', { fx: 0.1, fy: 0.1, s: 4, r: 180 }, { tx: -1500, ty: -700 }],
    ['right edge at 90°', { fx: 1, fy: 0.5, s: 4, r: 90 }, { tx: 0, ty: -1700 }],
    ['right edge at 270°', { fx: 1, fy: 0.5, s: 4, r: 270 }, { tx: 0, ty: 1700 }],
    // 1100 × 550 on screen: wider than the pane, not taller, so ty stays centred.
    ['an axis that fits', { fx: 0, fy: 0, s: 1.1, r: 0 }, { tx: 50, ty: 0 }],
  ];
  for (const [label, jump, want] of cases) assert.deepEqual(T.navJumpOffset({ ...PIC, ...jump }), want, label);

  // After the 180° jump the box lies in the map's top-left region.
  const box = T.navmapViewport({ ...PIC, s: 4, r: 180, tx: -1500, ty: -700 });
  assert.ok(box.left < 5 && box.top < 5, JSON.stringify(box));
});

const paneCentre = async (app, selector) => {
  const box = await app.page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
};

const transformOf = (app) => app.page.evaluate(() => ({ ...window.Tovrel.state.transform }));

test('the wheel steps through the pictures at the fitted size, pans once zoomed, and Ctrl zooms', async (t) => {
  const app = await openOn(harness, t, { entries: fakeEntries(5) });
  const viewIndex = () => app.page.evaluate(() => window.Tovrel.state.viewIndex);
  await app.page.mouse.move(...await paneCentre(app, '#viewer-pane'));
  await app.page.evaluate(() => window.Tovrel.startPlayback());
  await app.page.mouse.wheel(0, 100);
  assert.equal(await viewIndex(), 1);
  assert.equal(await app.page.evaluate(() => window.Tovrel.isPlaying()), false, 'stepping stops the slideshow');
  await app.page.mouse.wheel(0, -100);
  await app.page.mouse.wheel(0, -100);
  assert.equal(await viewIndex(), 0, 'no step before the first picture');

  await app.page.keyboard.down('Control');
  await app.page.mouse.wheel(0, -100);
  await app.page.keyboard.up('Control');
  assert.deepEqual(await transformOf(app), { scale: 1.15, tx: 0, ty: 0 });
  await app.page.mouse.wheel(30, 100);
  assert.equal(await viewIndex(), 0, 'a zoomed picture pans instead of stepping');
  assert.deepEqual(await transformOf(app), { scale: 1.15, tx: -30, ty: -100 });
  assert.ok(await app.page.$eval('#viewer-pane', (p) => p.classList.contains('grabbable')));
});

test('in the spread view Ctrl+wheel zooms every cell and a drag pans them all together', async (t) => {
  const entries = fakeEntries(4);
  const app = await openOn(harness, t, { entries });
  await app.page.evaluate((p) => window.Tovrel.enterMulti(p), entries.slice(0, 3).map((e) => e.path));
  const centre = await paneCentre(app, '#compare-panes > .pane:nth-child(2)');
  await app.page.mouse.move(...centre);
  await app.page.keyboard.down('Control');
  await app.page.mouse.wheel(0, -100);
  await app.page.keyboard.up('Control');
  assert.match(await app.page.textContent('#compare-info'), / · 115%$/);

  await app.page.mouse.down();
  await app.page.mouse.move(centre[0] + 40, centre[1] + 20);
  const during = await app.page.$eval('#compare-panes > .pane:nth-child(2)', (p) => p.className);
  await app.page.mouse.up();
  assert.match(during, /\bgrabbing\b/);
  const cells = await app.page.$$eval('#compare-panes > .pane', (panes) => panes.map((p) => ({
    grab: p.classList.contains('grabbable') && !p.classList.contains('grabbing'),
    transform: p.querySelector('.cell-img').style.transform,
  })));
  assert.deepEqual(cells, Array(3).fill({ grab: true, transform: 'translate(40px, 20px) scale(1.15) rotate(0deg)' }));
});

test('rotation turns the picture and swaps the resolution of the info line', async (t) => {
  const wide = demo.entries.find((e) => e.name === 'wide_15.jpg');  // 3200 x 1200
  const app = await openOn(harness, t, {
    folder: demo.dir, entries: [wide], files: demo.files,
    answers: { get_display_image: { value: { path: wide.path, srcWidth: 3200, srcHeight: 1200 } } },
  });
  await app.page.waitForFunction(() => /^3200 × 1200 · \d+%$/.test(document.getElementById('viewer-info').textContent));
  const seen = async () => ({
    info: (await app.page.textContent('#viewer-info')).split(' · ')[0],
    transform: await app.page.$eval('#viewer-img', (img) => img.style.transform),
  });
  const steps = [
    ['#v-rot-right', '1200 × 3200', 90],
    ['#v-rot-right', '3200 × 1200', 180],
    ['#v-rot-left', '1200 × 3200', 90],
    ['#v-rot-left', '3200 × 1200', 0],
    ['#v-rot-left', '1200 × 3200', 270],
  ];
  // A quarter turn shrinks the picture so that, turned, it still fits the pane; the shared scale
  // stays 1.
  for (const [button, info, deg] of steps) {
    await app.page.click(button);
    const got = await seen();
    assert.equal(got.info, info, `${button} → ${deg}`);
    const [, k, turn] = got.transform.match(/^translate\(0px, 0px\) scale\(([\d.]+)\) rotate\((\d+)deg\)$/);
    assert.equal(Number(turn), deg);
    if (deg % 180 === 0) assert.equal(Number(k), 1, `${button} → ${deg}`);
    else assert.ok(Number(k) < 1, `${button} → ${deg}: ${k}`);
    assert.equal(await app.page.evaluate(() => window.Tovrel.state.transform.scale), 1);
  }
});

// The flag frame's box less the picture's on every side: the frame follows the picture.
const frameMargins = (app) => app.page.evaluate(() => {
  const pic = document.getElementById('viewer-img').getBoundingClientRect();
  const frame = document.getElementById('viewer-frame');
  const box = frame.getBoundingClientRect();
  return frame.hidden ? null : [pic.left - box.left, pic.top - box.top, box.right - pic.right, box.bottom - pic.bottom].map(Math.round);
});

test('the navigation map: hidden and without a file when fitted, shown zoomed with the same picture; presses on it jump and never reach the pane; the flag frame follows the picture', async (t) => {
  const wide = demo.entries.find((e) => e.name === 'wide_15.jpg');
  const app = await openOn(harness, t, {
    folder: demo.dir, entries: [wide], files: demo.files,
    answers: { get_display_image: { value: { path: wide.path, srcWidth: 3200, srcHeight: 1200 } },
      get_viewable_path_cmd: { value: wide.path }, flags_resolve: { value: { [wide.path]: 'keep' } } },
  });
  await app.page.waitForFunction(() => document.getElementById('viewer-img').dataset.shown);
  assert.equal(await app.page.$eval('#navmap', (m) => m.hidden), true, 'hidden at the fitted size');
  // A hidden map loads nothing: the web view would load and decode the file a second time.
  assert.equal(await app.page.getAttribute('#navmap-img', 'src'), null);

  await app.page.evaluate(() => window.Tovrel.zoomBy(4));
  assert.equal(await app.page.$eval('#navmap', (m) => m.hidden), false);
  assert.equal(await app.page.getAttribute('#navmap-img', 'src'), await app.page.getAttribute('#viewer-img', 'src'));
  const map = await app.page.locator('#navmap').boundingBox();
  await app.page.mouse.dblclick(map.x + 2, map.y + 2);
  const after = await app.page.evaluate(() => {
    const { state } = window.Tovrel;
    const img = document.getElementById('viewer-img');
    const pane = document.getElementById('viewer-pane');
    return { ...state.transform, oneToOne: state.oneToOne, grabbing: pane.classList.contains('grabbing'),
      halfW: (img.offsetWidth * 4) / 2 - pane.clientWidth / 2, vp: document.getElementById('navmap-vp').style.left };
  });
  assert.equal(after.oneToOne, false, 'a double click on the map does not switch 1:1');
  assert.equal(after.grabbing, false, 'a press on the map does not start a drag');
  assert.equal((await app.calls('get_viewable_path_cmd')).length, 0);
  // The top-left corner: the picture's left edge comes to the pane's left edge.
  assert.equal(after.tx, Math.round(after.halfW));
  assert.ok(after.ty > 0);
  assert.ok(parseFloat(after.vp) < 2, `the box moves to the map's left edge: ${after.vp}`);
  assert.deepEqual(await frameMargins(app), [12, 12, 12, 12], 'the frame around the zoomed and moved picture');
});

test('a picture that fails to load takes the navigation map of the zoomed one before it away', async (t) => {
  const wide = demo.entries.find((e) => e.name === 'wide_15.jpg');
  const next = { ...wide, path: `${wide.path}.missing`, name: 'missing.jpg' };
  const app = await openOn(harness, t, {
    folder: demo.dir, entries: [wide, next], files: demo.files, hold: ['get_display_image'],
  });
  await app.resolve(await app.nextCall('get_display_image'), { path: wide.path, srcWidth: 3200, srcHeight: 1200 });
  await app.page.waitForFunction(() => document.getElementById('viewer-img').dataset.shown);
  await app.page.evaluate(() => window.Tovrel.zoomBy(4));
  assert.equal(await app.page.$eval('#navmap', (m) => m.hidden), false);
  await app.page.evaluate(() => window.Tovrel.moveCurrent(1));
  // The shown picture's settled background rendering may come first.
  let call;
  do call = await app.nextCall('get_display_image'); while (call.args.path !== next.path);
  await app.reject(call, 'gone');
  await app.page.waitForFunction(() => !document.getElementById('viewer-img').hasAttribute('src'));
  assert.equal(await app.page.$eval('#navmap', (m) => m.hidden), true);
});
