// HEIC and AVIF in the real window, with Debian's FFmpeg placed in the copy's plug-in folder as a
// user would: a HEIC, which that FFmpeg cannot open, and AVIFs it would show turned, mirrored, cut to
// one tile or without their alpha, all come through libheif in the limited child upright and whole,
// in the single view, in their thumbnails and in image_info. Pixels are checked against
// heif-convert's decode (make-heif-fixtures.sh).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { REPO_ROOT, createWorkspace, launch, placePlugins, stopAndRemove } from './harness.mjs';
import { waitFor, waitForListed } from './page_actions.mjs';

const run = promisify(execFile);
const FFMPEG = '/usr/bin/ffmpeg';
// Name, upright width and height.
const PICTURES = [['heif-rot90.heic', 64, 96], ['heif-plain.avif', 96, 64], ['heif-mirror-h.avif', 96, 64],
  ['heif-grid.avif', 120, 112], ['heif-alpha.heic', 96, 64], ['heif-p3.avif', 96, 64]];

describe('HEIC and AVIF through FFmpeg and libheif', { skip: !existsSync(FFMPEG) && 'ffmpeg is not installed' }, () => {
  let workspace;
  let app;
  let fixtures;
  let folder;

  before(async () => {
    workspace = await createWorkspace('heif');
    await placePlugins(workspace);
    fixtures = join(workspace.dirs.files, 'made');
    folder = join(workspace.dirs.files, 'phone');
    await run(join(REPO_ROOT, 'tests', 'fixtures', 'make-heif-fixtures.sh'), [fixtures]);
    await mkdir(folder);
    for (const [name] of PICTURES) await copyFile(join(fixtures, name), join(folder, name));
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, PICTURES.length);
  });

  after(() => stopAndRemove(app, workspace));

  // PSNR of a picture file against the reference's colours (its alpha left out, as a JPEG has none).
  async function psnrAgainstReference(file, name) {
    const reference = join(fixtures, `ref-${name.replace(/\.(heic|avif)$/, '-$1')}.png`);
    const { stderr } = await run('compare', ['-metric', 'PSNR', file, '(', reference, '-alpha', 'off', ')', 'null:'])
      .catch((error) => error);
    return stderr.trim() === 'inf' ? Infinity : Number(stderr);
  }

  test('each is upright and whole in the single view, its thumbnail and image_info', async () => {
    for (const [name, width, height] of PICTURES) {
      const path = join(folder, name);
      await app.session.execute(`const T = window.Tovrel;
        T.showCurrent(T.state.entries.findIndex((e) => e.name === arguments[0]));`, name);
      await waitFor(app.session, 'return window.Tovrel.viewerSettled();', { what: `${name} on screen`, timeoutMs: 60000 });
      const shown = await app.session.execute(`const img = document.getElementById('viewer-img');
        return [img.naturalWidth, img.naturalHeight];`);
      assert.deepEqual(shown, [width, height], `${name} in the single view`);

      const info = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
        window.__TOVREL__.invoke('image_info', { path: arguments[0] }).then(done, (e) => done(String(e)));`, path);
      assert.deepEqual([info.width, info.height], [width, height], `${name} in image_info: ${JSON.stringify(info)}`);

      const bytes = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
        window.__TOVREL__.invoke('generate_thumbnail', { path: arguments[0], maxSize: arguments[1] })
          .then((b) => done(Array.from(b)), (e) => done(String(e)));`, path, Math.max(width, height));
      assert.ok(Array.isArray(bytes), `${name}'s thumbnail: ${bytes}`);
      const thumbnail = join(workspace.dirs.files, 'thumbnail.jpg');
      await writeFile(thumbnail, Buffer.from(bytes));
      // A JPEG of the picture is above 30 dB; turned, mirrored or without its profile it was near 10 to 24.
      assert.ok(await psnrAgainstReference(thumbnail, name) >= 30, `${name}'s thumbnail: ${await psnrAgainstReference(thumbnail, name)} dB`);
    }
  });
});
