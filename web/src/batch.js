// The actions that change files or many flags at once: recycle the picture being looked at, clean
// out the rejects, recycle the grid's selection, swap keep and reject, move or copy the keepers.
// The lists change only after the back end's answer, and only by what it says was done.
globalThis.Tovrel.module('batch.js', function (T) {
  'use strict';

  const LONG_TOAST_MS = 4200;
  const NAMES_TOAST_MS = 3600;
  const TOAST_NAMES = 3;
  const LOG_MOVE_NAMES = 8;

  // File actions run one at a time: a key held down or pressed again while a deletion or a move is
  // under way (its confirmation or dialog included) is ignored, so one press never becomes two sets.
  let busy = false;

  function exclusive(action) {
    return async (...args) => {
      if (busy) return;
      busy = true;
      try {
        await action(...args);
      } finally {
        busy = false;
      }
    };
  }

  // The log only traces an operation that has already happened and been told: a log that cannot
  // be written must never hinder it or cover its own message, so its failure is not shown.
  function opsLog(line) {
    T.api.invoke('ops_log', { line }).catch(() => {});
  }

  const isText = (v) => typeof v === 'string';

  function errorsOf(answer) {
    return Array.isArray(answer.errors) ? answer.errors.map(String) : [];
  }

  // The delete_to_trash answer, kept to the paths that were sent.
  function trashAnswerOf(answer, sentPaths) {
    if (!answer || typeof answer !== 'object' || !Array.isArray(answer.deleted)) throw '返回的结果无效';
    const sent = new Set(sentPaths);
    return { deleted: answer.deleted.filter((p) => isText(p) && sent.has(p)), errors: errorsOf(answer) };
  }

  function moveAnswerOf(answer) {
    if (!answer || typeof answer !== 'object' || !Array.isArray(answer.done)) throw '返回的结果无效';
    const done = answer.done.filter((d) => d && isText(d.from) && isText(d.to));
    return { done, errors: errorsOf(answer) };
  }

  // Up to three names; more are cut to the first three and the count.
  function toastNames(names) {
    const head = names.slice(0, TOAST_NAMES).join('、');
    return names.length > TOAST_NAMES ? `${head} 等 ${names.length} 张` : head;
  }

  const failedSuffix = (m) => (m ? `（${m} 张失败）` : '');

  // The operations-log line of each file action. `paths` are the recycled paths (deletions) or the
  // destination paths (moves and copies).
  function opsLine(action, { paths, failed = 0, target = '' }) {
    const n = paths.length;
    const names = paths.map(T.lastComponent);
    const failedBeforeColon = failed ? `（失败 ${failed} 张）` : '';
    switch (action) {
      case 'delete':
        return `删除 ${n} 张到回收站${failedBeforeColon}：${names.join('、')}`;
      case 'clean':
        return `清理淘汰 ${n} 张到回收站：${names.join('、')}`;
      case 'selection':
        return `网格里清理选中 ${n} 张到回收站${failedBeforeColon}：${names.join('、')}`;
      case 'move':
      case 'copy': {
        const head = action === 'move' ? '移走保留' : '复制保留';
        const more = n > LOG_MOVE_NAMES ? ' …' : '';
        const tail = failed ? `；失败 ${failed} 张` : '';
        return `${head} ${n} 张 → ${target}：${names.slice(0, LOG_MOVE_NAMES).join('、')}${more}${tail}`;
      }
      default:
        throw new Error(`unknown file action ${action}`);
    }
  }

  // Sends the entries to the recycle bin. Resolves with the answer, or null when the command failed
  // (its text is then shown after `failText` and nothing changes).
  async function trash(entries, failText, failMs = T.TOAST_MS) {
    const paths = entries.map((e) => e.path);
    try {
      return trashAnswerOf(await T.api.invoke('delete_to_trash', { paths }), paths);
    } catch (err) {
      T.toast(`${failText}${err}`, 'err', failMs);
      return null;
    }
  }

  // The picture being looked at: the focused cell in the spread view, the current picture in the
  // single view (none while it is blank after a deletion), the current card in the grid (never the
  // selection; and none when the current picture is outside the selection, for then the grid has
  // no card of it). D waits until something of it shows (its display file, its stand-in or its
  // failure), so it never recycles a picture the user has not seen.
  function deleteTarget() {
    const { state } = T;
    if (state.view === 'multi') return T.entryOf(state.compareSel[state.compareFocus]);
    if (state.view === 'single') return T.shownEntry();
    const current = T.currentEntry();
    return current && state.selection.has(current.path) ? current : null;
  }

  async function runDeleteFlagTargets() {
    const { state } = T;
    if (!state.silentDelete) {
      T.toast('静默删除已关（设置 → 快捷键）', 'warn');
      return;
    }
    // Taken at the press when it shows, so an arrow pressed right after does not change it.
    if (!T.targetSeen()) await T.untilTargetSeen();
    const target = deleteTarget();
    if (!target) {
      const offGrid = state.view === 'grid' && T.currentEntry();
      T.toast(offGrid ? '当前图片不在网格里：先点一张卡片' : '没有可删除的图片', 'warn');
      return;
    }
    if (T.revealUnseenTarget(true)) return;
    const sent = [target];
    const partner = T.entryOf(state.pairOf.get(target.path));
    if (partner && partner !== target) sent.push(partner);
    const folder = state.folder;
    const fromSingle = state.view === 'single';
    const answer = await trash(sent, '删除失败：', LONG_TOAST_MS);
    if (!answer) return;
    const gone = new Set(answer.deleted);
    const names = sent.filter((e) => gone.has(e.path)).map((e) => e.name);
    if (state.folder === folder) {
      // The arrows stay live while the answer is on its way: the view goes blank only when the
      // user is still on a recycled picture with auto-advance off; otherwise its follower takes its
      // place. Both are marked before the lists change, so their redraw does not show the
      // follower's details on the recycled picture.
      const single = state.view === 'single';
      const current = T.currentEntry();
      const shown = single ? T.shownEntry() : null;
      const blank = fromSingle && single && current !== null && gone.has(current.path) && !state.autoNext;
      if (blank) T.setViewerBlank(true);
      else if (shown !== null && gone.has(shown.path)) T.forgetShownPicture();
      T.dropEntries(gone);
      if (blank && state.view === 'single') T.showViewerBlank();
    }
    if (names.length) T.toast(`已删除到回收站：${toastNames(names)}`, 'ok', NAMES_TOAST_MS);
    if (answer.errors.length) {
      T.toast(`有 ${answer.errors.length} 张没删掉：${answer.errors[0]}`, 'err', LONG_TOAST_MS);
    }
    opsLog(opsLine('delete', { paths: answer.deleted, failed: answer.errors.length }));
  }

  // Recycles `entries` after the confirmation (unless skipped) and reports with the given texts.
  async function trashBatch(entries, { skipConfirm, confirm, toastText, logAction }) {
    const folder = T.state.folder;
    if (!skipConfirm && !(await T.confirmDialog(...confirm))) return;
    const answer = await trash(entries, '清理失败：');
    if (!answer) return;
    if (T.state.folder === folder) T.dropEntries(new Set(answer.deleted));
    T.toast(`${toastText(answer.deleted.length)}${failedSuffix(answer.errors.length)}`, 'ok');
    opsLog(opsLine(logAction, { paths: answer.deleted, failed: answer.errors.length }));
  }

  async function runCleanRejected(skipConfirm) {
    const rejects = T.byState('reject');
    if (!rejects.length) {
      T.toast('没有淘汰的图', 'warn');
      return;
    }
    await trashBatch(rejects, {
      skipConfirm,
      confirm: ['清理淘汰', `把当前文件夹内 <b>${rejects.length}</b> 张淘汰的图清理到回收站（可在系统回收站恢复）。`,
        '清理到回收站', true],
      toastText: (n) => `已清理 ${n} 张`,
      // The cleaning's log line counts only what was recycled.
      logAction: 'clean',
    });
  }

  async function runDeleteSelection(skipConfirm) {
    const { state } = T;
    const chosen = state.entries.filter((e) => state.selection.has(e.path));
    if (!chosen.length) return;
    await trashBatch(chosen, {
      skipConfirm,
      confirm: ['清理淘汰', `清理选中的 <b>${chosen.length}</b> 张到回收站？`, '清理', true],
      toastText: (n) => `已清理 ${n} 张到回收站`,
      logAction: 'selection',
    });
  }

  // Both lists are taken before the first write. The page's flags flip only once both writes
  // succeeded; after a failure the index may hold part of the swap, so every entry sent so far is
  // asked for again and the page shows what the index holds.
  async function runSwapFlags() {
    const rejects = T.byState('reject');
    const keepers = T.byState('keep');
    const n = rejects.length + keepers.length;
    if (!n) {
      T.toast('还没有打过旗标', 'warn');
      return;
    }
    if (!(await T.confirmDialog('保留 ↔ 淘汰 互换', `将互换 <b>${n}</b> 张图的旗标（未定的不动）。`, '确定', false))) return;
    const writes = [[rejects, 'keep'], [keepers, 'reject']].filter(([list]) => list.length);
    const sent = [];
    for (const [list, flag] of writes) {
      sent.push(...list);
      try {
        await T.api.invoke('flags_set', { entries: list.map(T.flagQueryOf), flag });
      } catch (err) {
        T.toast(`互换失败：${err}`, 'err');
        await T.resolveAgain(sent);
        return;
      }
    }
    for (const [list, flag] of writes) for (const entry of list) T.setEntryFlag(entry, flag);
    T.afterFlagChange();
    T.toast(`已互换 ${n} 张`, 'ok');
  }

  async function runMoveKeepers() {
    const { state } = T;
    const keepers = T.byState('keep');
    if (!keepers.length) {
      T.toast('没有保留的图', 'warn');
      return;
    }
    T.stopPlayback();
    const choice = await T.openMoveDialog({
      count: keepers.length, mode: state.settings.moveMode, target: state.settings.moveTarget,
    });
    if (!choice) return;
    const isMove = choice.mode === 'move';
    const folder = state.folder;
    let answer;
    try {
      // The folder goes to the back end exactly as the dialog gave it.
      answer = moveAnswerOf(await T.api.invoke('move_or_copy',
        { paths: keepers.map((e) => e.path), targetDir: choice.target, isMove }));
    } catch (err) {
      T.toast(`移走失败：${err}`, 'err');
      return;
    }
    T.setSetting('moveTarget', choice.target);
    T.setSetting('moveMode', choice.mode);
    // The files have moved whatever becomes of this write; saveSettings tells its own failure.
    await T.saveSettings();
    if (state.folder === folder) {
      if (isMove) T.dropEntries(new Set(answer.done.map((d) => d.from)));
      else T.afterFlagChange();
    }
    const n = answer.done.length;
    T.toast(`${isMove ? '已移走' : '已复制'} ${n} 张${failedSuffix(answer.errors.length)}`, 'ok');
    opsLog(opsLine(choice.mode, { paths: answer.done.map((d) => d.to), failed: answer.errors.length,
      target: choice.target }));
  }

  const deleteFlagTargets = exclusive(runDeleteFlagTargets);
  const cleanRejected = exclusive(runCleanRejected);
  const deleteSelection = exclusive(runDeleteSelection);
  const swapFlags = exclusive(runSwapFlags);
  const moveKeepers = exclusive(runMoveKeepers);

  function bindBatch() {
    const on = (id, action) => document.getElementById(id).addEventListener('click', () => action());
    on('v-flag-del', deleteFlagTargets);
    on('act-clean', () => cleanRejected(false));
    on('act-swap', swapFlags);
    on('act-move', moveKeepers);
  }

  T.provide({
    toastNames, opsLine, deleteFlagTargets, cleanRejected, deleteSelection, swapFlags, moveKeepers, opsLog,
    bindBatch,
  });
});
