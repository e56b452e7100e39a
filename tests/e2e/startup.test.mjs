// The program starts, shows its page and answers the page's first commands through the real bridge.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, stopAndRemove } from './harness.mjs';

const SETTINGS_KEYS = [
  'last_dir', 'move_target', 'move_mode', 'panel_left_open', 'panel_right_open', 'theme', 'accent',
  'collapsed_sections', 'key_keep', 'key_reject', 'key_none', 'silent_delete', 'photoshop_path',
  'lightroom_path', 'ws_frame', 'strip_frame', 'play_speed', 'mem_cap_mb', 'bright_mode',
];

describe('start-up', () => {
  let workspace;
  let app;

  before(async () => {
    workspace = await createWorkspace('startup');
    app = await launch(workspace);
  });

  after(() => stopAndRemove(app, workspace));

  test('the window shows the app page with its bridge', async () => {
    const page = await app.session.execute(
      'return { href: location.href, title: document.title, bridge: Object.keys(window.__TOVREL__).sort() };',
    );
    assert.equal(page.href, 'tovrel://localhost/index.html');
    assert.match(page.title, /^岚舟Tovrel/);
    assert.deepEqual(page.bridge, ['convertFileSrc', 'invoke', 'listen', 'unlisten', 'window']);
    const button = await app.session.findElement('#tb-open');
    assert.equal(await app.session.elementText(button), '打开文件夹');
    const { png } = await app.screenshot('started');
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  });

  test('get_startup answers the start-up information', async () => {
    const answer = await app.invoke('get_startup', {});
    assert.ok(answer.ok, `rejected: ${answer.err}`);
    assert.equal(answer.ok.version, '1.2.0');
    // The copy is portable: its data folder is `tovrel` beside it.
    assert.equal(answer.ok.dataRoot, workspace.dataDir);
    assert.equal(answer.ok.dataRootFallback, null);
  });

  test('a misspelt command rejects with a text', async () => {
    const answer = await app.invoke('get_statup', {});
    assert.equal(answer.ok, undefined);
    assert.equal(answer.errType, 'string');
    assert.match(answer.err, /get_statup/);
  });

  test('set_settings writes settings.json with its 19 keys in order', async () => {
    const settings = {
      last_dir: '/照片/2024 春', move_target: null, move_mode: 'copy', panel_left_open: false,
      panel_right_open: true, theme: 'light', accent: 'teal', collapsed_sections: ['exif', 'hist'],
      key_keep: 'p', key_reject: 'x', key_none: 'u', silent_delete: false, photoshop_path: null,
      lightroom_path: null, ws_frame: 2, strip_frame: 0.5, play_speed: 1.25, mem_cap_mb: 2048,
      bright_mode: 'native',
    };
    const answer = await app.invoke('set_settings', { settings });
    assert.deepEqual(answer, { ok: null });
    const saved = JSON.parse(await readFile(join(workspace.dataDir, 'settings.json'), 'utf8'));
    assert.deepEqual(Object.keys(saved), SETTINGS_KEYS);
    assert.deepEqual(saved, settings);
  });

  test('exit_app ends the process with exit code 0', async () => {
    // The process may end before the driver hears back from the script; that is the point.
    await app.session
      .executeAsync('window.__TOVREL__.invoke("exit_app").catch(() => {}); arguments[0](true);')
      .catch(() => {});
    assert.equal(await app.waitForExit(), 0);
    assert.equal(await app.isRunning(), false);
  });
});
