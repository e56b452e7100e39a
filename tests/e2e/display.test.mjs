// Pictures on screen through the real window: display files come back from get_display_image and
// the page shows them through the asset protocol; TIFF and JPEG XL, which this WebKit cannot show,
// arrive converted. The memory commands reach the real web view and its processes.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';

const run = promisify(execFile);

// Shows `path` in an <img> of the page through the asset protocol and tells its natural size.
const SHOW = `
  const done = arguments[arguments.length - 1];
  const img = document.createElement('img');
  img.onload = () => { done({ loaded: true, width: img.naturalWidth, height: img.naturalHeight }); img.remove(); };
  img.onerror = () => { done({ loaded: false }); img.remove(); };
  img.src = window.__TOVREL__.convertFileSrc(arguments[0]);
  document.body.appendChild(img);`;

describe('display', () => {
  let workspace;
  let app;
  let files;

  before(async () => {
    workspace = await createWorkspace('display');
    files = workspace.dirs.files;
    makeFixtureFolder('make-display-fixtures.sh', files);
    await run('convert', ['-size', '3000x2000', 'gradient:#204080-#e0a040', '-quality', '85', join(files, 'large.jpg')]);
    app = await launch(workspace);
  });

  after(() => stopAndRemove(app, workspace));

  test('a large JPEG is shown from its preview at the tier', async () => {
    const large = join(files, 'large.jpg');
    const answer = await app.invoke('get_display_image', { path: large, maxLong: 2048 });
    assert.ok(answer.ok, JSON.stringify(answer));
    assert.equal(answer.ok.isPreview, true);
    assert.equal(answer.ok.quick, false);
    assert.deepEqual([answer.ok.srcWidth, answer.ok.srcHeight], [3000, 2000]);
    assert.notEqual(answer.ok.path, large);
    assert.deepEqual(await app.session.executeAsync(SHOW, answer.ok.path), { loaded: true, width: 2048, height: 1365 });

    const again = await app.invoke('get_display_image', { path: large, maxLong: 2048 });
    assert.deepEqual(again, answer, 'answered from its record');
  });

  test('a picture that fits is shown as it is, upright', async () => {
    const turned = join(files, 'display-o6.jpg');
    const answer = await app.invoke('get_display_image', { path: turned });
    assert.deepEqual(answer.ok, { isPreview: false, path: turned, quick: false, srcHeight: 640, srcWidth: 480 });
    assert.deepEqual(await app.session.executeAsync(SHOW, turned), { loaded: true, width: 480, height: 640 });
  });

  test('TIFF and JPEG XL arrive converted, and the window shows them', async () => {
    for (const name of ['display.tif', 'display.jxl']) {
      const original = join(files, name);
      assert.deepEqual(await app.session.executeAsync(SHOW, original), { loaded: false },
        `${name} as it is: this WebKit shows it after all, so it need not be converted`);
      const shown = await app.invoke('get_display_image', { path: original });
      assert.ok(shown.ok, JSON.stringify(shown));
      assert.match(shown.ok.path, /_view\.jpg$/);
      assert.deepEqual(await app.session.executeAsync(SHOW, shown.ok.path), { loaded: true, width: 640, height: 480 });
      const viewable = await app.invoke('get_viewable_path_cmd', { path: original });
      assert.equal(viewable.ok, shown.ok.path);
    }
  });

  test('the web view\'s own processes are measured, and its memory target is set', async () => {
    const memory = await app.invoke('webview_memory_mb');
    assert.ok(memory.ok.procs >= 1, JSON.stringify(memory));
    assert.ok(memory.ok.workingMb > 0, JSON.stringify(memory));
    assert.deepEqual(Object.keys(memory.ok), ['privateMb', 'procs', 'workingMb']);
    assert.deepEqual(await app.invoke('set_webview_memory_low', { low: true }), { ok: null });
    assert.deepEqual(await app.invoke('set_webview_memory_low', { low: false }), { ok: null });
    // The page goes on working after the caches were emptied.
    const shown = await app.invoke('get_display_image', { path: join(files, 'display.png') });
    assert.deepEqual(await app.session.executeAsync(SHOW, shown.ok.path), { loaded: true, width: 640, height: 480 });
  });
});
