// The information panel and the screening view against the fake bridge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { EVIL, displayOf, fakeEntries, openOn, pageState, sleep, waitForToast } from './page_helpers.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

// The screening section starts folded.
const UNFOLDED = { collapsedSections: [] };

const zeros = () => new Array(256).fill(0);

function histogramWithBlownRed() {
  const hist = [zeros(), zeros(), zeros()];
  for (let x = 240; x < 256; x++) hist[0][x] = 900;
  hist[0][128] = 100;
  hist[1][128] = 1000;
  hist[2][128] = 1000;
  return hist;
}

const INFO = {
  width: 6000, height: 4000, megapixels: '24.0 MP', format: 'JPG', color_type: 'RGB 8-bit', bit_depth: 8,
  file_name: 'IMG_0001.jpg', file_size: 1, modified: '', aspect_ratio: '3:2',
  exif: {
    aperture: '2.8', shutter: '1/250', iso: '400', focal_length: '50', taken_at: '2024-05-01 10:20:30',
    camera: EVIL, lens: null, orientation: null, gps: null, raw_exif: [],
  },
};

const panelRows = (app) => app.page.$$eval('#info-body .info-row', (rows) => rows.map((r) => [
  r.querySelector('.k').textContent, r.querySelector('.v').textContent]));

test('the panel shows the EXIF as text, the histogram with its clip line and the brightness rows', async (t) => {
  const app = await openOn(harness, t, { hold: ['image_info', 'histogram'] });
  await app.started();
  const info = await app.nextCall('image_info');
  assert.deepEqual(info.args, { path: '/photos/day1/IMG_0001.jpg' });
  const loading = Object.fromEntries(await panelRows(app));
  assert.equal(loading['尺寸'], '读取中…');
  assert.deepEqual([loading['拍摄'], loading['相机'], loading['镜头'], loading['参数']], ['—', '—', '—', '—']);

  await app.resolve(info, INFO);
  await app.page.waitForFunction(() => document.querySelector('#info-body')?.textContent.includes('24.0 MP'));
  const rows = Object.fromEntries(await panelRows(app));
  assert.equal(rows['尺寸'], '6000 × 4000 · 24.0 MP');
  assert.equal(rows['格式'], 'JPG · RGB 8-bit');
  assert.equal(rows['参数'], '2.8 · 1/250 · ISO 400 · 50');
  assert.equal(rows['相机'], EVIL, 'outside text stays text');
  assert.equal(await app.page.locator('#info-body img').count(), 0);

  await app.resolve(await app.nextCall('histogram'), histogramWithBlownRed());
  await app.page.waitForFunction(() => document.getElementById('hist-clip')?.textContent !== '');
  assert.equal(await app.page.textContent('#hist-clip'), '剪裁：高光 6.2% · 阴影 0.0%');
  assert.equal(await app.page.getAttribute('#hist-clip b:first-child', 'class'), 'hot');
  assert.equal(await app.page.textContent('#ib-mean'), '163.5 / 255（64%）');
  // The red channel's plateau at the bright end reaches the top; green and blue lie flat there.
  await app.page.waitForFunction(() => {
    const canvas = document.getElementById('hist-canvas');
    const pixel = canvas.getContext('2d').getImageData(433, 20, 1, 1).data;
    return canvas.width === 440 && canvas.height === 152 && pixel[0] > pixel[1] + 60;
  });
});

test('in the single view the panel and the status line tell of the current picture at once, as its labels do, while its file loads', async (t) => {
  const entries = fakeEntries(3);
  const app = await openOn(harness, t, { entries, hold: ['get_display_image'],
    answers: { image_info: { value: INFO }, histogram: { value: histogramWithBlownRed() } } });
  await app.resolve(await app.nextCall('get_display_image'), displayOf(entries[0].path));
  await app.started();
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  const told = async () => Object.fromEntries(await panelRows(app));
  await app.page.waitForFunction(() => document.getElementById('hist-clip')?.textContent !== '');
  await app.page.keyboard.press('ArrowRight');
  // The first picture's settled request may come first on a slow machine; it is answered.
  let second = await app.nextCall('get_display_image');
  while (second.args.bgDecode) {
    await app.resolve(second, displayOf(second.args.path));
    second = await app.nextCall('get_display_image');
  }
  const whileLoading = await told();
  assert.deepEqual([whileLoading['序号'], whileLoading['文件名']], ['2 / 3', entries[1].name]);
  assert.match(await app.page.textContent('#sb-left'), /^第 2\/3 张/, 'the status line tells the same position');
  assert.equal(await app.page.textContent('#viewer-num'), '2');
  await app.page.waitForFunction((p) => window.__fakeBridge.calls().some((c) => c.cmd === 'histogram' && c.args.path === p),
    entries[1].path);
  await app.resolve(second, displayOf(entries[1].path));
  await app.page.waitForFunction(() => window.Tovrel.viewerSettled());
  assert.equal((await told())['序号'], '2 / 3');
});

// What the back end answers a request about a picture the user has left before it started.
const SUPERSEDED = 'the request was dropped: a newer one took its place';

test('information and a histogram dropped for a newer picture are no failure: the panel asks again when it shows that picture', async (t) => {
  const entries = fakeEntries(2);
  const app = await openOn(harness, t, { entries, hold: ['image_info', 'histogram'] });
  await app.started();
  await app.reject(await app.nextCall('image_info'), SUPERSEDED);
  await app.reject(await app.nextCall('histogram'), SUPERSEDED);
  // The user is on that picture (back on it), so both are asked again at once.
  const info = await app.nextCall('image_info');
  const hist = await app.nextCall('histogram');
  assert.deepEqual([info.args.path, hist.args.path], [entries[0].path, entries[0].path]);
  assert.equal(await app.page.locator('#info-body .warn-text').count(), 0, 'no failure row');
  assert.equal(Object.fromEntries(await panelRows(app))['尺寸'], '读取中…');
  await app.resolve(info, INFO);
  await app.resolve(hist, histogramWithBlownRed());
  await app.page.waitForFunction(() => document.getElementById('hist-clip')?.textContent !== '');
  assert.equal(await app.page.textContent('#hist-clip'), '剪裁：高光 6.2% · 阴影 0.0%');
  assert.equal(Object.fromEntries(await panelRows(app))['尺寸'], '6000 × 4000 · 24.0 MP');
});

test('a picture without EXIF gets the one-line note, a failure the warning row', async (t) => {
  const entries = fakeEntries(2);
  const app = await openOn(harness, t, {
    entries,
    answers: { image_info: { value: { ...INFO, exif: null } }, histogram: { error: '无法解码图片: x' } },
  });
  await app.started();
  await app.page.waitForSelector('#info-body [data-sec="shoot"] .note');
  assert.equal(await app.page.textContent('#info-body [data-sec="shoot"] .note'),
    '这张没有可读的 EXIF（拍摄 / 相机 / 镜头 / 参数）。');
  assert.equal(await app.page.textContent('#ib-mean'), '—');
  assert.equal(await app.page.textContent('#hist-clip'), '');
  const calls = (await app.calls('image_info')).length;
  await app.page.evaluate(() => { window.Tovrel.renderInfoPanel(); });
  await sleep(100);
  assert.equal((await app.calls('image_info')).length, calls, 'an answer is kept, not asked again');
});

test('an answer that is no record counts as a failure and is not asked again', async (t) => {
  const app = await openOn(harness, t, { answers: { image_info: { value: null }, histogram: { value: [[1]] } } });
  await app.started();
  await app.page.waitForSelector('#info-body .warn-text');
  assert.equal(await app.page.textContent('#info-body .warn-text'), '读取失败（文件损坏或插件缺失）');
  await sleep(200);
  assert.equal((await app.calls('image_info')).length, 1);
  assert.equal(await app.page.textContent('#ib-mean'), '—', 'a malformed histogram is none');
});

test('a run of 100 pictures goes in batches of 40, 40 and 20 and shows its progress', async (t) => {
  // Taken far apart, so that nothing is similar.
  const entries = fakeEntries(100).map((e, i) => ({ ...e, modified: 1700000000 + i * 1000 }));
  const app = await openOn(harness, t, { entries, hold: ['analyze_images'], startup: UNFOLDED });
  await app.started();
  await app.page.click('#an-run');
  const first = await app.nextCall('analyze_images');
  assert.equal(first.args.items.length, 40);
  // While the first batch is under way the run already shows, and that a click stops it.
  assert.equal(await app.page.textContent('#an-run'), '分析中 0/100（点此停止）');
  assert.equal(await app.page.textContent('#an-cluster-n'), '分析中…');
  assert.deepEqual(first.args.items[0], { path: entries[0].path, size: entries[0].size, mtime: entries[0].modified });
  const sharp = { sharpness: 100, clipHi: 0, clipLo: 0, luma: 100, hash: '0000000000000000' };
  const answerFor = (call) => Object.fromEntries(call.args.items.map((q) => [q.path, sharp]));
  await app.resolve(first, answerFor(first));
  await app.page.waitForFunction(() => document.getElementById('an-run').textContent.includes('40/100'));
  assert.equal(await app.page.textContent('#an-run'), '分析中 40/100（点此停止）');
  assert.equal(await app.page.textContent('#an-suspect-n'), '分析中…');
  const second = await app.nextCall('analyze_images');
  await app.resolve(second, answerFor(second));
  const third = await app.nextCall('analyze_images');
  assert.equal(third.args.items.length, 20);
  const last = answerFor(third);
  last[entries[99].path] = { ...sharp, sharpness: 1 };  // the blurred one
  await app.resolve(third, last);
  assert.equal(await waitForToast(app, '分析完成：疑似 1 张 · 相似 0 组'), 'toast ok');
  assert.equal(await app.page.textContent('#an-suspect-n'), '1 张（模糊/曝光）');
  assert.equal(await app.page.textContent('#an-cluster-n'), '没有');
  assert.equal(await app.page.textContent('#an-run'), '分析本文件夹');
  assert.equal(await app.page.isDisabled('#an-suspect'), false);

  await app.page.click('#an-suspect');
  const seen = await pageState(app);
  assert.deepEqual(seen.selection, [entries[99].path]);
  assert.equal(seen.view, 'grid');
  assert.equal(await app.page.textContent('#an-suspect-n'), '1 张（已在工作区）');
  assert.equal((await app.calls()).filter((c) => c.cmd === 'flags_set').length, 0, 'no flag is set');
});

test('stopping drops the late answer; a failed batch keeps the last finished run', async (t) => {
  const entries = fakeEntries(50);
  const app = await openOn(harness, t, { entries, hold: ['analyze_images'], startup: UNFOLDED });
  await app.started();
  const stats = { sharpness: 100, clipHi: 0, clipLo: 0, luma: 100, hash: '0000000000000000' };
  await app.page.click('#an-run');
  const stopped = await app.nextCall('analyze_images');
  await app.page.click('#an-run');
  assert.equal(await waitForToast(app, '已停止分析'), 'toast warn');
  await app.resolve(stopped, Object.fromEntries(stopped.args.items.map((q) => [q.path, stats])));
  await sleep(100);
  assert.equal(await app.page.textContent('#an-suspect-n'), '未分析');
  assert.equal(await app.page.isDisabled('#an-cluster'), true);

  // A finished run: every picture alike and a second apart, so one cluster of 50.
  await app.page.click('#an-run');
  for (let k = 0; k < 2; k++) {
    const call = await app.nextCall('analyze_images');
    await app.resolve(call, Object.fromEntries(call.args.items.map((q) => [q.path, stats])));
  }
  await waitForToast(app, '分析完成：疑似 0 张 · 相似 1 组');
  assert.equal(await app.page.textContent('#an-cluster-n'), '1 组 · 最大 50 张');

  await app.page.click('#an-run');
  await app.reject(await app.nextCall('analyze_images'), '磁盘满了');
  assert.equal(await waitForToast(app, '分析失败：磁盘满了'), 'toast err');
  assert.equal(await app.page.textContent('#an-cluster-n'), '1 组 · 最大 50 张');
  assert.equal(await app.page.textContent('#an-suspect-n'), '没有');
  await app.page.click('#an-cluster');
  assert.equal(await app.page.textContent('#an-cluster-n'), '1 组 · 最大 50 张 · 正在看 1/1');
  assert.equal((await pageState(app)).view, 'multi');
  await app.page.click('#an-cluster');
  assert.equal(await waitForToast(app, '相似第 1/1 组 · 50 张'), 'toast ok');
  // Three of the group recycled since the run: the label says so at once, and the group counts and
  // shows the 47 left.
  const drop = (gone) => app.page.evaluate((paths) => window.Tovrel.dropEntries(new Set(paths)), gone.map((e) => e.path));
  await drop(entries.slice(0, 3));
  await app.page.waitForFunction(() => document.getElementById('an-cluster-n').textContent === '1 组 · 最大 47 张');
  await app.page.click('#an-cluster');
  assert.equal(await waitForToast(app, '相似第 1/1 组 · 47 张'), 'toast ok');
  assert.equal(await app.page.textContent('#an-cluster-n'), '1 组 · 最大 47 张 · 正在看 1/1');
  assert.equal(await app.page.locator('#compare-panes .pane').count(), 47);
  // A group left with one picture is no group of similar ones.
  await drop(entries.slice(3, 49));
  await app.page.waitForFunction(() => document.getElementById('an-cluster-n').textContent === '没有');
  await app.page.click('#an-cluster');
  assert.equal(await waitForToast(app, '没有相似的组（先「分析本文件夹」）'), 'toast warn');
});
