// The information panel and the screening in the real window, over a generated folder with known
// blurred, blown-out and burst shots: the panel shows the camera settings and a histogram, and the
// screening finds exactly those shots, the second time from analyze.json.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';
import { pictureOnScreen, shot, waitFor, waitForListed } from './page_actions.mjs';

const names = (paths) => paths.map((p) => p.split('/').pop());

describe('seeing and screening', () => {
  let workspace;
  let app;
  let folder;

  before(async () => {
    workspace = await createWorkspace('seeing');
    folder = join(workspace.dirs.files, 'shoot');
    makeFixtureFolder('make-screening-folder.sh', folder);
    app = await launch(workspace, { args: ['--folder', folder] });
    await waitForListed(app.session, 13);
  });

  after(() => stopAndRemove(app, workspace));

  test('the panel shows the EXIF and a histogram of the picture on screen', async () => {
    await app.session.execute(`const T = window.Tovrel;
      T.showCurrent(T.state.entries.findIndex((e) => e.name === 'scene_1.jpg'));`);
    // The panel tells of the picture on screen, so it names scene_1.jpg only once that has painted.
    await pictureOnScreen(app.session);
    await waitFor(app.session, `const text = document.getElementById('info-body').textContent;
      return text.includes('scene_1.jpg') && text.includes('1200 × 800');`, { what: 'the size row' });
    const rows = await app.session.execute(`return Object.fromEntries([...document.querySelectorAll('#info-body .info-row')]
      .map((r) => [r.querySelector('.k').textContent, r.querySelector('.v').textContent]));`);
    assert.equal(rows['相机'], 'Canon Canon EOS R5');
    assert.equal(rows['参数'], '2.8 · 1/250 · ISO 400 · 50');
    assert.equal(rows['拍摄'], '2024-05-01 10:20:30');
    await waitFor(app.session, "return document.getElementById('hist-clip').textContent.startsWith('剪裁：高光 ');",
      { what: 'the clip line' });
    // Nothing of the scene is clipped, and its brightness lies in the middle.
    assert.equal(await app.session.execute("return document.getElementById('hist-clip').textContent;"),
      '剪裁：高光 0.0% · 阴影 0.0%');
    assert.match(await app.session.execute("return document.getElementById('ib-dist').textContent;"), /^暗部 \d+% · 中间/);
    await shot(app, 'information-panel');
  });

  test('the screening finds exactly the blurred, blown-out and burst shots, again from its cache', async () => {
    for (const round of ['first', 'second']) {
      await app.session.execute('window.Tovrel.runAnalysis();');
      await waitFor(app.session, `const s = window.Tovrel.screeningState();
        return !s.running && s.stats.size === 13;`, { timeoutMs: 120000, what: `the ${round} run` });
      const seen = await app.session.execute(`const s = window.Tovrel.screeningState();
        return { suspects: s.suspects, clusters: s.clusters,
          labels: [document.getElementById('an-suspect-n').textContent, document.getElementById('an-cluster-n').textContent] };`);
      assert.deepEqual(names(seen.suspects).sort(), ['blown.jpg', 'blurred.jpg'], round);
      assert.deepEqual(seen.clusters.map(names), [['burst_1.jpg', 'burst_2.jpg', 'burst_3.jpg']], round);
      assert.deepEqual(seen.labels, ['2 张（模糊/曝光）', '1 组 · 最大 3 张'], round);
    }
    assert.ok((await import('node:fs')).existsSync(join(workspace.dataDir, 'analyze.json')));
  });
});
