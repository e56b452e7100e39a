// GIFs whose logical screen is far larger than their file, through the real window: a 35-byte GIF
// with a 16384² screen, alone and twelve in a folder, opened the normal way. The web view holds a
// GIF's whole screen for every frame, so these are shown as stills and the program reduces them
// while reading: neither the program nor any of its WebKit processes reaches 1.5 GB at its peak.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWorkspace, descendants, launch, stopAndRemove } from './harness.mjs';
import { pictureOnScreen, sleep, waitForListed } from './page_actions.mjs';

const LIMIT_MB = 1536;

// GIF89a, a 16384 × 16384 screen with two colours and one 1 × 1 image: 35 bytes.
function screenBomb() {
  return Buffer.concat([
    Buffer.from('GIF89a'),
    Buffer.from([0x00, 0x40, 0x00, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff]),
    Buffer.from([0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b]),
  ]);
}

// The peak resident memory (VmHWM) of the program and of each process below it, in MB.
function peaks(pid) {
  const found = {};
  for (const member of [pid, ...descendants(pid)]) {
    let status;
    try {
      status = readFileSync(`/proc/${member}/status`, 'utf8');
    } catch {
      continue;  // ended meanwhile
    }
    const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? '?';
    const kib = Number(/^VmHWM:\s*(\d+) kB$/m.exec(status)?.[1] ?? 0);
    found[`${name} ${member}`] = Math.round(kib / 1024);
  }
  return found;
}

function assertBelowLimit(found) {
  for (const [process, mb] of Object.entries(found)) assert.ok(mb < LIMIT_MB, `${process} peaked at ${mb} MB`);
}

describe('GIF screen bombs', () => {
  let workspace;
  let app;
  let one;
  let twelve;

  before(async () => {
    workspace = await createWorkspace('screen-bombs');
    one = join(workspace.dirs.files, 'one');
    twelve = join(workspace.dirs.files, 'twelve');
    await mkdir(one, { recursive: true });
    await mkdir(twelve, { recursive: true });
    await writeFile(join(one, 'bomb.gif'), screenBomb());
    for (let i = 1; i <= 12; i++) await writeFile(join(twelve, `bomb-${String(i).padStart(2, '0')}.gif`), screenBomb());
  });

  after(() => stopAndRemove(app, workspace));

  test('one alone is shown as a still and has no full-resolution view', async (t) => {
    app = await launch(workspace, { args: ['--folder', one] });
    t.after(async () => {
      await app?.stop();
      app = null;
    });
    await waitForListed(app.session, 1);
    await pictureOnScreen(app.session);
    const bomb = join(one, 'bomb.gif');
    const shown = await app.invoke('get_display_image', { path: bomb, maxLong: 2048 });
    assert.equal(shown.ok.isPreview, true);
    assert.notEqual(shown.ok.path, bomb);
    const full = await app.invoke('get_viewable_path_cmd', { path: bomb });
    assert.match(full.err, /^打开图片失败: image too large: a GIF screen of 16384 x 16384/);
    await sleep(2000);  // what the page does after a picture has stayed: prefetch, full display
    const found = peaks(await app.pid());
    console.log('# one:', JSON.stringify(found));
    assertBelowLimit(found);
  });

  test('twelve in a folder, opened the normal way, with every thumbnail made', async () => {
    app = await launch(workspace, { args: ['--folder', twelve] });
    await waitForListed(app.session, 12);
    await pictureOnScreen(app.session);
    const thumbs = join(workspace.dirs.app, 'tovrel-cache', 'thumbs');
    const made = () => (existsSync(thumbs) ? readdirSync(thumbs).filter((n) => !n.includes('.tmp')).length : 0);
    for (let i = 0; i < 12; i++) {
      await app.session.execute('window.Tovrel.showCurrent(arguments[0]);', i);
      await pictureOnScreen(app.session);
    }
    const deadline = Date.now() + 60000;
    while (made() < 12 && Date.now() < deadline) await sleep(200);
    assert.ok(made() >= 12, `only ${made()} thumbnails made`);
    await sleep(2000);
    const found = peaks(await app.pid());
    console.log('# twelve:', JSON.stringify(found));
    assertBelowLimit(found);
  });
});
