// Confirmations and the shell's file and folder pickers. A dialog of the page lives in the dialog
// zone; while anything is there, the page-wide keys are off and the dialog handles its own.
(function (T) {
  'use strict';

  function isDialogOpen() {
    const zone = document.getElementById('dialog-zone');
    return Boolean(zone && zone.childElementCount > 0);
  }

  // Closes only when the press and the release both fell on the backdrop itself, so a drag that
  // starts inside the dialog and ends outside does not close it.
  function closeOnBackdropClick(overlay, close) {
    let pressedOnBackdrop = false;
    overlay.addEventListener('mousedown', (e) => { pressedOnBackdrop = e.target === overlay; });
    overlay.addEventListener('mouseup', (e) => {
      if (pressedOnBackdrop && e.target === overlay) close();
      pressedOnBackdrop = false;
    });
  }

  function element(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  // bodyHtml is markup the caller builds; every outside text in it has passed escapeHtml.
  function confirmDialog(title, bodyHtml, okCaption = '确定', danger = false) {
    T.stopPlayback();
    return new Promise((resolve) => {
      const overlay = element('div', 'overlay');
      const dialog = element('div', 'dialog');
      dialog.setAttribute('role', 'dialog');
      dialog.setAttribute('aria-modal', 'true');
      const body = element('div', 'dialog-body');
      body.innerHTML = bodyHtml;
      const cancel = element('button', 'btn', '取消');
      const ok = element('button', danger ? 'btn danger' : 'btn primary', okCaption);
      cancel.type = 'button';
      ok.type = 'button';
      const foot = element('div', 'dialog-foot');
      foot.append(cancel, ok);
      dialog.append(element('div', 'dialog-head', title), body, foot);
      overlay.appendChild(dialog);

      let done = false;
      // Taken before every other key handler, and not passed on.
      const onKey = (e) => {
        if (e.key !== 'Enter' && e.key !== 'Escape') return;
        e.preventDefault();
        e.stopImmediatePropagation();
        finish(e.key === 'Enter');
      };
      function finish(answer) {
        if (done) return;
        done = true;
        window.removeEventListener('keydown', onKey, true);
        overlay.remove();
        resolve(answer);
      }
      window.addEventListener('keydown', onKey, true);
      cancel.addEventListener('click', () => finish(false));
      ok.addEventListener('click', () => finish(true));
      closeOnBackdropClick(overlay, () => finish(false));
      document.getElementById('dialog-zone').appendChild(overlay);
      ok.focus();
    });
  }

  async function openDialog(options) {
    try {
      return T.pickPathOf(await T.api.invoke('plugin:dialog|open', { options }));
    } catch (err) {
      T.toast(`打开对话框失败：${err}`, 'err');
      return null;
    }
  }

  // Programs here carry no extension, so the picker shows every file.
  function pickFile(title = '选择程序') {
    return openDialog({ multiple: false, title });
  }

  function pickFolder(title = '选择文件夹') {
    T.stopPlayback();
    return openDialog({ directory: true, multiple: false, title });
  }

  T.provide({ isDialogOpen, closeOnBackdropClick, confirmDialog, pickFile, pickFolder });
})(globalThis.Tovrel = globalThis.Tovrel || {});
