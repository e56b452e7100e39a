// Flagging, the filmstrip filter and taking pictures out of the lists. The page's copy of a flag
// changes only after the back end has written it, so what the page shows is what flags.json holds.
globalThis.Tovrel.module('flagging.js', function (T) {
  'use strict';

  // Flag presses run one after another: a press made while an earlier write is still under way
  // waits for it (and for its advance), then reads its own targets, so no picture is skipped or
  // flagged twice, and "xxx" on a burst rejects three pictures in a row.
  let flagQueue = Promise.resolve();

  // In the single view the current picture, which is always the one on screen (as itself or as its
  // stand-in); none while the view is blank after a deletion.
  function flagTargets() {
    const { state } = T;
    if (state.view === 'single') {
      const entry = T.shownEntry();
      return entry ? [entry] : [];
    }
    if (state.view === 'multi') {
      const entry = T.entryOf(state.compareSel[state.compareFocus]);
      return entry ? [entry] : [];
    }
    return state.entries.filter((e) => state.selection.has(e.path));
  }

  // A flag or D never acts on a card or cell the user has scrolled away from: it is scrolled back
  // into view instead, and the key waits for the next press. The grid's flags act on the whole
  // selection, so only D (withGrid) looks at the grid's current card. True when it scrolled.
  function revealUnseenTarget(withGrid) {
    const { view } = T.state;
    if (view === 'multi' && !T.focusedCellShown()) {
      T.scrollFocusedCellIntoView();
      T.toast('焦点格不在屏幕上：已滚到它，看清再按', 'warn');
      return true;
    }
    if (withGrid && view === 'grid' && !T.currentCardShown()) {
      T.scrollCurrentCardIntoView();
      T.toast('当前卡不在屏幕上：已滚到它，看清再按', 'warn');
      return true;
    }
    return false;
  }

  // The targets, then each target's partner that is still an entry and not in the list yet.
  function flagWriteList(targets, pairOf = T.state.pairOf) {
    const list = targets.slice();
    const listed = new Set(list.map((e) => e.path));
    for (const target of targets) {
      const partner = pairOf.get(target.path);
      if (partner === undefined || listed.has(partner)) continue;
      const entry = T.entryOf(partner);
      if (!entry) continue;
      list.push(entry);
      listed.add(partner);
    }
    return list;
  }

  function flagToastText(flag, targets, partners) {
    const text = `${T.FLAG_ROLE_LABEL[flag]} ${targets} 张`;
    return partners > 0 ? `${text}（含配对 ${partners} 张）` : text;
  }

  // The first position after `from` in `paths` that was not written with the flag: a RAW+JPEG
  // twin flagged together with its partner is not a picture of its own to step onto. -1 at the end.
  function nextUnwritten(paths, from, written) {
    for (let i = from + 1; i < paths.length; i += 1) if (!written.has(paths[i])) return i;
    return -1;
  }

  // Single view: from the flagged picture to the next one, only while the user is still on the
  // flagged picture (or its partner): one who went on, back or elsewhere meanwhile stays there.
  // Spread view: the focus one cell on, never wrapping round.
  function advanceAfterFlag(target, list) {
    const { state } = T;
    const written = new Set(list.map((e) => e.path));
    if (state.view === 'single') {
      const from = T.entryIndexOf(target.path);
      const next = nextUnwritten(state.entries.map((e) => e.path), from, written);
      if (from >= 0 && next >= 0 && state.viewIndex >= from && state.viewIndex < next) T.showCurrent(next);
    } else if (state.view === 'multi') {
      const next = nextUnwritten(state.compareSel, state.compareFocus, written);
      if (next >= 0) T.moveCompareFocus(next - state.compareFocus);
    }
  }

  // A write that failed may still have reached part of the index; asking the index again keeps
  // the page from showing a flag it does not hold.
  async function resolveAgain(list) {
    const sentRevision = T.currentFlagRevision();
    let answer;
    try {
      answer = await T.api.invoke('flags_resolve', { entries: list.map(T.flagQueryOf) });
    } catch (_) {
      return;
    }
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return;
    const live = list.filter((e) => T.entryOf(e.path) === e);
    T.applyResolvedFlags(live, answer, sentRevision);
    afterFlagChange();
  }

  // Whether the picture a key would act on shows something of itself: its display file, its
  // stand-in or its failure. Only a picture made current with no thumbnail held lacks it, for the
  // moment its thumbnail takes to come.
  function targetSeen() {
    const { state } = T;
    if (state.view === 'single') return state.viewerBlank || !T.currentEntry() || T.viewerSeen();
    if (state.view === 'multi') return T.focusedCellPainted();
    return true;
  }

  // Resolves at the first redraw that finds the target seen (at once when it is).
  function untilTargetSeen() {
    if (targetSeen()) return Promise.resolve();
    return new Promise((resolve) => { seenWaiters.push(resolve); });
  }

  const seenWaiters = [];
  function wakeSeenWaiters() {
    if (!seenWaiters.length || !targetSeen()) return;
    for (const resolve of seenWaiters.splice(0)) resolve();
  }

  async function runSetFlag(flag) {
    const { state } = T;
    // A key never flags a picture the user has not seen: it waits the moment until the picture
    // current at its turn shows, and then acts on that one.
    await untilTargetSeen();
    // A view left blank by a deletion shows nothing to flag.
    if (state.view === 'single' && state.viewerBlank) return;
    if (revealUnseenTarget(false)) return;
    const targets = flagTargets();
    if (!targets.length) {
      T.toast('先选中图片（Ctrl/Shift 多选）', 'warn');
      return;
    }
    const list = flagWriteList(targets);
    const folder = state.folder;
    try {
      await T.api.invoke('flags_set', { entries: list.map(T.flagQueryOf), flag });
    } catch (err) {
      T.toast(`写入失败：${err}`, 'err');
      await resolveAgain(list);
      return;
    }
    for (const entry of list) T.setEntryFlag(entry, flag);
    // Another folder opened meanwhile: the written entries are no longer on screen to redraw or
    // advance from.
    if (state.folder !== folder) return;
    T.toast(flagToastText(flag, targets.length, list.length - targets.length), flag === 'reject' ? 'warn' : 'ok');
    if (state.autoNext) advanceAfterFlag(targets[0], list);
  }

  // Returns the promise of this press's turn (tests and callers that must wait use it).
  function setFlag(flag) {
    if (!T.FLAG_ROLES.includes(flag)) return Promise.resolve();
    const turn = flagQueue.then(() => runSetFlag(flag));
    flagQueue = turn.catch(() => {});
    return turn;
  }

  // Flags were changed behind the setters' back (tests, a swap): the redraw shows them.
  function afterFlagChange() {
    T.recountFlags();
    T.noteChange('flags');
  }

  // Where the current picture and the focused cell land once `gone` left the lists.
  function placeAfterDrop(state, gone) {
    const shown = state.entries[state.viewIndex] ? state.entries[state.viewIndex].path : null;
    const focused = state.compareSel[state.compareFocus];
    const entries = state.entries.filter((e) => !gone.has(e.path));
    const compareSel = state.compareSel.filter((p) => !gone.has(p));
    let compareFocus = focused === undefined ? -1 : compareSel.indexOf(focused);
    if (compareFocus < 0) compareFocus = Math.max(0, Math.min(state.compareFocus, compareSel.length - 1));
    let viewIndex = shown === null ? -1 : entries.findIndex((e) => e.path === shown);
    const survived = viewIndex >= 0;
    if (!survived) viewIndex = Math.max(0, Math.min(state.viewIndex, entries.length - 1));
    if (!survived && state.view === 'grid') {
      const card = nextCardAfterDrop(state, entries, gone);
      if (card >= 0) viewIndex = card;
    }
    return { entries, compareSel, compareFocus, viewIndex, survived };
  }

  // The grid shows the selection only: a deleted current card is followed by the next card still
  // in the grid (else the one before), not by the next picture of the folder, which the grid may
  // not show and which the status line, the panel and D would then be about. -1 without cards.
  function nextCardAfterDrop(state, entries, gone) {
    const inGrid = (i) => state.selection.has(entries[i].path);
    const before = state.entries.slice(0, state.viewIndex).filter((e) => !gone.has(e.path)).length;
    for (let i = before; i < entries.length; i += 1) if (inGrid(i)) return i;
    for (let i = Math.min(before, entries.length) - 1; i >= 0; i -= 1) if (inGrid(i)) return i;
    return -1;
  }

  function dropEntries(gone) {
    const { state } = T;
    if (!gone || gone.size === 0) return;
    const place = placeAfterDrop(state, gone);
    const cellsBefore = state.compareSel.length;
    T.setEntries(place.entries);
    T.setSelection([...state.selection].filter((p) => !gone.has(p)));
    T.setCells(place.compareSel, place.compareFocus);
    T.setCurrent(place.viewIndex);
    if (!state.entries.length) {
      T.setCells([], 0);
      T.exitViewer();
      return;
    }
    if (state.view === 'single') {
      if (!place.survived) T.showCurrent(state.viewIndex);
    } else if (state.view === 'multi') {
      if (state.compareSel.length >= 2) {
        // A cell whose picture left the folder must not stay on screen until some later rebuild.
        if (place.compareSel.length < cellsBefore) T.renderCompare();
      } else if (state.compareSel.length === 1) {
        const i = T.entryIndexOf(state.compareSel[0]);
        T.setCells([], 0);
        T.showCurrent(i);
        T.toast('只剩一张了，落回单图', 'info', 2200);
      } else {
        T.exitViewer();
      }
    }
  }

  function setFilter(f) {
    if (!T.FILTERS.includes(f)) return;
    T.state.filter = f;
    for (const chip of document.querySelectorAll('#filters [data-filter]')) {
      chip.classList.toggle('active', chip.dataset.filter === f);
    }
    T.noteChange('filter');
  }

  // The two switches beside the filmstrip are written here only; their boxes show the values.
  function setAutoNext(on) {
    T.state.autoNext = on;
    document.getElementById('auto-next').checked = on;
  }

  function setPairing(on) {
    T.state.pairEnabled = on;
    document.getElementById('pair-raw').checked = on;
    T.buildPairs();
    T.noteChange('entries');
  }

  // Write failures (storage full or switched off) are ignored: the switch then lasts this session.
  function storeSwitch(key, on) {
    try {
      globalThis.localStorage.setItem(key, on ? '1' : '0');
    } catch (_) {
      // nothing to do
    }
  }

  function bindFlagging() {
    T.onRedraw(wakeSeenWaiters);
    const buttons = [['v-flag-keep', 'keep'], ['v-flag-reject', 'reject'], ['v-flag-none', 'none']];
    for (const [id, flag] of buttons) document.getElementById(id).addEventListener('click', () => setFlag(flag));
    for (const chip of document.querySelectorAll('#filters [data-filter]')) {
      chip.addEventListener('click', () => setFilter(chip.dataset.filter));
    }
    document.getElementById('auto-next').addEventListener('change', (e) => {
      setAutoNext(e.target.checked);
      storeSwitch('tv_auto_next', e.target.checked);
    });
    document.getElementById('pair-raw').addEventListener('change', (e) => {
      setPairing(e.target.checked);
      storeSwitch('tv_pair_raw', e.target.checked);
    });
  }

  T.provide({
    flagTargets, flagWriteList, flagToastText, resolveAgain, setFlag, afterFlagChange, placeAfterDrop,
    dropEntries, setFilter, setAutoNext, setPairing, bindFlagging, revealUnseenTarget, targetSeen, untilTargetSeen,
  });
});
