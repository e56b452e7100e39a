// The screening's verdicts from the back end's figures, with no DOM: suspects (blurred against the
// rest of the folder, or clipped) and clusters of similar pictures taken close together.
globalThis.Tovrel.module('screen_math.js', function (T) {
  'use strict';

  const SCREEN_BATCH = 40;
  const SHARPNESS_CUT = 0.35;  // of the median sharpness
  const CLIP_HI_LIMIT = 0.10;
  const CLIP_LO_LIMIT = 0.30;
  const SIMILAR_DIST = 6;  // largest Hamming distance between hashes
  const SIMILAR_GAP_SEC = 120;  // largest gap between neighbours in time order

  // The 16 hex digits as one 64-bit number; none for anything else.
  function hashValue(hex) {
    return typeof hex === 'string' && /^[0-9a-fA-F]{1,16}$/.test(hex) ? BigInt(`0x${hex}`) : null;
  }

  // Bits that differ; a missing hash is never near anything.
  function hammingDistance(a, b) {
    const x = hashValue(a);
    const y = hashValue(b);
    if (x === null || y === null) return Infinity;
    let diff = x ^ y;
    let count = 0;
    while (diff) {
      count += Number(diff & 1n);
      diff >>= 1n;
    }
    return count;
  }

  // The upper middle for an even count; 0 without values.
  function medianOf(values) {
    if (!values.length) return 0;
    const sorted = values.slice().sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  }

  function suspectsOf(rows) {
    const cut = medianOf(rows.map((r) => Number(r.stats.sharpness) || 0)) * SHARPNESS_CUT;
    return rows
      .filter((r) => r.stats.sharpness < cut || r.stats.clipHi > CLIP_HI_LIMIT || r.stats.clipLo > CLIP_LO_LIMIT)
      .map((r) => r.path);
  }

  // Walks the rows in time order; a group gathers the following pictures near its first one's hash
  // until a gap in time longer than SIMILAR_GAP_SEC ends it.
  function clustersOf(rows) {
    const byTime = rows.slice().sort((a, b) => a.mtime - b.mtime);  // stable: equal times keep their order
    const used = new Array(byTime.length).fill(false);
    const clusters = [];
    for (let i = 0; i < byTime.length; i++) {
      if (used[i]) continue;
      used[i] = true;
      const group = [byTime[i].path];
      for (let j = i + 1; j < byTime.length; j++) {
        if (byTime[j].mtime - byTime[j - 1].mtime > SIMILAR_GAP_SEC) break;
        if (used[j]) continue;
        if (hammingDistance(byTime[j].stats.hash, byTime[i].stats.hash) <= SIMILAR_DIST) {
          used[j] = true;
          group.push(byTime[j].path);
        }
      }
      if (group.length >= 2) clusters.push(group);
    }
    return clusters;
  }

  // rows: [{path, stats, mtime}] in the order the statistics were stored.
  function screenVerdicts(rows) {
    return { suspects: suspectsOf(rows), clusters: clustersOf(rows) };
  }

  T.provide({
    SCREEN_BATCH, SIMILAR_DIST, SIMILAR_GAP_SEC, hashValue, hammingDistance, medianOf, screenVerdicts,
  });
});
