// The screening's verdicts and the information panel's figures, loaded straight into node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './harness.mjs';

const HASH = '00000000000000ff';
const row = (path, mtime, stats = {}) => ({
  path, mtime, stats: { sharpness: 100, clipHi: 0, clipLo: 0, luma: 128, hash: HASH, ...stats },
});

test('suspects: sharpness below 35% of the upper median, or clipped beyond the limits', async () => {
  const T = await loadScripts('screen_math.js');
  const cases = [
    { label: 'median 30, cut 10.5', rows: [10, 20, 30, 40].map((s, i) => row(`/${s}`, i * 1000, { sharpness: s })),
      suspects: ['/10'] },
    { label: 'exactly at the cut is kept', rows: [35, 100, 100].map((s, i) => row(`/${i}`, i * 1000, { sharpness: s })),
      suspects: [] },
    { label: 'highlights above 10%, shadows above 30%', rows: [
      row('/hi', 0, { clipHi: 0.11 }), row('/hi-edge', 1000, { clipHi: 0.10 }),
      row('/lo', 2000, { clipLo: 0.31 }), row('/lo-edge', 3000, { clipLo: 0.30 })],
    suspects: ['/hi', '/lo'] },
    { label: 'no rows', rows: [], suspects: [] },
  ];
  for (const c of cases) assert.deepEqual(T.screenVerdicts(c.rows).suspects, c.suspects, c.label);
  assert.equal(T.medianOf([4, 1, 3, 2]), 3);
  assert.equal(T.medianOf([]), 0);
});

test('clusters: near hashes among neighbours in time, a gap over 120 s ends a group', async () => {
  const T = await loadScripts('screen_math.js');
  const far = 'ffffffffffffff00';
  const cases = [
    { label: '0, 100, 250 s with one hash', rows: [row('/a', 0), row('/b', 100), row('/c', 250)],
      clusters: [['/a', '/b']] },
    { label: 'a distant hash in between is left out', rows: [row('/a', 0), row('/b', 60, { hash: far }), row('/c', 100)],
      clusters: [['/a', '/c']] },
    { label: 'in time order, whatever the stored order', rows: [row('/late', 50), row('/early', 0)],
      clusters: [['/early', '/late']] },
    { label: 'distance 6 is similar, 7 is not', rows: [
      row('/a', 0, { hash: '0000000000000000' }), row('/six', 10, { hash: '000000000000003f' }),
      row('/seven', 20, { hash: '000000000000007f' })],
    clusters: [['/a', '/six']] },
    { label: 'the high bits count as much as the low ones', rows: [
      row('/a', 0, { hash: 'ff00000000000000' }), row('/b', 10, { hash: '0000000000000000' })],
    clusters: [] },
    { label: 'a broken hash matches nothing', rows: [row('/a', 0, { hash: 'zz' }), row('/b', 1, { hash: 'zz' })],
      clusters: [] },
  ];
  for (const c of cases) assert.deepEqual(T.screenVerdicts(c.rows).clusters, c.clusters, c.label);
  assert.equal(T.hammingDistance('8000000000000000', '0000000000000001'), 2);
});

test('brightness readout, clipping figures and their styles', async () => {
  const T = await loadScripts('info_math.js');
  const zeros = () => new Array(256).fill(0);
  const redBlown = [zeros(), zeros(), zeros()];
  redBlown[0][255] = 1000;
  redBlown[1][0] = 1000;
  redBlown[2][0] = 1000;
  assert.deepEqual(T.clipShares(redBlown), { hi: 100, lo: 0 });
  const black = [zeros(), zeros(), zeros()].map((c) => { c[0] = 50; return c; });
  assert.deepEqual(T.clipShares(black), { hi: 0, lo: 100 });
  assert.deepEqual(T.brightStatsText(black), { mean: '0.0 / 255（0%）', dist: '暗部 100% · 中间 0% · 高光 0%' });
  const grey = [zeros(), zeros(), zeros()].map((c) => { c[128] = 10; return c; });
  assert.deepEqual(T.brightStatsText(grey), { mean: '128.0 / 255（50%）', dist: '暗部 0% · 中间 100% · 高光 0%' });

  const styles = [[100, 'hot'], [2.01, 'hot'], [2, 'warm'], [0.06, 'warm'], [0.05, ''], [0, '']];
  for (const [share, cls] of styles) assert.equal(T.clipClass(share), cls, `${share}%`);
  const texts = [[12.34, '12%'], [1.234, '1.2%'], [100, '100%'], [0, '0.0%'], [9.96, '10.0%']];
  for (const [share, text] of texts) assert.equal(T.clipPctText(share), text, `${share}%`);

  const points = T.histPoints(grey[0], T.histMax(grey));
  assert.deepEqual(points[0], [0, 152]);
  assert.deepEqual(points[129], [(128 / 255) * 440, 2]);  // the peak reaches 2 px below the top
  assert.deepEqual(points[257], [440, 152]);
});

test('the file rows of an answer, while loading and after a failure', async () => {
  const T = await loadScripts('info_math.js');
  const info = {
    width: 6000, height: 4000, megapixels: '24.0 MP', format: 'CR3', color_type: null,
    exif: { aperture: '2.8', shutter: '1/250', iso: '400', focal_length: null, taken_at: '2024-05-01 10:20:30',
      camera: 'Canon Canon EOS R5', lens: null },
  };
  assert.deepEqual(T.infoTexts(info), {
    size: '6000 × 4000 · 24.0 MP', format: 'CR3', shooting: '2.8 · 1/250 · ISO 400',
    taken: '2024-05-01 10:20:30', camera: 'Canon Canon EOS R5', lens: '',
  });
  assert.equal(T.infoTexts(null).size, '读取中…');
  assert.deepEqual(T.infoTexts({ failed: true }), { size: '', format: '', shooting: '', taken: '', camera: '', lens: '' });
  assert.equal(T.infoTexts({ ...info, exif: null }).shooting, '');
  assert.equal(T.modifiedText(0), '');
  assert.equal(T.modifiedText(null), '');
  assert.match(T.modifiedText(1714554420), /^2024-05-0[12] \d\d:07$/);
});
