// RAW files in the real window, with Debian's dcraw_emu placed in the copy's plug-in folder as a
// user would: a folder of DNG+JPEG pairs shows the DNGs' thumbnails (from their embedded previews),
// the single view shows a DNG at once from its preview and then from the plug-in's rendering, and a
// flag set on a DNG reaches its JPEG partner in flags.json.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, makeFixtureFolder, placePlugins, stopAndRemove } from './harness.mjs';
import { pictureOnScreen, press, shot, waitFor, waitForListed } from './page_actions.mjs';
import { waitForSavedFlags } from './saved_flags.mjs';

const DCRAW_EMU = '/usr/bin/dcraw_emu';
const NAMES = ['DSC_31', 'DSC_32', 'DSC_33'];

describe('RAW+JPEG pairs through the RAW plug-in', { skip: !existsSync(DCRAW_EMU) && 'libraw-bin is not installed' }, () => {
  let workspace;
  let app;

  before(async () => {
    workspace = await createWorkspace('raw');
    await placePlugins(workspace);
    const folder = join(workspace.dirs.files, 'raw pairs');
    makeFixtureFolder('make-raw-pairs.sh', folder, ...NAMES);
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, 6);
  });

  after(() => stopAndRemove(app, workspace));

  test('every DNG of the filmstrip has its thumbnail', async () => {
    await waitFor(app.session, `const items = [...document.querySelectorAll('#filmstrip .fs-item')]
        .filter((item) => item.dataset.path.endsWith('.dng'));
      return items.length === 3 && items.every((item) => {
        const img = item.querySelector('img');
        return img.complete && img.naturalWidth > 0 && img.getAttribute('src');
      });`, { what: 'three DNG thumbnails' });
    assert.equal(await app.session.execute("return document.querySelectorAll('#filmstrip .fs-pair').length;"), 6);
  });

  test('the single view shows a DNG from its preview, then from the rendering', async () => {
    const dng = await app.session.execute(
      "return window.Tovrel.state.entries.find((e) => e.name === 'DSC_32.dng').path;");
    await app.session.execute(`const T = window.Tovrel;
      T.showCurrent(T.state.entries.findIndex((e) => e.path === arguments[0]));`, dng);
    await waitFor(app.session, `const img = document.getElementById('viewer-img');
      return window.Tovrel.currentEntry().name === 'DSC_32.dng' && img && img.complete && img.naturalWidth > 0;`,
    { what: 'the DNG in the single view' });
    // The embedded preview is 1600 × 1067 and the rendering 1024 × 682. The first answer at a new
    // size is the quick one from the preview, and starts the rendering; once that is recorded the
    // answer stands for the rendering's size.
    const first = await app.session.execute(`return window.Tovrel.api.invoke('get_display_image',
      { path: arguments[0], maxLong: 2560, allowPrefetch: false, bgDecode: true });`, dng);
    assert.deepEqual([first.quick, first.srcWidth, first.srcHeight], [true, 1600, 1067]);
    const rendered = `return window.Tovrel.api.invoke('get_display_image',
        { path: ${JSON.stringify(dng)}, maxLong: 2560, allowPrefetch: false, bgDecode: true })
      .then((a) => !a.quick && a.srcWidth === 1024 && a.srcHeight === 682, () => false);`;
    await waitFor(app.session, rendered,
    { what: 'the plug-in rendering recorded', timeoutMs: 60000 });
    await shot(app, 'raw-single-view');
  });

  test('a flag on a DNG reaches its JPEG partner', async () => {
    await app.session.execute(`const T = window.Tovrel;
      T.showCurrent(T.state.entries.findIndex((e) => e.name === 'DSC_31.dng'));`);
    await pictureOnScreen(app.session);  // a flag key acts on the picture on screen
    await press(app.session, 'z');
    await waitFor(app.session, `return window.Tovrel.state.entries.filter((e) => e.state === 'keep')
      .map((e) => e.name).sort().join() === 'DSC_31.dng,DSC_31.jpg';`, { what: 'the pair kept' });
    const saved = await waitForSavedFlags(workspace, app.session);
    const flagged = Object.entries(saved).filter(([, f]) => f).map(([p, f]) => `${p.split('/').pop()}=${f}`).sort();
    assert.deepEqual(flagged, ['DSC_31.dng=keep', 'DSC_31.jpg=keep']);
  });
});
