// The open folder's pictures: lookups, flag queries, the filmstrip filter and the page's copy of
// each picture's flag.
globalThis.Tovrel.module('entries.js', function (T) {
  'use strict';

  const FLAG_CHUNK = 400;
  const FILTERS = ['all', 'keep', 'reject', 'none'];

  // Every flag the user writes gets a revision number. A flag lookup that was sent before that
  // revision answers from an index that may predate the write, so it never overwrites it.
  let flagRevision = 0;

  // The scan answer as the page keeps it: one record per FolderEntry, unflagged. Records without a
  // usable path are dropped, and so is a path met again. The names of one listing differ and a
  // valid UTF-8 name becomes its path unchanged, so two paths can only meet where names that are
  // not UTF-8 were turned lossily into text, which leaves U+FFFD in the path: only those paths are
  // hashed, since hashing 20,000 would hold back the request for the first picture.
  function folderEntriesFrom(list) {
    if (!Array.isArray(list)) return [];
    const entries = [];
    const lossy = new Set();
    for (const item of list) {
      if (!item || typeof item.path !== 'string' || item.path === '') continue;
      const { path } = item;
      if (path.includes('\uFFFD')) {
        if (lossy.has(path)) continue;
        lossy.add(path);
      }
      entries.push({
        path,
        name: typeof item.name === 'string' && item.name !== '' ? item.name : T.lastComponent(path),
        size: Number.isFinite(item.size) && item.size >= 0 ? item.size : 0,
        modified: Number.isFinite(item.modified) ? item.modified : null,
        state: '',
        flagRev: 0,
      });
    }
    return entries;
  }

  let indexCache = { entries: null, length: 0, byPath: new Map() };

  function indexFresh(entries) {
    return indexCache.entries === entries && indexCache.length === entries.length;
  }

  // Index of a path in state.entries, or -1. The map is rebuilt whenever the list was replaced or
  // changed length under it, and a hit is checked against the list, so no position is stale.
  function entryIndexOf(path) {
    const { entries } = T.state;
    if (indexFresh(entries)) {
      const i = indexCache.byPath.get(path);
      if (i === undefined) return -1;
      if (entries[i].path === path) return i;
    }
    const byPath = new Map();
    entries.forEach((e, k) => byPath.set(e.path, k));
    indexCache = { entries, length: entries.length, byPath };
    const i = byPath.get(path);
    return i === undefined ? -1 : i;
  }

  function entryOf(path) {
    const i = entryIndexOf(path);
    return i < 0 ? null : T.state.entries[i];
  }

  function byState(flag) {
    return T.state.entries.filter((e) => e.state === flag);
  }

  function matchesFilter(entry, filter = T.state.filter) {
    if (filter === 'none') return entry.state === '';
    if (filter === 'keep' || filter === 'reject') return entry.state === filter;
    return true;
  }

  function filmstripEntries() {
    const { entries, filter } = T.state;
    return filter === 'all' ? entries.slice() : entries.filter((e) => matchesFilter(e, filter));
  }

  function flagQueryOf(entry) {
    return { path: entry.path, size: entry.size || 0, mtime: entry.modified || 0 };
  }

  function chunked(list, size) {
    const chunks = [];
    for (let i = 0; i < list.length; i += size) chunks.push(list.slice(i, i + size));
    return chunks;
  }

  function flagCounts(entries) {
    let keep = 0;
    let reject = 0;
    for (const e of entries) {
      if (e.state === 'keep') keep += 1;
      else if (e.state === 'reject') reject += 1;
    }
    return { keep, reject, none: entries.length - keep - reject };
  }

  // The flag counts of the list, kept up to date by the two writers of flags below, so that a
  // chunk of flag answers costs its own size rather than a pass over the folder. A list not seen
  // before (or changed in length) is counted afresh.
  let tally = { entries: null, length: 0, keep: 0, reject: 0 };

  function flagTally(entries = T.state.entries) {
    if (tally.entries !== entries || tally.length !== entries.length) {
      tally = { entries, length: entries.length, ...flagCounts(entries) };
    }
    return { keep: tally.keep, reject: tally.reject, none: tally.length - tally.keep - tally.reject };
  }

  // Flags were changed behind the writers' back: the next tally counts the list again.
  function recountFlags() {
    tally = { entries: null, length: 0, keep: 0, reject: 0 };
  }

  // An entry of another list (a write that came back after the folder changed) counts for nothing.
  function setState(entry, state) {
    const before = entry.state;
    entry.state = state;
    if (before === state || tally.entries !== T.state.entries || entryOf(entry.path) !== entry) return;
    if (before === 'keep' || before === 'reject') tally[before] -= 1;
    if (state === 'keep' || state === 'reject') tally[state] += 1;
  }

  // The one way the user's own flag writes reach the page's copy ("" clears).
  function setEntryFlag(entry, flag) {
    flagRevision += 1;
    setState(entry, T.flagClass(flag));
    entry.flagRev = flagRevision;
    T.noteChange('flags');
  }

  // The only writer of the list itself (a folder opened or rescanned, pictures recycled or moved).
  function setEntries(list) {
    T.state.entries = list;
    T.noteChange('entries');
  }

  function currentFlagRevision() {
    return flagRevision;
  }

  // Applies one flags_resolve answer to the entries it was asked for. Entries the user flagged
  // after the request was sent keep their flag. Returns the paths whose flag was taken.
  function applyResolvedFlags(entries, answer, sentRevision) {
    const taken = [];
    for (const entry of entries) {
      if (entry.flagRev > sentRevision) continue;
      const value = Object.prototype.hasOwnProperty.call(answer, entry.path) ? answer[entry.path] : '';
      setState(entry, T.flagClass(value));
      taken.push(entry.path);
    }
    if (taken.length) T.noteChange('flags');
    return taken;
  }

  T.provide({
    FLAG_CHUNK, FILTERS, folderEntriesFrom, entryIndexOf, entryOf, byState, matchesFilter,
    filmstripEntries, flagQueryOf, chunked, flagCounts, flagTally, recountFlags, setEntryFlag, setEntries, currentFlagRevision, applyResolvedFlags,
  });
});
