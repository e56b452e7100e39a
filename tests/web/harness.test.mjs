// The fake bridge itself: later page tests lean on it answering out of order, carrying bytes and
// events, and rejecting unknown commands as the shell does.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

test('held calls are recorded in order and answered in any order', async (t) => {
  const app = await harness.open({ hold: ['scan_folder', 'generate_thumbnail'] });
  t.after(() => app.close());
  await app.page.evaluate(() => {
    const bridge = window.__TOVREL__;
    window.settled = [];
    const note = (name) => [
      (v) => window.settled.push([name, v instanceof Uint8Array ? ['bytes', ...v] : v]),
      (e) => window.settled.push([name, 'rejected', e]),
    ];
    bridge.invoke('scan_folder', { dir: '/a' }).then(...note('a'));
    bridge.invoke('scan_folder', { dir: '/b' }).then(...note('b'));
    bridge.invoke('generate_thumbnail', { path: '/b/1.jpg', size: 160 }).then(...note('thumb'));
    bridge.invoke('no_such_command').then(...note('unknown'));
  });
  const a = await app.nextCall('scan_folder');
  const b = await app.nextCall('scan_folder');
  const thumb = await app.nextCall('generate_thumbnail');
  assert.deepEqual([a.args, b.args], [{ dir: '/a' }, { dir: '/b' }]);
  assert.ok(a.seq < b.seq && b.seq < thumb.seq);

  await app.resolve(b, ['/b/1.jpg']);
  await app.bytes(thumb, [0xff, 0xd8, 0xff]);
  await app.reject(a, '拒绝访问');
  await assert.rejects(app.resolve(a, []), /not waiting/, 'a call is answered once');

  assert.deepEqual(await app.page.evaluate(() => window.settled), [
    ['unknown', 'rejected', 'command no_such_command not found'],
    ['b', ['/b/1.jpg']],
    ['thumb', ['bytes', 0xff, 0xd8, 0xff]],
    ['a', 'rejected', '拒绝访问'],
  ]);
  // The page's own update checks run on timers after start; on a slow machine they land in here.
  assert.deepEqual((await app.calls()).map((c) => c.cmd).filter((cmd) => !cmd.startsWith('window.') && !cmd.includes('update')),
    ['get_startup', 'scan_folder', 'scan_folder', 'generate_thumbnail', 'no_such_command']);
  await assert.rejects(app.nextCall('scan_folder', { timeout: 200 }), /no call 3 of scan_folder/);
});

test('events reach the listeners until they unlisten', async (t) => {
  const app = await harness.open();
  t.after(() => app.close());
  await app.page.evaluate(async () => {
    window.got = [];
    window.stop = await window.__TOVREL__.listen('drag-over', (p) => window.got.push(p));
  });
  await app.emit('drag-over', true);
  await app.page.evaluate(() => window.stop());
  await app.emit('drag-over', false);
  assert.deepEqual(await app.page.evaluate(() => window.got), [true]);
  assert.equal(await app.page.evaluate(() => window.__TOVREL__.convertFileSrc('/照片/a b#?.jpg')),
    'asset://localhost/%2F%E7%85%A7%E7%89%87%2Fa%20b%23%3F.jpg');
});
