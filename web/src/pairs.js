// RAW+JPEG pairs: a RAW file and a non-RAW file of the same stem count as one picture. The table is
// rebuilt from the entries when a folder opens or is rescanned.
globalThis.Tovrel.module('pairs.js', function (T) {
  'use strict';

  // The first RAW file and the first other file of a stem, in folder order, pair; later namesakes
  // stay alone. Only a stem with a RAW file can pair, so the other files' stems are only taken when
  // the folder has one: a folder of JPEGs costs one look at each name's extension.
  function pairsOf(entries, rawExts) {
    const rawOfStem = new Map();
    for (const entry of entries) {
      const ext = T.extensionOf(entry.name);
      if (ext === '' || !rawExts.has(ext)) continue;
      const { stem } = T.splitName(entry.name);
      if (!rawOfStem.has(stem)) rawOfStem.set(stem, entry.path);
    }
    const pairOf = new Map();
    if (rawOfStem.size === 0) return pairOf;
    const paired = new Set();
    for (const entry of entries) {
      const { stem, ext } = T.splitName(entry.name);
      if ((ext !== '' && rawExts.has(ext)) || paired.has(stem) || !rawOfStem.has(stem)) continue;
      paired.add(stem);
      const raw = rawOfStem.get(stem);
      pairOf.set(raw, entry.path);
      pairOf.set(entry.path, raw);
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
