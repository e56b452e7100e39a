// The one lasting warning that flags are not reaching the disk. The back end reports every failed
// save of the flags index and the first good one after; flags set meanwhile live only in memory, so
// the warning stays until saving works again, however many failures come.
globalThis.Tovrel.module('save_warning.js', function (T) {
  'use strict';

  function flagsSaveWarningText(payload) {
    const detail = payload && typeof payload.error === 'string' && payload.error !== '' ? payload.error : '未知原因';
    return `旗标未能保存到磁盘，程序会一直重试；现在关闭窗口会丢失未保存的旗标。原因：${detail}`;
  }

  function onFlagsSaveState(payload) {
    const el = document.getElementById('save-warning');
    if (!el) return;
    const failing = !!payload && payload.ok === false;
    el.hidden = !failing;
    el.textContent = failing ? flagsSaveWarningText(payload) : '';
  }

  T.provide({ flagsSaveWarningText, onFlagsSaveState });
});
