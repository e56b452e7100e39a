// RAW+JPEG pairs: a RAW file and a non-RAW file of the same stem count as one picture. The table is
// rebuilt from the entries when a folder opens or is rescanned.
globalThis.Tovrel.module('pairs.js', function (T) {
  'use strict';

  // The first RAW file and the first other file of a stem, in folder order, pair; later namesakes
  // stay alone.
  function pairsOf(entries, rawExts) {
    const byStem = new Map();
    for (const entry of entries) {
      const { stem, ext } = T.splitName(entry.name);
      const slot = ext !== '' && rawExts.has(ext) ? 'raw' : 'other';
      const record = byStem.get(stem) || {};
      if (!record[slot]) record[slot] = entry.path;
      byStem.set(stem, record);
    }
    const pairOf = new Map();
    for (const { raw, other } of byStem.values()) {
      if (raw && other) {
        pairOf.set(raw, other);
        pairOf.set(other, raw);
      }
    }
    return pairOf;
  }

  function buildPairs() {
    const { state } = T;
    state.pairOf = state.pairEnabled ? pairsOf(state.entries, state.rawExts) : new Map();
    state.pairedSet = new Set(state.pairOf.keys());
  }

  T.provide({ pairsOf, buildPairs });
});
