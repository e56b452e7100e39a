// The version check and its hints: the quiet check after start, the manual one of the about pane,
// the newest known version with its links in the status bar and the about pane, the choice between
// the full and the fallback update dialog, and the failure of the previous run's update.
globalThis.Tovrel.module('update_check.js', function (T) {
  'use strict';

  const DISMISSED_KEY = 'update_dismissed';
  const FAILURE_NOTICE_DELAY_MS = 1500;
  const AUTOMATIC_CHECK_DELAY_MS = 3000;
  const FAILURE_TOAST_MS = 9000;
  const HINT_TITLE = '查看更新';

  // The only writer of state.newestVersion.
  function setNewestVersion(version) {
    if (T.state.newestVersion === version) return;
    T.state.newestVersion = version;
    T.noteChange('version');
  }

  // Storage that cannot be read or written never keeps a dialog from opening or closing.
  function dismissedVersion() {
    try {
      return globalThis.localStorage.getItem(DISMISSED_KEY);
    } catch (_) {
      return null;
    }
  }

  function dismissVersion(version) {
    try {
      globalThis.localStorage.setItem(DISMISSED_KEY, version);
    } catch (_) {
      // nothing to keep; the dialog closes all the same
    }
  }

  function hintLink(id, className, text, version) {
    const link = T.dialogButton(text, className, id);
    link.title = HINT_TITLE;
    link.addEventListener('click', () => showUpdateDialog(version));
    return link;
  }

  function renderStatusVersion() {
    const right = document.getElementById('sb-right');
    if (!right) return;
    const root = (T.state.startup || {}).dataRoot;
    right.replaceChildren(`数据根 ${typeof root === 'string' ? root : ''}`);
    const version = T.state.newestVersion;
    if (version) right.append(hintLink('sb-update', 'sb-link', ` · 有新版本 ${T.versionLabel(version)} 发布`, version));
  }

  // Only while the settings dialog shows its about pane.
  function renderAboutUpdateHint() {
    const current = document.getElementById('st-version');
    if (!current) return;
    const old = document.getElementById('st-update-hint');
    if (old) old.remove();
    const version = T.state.newestVersion;
    if (version) current.after(hintLink('st-update-hint', 'st-link', ` → 有新版本 ${T.versionLabel(version)} 发布`, version));
  }

  function upToDateToast() {
    T.toast(`已是最新版本 ${T.versionLabel(T.state.version)}`, 'ok');
  }

  async function fetchAnnouncedVersion() {
    const answer = String(await T.api.invoke('check_update_cmd', { url: T.updateVersionUrl() })).trim();
    if (!T.parseVersion(answer)) throw new Error(`无效版本号: ${answer.slice(0, 32)}`);
    return answer;
  }

  // manual: the about pane's button, which reports both outcomes; the automatic check after start
  // says nothing unless there is something to offer.
  async function checkForUpdate(manual) {
    let version;
    try {
      version = await fetchAnnouncedVersion();
    } catch (err) {
      if (manual) T.toast(`检查更新失败：${err instanceof Error ? String(err) : T.api.errorText(err)}`, 'warn');
      return;
    }
    if (!T.isNewerVersion(version, T.state.version)) {
      setNewestVersion(null);
      if (manual) upToDateToast();
      return;
    }
    setNewestVersion(version);
    if (!manual && dismissedVersion() === version) return;
    await showUpdateDialog(version);
  }

  // The back end's manifest decides between the full dialog and the fallback to the product page.
  async function showUpdateDialog(version) {
    // A download or a restart under way keeps its dialog: a second one would stack over it.
    if (T.isUpdateBusy()) return;
    let manifest;
    try {
      manifest = await T.api.invoke('check_update_manifest_cmd');
    } catch (err) {
      if (!T.isUpdateBusy()) T.showUpdateFallbackDialog(version, T.api.errorText(err));
      return;
    }
    if (T.isUpdateBusy()) return;
    if (manifest === null || typeof manifest !== 'object') {
      setNewestVersion(null);
      upToDateToast();
      return;
    }
    if (manifest.version !== version && typeof manifest.version === 'string') setNewestVersion(manifest.version);
    T.renderUpdateDialog(manifest);
  }

  async function noticePreviousFailure() {
    let message = null;
    try {
      message = await T.api.invoke('take_update_failure_cmd');
    } catch (_) {
      return;
    }
    if (typeof message === 'string' && message !== '') T.toast(message, 'err', FAILURE_TOAST_MS);
  }

  // Runs once, when the page's script has loaded.
  function scheduleUpdateChecks() {
    setTimeout(noticePreviousFailure, FAILURE_NOTICE_DELAY_MS);
    setTimeout(() => checkForUpdate(false), AUTOMATIC_CHECK_DELAY_MS);
  }

  function bindUpdates() {
    T.onRedraw((changed) => {
      if (!changed.has('version')) return;
      renderStatusVersion();
      renderAboutUpdateHint();
    });
  }

  T.provide({
    DISMISSED_KEY, setNewestVersion, dismissVersion, renderStatusVersion, renderAboutUpdateHint, checkForUpdate,
    showUpdateDialog, scheduleUpdateChecks, bindUpdates,
  });
});
