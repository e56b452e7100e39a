// Start: ask the back end once for the start-up information, then set the page up from it. When
// that fails the page still starts, with its defaults, and says why.
(function (T) {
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

  async function loadStartup() {
    try {
      const info = await T.api.invoke('get_startup');
      return isRecord(info) ? info : {};
    } catch (err) {
      T.toast(`启动参数读取失败：${err}`, 'warn');
      return {};
    }
  }

  function applyStartup(info) {
    const { state } = T;
    state.startup = info;
    state.rawExts = startupRawExts(info);
    state.themeMode = startupThemeMode(info);
    state.accentId = T.DEFAULT_ACCENT;
    T.applyTheme();
    if (isText(info.version)) state.version = info.version;
    document.getElementById('tb-ver').textContent = `v${state.version}`;
    T.setPageTitle(T.APP_TITLE);
  }

  async function boot() {
    T.bindTitlebar();
    applyStartup(await loadStartup());
  }

  T.provide({ startupThemeMode, startupRawExts, boot });
})(globalThis.Tovrel = globalThis.Tovrel || {});
