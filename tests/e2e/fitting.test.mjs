// The page in the real window at its default size (1440 × 900) and its smallest (900 × 560): every
// text of the bars, the panels and the dialogs fits its place or shows whole on hover, the
// settings dialog keeps its size, and a spread-view cell at 1:1 keeps its box while every cell
// shows the clicked point in its middle. Screenshots of each view at each size are artefacts.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';
import { KEY, actions, pictureOnScreen, press, shot, sleep, waitFor, waitForListed } from './page_actions.mjs';
import { CUT_TEXTS } from './text_fit.mjs';

const SIZES = [[1440, 900], [900, 560]];
const PANES = ['appearance', 'plugins', 'external', 'keys', 'data', 'about', 'oss'];

describe('texts and boxes that fit', () => {
  let workspace;
  let app;

  before(async () => {
    workspace = await createWorkspace('fitting');
    const folder = join(workspace.dirs.files, 'shoot');
    makeFixtureFolder('make-screening-folder.sh', folder);
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, 13);
  });

  after(() => stopAndRemove(app, workspace));

  async function resize(width, height) {
    const answer = await fetch(`${app.session.base}/session/${app.session.id}/window/rect`, {
      method: 'POST',
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: JSON.stringify({ width, height }),
    });
    assert.ok(answer.ok, await answer.text());
    await waitFor(app.session, `return innerWidth === ${width} && innerHeight === ${height};`, { what: `${width} × ${height}` });
    await sleep(300);
  }

  // The view, with every picture of it painted.
  async function showView(mode) {
    await app.session.execute(`const T = window.Tovrel;
      if (${JSON.stringify(mode)} === 'grid') T.setSelection(T.state.entries.map((e) => e.path));
      T.selectMode(${JSON.stringify(mode)});`);
    await waitFor(app.session, `return [...document.querySelectorAll('#grid .thumb, #compare-panes .cell-img, #viewer-img')]
      .filter((i) => i.getClientRects().length).every((i) => i.complete && i.naturalWidth > 0);`, { what: `the pictures of ${mode}` });
  }

  test('every text of the bars and panels fits or shows whole on hover, in each view, at both sizes', async () => {
    // The screening's results, the camera settings of scene_1 and every section unfolded.
    await app.session.execute('window.Tovrel.runAnalysis();');
    await waitFor(app.session, 'const s = window.Tovrel.screeningState(); return !s.running && s.stats.size === 13;',
      { timeoutMs: 120000, what: 'the screening' });
    await app.session.execute(`const T = window.Tovrel;
      T.state.collapsedSecs.clear();
      T.applySectionStates();
      T.showCurrent(T.state.entries.findIndex((e) => e.name === 'scene_1.jpg'));`);
    await pictureOnScreen(app.session);
    await waitFor(app.session, "return document.getElementById('info-body').textContent.includes('RF24-105mm');", { what: 'the lens' });
    for (const [width, height] of SIZES) {
      await resize(width, height);
      for (const mode of ['1', 'grid', '2']) {
        await showView(mode);
        assert.deepEqual(await app.session.execute(CUT_TEXTS, 'body'), [], `${width} × ${height}, view ${mode}`);
        await shot(app, `${width}-${mode}`);
      }
    }
  });

  test('the settings dialog is 680 px wide with a 430 px body; every pane fits or shows whole on hover', async () => {
    for (const [width, height] of SIZES) {
      await resize(width, height);
      await app.session.execute('window.Tovrel.openSettings();');
      for (const pane of PANES) {
        await app.session.execute(`document.querySelector('.st-nav-btn[data-pane="${pane}"]').click();`);
        await sleep(300);
        const size = await app.session.execute(`return [document.querySelector('.settings-dialog').offsetWidth,
          document.querySelector('.st-body').offsetHeight];`);
        assert.deepEqual(size, [680, 430], `${width} × ${height}, ${pane}`);
        assert.deepEqual(await app.session.execute(CUT_TEXTS, '.settings-dialog'), [], `${width} × ${height}, ${pane}`);
      }
      await shot(app, `${width}-settings`);
      await app.session.execute("document.getElementById('st-close').click();");
    }
  });

  test('the shortcut sheet, the move dialog, a confirmation and the update offer fit or show whole on hover, at both sizes', async () => {
    await app.session.execute(`const T = window.Tovrel;
      T.state.entries.forEach((e, i) => T.setEntryFlag(e, i % 2 ? 'keep' : 'reject'));`);
    const dialogs = {
      shortcuts: 'window.Tovrel.openShortcuts();',
      move: 'window.Tovrel.moveKeepers();',
      confirmation: 'window.Tovrel.swapFlags();',
      update: "window.Tovrel.showUpdateFallbackDialog('9.9.9', '离线');",
    };
    for (const [width, height] of SIZES) {
      await resize(width, height);
      for (const [name, open] of Object.entries(dialogs)) {
        await app.session.execute(open);
        await waitFor(app.session, "return document.getElementById('dialog-zone').childElementCount > 0;", { what: name });
        await sleep(300);
        assert.deepEqual(await app.session.execute(CUT_TEXTS, '#dialog-zone'), [], `${width} × ${height}, ${name}`);
        await shot(app, `${width}-${name}`);
        await press(app.session, KEY.Escape);
        await waitFor(app.session, "return document.getElementById('dialog-zone').childElementCount === 0;", { what: `${name} closed` });
      }
    }
  });

  test('a spread-view cell at 1:1 keeps its box, and every cell shows the clicked point in its middle', async () => {
    await resize(...SIZES[0]);
    await app.session.execute(`const T = window.Tovrel;
      T.enterMulti(T.state.entries.filter((e) => e.name.startsWith('burst_')).map((e) => e.path));
      T.selectMode('3');`);
    await showView('3');
    const boxes = () => app.session.execute(`return [...document.querySelectorAll('#compare-panes > .pane')].map((p) => {
      const r = p.getBoundingClientRect();
      return [Math.round(r.width), Math.round(r.height)];
    });`);
    const before = await boxes();
    // A double-click a quarter across and a third down the first cell's picture.
    const img = await app.session.findElement('#compare-panes > .pane:first-child .cell-img');
    const [w, h] = await app.session.execute(`const r = document.querySelector('#compare-panes .cell-img').getBoundingClientRect();
      return [r.width, r.height];`);
    const at = { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': img },
      x: Math.round(w * (0.25 - 0.5)), y: Math.round(h * (1 / 3 - 0.5)) };
    const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await actions(app.session, [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [at, ...press, ...press] }]);
    await waitFor(app.session, `const img = document.querySelector('#compare-panes .cell-img.natural');
      return img && img.complete && img.naturalWidth > 0 && window.Tovrel.state.transform.tx !== 0;`, { what: 'the cell at 1:1' });
    await sleep(300);
    await shot(app, 'spread-one-to-one');
    assert.deepEqual(await boxes(), before, 'every cell keeps its box');
    // Where each cell's middle falls on its picture, and how large the picture is drawn.
    const seen = await app.session.execute(`return [...document.querySelectorAll('#compare-panes .cell')].map((cell) => {
      const box = cell.getBoundingClientRect();
      const pic = cell.querySelector('.cell-img').getBoundingClientRect();
      return { x: (box.left + box.width / 2 - pic.left) / pic.width, y: (box.top + box.height / 2 - pic.top) / pic.height,
        width: Math.round(pic.width) };
    });`);
    for (const [i, cell] of seen.entries()) {
      assert.ok(Math.abs(cell.x - 0.25) < 0.02 && Math.abs(cell.y - 1 / 3) < 0.02, `cell ${i + 1}: ${JSON.stringify(cell)}`);
      assert.ok(Math.abs(cell.width - 1200) <= 2, `cell ${i + 1} drawn at its own pixel size: ${cell.width}`);
    }
  });
});
