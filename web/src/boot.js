// Start: bind the page's handlers, ask the back end once for the start-up information, set the
// page up from it, listen to the shell's events and open the start folder. When the start-up
// information cannot be read the page still starts, with its defaults, and says why.
globalThis.Tovrel.module('boot.js', function (T) {
  'use strict';

  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function isText(value) {
    return typeof value === 'string' && value !== '';
  }

  // A theme handed over by the launch wins over the saved one.
  function startupThemeMode(info) {
    if (isText(info.forcedTheme)) return info.forcedTheme;
    if (isText(info.theme)) return info.theme;
    return 'dark';
  }

  function startupRawExts(info) {
    const exts = Array.isArray(info.rawExts) ? info.rawExts : [];
    return new Set(exts.filter((e) => typeof e === 'string').map((e) => e.toLowerCase()));
  }

  // Switches kept in the web view's own storage: on unless stored as "0"; a storage that cannot
  // be read counts as on.
  function storedSwitch(key) {
    try {
      return globalThis.localStorage.getItem(key) !== '0';
    } catch (_) {
      return true;
    }
  }

  // The shell loads the page again when its web process ended under it, and says why in the
  // fragment; the user hears it once, and the fragment goes so a later reload is silent.
  const WEB_PROCESS_TEXTS = {
    memory: '页面进程因内存不足被结束，已重新载入',
    crashed: '页面进程意外退出，已重新载入',
  };
  const WEB_PROCESS_TOAST_MS = 6000;

  function noticeWebProcessEnd() {
    const where = globalThis.location;
    if (!where || !where.hash) return;
    const reason = new URLSearchParams(where.hash.slice(1)).get('web-process');
    if (reason === null) return;
    globalThis.history.replaceState(null, '', where.pathname + where.search);
    T.toast(WEB_PROCESS_TEXTS[reason] || WEB_PROCESS_TEXTS.crashed, 'warn', WEB_PROCESS_TOAST_MS);
  }

  async function loadStartup() {
    try {
      const info = await T.api.invoke('get_startup');
      return isRecord(info) ? info : {};
    } catch (err) {
      T.toast(`启动参数读取失败：${err}`, 'warn');
      return {};
    }
  }

  function bindHandlers() {
    T.bindChrome();
    T.bindKeys();
    T.bindPanels();
    T.bindInfoPanel();
    T.bindScreening();
    T.bindGrid();
    T.bindFilmstrip();
    T.bindViewer();
    T.bindFlagging();
    T.bindCompare();
    T.bindZoom();
    T.bindNavmap();
    T.bindBatch();
    T.bindHandoff();
    T.bindUpdates();
  }

  function applySettingsValues(info) {
    T.setSetting('moveTarget', isText(info.moveTarget) ? info.moveTarget : null);
    T.setSetting('moveMode', isText(info.moveMode) ? info.moveMode : 'move');
    T.setSetting('wsFrame', T.normalizeFrameWidth(info.wsFrame));
    T.setSetting('stripFrame', T.normalizeFrameWidth(info.stripFrame));
    T.applyFrameSettings();
    T.setSetting('memCapMb', T.normalizeMemCap(info.memCapMb));
    T.setSetting('brightMode', info.brightMode === 'native' ? 'native' : 'aligned');
  }

  function applyKeyValues(info) {
    T.setSetting('playSpeed', T.normalizePlaySpeed(info.playSpeed));
    T.applyPlaySpeed();
    T.setSilentDelete(info.silentDelete !== false);
    T.setFlagKeys(T.normalizeFlagKeys({ keep: info.keyKeep, reject: info.keyReject, none: info.keyNone }));
    T.setPairing(storedSwitch('tv_pair_raw'));
    T.setAutoNext(storedSwitch('tv_auto_next'));
  }

  function warnDataRootFallback(info) {
    if (!isText(info.dataRootFallback)) return;
    const root = isText(info.dataRoot) ? info.dataRoot : '备用目录';
    T.toast(`注意：程序目录不可写，数据已改存到 ${root}（原定位置：${info.dataRootFallback}）`, 'warn', 6000);
  }

  function applyStartup(info) {
    const { state } = T;
    state.startup = info;
    state.rawExts = startupRawExts(info);
    applySettingsValues(info);
    T.restorePanels(info);
    applyKeyValues(info);
    warnDataRootFallback(info);
    T.setTheme(startupThemeMode(info), T.DEFAULT_ACCENT);
    if (isText(info.version)) state.version = info.version;
    document.getElementById('tb-ver').textContent = `v${state.version}`;
    T.noteChange('version');
    T.updateStatusHints();
    T.setPageTitle(T.APP_TITLE);
  }

  // The page's copy of the startup answer is written here only: at start, and where a later change
  // (a theme from a second launch, an editor's path) must reach the settings written after it.
  function updateStartup(key, value) {
    T.state.startup[key] = value;
  }

  // A bare text is a folder; a record names the folder, the files to select and, from a second
  // launch, a theme that then stays in force.
  function onOpenFolder(payload) {
    if (payload === null || payload === undefined || payload === '') return;
    if (typeof payload === 'string') {
      T.openFolder(T.normPath(payload));
      return;
    }
    if (!isRecord(payload) || !isText(payload.folder)) return;
    if (isText(payload.theme)) {
      updateStartup('forcedTheme', payload.theme);
      T.setTheme(payload.theme);
    }
    const files = Array.isArray(payload.files) ? payload.files.filter(isText).map(T.normPath) : [];
    T.openFolder(T.normPath(payload.folder), files);
  }

  function onDragOver(payload) {
    document.body.classList.toggle('dropping', payload === true);
  }

  async function listenTo(event, handler) {
    try {
      await T.api.listen(event, handler);
    } catch (err) {
      T.toast(`事件监听失败（${event}）：${err}`, 'err');
    }
  }

  async function boot() {
    bindHandlers();
    noticeWebProcessEnd();
    applyStartup(await loadStartup());
    await listenTo('open-folder', onOpenFolder);
    await listenTo('drag-over', onDragOver);
    await listenTo('flags-save-state', T.onFlagsSaveState);
    await listenTo('update-progress', T.onUpdateProgress);
    await listenTo('display-streaming', T.onDisplayStreaming);
    T.applyViewVisibility();
    const info = T.state.startup;
    if (isText(info.folder)) {
      const files = Array.isArray(info.files) ? info.files.filter(isText) : [];
      await T.openFolder(info.folder, files);
    }
  }

  T.provide({ startupThemeMode, startupRawExts, storedSwitch, updateStartup, onOpenFolder, boot });
});
