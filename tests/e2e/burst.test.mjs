// Culling a burst at a photographer's pace in the real window: flag letters pressed 60 ms apart on
// 24 MP JPEGs never seen before, far faster than their display files are made, land one letter per
// picture, in the order pressed, and flags.json holds exactly that pattern. Every picture is on
// screen (as its stand-in at least) from the moment it is current, so no key falls on the picture
// just left.
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';
import { actions, pictureOnScreen, shot, waitFor, waitForListed } from './page_actions.mjs';
import { savedFlags, waitForSavedFlags } from './saved_flags.mjs';

const COUNT = 10;
const PATTERN = 'zxxzzxzx';
const KEY_GAP_MS = 60;
// Made once per machine and kept: the script leaves pictures already there alone.
const FOLDER = join(tmpdir(), 'tovrel-e2e-burst-24mp');

// The letters as one WebDriver action list, each press KEY_GAP_MS after the one before.
function burst(letters, gapMs) {
  const keys = [];
  for (const letter of letters) {
    keys.push({ type: 'keyDown', value: letter }, { type: 'keyUp', value: letter }, { type: 'pause', duration: gapMs });
  }
  return [{ type: 'key', id: 'keys', actions: keys }];
}

describe('a burst of flag letters', () => {
  let workspace;
  let app;

  before(async () => {
    makeFixtureFolder('make-many-pictures.sh', FOLDER, String(COUNT), '6000x4000');
    workspace = await createWorkspace('burst');
    app = await launch(workspace, { args: ['--folder', FOLDER] });
    await waitForListed(app.session, COUNT);
  });

  after(() => stopAndRemove(app, workspace));

  test(`"${PATTERN}" ${KEY_GAP_MS} ms apart lands one letter per picture, in order`, async () => {
    await waitFor(app.session, "return window.Tovrel.state.view === 'single' && window.Tovrel.state.viewIndex === 0;");
    await pictureOnScreen(app.session);
    // Each press records whether the current picture's display file was on screen yet.
    await app.session.execute(`window.__pressed = [];
      document.addEventListener('keydown', () => { window.__pressed.push(window.Tovrel.viewerSettled()); }, true);`);
    await actions(app.session, burst(PATTERN, KEY_GAP_MS));
    await shot(app, 'burst-pressed');
    await waitFor(app.session, `const s = window.Tovrel.state;
      return s.viewIndex === ${PATTERN.length} && s.entries.filter((e) => e.state).length === ${PATTERN.length};`,
    { what: `${PATTERN.length} pictures flagged and the next one current`, timeoutMs: 30000 });
    const pressed = await app.session.execute('return window.__pressed;');
    assert.equal(pressed.length, PATTERN.length);
    assert.ok(pressed.some((settled) => !settled), 'some keys came before their picture\'s display file');

    await waitForSavedFlags(workspace, app.session);
    const names = await app.session.execute('return window.Tovrel.state.entries.map((e) => e.path);');
    const saved = await savedFlags(workspace);
    const want = names.map((_, i) => ({ z: 'keep', x: 'reject' })[PATTERN[i]] || '');
    assert.deepEqual(names.map((p) => saved[p] || ''), want,
      `flags.json by picture: ${names.map((p) => `${basename(p)}=${saved[p] || '-'}`).join(' ')}`);
    await pictureOnScreen(app.session);
    await shot(app, 'burst-done');
  });
});
