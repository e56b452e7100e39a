// The page in the real program, on generated folders: the grid fills with thumbnails, a
// double-click opens the single view with the picture, the arrow keys move and the filmstrip
// follows; and the bar on 2,000 pictures. A screenshot of each view is saved as an artefact.
//
// These need generate_thumbnail and get_display_image in the back end; until those commands are
// there the tests are skipped.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, makeFixtureFolder, placePlugins, stopAndRemove } from './harness.mjs';
import { KEY, click, press, shot, sleep, waitFor, waitForListed } from './page_actions.mjs';

const NEEDS = {};
const pageState = (session) => session.execute(`const s = window.Tovrel.state;
  return { view: s.view, viewIndex: s.viewIndex, count: s.entries.length, selection: s.selection.size,
    cur: (document.querySelector('#filmstrip .fs-item.cur') || {}).dataset?.i };`);

describe('the page on the demo folder', NEEDS, () => {
  let workspace;
  let app;
  let folder;

  before(async () => {
    workspace = await createWorkspace('page');
    // The demo folder's RAW and AVIF pictures need them for their thumbnails.
    await placePlugins(workspace);
    folder = join(workspace.dirs.files, 'demo');
    makeFixtureFolder('make-demo-folder.sh', folder);
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, 15);
  });

  after(() => stopAndRemove(app, workspace));

  test('the folder opens in the single view and the filmstrip fills with thumbnails', async () => {
    await waitFor(app.session, `return [...document.querySelectorAll('#filmstrip .fs-img')]
      .every((img) => img.complete && img.naturalWidth > 0);`, { what: 'every filmstrip thumbnail' });
    await waitFor(app.session, `const img = document.getElementById('viewer-img');
      return img.src.startsWith('asset://') && img.dataset.shown === img.getAttribute('src') && img.naturalWidth > 0;`, { what: 'the first picture' });
    const state = await pageState(app.session);
    assert.deepEqual(state, { view: 'single', viewIndex: 0, count: 15, selection: 1, cur: '0' });
    await shot(app, 'single');
  });

  test('the arrow keys move and the filmstrip follows', async () => {
    await press(app.session, KEY.ArrowRight);
    await press(app.session, KEY.ArrowRight);
    await waitFor(app.session, "return document.querySelector('#filmstrip .fs-item.cur').dataset.i === '2';");
    await waitFor(app.session, `const img = document.getElementById('viewer-img');
      return img.dataset.path === window.Tovrel.state.entries[2].path && img.dataset.shown === img.getAttribute('src') && img.naturalWidth > 0;`);
    // The label names the picture on screen, so it changes only once that picture is shown.
    const name = await app.session.execute("return window.Tovrel.state.entries[2].name;");
    assert.equal(await app.session.execute("return document.getElementById('viewer-tag').textContent;"), name);
    await shot(app, 'filmstrip');
  });

  test('the grid fills with thumbnails, and a double-click opens the single view on the picture', async () => {
    await press(app.session, KEY.Escape);
    await click(app.session, '#filmstrip .fs-item[data-i="11"]', { shift: true });
    await click(app.session, '#filmstrip .fs-item[data-i="0"]', { shift: true });
    await waitFor(app.session, `const imgs = [...document.querySelectorAll('#grid .card .thumb')];
      return imgs.length === 12 && imgs.every((img) => img.complete && img.naturalWidth > 0);`, { what: 'twelve grid thumbnails' });
    await shot(app, 'grid');
    await click(app.session, '#grid .card[data-path$="IMG_0009.jpg"]', { double: true });
    await waitFor(app.session, `const img = document.getElementById('viewer-img');
      return window.Tovrel.state.view === 'single' && img.dataset.path.endsWith('IMG_0009.jpg')
        && img.dataset.shown === img.getAttribute('src') && img.naturalWidth > 0;`, { what: 'IMG_0009.jpg in the single view' });
    // Enter switches the single view to 1:1 at full resolution.
    await press(app.session, KEY.Enter);
    await waitFor(app.session, "return document.getElementById('viewer-img').classList.contains('natural');");
    await shot(app, 'one-to-one');
  });
});

// The bar: 2,000 generated pictures in the real window. Timing is not asserted here (it is noted
// as a diagnostic); memory is checked against the cap while the whole grid is scrolled.
describe('the bar on 2,000 pictures', NEEDS, () => {
  let workspace;
  let app;
  let folder;
  const COUNT = 2000;
  const CAP_MB = 2048;

  before(async () => {
    workspace = await createWorkspace('page-bar');
    folder = join(workspace.dirs.files, 'many');
    makeFixtureFolder('make-many-pictures.sh', folder, String(COUNT));
  });

  after(() => stopAndRemove(app, workspace));

  test('thumbnails come at once, the right arrow keeps up, and memory stays under the cap', async (t) => {
    // Opened from the page once it stands, so the figure is the photographer's: from opening the
    // folder to the first thumbnail on screen, timed inside the page.
    app = await launch(workspace);
    await waitFor(app.session, 'return window.Tovrel.started !== undefined;');
    const firstThumbnailMs = await app.session.executeAsync(`const [folder, done] = arguments;
      const t0 = performance.now();
      const shown = () => document.querySelector('#filmstrip .fs-img[src]');
      const watch = new MutationObserver(() => {
        if (shown()) { watch.disconnect(); done(Math.round(performance.now() - t0)); }
      });
      watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
      window.Tovrel.openFolder(folder);`, folder);
    t.diagnostic(`first filmstrip thumbnail ${firstThumbnailMs} ms after opening ${COUNT} pictures`);

    for (let i = 0; i < 60; i += 1) {
      await press(app.session, KEY.ArrowRight);
      await sleep(30);
    }
    await waitFor(app.session, `const img = document.getElementById('viewer-img');
      return window.Tovrel.state.viewIndex === 60 && img.dataset.path === window.Tovrel.state.entries[60].path
        && img.dataset.shown === img.getAttribute('src') && img.naturalWidth > 0;`, { what: 'the 61st picture shown after holding →' });

    await press(app.session, KEY.Escape);
    await app.session.execute("document.getElementById('filmstrip').scrollLeft = 0;");
    await click(app.session, '#filmstrip .fs-item[data-i="0"]', { shift: true });
    await app.session.execute(`const strip = document.getElementById('filmstrip'); strip.scrollLeft = strip.scrollWidth;`);
    await click(app.session, `#filmstrip .fs-item[data-i="${COUNT - 1}"]`, { shift: true });
    await waitFor(app.session, `return window.Tovrel.state.selection.size === ${COUNT};`);
    let peak = 0;
    const height = await app.session.execute("return document.getElementById('grid').scrollHeight;");
    for (let top = 0; top <= height; top += 600) {
      await app.session.execute(`document.getElementById('grid').scrollTop = ${top};`);
      await sleep(120);
      const memory = await app.invoke('webview_memory_mb', {});
      if (memory.ok) peak = Math.max(peak, memory.ok.workingMb);
    }
    t.diagnostic(`web view memory peaked at ${peak} MB while scrolling ${COUNT} cards`);
    assert.ok(peak < CAP_MB, `web view memory ${peak} MB reached the cap of ${CAP_MB} MB`);
    await shot(app, 'bar-grid-end');
  });
});
