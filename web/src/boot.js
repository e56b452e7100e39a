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
    const { settings } = T.state;
    settings.moveTarget = isText(info.moveTarget) ? info.moveTarget : null;
    settings.moveMode = isText(info.moveMode) ? info.moveMode : 'move';
    settings.wsFrame = T.normalizeFrameWidth(info.wsFrame);
    settings.stripFrame = T.normalizeFrameWidth(info.stripFrame);
    T.applyFrameSettings();
    settings.memCapMb = T.normalizeMemCap(info.memCapMb);
    settings.brightMode = info.brightMode === 'native' ? 'native' : 'aligned';
  }

  function applyPanelValues(info) {
    const { state } = T;
    state.panelOpen.left = info.panelLeftOpen !== false;
    state.panelOpen.right = info.panelRightOpen !== false;
    T.applyPanels();
    state.collapsedSecs = T.startupCollapsed(info);
    T.applySectionStates();
  }

  function applyKeyValues(info) {
    const { state } = T;
    state.settings.playSpeed = T.normalizePlaySpeed(info.playSpeed);
    T.applyPlaySpeed();
    state.flagKeys = T.normalizeFlagKeys({ keep: info.keyKeep, reject: info.keyReject, none: info.keyNone });
    state.silentDelete = info.silentDelete !== false;
    T.applyFlagKeyLabels();
    state.pairEnabled = storedSwitch('tv_pair_raw');
    document.getElementById('pair-raw').checked = state.pairEnabled;
    state.autoNext = storedSwitch('tv_auto_next');
    document.getElementById('auto-next').checked = state.autoNext;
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
    applyPanelValues(info);
    applyKeyValues(info);
    warnDataRootFallback(info);
    state.themeMode = startupThemeMode(info);
    state.accentId = T.DEFAULT_ACCENT;
    T.applyTheme();
    if (isText(info.version)) state.version = info.version;
    document.getElementById('tb-ver').textContent = `v${state.version}`;
    T.noteChange('version');
    T.updateStatusHints();
    T.setPageTitle(T.APP_TITLE);
  }

  // A bare text is a folder; a record names the folder, the files to select and, from a second
  // launch, a theme that then stays in force.
  function onOpenFolder(payload) {
    const { state } = T;
    if (payload === null || payload === undefined || payload === '') return;
    if (typeof payload === 'string') {
      T.openFolder(T.normPath(payload));
      return;
    }
    if (!isRecord(payload) || !isText(payload.folder)) return;
    if (isText(payload.theme)) {
      state.startup.forcedTheme = payload.theme;
      state.themeMode = payload.theme;
      T.applyTheme();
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
    T.applyViewVisibility();
    const info = T.state.startup;
    if (isText(info.folder)) {
      const files = Array.isArray(info.files) ? info.files.filter(isText) : [];
      await T.openFolder(info.folder, files);
    }
  }

  T.provide({ startupThemeMode, startupRawExts, storedSwitch, onOpenFolder, boot });
});
