// Small texts the views share: sizes, flag glyphs and labels, shortened names.
globalThis.Tovrel.module('format.js', function (T) {
  'use strict';

  const FLAG_GLYPHS = { keep: '✓', reject: '✕' };
  const FLAG_LABELS = { keep: '保留', reject: '淘汰' };

  function fmtSize(n) {
    if (n >= 1048576) return `${(n / 1048576).toFixed(1)}MB`;
    if (n >= 1024) return `${Math.round(n / 1024)}KB`;
    return `${n}B`;
  }

  function flagGlyph(flag) {
    return FLAG_GLYPHS[flag] || '–';
  }

  function flagLabel(flag) {
    return FLAG_LABELS[flag] || '未定';
  }

  // "keep", "reject", or "" for anything else.
  function flagClass(flag) {
    return flag === 'keep' || flag === 'reject' ? flag : '';
  }

  // Keeps the start and the extension of a long name, so names of one burst stay told apart.
  // Counted in characters, never splitting one.
  function shortName(name, keep = 20) {
    const chars = [...String(name)];
    if (chars.length <= keep + 1) return chars.join('');
    const dot = chars.lastIndexOf('.');
    const hasExt = dot > 0 && chars.length - dot <= 6 && dot > chars.length - 9;
    const ext = hasExt ? chars.slice(dot) : [];
    const stem = hasExt ? chars.slice(0, dot) : chars;
    const head = Math.max(6, keep - ext.length - 1);
    return `${stem.slice(0, head).join('')}…${ext.join('')}`;
  }

  const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  // For the few places that take markup (a confirmation's body): every outside text in it passes
  // through here.
  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
  }

  T.provide({ fmtSize, flagGlyph, flagLabel, flagClass, shortName, escapeHtml });
});
