// Screenshots of the three views on the demo folder, with real thumbnails and display files, in
// both themes. They are saved as artefacts (ARTIFACTS_DIR) for a look by eye; the test checks
// that every picture arrived.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { ARTIFACTS_DIR, launchHarness, STARTUP_INFO } from './harness.mjs';
import { autoAnswer, demoFolder, thumbnailAnswer } from './pictures.mjs';

let harness;
let demo;
before(async () => {
  harness = await launchHarness();
  demo = await demoFolder();
  await mkdir(ARTIFACTS_DIR, { recursive: true });
});
after(() => harness.close());

for (const theme of ['dark', 'light']) {
  test(`the grid, the filmstrip and the single view in the ${theme} theme`, async (t) => {
    const { entries } = demo;
    const flags = { [entries[1].path]: 'keep', [entries[2].path]: 'reject', [entries[5].path]: 'keep' };
    const app = await harness.open({
      files: demo.files,
      hold: ['generate_thumbnail', 'get_display_image'],
      answers: {
        get_startup: { value: { ...STARTUP_INFO, folder: demo.dir, theme, collapsedSections: ['screen'] } },
        scan_folder: { value: entries },
        flags_resolve: { value: flags },
        prewarm_neighbors: { value: null },
      },
    });
    t.after(() => app.close());
    autoAnswer(app, 'generate_thumbnail', thumbnailAnswer);
    autoAnswer(app, 'get_display_image', (call) => ({ value: { path: call.args.path } }));
    await app.started();
    const shot = (name) => app.page.screenshot({ path: path.join(ARTIFACTS_DIR, `page-${theme}-${name}.png`) });

    await app.page.keyboard.press('ArrowRight');
    await app.page.waitForFunction((n) => document.querySelectorAll('#filmstrip .fs-img[src]').length === n
      && document.getElementById('viewer-img').dataset.shown === document.getElementById('viewer-img').getAttribute('src'),
    entries.length);
    await shot('single');
    await app.page.locator('#filmstrip').screenshot({ path: path.join(ARTIFACTS_DIR, `page-${theme}-filmstrip.png`) });

    await app.page.keyboard.press('Escape');
    await app.page.click(`#filmstrip .fs-item[data-i="${entries.length - 1}"]`, { modifiers: ['Shift'] });
    await app.page.waitForFunction((n) => document.querySelectorAll('#grid .card .thumb[src]').length === n, entries.length);
    await shot('grid');
    assert.equal(await app.page.locator('#grid .card.keep').count(), 2);
    assert.equal(await app.page.locator('#grid .card.reject').count(), 1);
    assert.deepEqual(app.errors, []);
  });
}
