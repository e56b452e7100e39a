// Folders and pictures dragged onto the running window from another X client, as a file manager
// drags them: the page shows its drop overlay while the drag hovers and opens what was dropped.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { REPO_ROOT, createWorkspace, launch, makeFixtureFolder, stopAndRemove } from './harness.mjs';
import { shot, waitFor } from './page_actions.mjs';

const DRAG_SOURCE = join(REPO_ROOT, 'build', 'tests', 'xdnd_drag_source');

// A drag of the given URIs held by our own drag source; each step answers with the source's line.
async function startDrag(app, uris) {
  const child = spawn(DRAG_SOURCE, [String(await app.pid()), ...uris], {
    env: app.workspace.env, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    async step(command) {
      child.stdin.write(`${command}\n`);
      const { value, done } = await lines.next();
      assert.ok(!done, `the drag source ended at "${command}"`);
      return value;
    },
    async end() {
      child.stdin.end();
      const [code] = child.exitCode === null ? await once(child, 'exit') : [child.exitCode];
      assert.equal(code, 0);
    },
  };
}

// The page's record of the two drop events, in the order they came.
const RECORD_EVENTS = `
  window.__dropEvents = [];
  for (const name of ['drag-over', 'open-folder']) {
    window.__TOVREL__.listen(name, (payload) => window.__dropEvents.push([name, payload]));
  }`;
const TAKE_EVENTS = 'const seen = window.__dropEvents; window.__dropEvents = []; return seen;';

const fileUri = (path) => pathToFileURL(path).href;

describe('drag and drop onto the window', () => {
  let workspace;
  let app;
  let first;
  let second;

  before(async () => {
    assert.ok(existsSync(DRAG_SOURCE), `${DRAG_SOURCE} does not exist: build first`);
    workspace = await createWorkspace('drop');
    first = join(workspace.dirs.files, 'first');
    second = join(workspace.dirs.files, 'second folder');
    for (const folder of [first, second]) {
      makeFixtureFolder('make-demo-folder.sh', folder);
    }
    app = await launch(workspace, { args: ['--folder', first] });
    await waitFor(app.session, 'return window.Tovrel && window.Tovrel.state.entries.length > 0;');
    await app.session.execute(RECORD_EVENTS);
  });

  after(() => stopAndRemove(app, workspace));

  const openedFolder = (folder) => waitFor(app.session,
    `return window.Tovrel.state.folder === ${JSON.stringify(folder)} && window.Tovrel.state.entries.length > 0;`,
    { what: `${folder} open` });
  const overlayShown = (shown) => waitFor(app.session,
    `return document.body.classList.contains('dropping') === ${shown};`,
    { what: `the drop overlay ${shown ? 'shown' : 'hidden'}` });

  test('a hovering drag shows the drop overlay and a drag that leaves takes it away', async () => {
    const drag = await startDrag(app, [fileUri(second)]);
    assert.equal(await drag.step('enter'), 'status accepted');
    await overlayShown(true);
    await shot(app, 'drag-over');
    assert.equal(await drag.step('leave'), 'left');
    await overlayShown(false);
    await drag.end();
    assert.deepEqual(await app.session.execute(TAKE_EVENTS), [['drag-over', true], ['drag-over', false]]);
    assert.equal(await app.session.execute('return window.Tovrel.state.folder;'), first);
  });

  // Each drop: the URIs, the folder it opens and the pictures chosen there (null: nothing opens).
  const drops = () => [
    { name: 'a folder opens with no pictures chosen', uris: [fileUri(second)], folder: second, files: [] },
    {
      name: 'pictures open their folder with themselves chosen, in drop order',
      uris: [fileUri(join(first, '湖边晨雾.jpg')), fileUri(join(first, 'DSC_2.jpg'))],
      folder: first,
      files: [join(first, '湖边晨雾.jpg'), join(first, 'DSC_2.jpg')],
    },
    {
      name: 'a folder after a picture is ignored: the picture\'s folder opens',
      uris: [fileUri(join(second, 'harbour at dusk.jpg')), fileUri(first)],
      folder: second,
      files: [join(second, 'harbour at dusk.jpg')],
    },
    {
      name: 'a picture of another folder after a folder is chosen in the dropped folder',
      uris: [fileUri(first), fileUri(join(second, 'DSC_10.jpg'))],
      folder: first,
      files: [join(second, 'DSC_10.jpg')],
    },
    {
      name: 'paths that do not exist and web addresses open nothing',
      uris: [fileUri(join(first, 'gone')), 'https://example.com/DSC_2.jpg'],
      folder: null,
    },
  ];

  test('a drop hides the overlay, then opens the folder of what was dropped', async (t) => {
    for (const drop of drops()) {
      await t.test(drop.name, async () => {
        const before = await app.session.execute('return window.Tovrel.state.folder;');
        const drag = await startDrag(app, drop.uris);
        assert.equal(await drag.step('enter'), 'status accepted');
        await overlayShown(true);
        assert.equal(await drag.step('drop'), 'finished accepted');
        await drag.end();
        await overlayShown(false);
        if (drop.folder === null) {
          // The false comes at once with the drop; an open-folder would have come right behind it.
          await new Promise((done) => setTimeout(done, 500));
          assert.deepEqual(await app.session.execute(TAKE_EVENTS), [['drag-over', true], ['drag-over', false]]);
          assert.equal(await app.session.execute('return window.Tovrel.state.folder;'), before);
          return;
        }
        await openedFolder(drop.folder);
        assert.deepEqual(await app.session.execute(TAKE_EVENTS), [
          ['drag-over', true],
          ['drag-over', false],
          ['open-folder', { folder: drop.folder, files: drop.files }],
        ]);
        const inFolder = drop.files.filter((file) => file.startsWith(`${drop.folder}/`));
        if (inFolder.length > 0) {
          assert.deepEqual(await app.session.execute('return [...window.Tovrel.state.selection];'), inFolder);
        }
      });
    }
  });
});
