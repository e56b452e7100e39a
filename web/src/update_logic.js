// What the update dialogs compute without a page: version texts, sizes, progress lines and the
// addresses they may open. Loaded straight into node by the page tests.
globalThis.Tovrel.module('update_logic.js', function (T) {
  'use strict';

  const MIB = 1048576;
  const TEXT_DOWNLOADING = '正在下载更新…';
  const PROGRESS_PHASE_TEXT = { ready: '更新已就绪，正在收尾…', verifying: '正在校验更新包…' };

  // The build names the host (update_host.js); the page tests that load this file alone have none.
  function updateHost() {
    return typeof T.UPDATE_HOST === 'string' ? T.UPDATE_HOST : '';
  }

  function updateVersionUrl() {
    return `https://${updateHost()}/p/tovrel/version`;
  }

  function updatePageUrl() {
    return `https://${updateHost()}/p/tovrel/`;
  }

  // [1, 2, 0] for "1.2.0" or "v1.2.0"; null for anything else ("V1.3", "1.3-beta", "1..2").
  function parseVersion(text) {
    if (typeof text !== 'string') return null;
    const m = /^v?(\d+(?:\.\d+)*)$/.exec(text.trim());
    return m ? m[1].split('.').map(Number) : null;
  }

  // A missing group counts as 0, so 1.2 and 1.2.0 are the same version.
  function isNewerVersion(remote, current) {
    const a = parseVersion(remote);
    const b = parseVersion(current);
    if (!a || !b) return false;
    for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
      const x = a[i] || 0;
      const y = b[i] || 0;
      if (x !== y) return x > y;
    }
    return false;
  }

  // A version as shown: "v1.3.0" whether or not the server's text carries the "v" itself.
  function versionLabel(version) {
    return `v${String(version).replace(/^v/, '')}`;
  }

  function formatUpdateBytes(n) {
    if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '';
    if (n >= MIB) return `${(n / MIB).toFixed(1)} MB`;
    return `${Math.max(1, Math.round(n / 1024))} KB`;
  }

  function clampPercent(p) {
    const n = Number(p);
    return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
  }

  const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

  // The bar and the line for one "update-progress" event.
  function eventProgress(event) {
    const percent = clampPercent(event.percent);
    let text = PROGRESS_PHASE_TEXT[event.phase] || TEXT_DOWNLOADING;
    const total = count(event.total);
    if (total > 0) text += ` ${percent}% · ${formatUpdateBytes(count(event.received))} / ${formatUpdateBytes(total)}`;
    return { percent, text };
  }

  // The bar and the line for a download found under way when a dialog opens.
  function statusProgress(status) {
    const total = count(status.total);
    const percent = total > 0 ? clampPercent(Math.round((count(status.received) * 100) / total)) : 0;
    return { percent, text: total > 0 ? `${TEXT_DOWNLOADING} ${percent}%` : TEXT_DOWNLOADING };
  }

  // Only an https address from the server is opened; anything else sends the user to the product
  // page instead.
  function isHttpsUrl(text) {
    if (typeof text !== 'string' || !/^https:\/\//i.test(text)) return false;
    try {
      const url = new URL(text);
      return url.protocol === 'https:' && url.hostname !== '';
    } catch (_) {
      return false;
    }
  }

  function manifestPageUrl(manifest) {
    const wanted = manifest && manifest.page_url;
    return isHttpsUrl(wanted) ? wanted : updatePageUrl();
  }

  T.provide({
    TEXT_DOWNLOADING, updateVersionUrl, updatePageUrl, parseVersion, isNewerVersion, versionLabel, formatUpdateBytes,
    clampPercent, eventProgress, statusProgress, isHttpsUrl, manifestPageUrl,
  });
});
