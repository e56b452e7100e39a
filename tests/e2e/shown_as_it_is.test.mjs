// Pictures in the real window as the grid shows them: in the single view and at 1:1 every EXIF
// orientation of a JPEG, PNG and WebP stands upright, and a picture whose colour profile the web
// view would not apply comes from a converted file. Checked through the page's state: which file the
// viewer shows and the size the web view gives that file (unit tests check the converted pixels); and
// for a PNG's gamma, which the web view applies itself, through what the screen shows.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { REPO_ROOT, createWorkspace, launch, stopAndRemove } from './harness.mjs';
import { shot, waitFor, waitForListed } from './page_actions.mjs';

const run = promisify(execFile);
const FIXTURES = join(REPO_ROOT, 'tests', 'fixtures');

// The viewer's picture: the file behind its asset address, and the size the web view decoded.
const VIEWER_PICTURE = `const img = document.getElementById('viewer-img');
  return { file: decodeURIComponent(new URL(img.src).pathname.slice(1)), width: img.naturalWidth,
           height: img.naturalHeight, oneToOne: window.Tovrel.state.oneToOne };`;

describe('shown as it is', () => {
  let workspace;
  let app;
  let folder;
  const names = [];

  before(async () => {
    workspace = await createWorkspace('shown');
    folder = join(workspace.dirs.files, 'pictures');
    // 3 × 2 cells of 16 pixels: 48 × 32 stored.
    await run(join(FIXTURES, 'make-orientation-fixtures.sh'), [folder, '16']);
    for (const orientation of [1, 2, 3, 4, 5, 6, 7, 8]) {
      for (const format of ['jpg', 'png', 'webp']) names.push(`orientation-${orientation}.${format}`);
    }
    const colour = join(workspace.dirs.files, 'colour');
    await mkdir(colour);
    await run(join(FIXTURES, 'make-colour-fixtures.sh'), [colour]);
    for (const name of ['card-p3.png', 'card-p3.webp', 'card-cmyk.jpg', 'card-gamma10.png']) {
      await copyFile(join(colour, name), join(folder, name));
    }
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, 29);
  });

  after(() => stopAndRemove(app, workspace));

  // The single view of the picture, then 1:1; what the viewer shows each time.
  async function singleAndOneToOne(name) {
    await app.session.execute(`const T = window.Tovrel;
      T.showCurrent(T.state.entries.findIndex((e) => e.name === arguments[0]));`, name);
    await waitFor(app.session, 'return window.Tovrel.viewerSettled();', { what: `${name} on screen` });
    const single = await app.session.execute(VIEWER_PICTURE);
    await app.session.execute('window.Tovrel.toggleOneToOne(true);');
    await waitFor(app.session, `const img = document.getElementById('viewer-img');
      return window.Tovrel.state.oneToOne && img.complete && img.naturalWidth > 0;`, { what: `${name} at 1:1` });
    const oneToOne = await app.session.execute(VIEWER_PICTURE);
    return { single, oneToOne };
  }

  test('every orientation of JPEG, PNG and WebP is upright in the single view and at 1:1', async () => {
    for (const name of names) {
      const orientation = Number(name.split(/[-.]/)[1]);
      const turnedByUs = !name.endsWith('.jpg') && orientation !== 1;
      const upright = orientation >= 5 ? { width: 32, height: 48 } : { width: 48, height: 32 };
      const { single, oneToOne } = await singleAndOneToOne(name);
      for (const [view, shown] of [['single view', single], ['1:1', oneToOne]]) {
        // The web view turns a JPEG itself; PNG and WebP come from a view file turned by us.
        if (turnedByUs) assert.match(shown.file, /_view\.jpg$/, `${name} in the ${view}`);
        else assert.equal(shown.file, join(folder, name), `${name} in the ${view}`);
        assert.deepEqual({ width: shown.width, height: shown.height }, upright, `${name} in the ${view}`);
      }
      assert.equal(oneToOne.oneToOne, true);
    }
  });

  test('a picture whose profile the web view would ignore is shown converted', async () => {
    for (const [name, converted] of [['card-p3.png', false], ['card-p3.webp', true], ['card-cmyk.jpg', true]]) {
      const { single, oneToOne } = await singleAndOneToOne(name);
      for (const [view, shown] of [['single view', single], ['1:1', oneToOne]]) {
        if (converted) assert.match(shown.file, /_view\.jpg$/, `${name} in the ${view}`);
        else assert.equal(shown.file, join(folder, name), `${name} in the ${view}`);
        assert.deepEqual([shown.width, shown.height], [512, 384], `${name} in the ${view}`);
      }
    }
  });

  // Mean level of a picture file, or of a part of it, through ImageMagick.
  async function meanLevel(file, crop) {
    const args = crop ? [file, '-crop', `${crop.width}x${crop.height}+${crop.x}+${crop.y}`] : [file];
    const { stdout } = await run('convert', [...args, '-colorspace', 'sRGB', '-format', '%[fx:mean*255]', 'info:']);
    return Number(stdout);
  }

  test('a PNG with a gAMA chunk looks the same in its thumbnail as the web view shows it', async () => {
    const name = 'card-gamma10.png';
    const { single } = await singleAndOneToOne(name);
    assert.equal(single.file, join(folder, name));
    await app.session.execute('window.Tovrel.toggleOneToOne(false);');
    await waitFor(app.session, `return !window.Tovrel.state.oneToOne && window.Tovrel.viewerSettled();`);
    // The picture's own pixels on screen, a few pixels in from its edges.
    const box = await app.session.execute(`const b = document.getElementById('viewer-img').getBoundingClientRect();
      return { x: Math.ceil(b.x) + 4, y: Math.ceil(b.y) + 4, width: Math.floor(b.width) - 8, height: Math.floor(b.height) - 8 };`);
    const screen = await meanLevel((await shot(app, 'gamma')).file, box);
    const bytes = await app.session.executeAsync(`const done = arguments[arguments.length - 1];
      window.__TOVREL__.invoke('generate_thumbnail', { path: arguments[0], maxSize: 400 })
        .then((b) => done(Array.from(b)), (e) => done(String(e)));`, join(folder, name));
    assert.ok(Array.isArray(bytes), `the thumbnail: ${bytes}`);
    const thumbnail = join(workspace.dirs.files, 'gamma-thumbnail.jpg');
    await writeFile(thumbnail, Buffer.from(bytes));
    // Without the gamma the thumbnail's mean was 115 against the screen's 167.
    assert.ok(Math.abs((await meanLevel(thumbnail)) - screen) <= 2, `thumbnail ${await meanLevel(thumbnail)}, screen ${screen}`);
  });
});
