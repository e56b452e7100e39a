// Confirmations and the shell's file and folder pickers. A dialog of the page lives in the dialog
// zone; while anything is there, the page-wide keys are off and the dialog handles its own.
globalThis.Tovrel.module('dialogs.js', function (T) {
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

  function dialogButton(caption, className, id) {
    const button = T.el('button', className, caption);
    button.type = 'button';
    if (id) button.id = id;
    return button;
  }

  const FOCUSABLE = 'button:not([disabled]), select:not([disabled]), input:not([disabled]), textarea:not([disabled]), '
    + 'a[href], [tabindex]:not([tabindex="-1"])';

  // Tab and Shift+Tab go round the dialog's own controls; the title bar's buttons behind the
  // backdrop are out of reach while it is open.
  function trapTab(dialog, e) {
    const items = [...dialog.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at < 0 || at === items.length - 1 ? 0 : at + 1);
    items[next].focus();
  }

  // Shows one dialog of the page over a backdrop in the dialog zone: its head, body and row of
  // buttons. `keys` maps each key the dialog takes to what it does; those keys are taken before
  // every other key handler and not passed on, except that Enter on a focused button of the dialog
  // presses that button (so Enter on "取消" cancels). Tab stays inside the dialog. A click on the
  // backdrop calls `onDismiss`. The focus goes to `focus`, else to the last button. A dialog
  // without a title draws its own heading in its body. Returns close(), which may be called again.
  function showDialog({ className = '', title, body, buttons, keys = {}, onDismiss, focus }) {
    const overlay = T.el('div', 'overlay');
    const dialog = T.el('div', className ? `dialog ${className}` : 'dialog');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    const foot = T.el('div', 'dialog-foot');
    foot.append(...buttons);
    if (title !== undefined) dialog.append(T.el('div', 'dialog-head', title));
    dialog.append(body, foot);
    overlay.appendChild(dialog);
    let open = true;
    const onKey = (e) => {
      // A dialog opened over this one (an update offer over a confirmation) takes the keys: Enter
      // must never answer a dialog the user cannot see.
      if (overlay.nextElementSibling) return;
      if (e.key === 'Tab') {
        e.preventDefault();
        e.stopImmediatePropagation();
        trapTab(dialog, e);
        return;
      }
      const focused = document.activeElement;
      if (e.key === 'Enter' && focused instanceof HTMLButtonElement && dialog.contains(focused)) {
        e.preventDefault();
        e.stopImmediatePropagation();
        focused.click();
        return;
      }
      if (!Object.prototype.hasOwnProperty.call(keys, e.key)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      keys[e.key]();
    };
    function close() {
      if (!open) return;
      open = false;
      window.removeEventListener('keydown', onKey, true);
      overlay.remove();
    }
    window.addEventListener('keydown', onKey, true);
    closeOnBackdropClick(overlay, onDismiss);
    document.getElementById('dialog-zone').appendChild(overlay);
    (focus || buttons[buttons.length - 1]).focus();
    return close;
  }

  // bodyHtml is markup the caller builds; every outside text in it has passed escapeHtml.
  function confirmDialog(title, bodyHtml, okCaption = '确定', danger = false) {
    T.stopPlayback();
    return new Promise((resolve) => {
      const body = T.el('div', 'dialog-body');
      body.innerHTML = bodyHtml;
      const cancel = dialogButton('取消', 'btn');
      const ok = dialogButton(okCaption, danger ? 'btn danger' : 'btn primary');
      let close = null;
      const finish = (answer) => {
        close();
        resolve(answer);
      };
      close = showDialog({
        title, body, buttons: [cancel, ok], onDismiss: () => finish(false),
        keys: { Enter: () => finish(true), Escape: () => finish(false) },
      });
      cancel.addEventListener('click', () => finish(false));
      ok.addEventListener('click', () => finish(true));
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

  T.provide({ isDialogOpen, closeOnBackdropClick, dialogButton, showDialog, confirmDialog, pickFile, pickFolder });
});
