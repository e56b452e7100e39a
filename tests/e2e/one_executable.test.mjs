// The program is one executable: a copy of Tovrel alone in a fresh folder draws SVG pictures with
// the renderer inside itself, for thumbnails, display files and the histogram alike.
import assert from 'node:assert/strict';
import { readdirSync, existsSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, stopAndRemove } from './harness.mjs';
import { waitForListed } from './page_actions.mjs';

// 120 × 80, the left half pure red, the right half pure blue.
const DRAWING = `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80">
  <rect width="60" height="80" fill="#ff0000"/><rect x="60" width="60" height="80" fill="#0000ff"/></svg>`;

describe('a copy of Tovrel alone', () => {
  let workspace;
  let app;
  let pictures;

  before(async () => {
    workspace = await createWorkspace('alone');
    const folder = join(workspace.dirs.files, 'drawings');
    await mkdir(folder, { recursive: true });
    pictures = [join(folder, 'drawing.svg'), join(folder, 'packed.svgz')];
    await writeFile(pictures[0], DRAWING);
    await writeFile(pictures[1], gzipSync(DRAWING));
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, pictures.length);
  });

  after(() => stopAndRemove(app, workspace));

  test('stands alone in its folder', () => {
    assert.deepEqual(readdirSync(workspace.dirs.app).filter((name) => name !== 'tovrel' && name !== 'tovrel-cache'),
      ['Tovrel']);
  });

  for (const [index, name] of [[0, 'svg'], [1, 'svgz']]) {
    test(`draws an ${name} picture's thumbnail, display file and histogram`, async () => {
      const path = pictures[index];
      const thumbnail = await app.invoke('generate_thumbnail', { path });
      assert.equal(thumbnail.err, undefined, thumbnail.err);

      const display = await app.invoke('get_display_image', { path, maxLong: 2048, allowPrefetch: false, bgDecode: false });
      assert.equal(display.err, undefined, display.err);
      assert.equal(display.ok.srcWidth, 120);
      assert.equal(display.ok.srcHeight, 80);
      assert.notEqual(display.ok.path, path, 'an SVG is shown through a converted file');
      assert.ok(existsSync(display.ok.path), display.ok.path);

      const histogram = await app.invoke('histogram', { path });
      assert.equal(histogram.err, undefined, histogram.err);
      const [red, green, blue] = histogram.ok;
      const pixels = red.reduce((sum, count) => sum + count, 0);
      assert.ok(pixels > 0);
      // Half the pixels are full red and half full blue; none has any green.
      assert.equal(red[255], pixels / 2);
      assert.equal(blue[255], pixels / 2);
      assert.equal(green[0], pixels);
    });
  }
});
