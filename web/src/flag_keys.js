// The three editable flag letters: their defaults, the letters they may not take, and how a saved
// set is checked at start. A saved set is taken whole or replaced whole, never mixed.
globalThis.Tovrel.module('flag_keys.js', function (T) {
  'use strict';

  const FLAG_ROLES = ['keep', 'reject', 'none'];
  const FLAG_KEY_DEFAULTS = Object.freeze({ keep: 'z', reject: 'x', none: 'c' });
  const FLAG_KEYS_LEGACY = Object.freeze({ keep: 'p', reject: 'x', none: 'u' });
  const FLAG_ROLE_LABEL = Object.freeze({ keep: '保留', reject: '淘汰', none: '清除旗标' });
  const FIXED_LETTER_KEYS = [
    ['p', '铺开'], ['h', '横纵排布'], ['f', '过滤器'], ['g', '视图切换'], ['r', '旋转'], ['d', '删除'],
  ];
  const VIEWER_LETTERS = [['k', '看图'], ['e', '编辑']];
  const DELETE_KEY = 'd';

  function letterOf(value) {
    return value === null || value === undefined ? '' : String(value).trim().toLowerCase();
  }

  // Why `input` cannot serve `role` beside the other roles' letters in `keys`; "" when it can.
  function flagKeyError(input, role, keys) {
    const letter = letterOf(input);
    const upper = letter.toUpperCase();
    if (letter === '') return '请填一个字母';
    if ([...letter].length > 1) return '只允许单个字母';
    if (!/^[a-z]$/.test(letter)) return '只允许字母 A–Z';
    const viewer = VIEWER_LETTERS.find(([l]) => l === letter);
    if (viewer) return `${upper} 保留给晴岫（${viewer[1]}），不能选`;
    const fixed = FIXED_LETTER_KEYS.find(([l]) => l === letter);
    if (fixed) return `${upper} 已用于「${fixed[1]}」`;
    const holder = FLAG_ROLES.find((r) => r !== role && keys && letterOf(keys[r]) === letter);
    if (holder) return `${upper} 已经指给「${FLAG_ROLE_LABEL[holder]}」了`;
    return '';
  }

  function normalizeFlagKeys(raw) {
    const saved = {};
    for (const role of FLAG_ROLES) saved[role] = letterOf(raw && raw[role]);
    const defaults = { ...FLAG_KEY_DEFAULTS };
    if (FLAG_ROLES.some((r) => saved[r] === '')) return defaults;
    if (FLAG_ROLES.every((r) => saved[r] === FLAG_KEYS_LEGACY[r])) return defaults;
    const accepted = {};
    for (const role of FLAG_ROLES) {
      if (flagKeyError(saved[role], role, accepted) !== '') return defaults;
      accepted[role] = saved[role];
    }
    return accepted;
  }

  // The sentence the settings dialog shows beside the letter fields.
  function occupiedKeysText() {
    const fixed = FIXED_LETTER_KEYS.map(([l, label]) => `${l.toUpperCase()} ${label}`);
    const viewer = VIEWER_LETTERS.map(([l, label]) => `${l.toUpperCase()} 晴岫（${label}）`);
    return `字母键里这些已有固定用途，不能选：${[...fixed, ...viewer].join(' · ')}。`;
  }

  function flagKeysLabel(keys = T.state.flagKeys) {
    return FLAG_ROLES.map((r) => keys[r].toUpperCase()).join(' / ');
  }

  function applyDeleteEnabled() {
    const button = document.getElementById('v-flag-del');
    button.disabled = !T.state.silentDelete;
    button.title = T.state.silentDelete ? '删除进回收站（D）' : '静默删除已关（设置 → 快捷键）';
  }

  function applyFlagKeyLabels() {
    const keys = T.state.flagKeys;
    const K = keys.keep.toUpperCase();
    const R = keys.reject.toUpperCase();
    const C = keys.none.toUpperCase();
    const labels = [
      ['v-flag-keep', `保留 ${K}`, `打「保留」（${K}）`],
      ['v-flag-reject', `淘汰 ${R}`, `打「淘汰」（${R}）`],
      ['v-flag-none', `清除 ${C}`, `清除旗标（${C}）`],
    ];
    for (const [id, caption, title] of labels) {
      const button = document.getElementById(id);
      button.textContent = caption;
      button.title = title;
    }
    applyDeleteEnabled();
    T.updateStats();
  }

  // The flag keys (some or all roles) and the silent-delete switch are written here only, and
  // drawn at once where they show.
  function setFlagKeys(keys) {
    Object.assign(T.state.flagKeys, keys);
    applyFlagKeyLabels();
  }

  function setSilentDelete(on) {
    T.state.silentDelete = on;
    applyDeleteEnabled();
  }

  T.provide({
    FLAG_ROLES, FLAG_KEY_DEFAULTS, FLAG_KEYS_LEGACY, FLAG_ROLE_LABEL, FIXED_LETTER_KEYS, VIEWER_LETTERS,
    DELETE_KEY, flagKeyError, normalizeFlagKeys, occupiedKeysText, flagKeysLabel, applyDeleteEnabled,
    applyFlagKeyLabels, setFlagKeys, setSilentDelete,
  });
});
