// Names, paths and error texts come from outside (the disk, the back end) and go into the page
// as text only: a file named like markup never becomes an element anywhere.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { EVIL, openOn, waitForToast } from './page_helpers.mjs';

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

const KNOWN_IMAGES = ['tb-logo', 'empty-logo', 'viewer-img', 'viewer-standin', 'navmap-img', 'thumb', 'fs-img'];

test(`a file named ${EVIL}.jpg never becomes an element`, async (t) => {
  const folder = `/photos/<b>bold</b>/${EVIL}`;
  const names = [`${EVIL}.jpg`, '"><svg onload=alert(2)>.jpg', "x' onmouseover='alert(3).jpg", '&lt;b&gt;.jpg'];
  const entries = names.map((name, i) => ({ path: `${folder}/${name}`, name, size: 1000 + i, modified: 1700000000 }));
  const app = await openOn(harness, t, {
    folder, entries,
    answers: {
      get_display_image: { error: `<img src=x onerror=alert(4)>` },
      flags_resolve: { value: { [entries[0].path]: 'keep' } },
      generate_thumbnail: { error: EVIL },
    },
  });
  await waitForToast(app, `打不开：${names[0]}（<img src=x onerror=alert(4)>）`);
  await app.page.evaluate(() => {
    const T = window.Tovrel;
    T.state.entries.slice(0, 2).forEach((e) => T.state.selection.add(e.path));
    T.setView('grid');
  });
  await app.page.waitForSelector('#grid .card.thumb-fail');

  const result = await app.page.evaluate((known) => ({
    strangeImages: [...document.querySelectorAll('img')].filter((img) => !known.some((c) => img.classList.contains(c) || img.id === c)).length,
    svg: [...document.querySelectorAll('svg')].filter((s) => s.getAttribute('aria-hidden') !== 'true').length,
    handlers: [...document.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
    bold: [...document.querySelectorAll('b')].map((b) => b.textContent),
    folder: document.getElementById('tb-folder').textContent,
    title: document.title,
    tag: document.getElementById('viewer-tag').textContent,
    cards: [...document.querySelectorAll('#grid .card-name')].map((e) => e.textContent),
    items: [...document.querySelectorAll('#filmstrip .fs-item')].map((e) => e.title),
  }), KNOWN_IMAGES);
  assert.deepEqual(result, {
    strangeImages: 0, svg: 0, handlers: 0, bold: ['选中的那批'], folder, title: `岚舟Tovrel — ${folder}`,
    tag: names[0], cards: names.slice(0, 2), items: names,
  });
  assert.ok(!app.requests.some((url) => /\/x$/.test(url)), 'no request for an injected picture');
  assert.deepEqual(app.errors, [], 'no script ran, no dialog opened');
});
