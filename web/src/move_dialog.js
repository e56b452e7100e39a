// The dialog that asks how and where the keepers go. It only gathers the choice; batch.js does the
// move. The focus starts on the mode list, so an Enter pressed out of habit never starts a move.
globalThis.Tovrel.module('move_dialog.js', function (T) {
  'use strict';

  const MOVE_MODES = [
    ['move', '移动（源文件夹不再保留）'],
    ['copy', '复制（源文件夹保留）'],
  ];
  const NO_TARGET_TEXT = '（未选择）';
  const NOTE = '同名文件自动加时间戳后缀；跨盘移动自动改为"复制 + 删除源"。';

  function row(label, ...content) {
    const line = T.el('div', 'mv-row');
    line.append(T.el('span', 'mv-label', label), ...content);
    return line;
  }

  function modeList(mode) {
    const list = T.el('select', 'mv-mode');
    list.id = 'mv-mode';
    for (const [value, caption] of MOVE_MODES) {
      const option = T.el('option', '', caption);
      option.value = value;
      list.append(option);
    }
    list.value = MOVE_MODES.some(([value]) => value === mode) ? mode : 'move';
    return list;
  }

  // The path goes in as text; the full path is also the hover title, since a long one is cut.
  function showTarget(el, target) {
    el.textContent = target || NO_TARGET_TEXT;
    el.title = target || '';
  }

  // Resolves with { mode, target } when "执行" is pressed with a target, or null when the dialog is
  // closed (Esc, "取消", a click on the backdrop).
  function openMoveDialog({ count, mode, target }) {
    return new Promise((resolve) => {
      let chosen = typeof target === 'string' && target !== '' ? target : null;
      let picking = false;
      let done = false;

      const list = modeList(mode);
      const targetEl = T.el('span', 'mv-target');
      targetEl.id = 'mv-target';
      showTarget(targetEl, chosen);
      const pick = T.dialogButton('选择…', 'btn small', 'mv-pick');
      const body = T.el('div', 'dialog-body');
      body.append(row('方式', list), row('目标', targetEl, pick), T.el('p', 'note mv-note', NOTE));
      const cancel = T.dialogButton('取消', 'btn', 'mv-cancel');
      const ok = T.dialogButton('执行', 'btn primary', 'mv-ok');

      let close = null;
      function finish(answer) {
        if (done) return;
        done = true;
        close();
        resolve(answer);
      }

      pick.addEventListener('click', async () => {
        if (picking) return;
        picking = true;
        const folder = await T.pickFolder('选择目标文件夹');
        picking = false;
        if (done || folder === null) return;
        chosen = folder;
        showTarget(targetEl, chosen);
      });
      ok.addEventListener('click', () => {
        if (chosen === null) {
          T.toast('先选目标文件夹', 'warn');
          return;
        }
        finish({ mode: list.value === 'copy' ? 'copy' : 'move', target: chosen });
      });
      cancel.addEventListener('click', () => finish(null));
      // Esc only: Enter stays with the focused control, so it never starts a move by itself.
      close = T.showDialog({
        className: 'mv-dialog', title: `移走保留（${count} 张）`, body, buttons: [cancel, ok], focus: list,
        keys: { Escape: () => finish(null) }, onDismiss: () => finish(null),
      });
    });
  }

  T.provide({ MOVE_MODES, openMoveDialog });
});
