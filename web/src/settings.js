// The page's only writer of settings.json, and of the page's settings record (`state.settings`). The
// back end replaces the whole record on every write, so every write carries all 19 keys from the
// page's live values.
globalThis.Tovrel.module('settings.js', function (T) {
  'use strict';

  let settingsWarned = false;

  function textOrNull(v) {
    return typeof v === 'string' && v !== '' ? v : null;
  }

  function settingsRecord(state) {
    const startup = state.startup || {};
    return {
      last_dir: textOrNull(state.folder),
      move_target: textOrNull(state.settings.moveTarget),
      move_mode: textOrNull(state.settings.moveMode) || 'move',
      panel_left_open: state.panelOpen.left,
      panel_right_open: state.panelOpen.right,
      theme: state.themeMode,
      accent: state.accentId,
      collapsed_sections: [...state.collapsedSecs],
      key_keep: state.flagKeys.keep,
      key_reject: state.flagKeys.reject,
      key_none: state.flagKeys.none,
      silent_delete: state.silentDelete,
      photoshop_path: textOrNull(startup.photoshopPath),
      lightroom_path: textOrNull(startup.lightroomPath),
      ws_frame: T.normalizeFrameWidth(state.settings.wsFrame),
      strip_frame: T.normalizeFrameWidth(state.settings.stripFrame),
      play_speed: T.normalizePlaySpeed(state.settings.playSpeed),
      mem_cap_mb: T.normalizeMemCap(state.settings.memCapMb),
      bright_mode: state.settings.brightMode === 'native' ? 'native' : 'aligned',
    };
  }

  // Changes the page's value only; the caller saves when the change is the user's (not at start).
  function setSetting(name, value) {
    const { settings } = T.state;
    if (!Object.prototype.hasOwnProperty.call(settings, name)) throw new Error(`unknown setting ${name}`);
    settings[name] = value;
  }

  // Writes run one at a time, each carrying the values of the moment it is sent: two writes in
  // flight could be answered in either order and leave settings.json older than the page.
  let writeQueue = Promise.resolve();

  async function writeSettings() {
    try {
      await T.api.invoke('set_settings', { settings: settingsRecord(T.state) });
      return true;
    } catch (err) {
      if (!settingsWarned) {
        settingsWarned = true;
        T.toast(`设置没能保存：${err}（数据根是不是不可写？）`, 'err');
      }
      return false;
    }
  }

  // Resolves with whether the write succeeded, once it is done (callers that must wait for it,
  // wait). A failure is told once per page life; the page keeps showing its values.
  function saveSettings() {
    const turn = writeQueue.then(writeSettings);
    writeQueue = turn;
    return turn;
  }

  T.provide({ settingsRecord, setSetting, saveSettings });
});
