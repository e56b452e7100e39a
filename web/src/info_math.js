// The information panel's figures with no DOM: brightness from the histogram, the clipping shares
// and their styles, the histogram's outline and the texts of the file rows.
globalThis.Tovrel.module('info_math.js', function (T) {
  'use strict';

  const HIST_W = 440;
  const HIST_H = 152;
  const LUMA = [0.299, 0.587, 0.114];  // Rec. 601

  function channelMean(counts) {
    let n = 0;
    let sum = 0;
    for (let x = 0; x < counts.length; x++) {
      n += counts[x];
      sum += x * counts[x];
    }
    return n ? sum / n : 0;
  }

  function brightStatsText(hist) {
    const mean = LUMA.reduce((acc, w, c) => acc + w * channelMean(hist[c]), 0);
    const mixed = hist[0].map((_, x) => LUMA[0] * hist[0][x] + LUMA[1] * hist[1][x] + LUMA[2] * hist[2][x]);
    const sum = (from, to) => mixed.slice(from, to).reduce((a, b) => a + b, 0);
    const total = sum(0, 256) || 1;
    const dark = sum(0, 64);
    const middle = sum(64, 192);
    const light = total - dark - middle;
    const pct = (v) => Math.round((v / total) * 100);
    return {
      mean: `${mean.toFixed(1)} / 255（${Math.round((mean / 255) * 100)}%）`,
      dist: `暗部 ${pct(dark)}% · 中间 ${pct(middle)}% · 高光 ${pct(light)}%`,
    };
  }

  // Percentages of the pixels at 255 in the most clipped channel and at 0 in the least.
  function clipShares(hist) {
    const total = hist[0].reduce((a, b) => a + b, 0) || 1;
    return {
      hi: (Math.max(hist[0][255], hist[1][255], hist[2][255]) / total) * 100,
      lo: (Math.min(hist[0][0], hist[1][0], hist[2][0]) / total) * 100,
    };
  }

  function clipPctText(v) {
    return `${v < 10 ? v.toFixed(1) : v.toFixed(0)}%`;
  }

  function clipClass(v) {
    if (v > 2) return 'hot';
    if (v > 0.05) return 'warm';
    return '';
  }

  // The outline of one channel: from the bottom left through every bin to the bottom right, with
  // square-root heights so that small counts still show beside a tall peak.
  function histPoints(counts, max, w = HIST_W, h = HIST_H) {
    const points = [[0, h]];
    for (let x = 0; x < 256; x++) points.push([(x / 255) * w, h - Math.sqrt(counts[x] / max) * (h - 4) - 2]);
    points.push([w, h]);
    return points;
  }

  function histMax(hist) {
    return Math.max(1, ...hist[0], ...hist[1], ...hist[2]);
  }

  function pad2(n) {
    return String(n).padStart(2, '0');
  }

  // Unix seconds as local "2024-05-01 09:07"; empty for 0 or none.
  function modifiedText(seconds) {
    if (!seconds) return '';
    const d = new Date(seconds * 1000);
    return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  }

  // The rows' texts from an ImageInfo answer (null while loading, a failure mark after a failure).
  function infoTexts(info) {
    const ok = info && !info.failed;
    const exif = (ok && info.exif) || {};
    const present = (list) => list.filter((v) => v !== null && v !== undefined && v !== '').join(' · ');
    let size = '';
    if (!info) size = '读取中…';
    else if (ok) size = `${info.width} × ${info.height}${info.megapixels ? ` · ${info.megapixels}` : ''}`;
    return {
      size,
      format: ok ? present([info.format, info.color_type]) : '',
      shooting: present([exif.aperture, exif.shutter, exif.iso ? `ISO ${exif.iso}` : null, exif.focal_length]),
      taken: exif.taken_at || '',
      camera: exif.camera || '',
      lens: exif.lens || '',
    };
  }

  T.provide({
    HIST_W, HIST_H, brightStatsText, clipShares, clipPctText, clipClass, histPoints, histMax, modifiedText, infoTexts,
  });
});
