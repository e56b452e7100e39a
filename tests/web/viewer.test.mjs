// The single view against the fake bridge: two-stage loading with the settle wait, the
// full-resolution gate, stale answers, failures, 1:1 and fit.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { displayOf, fakeEntries, openOn, sleep, toasts, waitForToast } from './page_helpers.mjs';
import { autoAnswer, demoFolder, thumbnailAnswer } from './pictures.mjs';

let harness;
let demo;
before(async () => {
  harness = await launchHarness();
  demo = await demoFolder();
});
after(() => harness.close());

const SETTLED_MS = 900;  // comfortably past the 600 ms settle wait

function since(calls, seq) {
  return calls.filter((c) => c.seq > seq);
}

// Waits for a call after `seq` that `match` accepts (the settle wait is over once it came).
async function callAfter(app, seq, match, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = since(await app.calls(), seq).find(match);
    if (found) return found;
    if (Date.now() > deadline) throw new Error('the expected call did not come');
    await sleep(50);
  }
}

const isBackground = (c) => c.cmd === 'get_display_image' && c.args.bgDecode === true;

async function waitUntil(check, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(20);
  }
}

async function lastSeq(app) {
  const calls = await app.calls();
  return calls.length ? calls.at(-1).seq : 0;
}

test('ten quick presses of → load ten first stages and, once settled, one background request and one prefetch', async (t) => {
  const entries = fakeEntries(20);
  const app = await openOn(harness, t, { entries });
  await callAfter(app, 0, isBackground);
  const start = await lastSeq(app);
  for (let i = 0; i < 10; i += 1) await app.page.keyboard.press('ArrowRight');
  await callAfter(app, start, isBackground);
  await sleep(SETTLED_MS);  // room for any further request that should not come
  const calls = since(await app.calls(), start);
  const display = calls.filter((c) => c.cmd === 'get_display_image');
  const prewarm = calls.filter((c) => c.cmd === 'prewarm_neighbors');
  assert.equal(display.filter((c) => c.args.bgDecode === false).length, 10);
  assert.deepEqual(display.filter((c) => c.args.bgDecode === true).map((c) => c.args),
    [{ path: entries[10].path, maxLong: 2048, allowPrefetch: false, bgDecode: true }]);
  assert.equal(prewarm.filter((c) => c.args.paths.length === 0).length, 10, 'every load cancels the prefetch');
  assert.deepEqual(prewarm.filter((c) => c.args.paths.length).map((c) => c.args), [{ paths: [entries[11].path], maxLong: 2048 }]);
  // The background request and the prefetch come after the last first stage.
  const lastFirst = display.filter((c) => c.args.bgDecode === false).at(-1).seq;
  assert.ok(display.find((c) => c.args.bgDecode).seq > lastFirst);
  assert.equal(await app.page.textContent('#viewer-num'), '11');
  assert.equal(await app.page.textContent('#sb-left'), '第 11/20 张 · 单图 · 已选 1');
  // No wrapping at the ends.
  await app.page.evaluate(() => window.Tovrel.showCurrent(19));
  await app.page.keyboard.press('ArrowRight');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewIndex), 19);
});

test('an answer for a picture that is no longer current is dropped', async (t) => {
  const entries = fakeEntries(5);
  const app = await openOn(harness, t, { entries, hold: ['get_display_image'] });
  const first = await app.nextCall('get_display_image');
  await app.page.keyboard.press('ArrowRight');
  const second = await app.nextCall('get_display_image');
  await app.resolve(second, displayOf(entries[1].path));
  await app.resolve(first, displayOf(entries[0].path));
  await sleep(50);
  const src = await app.page.getAttribute('#viewer-img', 'src');
  assert.equal(src, `asset://localhost/${encodeURIComponent(entries[1].path)}`);
  assert.equal(await app.page.getAttribute('#viewer-img', 'data-path'), entries[1].path);
});

test('in the high tier only the newest waiting picture reaches the full-resolution command', async (t) => {
  const entries = fakeEntries(8);
  const app = await openOn(harness, t, { entries, hold: ['get_viewable_path_cmd'] });
  // The first picture may already have settled in the standard tier on a slow machine; only what
  // follows the switch counts. Clicked and counted in one step, so no call falls in between.
  const callsBeforeHd = await app.page.evaluate(() => {
    document.getElementById('v-tier-hd').click();
    return window.__fakeBridge.calls().length;
  });
  const firstConversion = await app.nextCall('get_viewable_path_cmd');
  assert.equal(firstConversion.args.path, entries[0].path);
  assert.equal(await app.page.textContent('#viewer-info'), '高清解码中…');
  for (let i = 1; i <= 4; i += 1) {
    await app.page.keyboard.press('ArrowRight');
    await sleep(SETTLED_MS);  // each picture settles and asks, while the first conversion still runs
  }
  assert.equal((await app.calls('get_viewable_path_cmd')).length, 1);
  await app.resolve(firstConversion, entries[0].path);
  const next = await app.nextCall('get_viewable_path_cmd');
  assert.equal(next.args.path, entries[4].path, 'the second, third and fourth never reach the back end');
  await app.resolve(next, `/cache/view/${entries[4].name}`);
  await sleep(50);
  assert.equal(await app.page.getAttribute('#viewer-img', 'src'),
    `asset://localhost/${encodeURIComponent(`/cache/view/${entries[4].name}`)}`);
  assert.equal((await app.calls('get_viewable_path_cmd')).length, 2);
  assert.ok((await app.calls()).slice(callsBeforeHd).filter((c) => c.cmd === 'get_display_image')
    .every((c) => c.args.bgDecode === false),
    'the high tier asks no background rendering');
});

test('a failed display names the picture and the error; the view stays single', { concurrency: true }, async (t) => {
  const cases = [
    { label: 'standard tier', tier: 'sd', answers: { get_display_image: { error: '解码失败' } }, toast: '打不开：IMG_0001.jpg（解码失败）' },
    { label: 'high tier', tier: 'hd', answers: { get_viewable_path_cmd: { error: '插件缺失' } }, toast: '高清打不开：IMG_0001.jpg（插件缺失）' },
  ];
  await Promise.all(cases.map((c) => t.test(c.label, async (st) => {
    const app = await openOn(harness, st, { entries: fakeEntries(3), answers: c.answers });
    if (c.tier === 'hd') await app.page.click('#v-tier-hd');
    await waitForToast(app, c.toast);
    assert.equal(await app.page.getAttribute('#viewer-img', 'src'), null);
    assert.equal(await app.page.evaluate(() => window.Tovrel.state.view), 'single');
    assert.ok((await toasts(app)).every((x) => x.cls === 'toast err'));
  })));
});

test('1:1 shows the loaded bitmap at 100 %, fit returns without a reload; a double-click opens full resolution', async (t) => {
  const wide = demo.entries.find((e) => e.name === 'wide_15.jpg');  // 3200 x 1200
  const big = demo.entries.find((e) => e.name === 'IMG_0009.jpg');  // 3000 x 2000
  const app = await openOn(harness, t, {
    folder: demo.dir, entries: [wide, big], files: demo.files,
    answers: { get_display_image: { value: { path: wide.path, srcWidth: 3200, srcHeight: 1200 } },
      get_viewable_path_cmd: { value: big.path } },
  });
  const shown = () => {
    const img = document.getElementById('viewer-img');
    return img.dataset.shown === img.getAttribute('src') && img.naturalWidth > 0;
  };
  await app.page.waitForFunction(shown);
  const fitted = await app.page.textContent('#viewer-info');
  assert.match(fitted, /^3200 × 1200 · \d+%$/);
  assert.notEqual(fitted, '3200 × 1200 · 100%');
  const firstStages = async () => (await app.calls('get_display_image')).filter((c) => !c.args.bgDecode).length;
  const loads = await firstStages();
  await app.page.click('#v-px1');
  assert.equal(await app.page.textContent('#viewer-info'), '3200 × 1200 · 100%');
  await app.page.click('#v-fit');
  assert.equal(await app.page.textContent('#viewer-info'), fitted);
  assert.equal(await firstStages(), loads, 'nothing was loaded');

  // Double-click the right-hand quarter: the full-resolution file at its own size, the clicked
  // point moved to the canvas centre.
  const box = await app.page.locator('#viewer-img').boundingBox();
  await app.page.mouse.dblclick(box.x + box.width * 0.875, box.y + box.height / 2);
  await app.page.waitForFunction(() => document.getElementById('viewer-img').classList.contains('natural')
    && document.getElementById('viewer-img').naturalWidth === 3000 && window.Tovrel.state.transform.tx !== 0);
  await app.page.waitForFunction(shown);
  const seen = await app.page.evaluate(() => ({ ...window.Tovrel.state.transform, one: window.Tovrel.state.oneToOne }));
  assert.deepEqual(seen, { scale: 1, tx: Math.round(3000 * (0.5 - 0.875)), ty: 0, one: true });
  assert.equal(await app.page.textContent('#viewer-info'), '3000 × 2000 · 100%');
  assert.equal((await app.calls('get_viewable_path_cmd')).length, 1);
  // Enter leaves 1:1 and loads the display tier again.
  await app.page.keyboard.press('Enter');
  await app.page.waitForFunction(() => !document.getElementById('viewer-img').classList.contains('natural'));
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.oneToOne), false);
});

test('Esc leaves the single view for the grid: the load is dropped, the prefetch cancelled, the picture released', async (t) => {
  const entries = fakeEntries(4);
  const app = await openOn(harness, t, { entries });
  await callAfter(app, 0, (c) => c.cmd === 'prewarm_neighbors' && c.args.paths.length > 0);
  const start = await lastSeq(app);
  await app.page.keyboard.press('Escape');
  // Thumbnails and the page's timed update checks may fall in between on a slow machine.
  const calls = since(await app.calls(), start).filter((c) => c.cmd !== 'generate_thumbnail' && !c.cmd.includes('update'));
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['prewarm_neighbors', { paths: [] }]]);
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.view), 'grid');
  assert.equal(await app.page.getAttribute('#viewer-img', 'src'), null);
  assert.equal(await app.page.locator('#standin-ready img').count(), 0, 'the stand-ins made ready go too');
  assert.ok(await app.page.isHidden('#viewer'));
  assert.equal(await app.page.locator('#grid .card').count(), 1, 'the workspace holds the picture that was shown');
  assert.equal(await app.page.getAttribute('#modes .chip.active', 'data-mode'), 'grid');
  // A plain filmstrip click in the grid adds the picture and opens it.
  await app.page.click('#filmstrip .fs-item[data-i="2"]');
  await app.page.waitForFunction(() => window.Tovrel.state.view === 'single');
  assert.deepEqual(await app.page.evaluate(() => [...window.Tovrel.state.selection]), [entries[0].path, entries[2].path]);
});

// Real pictures answered by name: the display answer of each is the picture itself.
function realDisplay(entries) {
  return (call) => {
    const entry = entries.find((e) => e.path === call.args.path);
    return { value: { path: entry.path, srcWidth: 0, srcHeight: 0 } };
  };
}

// The single view on the first of two pictures, its display answer given; every later display
// request waits for its answer.
async function openOnTwoShown(t) {
  const [a, b] = ['DSC_2.jpg', 'DSC_10.jpg'].map((n) => demo.entries.find((e) => e.name === n));
  const app = await openOn(harness, t, { folder: demo.dir, entries: [a, b], files: demo.files,
    hold: ['get_display_image'], waitForStart: false });
  const first = await nextFirstStage(app);
  await app.answer(first, realDisplay([a, b])(first));
  await app.started();
  return { app, a, b };
}

// The next first-stage display request (the settled picture's background request is passed over).
async function nextFirstStage(app) {
  for (;;) {
    const call = await app.nextCall('get_display_image');
    if (!call.args.bgDecode) return call;
  }
}

// What the single view shows: its labels, whether the pane is dimmed as a stand-in, which of the
// two picture elements is visible, and the panel and status line.
const viewerLook = (app) => app.page.evaluate(() => {
  const visible = (id) => {
    const el = document.getElementById(id);
    const style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility === 'visible' && el.naturalWidth > 0;
  };
  const row = [...document.querySelectorAll('#info-body .info-row')].find((r) => r.querySelector('.k').textContent === '序号');
  return {
    num: document.getElementById('viewer-num').textContent,
    tag: document.getElementById('viewer-tag').textContent,
    standin: document.getElementById('viewer-pane').classList.contains('standin'),
    standinShown: visible('viewer-standin'),
    displayShown: visible('viewer-img'),
    panel: row ? row.querySelector('.v').textContent : null,
    status: document.getElementById('sb-left').textContent.split(' · ')[0],
  };
});

test('a step shows the current picture at once as its stand-in; labels and flag keys follow it; a late answer for the picture left changes nothing', async (t) => {
  const [a, b, c] = ['DSC_2.jpg', 'DSC_10.jpg', 'wide_15.jpg'].map((n) => demo.entries.find((e) => e.name === n));
  const app = await openOn(harness, t, { folder: demo.dir, entries: [a, b, c], files: demo.files,
    hold: ['get_display_image', 'flags_set', 'generate_thumbnail'], waitForStart: false, startup: { collapsedSections: [] } });
  autoAnswer(app, 'generate_thumbnail', thumbnailAnswer);
  const first = await nextFirstStage(app);
  await app.answer(first, realDisplay([a, b, c])(first));
  await app.started();
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  // The filmstrip holds the neighbours' thumbnails, as it does once it has drawn.
  await app.page.waitForFunction((paths) => paths.every((p) => window.Tovrel.heldThumb(p)), [b.path, c.path]);
  assert.deepEqual(await viewerLook(app), { num: '1', tag: a.name, standin: false, standinShown: false,
    displayShown: true, panel: '1 / 3', status: '第 1/3 张' });

  // The stand-in's opacity in every frame from the key until it is dimmed: one step, no fade,
  // whose every frame would repaint the whole pane.
  await app.page.evaluate(() => {
    window.standInOpacities = [];
    const sample = () => {
      const img = document.getElementById('viewer-standin');
      const opacity = img.hasAttribute('src') ? Number(getComputedStyle(img).opacity) : null;
      if (opacity !== null && window.standInOpacities.at(-1) !== opacity) window.standInOpacities.push(opacity);
      if (opacity !== 0.6) requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
  });
  await app.page.keyboard.press('ArrowRight');
  // Checked in the same task as the key: the stand-in is up before any answer.
  assert.deepEqual(await app.page.evaluate(() => [window.Tovrel.state.viewIndex, window.Tovrel.viewerStandInShown()]), [1, true]);
  const second = await nextFirstStage(app);
  assert.equal(second.args.path, b.path);
  await app.page.waitForFunction(() => window.Tovrel.viewerStandInShown()
    && !document.getElementById('viewer-pane').classList.contains('unplaced'));
  assert.deepEqual(await viewerLook(app), { num: '2', tag: b.name, standin: true, standinShown: true,
    displayShown: false, panel: '2 / 3', status: '第 2/3 张' });
  // The stand-in fills the pane as the display file will, and the labels sit on it.
  const fit = await app.page.evaluate(() => {
    const pane = window.Tovrel.contentSize(document.getElementById('viewer-pane'));
    const box = document.getElementById('viewer-standin').getBoundingClientRect();
    const num = document.getElementById('viewer-num').getBoundingClientRect();
    return { fills: Math.abs(box.width - pane.width) <= 1 || Math.abs(box.height - pane.height) <= 1,
      inside: box.width <= pane.width + 1 && box.height <= pane.height + 1,
      labelOn: num.left >= box.left && num.top >= box.top };
  });
  assert.deepEqual(fit, { fills: true, inside: true, labelOn: true });
  await app.page.waitForFunction(() => window.standInOpacities.at(-1) === 0.6);
  assert.deepEqual(await app.page.evaluate(() => window.standInOpacities), [1, 0.6], 'dimmed in one step');

  await app.page.keyboard.press('x');
  const write = await app.nextCall('flags_set');
  assert.deepEqual(write.args.entries.map((e) => e.path), [b.path], 'X rejects the picture current and on screen');
  await app.resolve(write, 1);
  // The advance makes c current; b's display answer comes only now, late, and is dropped.
  const third = await nextFirstStage(app);
  assert.equal(third.args.path, c.path);
  await app.answer(second, realDisplay([a, b, c])(second));
  await sleep(300);
  assert.deepEqual(await viewerLook(app), { num: '3', tag: c.name, standin: true, standinShown: true,
    displayShown: false, panel: '3 / 3', status: '第 3/3 张' });
  assert.notEqual(await app.page.getAttribute('#viewer-img', 'data-path'), b.path);
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.entries[1].state), 'reject');

  // Each time the view's element changes or is given a file: whether that element has its bitmap.
  await app.page.evaluate(() => {
    window.viewerChanges = [];
    let seen = [document.getElementById('viewer-img'), document.getElementById('viewer-img').getAttribute('src')];
    new MutationObserver(() => {
      const img = document.getElementById('viewer-img');
      const now = [img, img.getAttribute('src')];
      if (now[0] === seen[0] && now[1] === seen[1]) return;
      seen = now;
      if (now[1] !== null) window.viewerChanges.push(img.complete && img.naturalWidth > 0);
    }).observe(document.getElementById('viewer-pane'), { childList: true, subtree: true, attributeFilter: ['src'] });
  });
  await app.answer(third, realDisplay([a, b, c])(third));
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  assert.deepEqual(await viewerLook(app), { num: '3', tag: c.name, standin: false, standinShown: false,
    displayShown: true, panel: '3 / 3', status: '第 3/3 张' });
  // Decoded off screen, the display file's element took the view's place whole: the web view
  // loads a file afresh for every element given it, and a half-loaded one would keep the page busy.
  assert.deepEqual(await app.page.evaluate(() => window.viewerChanges), [true], 'the decoded element, once');
  const asked = app.requests.filter((url) => decodeURIComponent(url).endsWith(c.path));
  assert.equal(asked.length, 1, `the display file loaded once: ${asked.length}`);
  assert.equal(await app.page.getAttribute('#viewer-flag', 'class'), 'pflag none');
  assert.ok(await app.page.isHidden('#viewer-frame'), 'no frame around an unflagged picture');
});

test('a display file the back end says it is writing is asked for at once, and its element takes the view\'s place when the answer comes; one for a picture left is not asked for', async (t) => {
  const { app, a, b } = await openOnTwoShown(t);
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  const askedFor = (entry) => app.requests.filter((url) => decodeURIComponent(url).endsWith(entry.path)).length;
  const askedBefore = askedFor(a);

  await app.page.keyboard.press('ArrowRight');
  const second = await nextFirstStage(app);
  await app.emit('display-streaming', { path: a.path, file: a.path });
  await app.emit('display-streaming', { path: b.path, file: b.path });
  await waitUntil(() => askedFor(b) === 1, 'the file written for the current picture is asked for before its answer');
  await sleep(100);
  assert.equal(askedFor(a), askedBefore, 'no file is asked for a picture left');
  assert.equal(await app.page.evaluate(() => window.Tovrel.viewerSettled()), false, 'shown only with its answer');

  await app.answer(second, realDisplay([a, b])(second));
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  const img = await app.page.evaluate(() => {
    const el = document.getElementById('viewer-img');
    return { path: el.dataset.shownPath, inPane: el.parentElement.id, streamsLeft: document.getElementById('display-stream').children.length };
  });
  assert.deepEqual(img, { path: b.path, inPane: 'viewer-pane', streamsLeft: 0 });
  assert.equal(askedFor(b), 1, 'the streamed element is the one shown: its file is not loaded again');
});

test('a flag\'s advance shows the next picture\'s held thumbnail loaded in the task of the write\'s answer; a thumbnail late for a picture left stays off screen', async (t) => {
  const [a, b, c, d] = ['DSC_2.jpg', 'DSC_10.jpg', 'wide_15.jpg', 'IMG_0009.jpg'].map((n) => demo.entries.find((e) => e.name === n));
  const app = await openOn(harness, t, { folder: demo.dir, entries: [a, b, c, d], files: demo.files,
    hold: ['get_display_image', 'flags_set', 'generate_thumbnail'], waitForStart: false });
  // Every thumbnail comes at once but c's larger one, which comes when the test says.
  let lateCall = null;
  (async () => {
    for (;;) {
      const call = await app.nextCall('generate_thumbnail', { timeout: 24 * 3600 * 1000 });
      if (call.args.path === c.path && call.args.maxSize === 400) lateCall = call;
      else await app.answer(call, await thumbnailAnswer(call));
    }
  })().catch(() => {});
  const first = await nextFirstStage(app);
  await app.answer(first, realDisplay([a, b, c, d])(first));
  await app.started();
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  // The stand-ins asked for ahead have come; the filmstrip shows its own smaller ones.
  await app.page.waitForFunction((path) => window.Tovrel.cachedThumb(path, 400)
    && [...document.querySelectorAll('#standin-ready img')].every((img) => img.complete), b.path);
  // Read in the same task as the advance, before any load could end: the stand-in is on screen.
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    const showCurrent = T.showCurrent;
    T.showCurrent = (i) => {
      showCurrent(i);
      const img = document.getElementById('viewer-standin');
      window.atAdvance = { index: T.state.viewIndex, shown: T.viewerStandInShown(), thumb: img.dataset.thumb };
    };
  });
  await app.page.keyboard.press('x');
  await app.resolve(await app.nextCall('flags_set'), 1);
  await app.page.waitForFunction(() => window.atAdvance);
  assert.deepEqual(await app.page.evaluate(() => window.atAdvance), { index: 1, shown: true, thumb: '400' });

  // On to c, whose 400 thumbnail is still being made: its filmstrip one stands in; then on to d.
  await app.page.waitForFunction((path) => window.Tovrel.cachedThumb(path, 160), c.path);
  await app.page.keyboard.press('ArrowRight');
  await app.page.waitForFunction(() => window.Tovrel.viewerStandInShown());
  await app.page.keyboard.press('ArrowRight');
  await app.page.waitForFunction(() => window.Tovrel.viewerStandInShown());
  const shownBefore = await app.page.getAttribute('#viewer-standin', 'src');
  await app.answer(lateCall, await thumbnailAnswer(lateCall));
  await app.page.waitForFunction((path) => window.Tovrel.cachedThumb(path, 400), c.path);
  await sleep(100);
  assert.deepEqual(await app.page.evaluate(() => [window.Tovrel.state.viewIndex, window.Tovrel.viewerStandInShown(),
    document.getElementById('viewer-standin').dataset.src, document.getElementById('viewer-standin').getAttribute('src')]),
  [3, true, d.path, shownBefore]);
});

test('a picture made current with no thumbnail held asks for one at once, ahead of its display file, and for the next few', async (t) => {
  const entries = fakeEntries(6);
  const app = await openOn(harness, t, { entries });
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  const start = await lastSeq(app);
  await app.page.keyboard.press('ArrowRight');
  await callAfter(app, start, (c) => c.cmd === 'get_display_image');
  const after = since(await app.calls(), start);
  const asked = after.filter((c) => c.args.path === entries[1].path);
  assert.deepEqual(asked.slice(0, 2).map((c) => [c.cmd, c.args.maxSize || c.args.maxLong]),
    [['generate_thumbnail', 400], ['get_display_image', 2048]]);
  const warmed = after.filter((c) => c.cmd === 'generate_thumbnail' && c.args.maxSize === 400).map((c) => c.args.path);
  // At least the few a slow pace asks for; a quick one asks more.
  const ahead = await app.page.evaluate(() => window.Tovrel.STAND_IN_AHEAD);
  assert.deepEqual(warmed.slice(0, 1 + ahead), entries.slice(1, 2 + ahead).map((e) => e.path), 'stand-ins ahead, so a step onward finds one held');
});

test('the next display file is asked for and decoded ahead once the user stays: the step onto it needs no answer and shows its element at once', async (t) => {
  const { app, a, b } = await openOnTwoShown(t);
  // The settled picture's background request, then, after the prewarm has had its time, the next one's.
  const background = await app.nextCall('get_display_image');
  assert.deepEqual([background.args.path, background.args.bgDecode], [a.path, true]);
  await app.answer(background, realDisplay([a, b])(background));
  const ahead = await app.nextCall('get_display_image', { timeout: 8000 });
  assert.deepEqual(ahead.args, { path: b.path, maxLong: 2048, allowPrefetch: false, bgDecode: true },
    'asked as background work, not as the picture on screen');
  assert.ok(ahead.t - background.t >= 2600, `asked ${Math.round(ahead.t - background.t)} ms after settling`);
  await app.answer(ahead, realDisplay([a, b])(ahead));
  await app.page.waitForFunction((p) => window.Tovrel.aheadFor(p) !== null, b.path);
  // Whether the picture is on screen once the key's own handlers have run (the window's listener
  // comes after the page's): the element decoded ahead takes the view's place, where a file given
  // to the old element would be loaded and decoded again first.
  await app.page.evaluate(() => {
    window.__before = document.getElementById('viewer-img');
    window.addEventListener('keydown', () => { window.__settledInKey = window.Tovrel.viewerSettled(); }, { once: true });
  });
  await app.page.keyboard.press('ArrowRight');
  assert.deepEqual(await app.page.evaluate(() => [window.__settledInKey, document.getElementById('viewer-img') !== window.__before]),
    [true, true], 'on screen within the key, as the element decoded ahead');
  const step = await nextFirstStage(app);
  assert.equal(step.args.path, b.path, 'the step still asks, as every load does');
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  assert.equal(await app.page.textContent('#viewer-num'), '2');
  assert.equal(await app.page.evaluate(() => window.__fakeBridge.calls().filter((c) => c.cmd === 'get_display_image'
    && !c.answered).length), 1, 'on screen before its answer');
});

test('a turned picture fits the pane, at fit and after 适应窗口', async (t) => {
  const wide = demo.entries.find((e) => e.name === 'wide_15.jpg');  // 3200 x 1200
  const app = await openOn(harness, t, { folder: demo.dir, entries: [wide], files: demo.files,
    answers: { get_display_image: { value: { path: wide.path, srcWidth: 3200, srcHeight: 1200 } } } });
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  const fits = () => app.page.evaluate(() => {
    const pane = document.getElementById('viewer-pane').getBoundingClientRect();
    const pic = document.getElementById('viewer-img').getBoundingClientRect();
    return pic.width > 0 && pic.left >= pane.left - 0.5 && pic.right <= pane.right + 0.5
      && pic.top >= pane.top - 0.5 && pic.bottom <= pane.bottom + 0.5;
  });
  assert.ok(await fits());
  for (const key of ['r', 'r', 'Shift+R']) {
    await app.page.keyboard.press(key);
    assert.ok(await fits(), `after ${key}: ${await app.page.evaluate(() => window.Tovrel.state.rotation)}°`);
  }
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.rotation), 90);
  assert.match(await app.page.textContent('#viewer-info'), /^1200 × 3200 · \d+%$/);
  await app.page.click('#v-px1');
  await app.page.click('#v-fit');
  assert.ok(await fits(), '适应窗口 fits the turned picture');
  // The labels sit on the turned picture's box, inside the pane.
  const inside = await app.page.evaluate(() => {
    const pic = document.getElementById('viewer-img').getBoundingClientRect();
    const num = document.getElementById('viewer-num').getBoundingClientRect();
    return num.left >= pic.left && num.top >= pic.top;
  });
  assert.ok(inside);
});

test('a picture that cannot be shown says why on the canvas, without a flag frame, and can still be flagged', async (t) => {
  const plugin = '未安装 RAW 解码插件（plugin/raw_plugin）。\n\n请打开「设置 → 插件 → RAW 解码插件」，\n把插件放入插件目录后重试。';
  const entries = fakeEntries(2, '/photos/raw', (i) => `DSC_${i}.ARW`);
  const app = await openOn(harness, t, { entries, answers: { get_display_image: { error: plugin }, flags_set: { value: 1 } } });
  await app.page.waitForSelector('#viewer-fail:not([hidden])');
  assert.equal(await app.page.textContent('#viewer-fail'), plugin);
  await sleep(3000);  // longer than any toast
  assert.ok(await app.page.isVisible('#viewer-fail'), 'the hint stays');
  await app.page.evaluate(() => { window.Tovrel.state.autoNext = false; });
  await app.page.keyboard.press('x');
  await app.page.waitForFunction(() => window.Tovrel.state.entries[0].state === 'reject');
  assert.equal(await app.page.getAttribute('#viewer-flag', 'class'), 'pflag reject');
  assert.ok(await app.page.isVisible('#viewer-flag'));
  assert.ok(await app.page.isHidden('#viewer-frame'), 'no frame around a canvas without a picture');
});

test('a display file the web view cannot read says so on the canvas, once decoded off screen has failed', async (t) => {
  const [entry] = fakeEntries(1, '/photos/cut', (i) => `IMG_${i}.jpg`);
  const app = await openOn(harness, t, { entries: [entry], files: demo.files,
    answers: { get_display_image: { value: { path: '/cache/preview/cut.jpg', srcWidth: 6000, srcHeight: 4000 } } } });
  await app.page.waitForSelector('#viewer-fail:not([hidden])');
  assert.equal(await app.page.textContent('#viewer-fail'), `显示失败：${entry.name}`);
  assert.ok(await app.page.evaluate(() => window.Tovrel.viewerSettled()), 'the failure is what is on screen');
  assert.ok(await app.page.isHidden('#viewer-frame'));
});
