// Culling in the real window on a generated folder with RAW+JPEG pairs: flags written from the
// keyboard reach flags.json with their partners, the filter narrows the filmstrip, and four
// pictures are compared side by side (a screenshot of the four-up view is saved as an artefact).
// Throughout, the page shows no flag that flags.json does not hold.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';
import { click, pictureOnScreen, press, shot, waitFor, waitForListed } from './page_actions.mjs';
import { waitForSavedFlags } from './saved_flags.mjs';

const indexOf = (session, name) => session.execute(
  'return window.Tovrel.state.entries.findIndex((e) => e.name === arguments[0]);', name);

describe('culling with RAW+JPEG pairs', () => {
  let workspace;
  let app;
  let folder;

  before(async () => {
    workspace = await createWorkspace('culling');
    folder = join(workspace.dirs.files, 'paired');
    makeFixtureFolder('make-paired-folder.sh', folder);
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, 18);
  });

  after(() => stopAndRemove(app, workspace));

  test('keep and reject from the keyboard, partners with them, and flags.json holds them', async () => {
    assert.equal(await app.session.execute("return document.querySelectorAll('#filmstrip .fs-pair').length;"), 8);
    await app.session.execute('window.Tovrel.showCurrent(arguments[0]);', await indexOf(app.session, 'DSC_10.jpg'));
    await pictureOnScreen(app.session);
    await press(app.session, 'z');
    await waitFor(app.session, `const s = window.Tovrel.state;
      return s.entries.filter((e) => e.state === 'keep').map((e) => e.name).sort().join() === 'DSC_10.jpg,DSC_10.nef';`,
    { what: 'DSC_10.jpg and its partner kept' });
    await app.session.execute('window.Tovrel.showCurrent(arguments[0]);', await indexOf(app.session, 'IMG_0013.jpg'));
    await pictureOnScreen(app.session);
    await press(app.session, 'x');
    await waitFor(app.session, "return window.Tovrel.state.entries.some((e) => e.name === 'IMG_0013.jpg' && e.state === 'reject');");
    const shown = await waitForSavedFlags(workspace, app.session);
    const flagged = Object.entries(shown).filter(([, f]) => f).map(([p, f]) => `${p.split('/').pop()}=${f}`).sort();
    assert.deepEqual(flagged, ['DSC_10.jpg=keep', 'DSC_10.nef=keep', 'IMG_0013.jpg=reject']);
    assert.equal(await app.session.execute("return document.getElementById('stats').textContent;"), '保留 2 · 淘汰 1 · 未定 15');
  });

  test('the filter narrows the filmstrip to one flag', async () => {
    const count = () => app.session.execute("return document.querySelectorAll('#filmstrip .fs-item').length;");
    const cases = [['keep', 2], ['reject', 1], ['none', 15], ['all', 18]];
    for (const [filter, want] of cases) {
      await app.session.execute(`document.querySelector('#filters [data-filter="${filter}"]').click();`);
      assert.equal(await count(), want, filter);
    }
  });

  test('four pictures side by side', async () => {
    const names = ['DSC_2.jpg', 'DSC_11.jpg', 'IMG_0009.jpg', 'IMG_0012.jpg'];
    await app.session.execute(`const T = window.Tovrel;
      T.state.selection = new Set(arguments[0].map((n) => T.state.entries.find((e) => e.name === n).path));
      T.showCurrent(T.entryIndexOf([...T.state.selection][0]));`, names);
    await press(app.session, '4');
    await waitFor(app.session, `const panes = [...document.querySelectorAll('#compare-panes .pane')];
      return window.Tovrel.state.view === 'multi' && panes.length === 4
        && panes.every((p) => { const img = p.querySelector('.cell-img'); return img.complete && img.naturalWidth > 0; });`,
    { what: 'four loaded cells' });
    const layout = await app.session.execute(`const panes = [...document.querySelectorAll('#compare-panes .pane')];
      return { tops: new Set(panes.map((p) => Math.round(p.getBoundingClientRect().top))).size,
        names: panes.map((p) => p.querySelector('.tag').textContent) };`);
    assert.deepEqual(layout, { tops: 1, names });
    // A flag from the spread view goes to the focused cell, and the focus moves on.
    await click(app.session, '#compare-panes .pane:nth-child(1) .cell');
    await press(app.session, 'x');
    await waitFor(app.session, "return window.Tovrel.state.compareFocus === 1 && document.querySelector('#compare-panes .pane').classList.contains('reject');");
    await waitForSavedFlags(workspace, app.session);
    await shot(app, 'spread-four');
  });
});
