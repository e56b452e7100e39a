// Version texts, package sizes, progress lines and the addresses the update dialogs may open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './harness.mjs';

const T = await loadScripts('update_logic.js');

test('version texts: what parses, and which remote version is newer', () => {
  const parsed = [
    ['1.2.0', [1, 2, 0]], [' v1.3\n', [1, 3]], ['10', [10]],
    ['V1.3', null], ['1.3-beta', null], ['1..2', null], ['1.2.', null], ['', null], ['v', null], [null, null],
  ];
  for (const [text, want] of parsed) assert.deepEqual(T.parseVersion(text), want, String(text));
  const newer = [
    ['v1.2.1', '1.2.0', true], ['1.2', '1.2.0', false], ['1.2.0', '1.2', false], ['1.10', '1.9', true],
    ['1.9', '1.10', false], ['2', '1.99.99', true], ['1.2.0.1', '1.2', true], ['V1.3', '1.2.0', false],
    ['1.3.0', 'dev', false],
  ];
  for (const [remote, current, want] of newer) {
    assert.equal(T.isNewerVersion(remote, current), want, `${remote} against ${current}`);
  }
  assert.deepEqual(['1.3.0', 'v1.3.0'].map(T.versionLabel), ['v1.3.0', 'v1.3.0']);
});

test('package sizes', () => {
  const cases = [[1048576, '1.0 MB'], [3407872, '3.3 MB'], [524288, '512 KB'], [100, '1 KB'], [1536, '2 KB'],
    [0, ''], [-5, ''], [undefined, ''], [Number.NaN, '']];
  for (const [n, want] of cases) assert.equal(T.formatUpdateBytes(n), want, String(n));
});

test('progress lines from an event and from the status of a download under way', () => {
  const events = [
    [{ phase: 'downloading', received: 524288, total: 1048576, percent: 50 }, 50, '正在下载更新… 50% · 512 KB / 1.0 MB'],
    [{ phase: 'verifying', received: 1048576, total: 1048576, percent: 100 }, 100, '正在校验更新包… 100% · 1.0 MB / 1.0 MB'],
    [{ phase: 'ready', received: 1048576, total: 1048576, percent: 100 }, 100, '更新已就绪，正在收尾… 100% · 1.0 MB / 1.0 MB'],
    [{ phase: 'downloading', received: 4096, total: 0, percent: 0 }, 0, '正在下载更新…'],
    [{ phase: 'downloading', received: 10, total: 5, percent: 250 }, 100, '正在下载更新… 100% · 1 KB / 1 KB'],
    [{ phase: 'odd', total: 2048 }, 0, '正在下载更新… 0% ·  / 2 KB'],
  ];
  for (const [event, percent, text] of events) assert.deepEqual(T.eventProgress(event), { percent, text }, JSON.stringify(event));
  const statuses = [
    [{ received: 1, total: 3 }, 33, '正在下载更新… 33%'],
    [{ received: 2, total: 3 }, 67, '正在下载更新… 67%'],
    [{ received: 500, total: 0 }, 0, '正在下载更新…'],
  ];
  for (const [status, percent, text] of statuses) assert.deepEqual(T.statusProgress(status), { percent, text }, JSON.stringify(status));
});

test('only an https page address from the server is opened; anything else becomes the product page', () => {
  T.provide({ UPDATE_HOST: 'updates.example:8443' });
  assert.equal(T.updateVersionUrl(), 'https://updates.example:8443/p/tovrel/version');
  const product = 'https://updates.example:8443/p/tovrel/';
  const cases = [
    ['https://example.org/download?v=1.3', 'https://example.org/download?v=1.3'],
    ['HTTPS://example.org/', 'HTTPS://example.org/'],
    ['http://example.org/', product], ['javascript:alert(1)', product], ['file:///etc/passwd', product],
    [' https://example.org/', product], ['https://', product], ['', product], [undefined, product], [42, product],
  ];
  for (const [pageUrl, want] of cases) assert.equal(T.manifestPageUrl({ page_url: pageUrl }), want, String(pageUrl));
  assert.equal(T.manifestPageUrl(null), product);
});
