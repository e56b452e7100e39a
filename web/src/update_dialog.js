// The two update dialogs. The full one downloads the package with a progress bar, can cancel, and
// restarts into the new version through the back end; the fallback one, for when the back end
// offers no automatic update, sends the user to the product page. At most one is open. Every text
// from the server goes in as text.
globalThis.Tovrel.module('update_dialog.js', function (T) {
  'use strict';

  const CANCELLED_TOAST_MS = 1800;
  const RESTART_TOAST_MS = 2000;
  const EXIT_DELAY_MS = 300;
  // A download found under way belongs to no command of this page; its end is read from the status.
  const FOLLOW_POLL_MS = 1000;
  const NO_NOTES = '本次更新没有附说明，可前往官网查看。';

  const el = (...args) => T.el(...args);

  // The dialog open now: { close, full } where full is the full dialog's record, else null.
  let open = null;

  function closeUpdateDialog() {
    if (!open) return;
    const { close } = open;
    open = null;
    close();
  }

  // A download or a restart must not lose its dialog to a later check.
  function isUpdateBusy() {
    return Boolean(open && open.full && (open.full.phase === 'downloading' || open.full.phase === 'applying'));
  }

  function openProductPage(url) {
    T.api.invoke('plugin:opener|open_url', { url }).catch(() => {});
  }

  function dialogTop(version, ...lines) {
    const logo = el('img', 'update-logo');
    Object.assign(logo, { src: 'logo.png', alt: '', width: 52, height: 52, draggable: false });
    const top = el('div', 'update-top');
    top.append(logo, el('div', 'update-title', `发现新版本 ${T.versionLabel(version)}`), ...lines);
    return top;
  }

  // Both dialogs: the one update dialog of the page, in the dialog zone, closing any earlier one.
  function showOne({ className, body, buttons, focus, onEscape, full = null }) {
    // Unlike the user's own dialogs, an offer the page opens by itself leaves a slideshow running:
    // the next key (any but Space) stops it behind the dialog.
    closeUpdateDialog();
    const record = { close: null, full };
    record.close = T.showDialog({ className: `update-dialog ${className}`, body, buttons, focus,
      keys: { Escape: onEscape }, onDismiss: onEscape });
    body.parentElement.id = 'update-dialog';
    open = record;
    return record;
  }

  function isOpen(record) {
    return open === record;
  }

  function showUpdateFallbackDialog(version, reason) {
    const later = T.dialogButton('暂不提醒', 'btn', 'update-later');
    const go = T.dialogButton('前往官网', 'btn primary', 'update-go');
    const body = el('div', 'dialog-body update-body');
    body.append(dialogTop(version,
      el('div', 'update-line', `当前版本 ${T.versionLabel(T.state.version)}，新版本已发布`),
      el('div', 'update-line', '自动更新暂不可用，请前往官网下载'),
      el('div', 'update-reason', String(reason ?? ''))));
    const record = showOne({ className: 'update-fallback', body, buttons: [later, go], focus: later,
      onEscape: () => closeIfOpen() });
    function closeIfOpen() {
      if (isOpen(record)) closeUpdateDialog();
    }
    go.addEventListener('click', () => {
      openProductPage(T.updatePageUrl());
      closeIfOpen();
    });
    later.addEventListener('click', () => {
      T.dismissVersion(version);
      closeIfOpen();
    });
  }

  // --- the full dialog

  // Per phase: the two buttons' captions and whether they can be pressed, and what the progress
  // area shows (hidden, or left as it is).
  const PHASES = {
    initial: { later: '暂不提醒', go: '立即更新', laterOn: true, goOn: true, progress: 'hidden', closable: true },
    downloading: { later: '取消', go: '正在下载…', laterOn: true, goOn: false, progress: 'shown', closable: false },
    ready: { later: '稍后', go: '重启并更新', laterOn: true, goOn: true, progress: 'shown', closable: true },
    applying: { later: null, go: '正在重启…', laterOn: false, goOn: false, progress: 'kept', closable: false },
    error: { later: '关闭', go: '前往官网下载', laterOn: true, goOn: true, progress: 'hidden', closable: true },
  };

  function showProgress(dialog, { percent, text }) {
    dialog.nodes.progressWrap.hidden = false;
    dialog.nodes.progressBar.style.width = `${T.clampPercent(percent)}%`;
    dialog.nodes.progressText.textContent = text;
  }

  function showError(dialog, text) {
    dialog.nodes.error.textContent = text;
    dialog.nodes.error.hidden = text === '';
  }

  function setPhase(dialog, phase) {
    const look = PHASES[phase];
    const { later, go, progressWrap } = dialog.nodes;
    dialog.phase = phase;
    if (look.later !== null) later.textContent = look.later;
    go.textContent = look.go;
    later.disabled = !look.laterOn;
    go.disabled = !look.goOn;
    if (look.progress === 'hidden') progressWrap.hidden = true;
    if (phase === 'ready') showProgress(dialog, { percent: 100, text: '更新已就绪，重启后生效' });
    if (phase !== 'error') showError(dialog, '');
    // A button that is disabled under the focus would leave the keys with nobody.
    if (dialog.nodes.root.contains(document.activeElement) && !document.activeElement.disabled) return;
    if (!later.disabled) later.focus();
  }

  // The focus goes to 关闭 whoever had it: the go button, disabled a moment ago, may still hold
  // it, and Enter alone must never open a web page.
  function failWith(dialog, text) {
    setPhase(dialog, 'error');
    showError(dialog, text);
    dialog.nodes.later.focus();
  }

  async function startDownload(dialog) {
    dialog.cancelRequested = false;
    dialog.ownDownload = true;
    setPhase(dialog, 'downloading');
    showProgress(dialog, { percent: 0, text: T.TEXT_DOWNLOADING });
    try {
      await T.api.invoke('download_update_cmd');
    } catch (err) {
      if (!isOpen(dialog.record)) return;
      dialog.ownDownload = false;
      const text = T.api.errorText(err);
      if (dialog.cancelRequested && text.includes('已取消')) {
        closeUpdateDialog();
        T.toast('已取消更新', 'warn', CANCELLED_TOAST_MS);
      } else {
        failWith(dialog, `下载更新失败：${text}`);
      }
      return;
    }
    if (!isOpen(dialog.record)) return;
    dialog.ownDownload = false;
    setPhase(dialog, 'ready');
  }

  function requestCancel(dialog) {
    dialog.cancelRequested = true;
    dialog.nodes.later.textContent = '正在取消…';
    T.api.invoke('cancel_update_cmd').catch(() => {});
    if (!dialog.ownDownload) followDownload(dialog);
  }

  async function applyUpdate(dialog) {
    setPhase(dialog, 'applying');
    try {
      await T.api.invoke('apply_update_cmd');
    } catch (err) {
      if (isOpen(dialog.record)) failWith(dialog, `启动更新失败：${T.api.errorText(err)}`);
      return;
    }
    T.toast('正在重启完成更新…', 'warn', RESTART_TOAST_MS);
    // The back end saves the flags on the way out; the helper then swaps the program.
    setTimeout(() => T.api.invoke('exit_app').catch(() => {}), EXIT_DELAY_MS);
  }

  // What the back end's status says about a download this dialog did not start itself: resumes it
  // when the dialog opens, and tells a resumed one how its download ended.
  function applyStatus(dialog, status) {
    if (!isOpen(dialog.record) || dialog.ownDownload) return;
    if (dialog.phase === 'ready' || dialog.phase === 'applying') return;
    if (!status || typeof status !== 'object') return;
    if (status.ready === true && status.version === dialog.version) {
      dialog.following = false;
      setPhase(dialog, 'ready');
    } else if (status.downloading === true) {
      if (dialog.phase !== 'downloading') setPhase(dialog, 'downloading');
      if (dialog.cancelRequested) dialog.nodes.later.textContent = '正在取消…';
      showProgress(dialog, T.statusProgress(status));
      dialog.following = true;
      followDownload(dialog);
    } else if (dialog.following) {
      dialog.following = false;
      const error = typeof status.error === 'string' ? status.error : '';
      if (dialog.cancelRequested && error.includes('已取消')) {
        closeUpdateDialog();
        T.toast('已取消更新', 'warn', CANCELLED_TOAST_MS);
      } else if (error) {
        failWith(dialog, `下载更新失败：${error}`);
      } else {
        setPhase(dialog, 'initial');
      }
    }
  }

  async function askStatus(dialog) {
    let status;
    try {
      status = await T.api.invoke('update_state_cmd');
    } catch (_) {
      return;
    }
    applyStatus(dialog, status);
  }

  // Asks the status again, once now and then while the resumed download is still running.
  function followDownload(dialog) {
    if (dialog.pollTimer) return;
    const poll = async () => {
      await askStatus(dialog);
      dialog.pollTimer = 0;
      if (isOpen(dialog.record) && dialog.following && !dialog.ownDownload) {
        dialog.pollTimer = setTimeout(poll, FOLLOW_POLL_MS);
      }
    };
    dialog.pollTimer = setTimeout(poll, 0);
  }

  function onUpdateProgress(event) {
    const dialog = open && open.full;
    if (!dialog || !event || typeof event !== 'object' || event.version !== dialog.version) return;
    showProgress(dialog, T.eventProgress(event));
    if (event.phase === 'ready' && !dialog.ownDownload) followDownload(dialog);
  }

  function fullDialogBody(manifest, version) {
    const size = T.formatUpdateBytes(manifest.size);
    const sub = el('div', 'update-line', `当前版本 ${T.versionLabel(T.state.version)}${size ? ` · 更新包 ${size}` : ''}`);
    sub.id = 'update-sub';
    const trimmed = typeof manifest.notes === 'string' ? manifest.notes.trim() : '';
    const notes = el('div', 'update-notes', trimmed || NO_NOTES);
    notes.id = 'update-notes';
    const progressWrap = el('div', 'update-progress-wrap');
    progressWrap.id = 'update-progress-wrap';
    progressWrap.hidden = true;
    const track = el('div', 'update-progress-track');
    const progressBar = el('div', 'update-progress-bar');
    progressBar.id = 'update-progress-bar';
    track.append(progressBar);
    const progressText = el('div', 'update-progress-text');
    progressText.id = 'update-progress-text';
    progressWrap.append(track, progressText);
    const error = el('div', 'update-error');
    error.id = 'update-error';
    error.hidden = true;
    const body = el('div', 'dialog-body update-body');
    body.append(dialogTop(version, sub), notes, progressWrap, error);
    return { body, nodes: { progressWrap, progressBar, progressText, error } };
  }

  function renderUpdateDialog(manifest) {
    const version = String(manifest.version ?? '');
    const { body, nodes } = fullDialogBody(manifest, version);
    const later = T.dialogButton('', 'btn', 'update-later');
    const go = T.dialogButton('', 'btn primary', 'update-go');
    const dialog = { phase: 'initial', version, manifest, cancelRequested: false, ownDownload: false,
      following: false, pollTimer: 0, record: null, nodes: { ...nodes, later, go, root: null } };
    const onEscape = () => {
      if (isOpen(dialog.record) && PHASES[dialog.phase].closable) closeUpdateDialog();
    };
    dialog.record = showOne({ className: 'update-full', body, buttons: [later, go], focus: later, onEscape,
      full: dialog });
    dialog.nodes.root = body.parentElement;
    setPhase(dialog, 'initial');
    later.addEventListener('click', () => {
      if (dialog.phase === 'initial') {
        T.dismissVersion(version);
        closeUpdateDialog();
      } else if (dialog.phase === 'downloading') {
        if (!dialog.cancelRequested) requestCancel(dialog);
      } else if (dialog.phase === 'ready' || dialog.phase === 'error') {
        closeUpdateDialog();
      }
    });
    go.addEventListener('click', () => {
      if (dialog.phase === 'initial') startDownload(dialog);
      else if (dialog.phase === 'ready') applyUpdate(dialog);
      else if (dialog.phase === 'error') openProductPage(T.manifestPageUrl(manifest));
    });
    askStatus(dialog);
  }

  T.provide({ closeUpdateDialog, isUpdateBusy, showUpdateFallbackDialog, renderUpdateDialog, onUpdateProgress });
});
