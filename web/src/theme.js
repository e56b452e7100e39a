// Dark and light themes and the accent tones. The style sheet carries both themes' colours; the
// script only chooses the theme and writes the accent tones derived from the preset.
globalThis.Tovrel.module('theme.js', function (T) {
  'use strict';

  const ACCENT_PRESETS = [
    { id: 'purple', label: '紫', color: '#6F00FF' },
    { id: 'blue', label: '蓝', color: '#1560F0' },
    { id: 'cyan', label: '青', color: '#0E8F9E' },
    { id: 'green', label: '绿', color: '#1E8A4A' },
    { id: 'orange', label: '橙', color: '#D96C0A' },
    { id: 'pink', label: '粉', color: '#D63384' },
    { id: 'red', label: '红', color: '#D22B2B' },
    { id: 'graphite', label: '石墨', color: '#5A5F6B' },
  ];
  const DEFAULT_ACCENT = 'purple';
  const THEME_BUTTON_TITLES = {
    dark: '明暗切换：当前深色，点击切到浅色',
    light: '明暗切换：当前浅色，点击切到深色',
  };

  // "auto" asks the system once per call: the page does not follow later changes of preference.
  function effectiveTheme(mode, systemPrefersDark) {
    if (mode === 'light') return 'light';
    if (mode === 'auto' && !systemPrefersDark) return 'light';
    return 'dark';
  }

  function hexToRgb(hex) {
    const n = parseInt(hex.slice(1), 16);
    return [(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
  }

  function shade(rgb, k) {
    const channels = rgb.map((c) => Math.min(255, Math.max(0, Math.round(c * k))));
    return `rgb(${channels.join(', ')})`;
  }

  function withAlpha(rgb, alpha) {
    return `rgba(${rgb.join(', ')}, ${alpha})`;
  }

  // The dark theme lifts the accent so it reads on dark grey; the light one darkens the strong tone.
  function accentVars(accentId, theme) {
    const preset = ACCENT_PRESETS.find((p) => p.id === accentId) || ACCENT_PRESETS[0];
    const rgb = hexToRgb(preset.color);
    const dark = theme !== 'light';
    return {
      '--accent': dark ? shade(rgb, 1.12) : preset.color,
      '--accent-strong': dark ? preset.color : shade(rgb, 0.88),
      '--accent-soft': withAlpha(rgb, dark ? 0.20 : 0.12),
      '--accent-veil': withAlpha(rgb, dark ? 0.30 : 0.20),
    };
  }

  function systemPrefersDark() {
    return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  }

  // The theme mode and the accent are written here only, and applied at once.
  function setTheme(mode, accentId = T.state.accentId) {
    T.state.themeMode = mode;
    T.state.accentId = accentId;
    applyTheme();
  }

  function applyTheme() {
    const root = document.documentElement;
    const theme = effectiveTheme(T.state.themeMode, systemPrefersDark());
    if (theme === 'light') root.setAttribute('data-theme', 'light');
    else root.removeAttribute('data-theme');
    for (const [name, value] of Object.entries(accentVars(T.state.accentId, theme))) {
      root.style.setProperty(name, value);
    }
    syncThemeButton();
  }

  function syncThemeButton() {
    const theme = currentTheme();
    const button = document.getElementById('tb-theme');
    button.replaceChildren(T.lineIcon(theme === 'light' ? 'sun' : 'moon', 15));
    button.title = THEME_BUTTON_TITLES[theme];
  }

  function currentTheme() {
    return document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
  }

  // The histogram's colours depend on the theme, so the current picture's is drawn again.
  function toggleTheme() {
    setTheme(currentTheme() === 'light' ? 'dark' : 'light');
    T.saveSettings();
    const entry = T.currentEntry();
    if (entry) T.drawHistogram(entry.path);
    T.toast(T.state.themeMode === 'light' ? '浅色' : '深色');
  }

  T.provide({
    ACCENT_PRESETS, DEFAULT_ACCENT, effectiveTheme, shade, accentVars, setTheme, applyTheme, syncThemeButton,
    toggleTheme,
  });
});
