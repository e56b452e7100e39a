// Big folders: the filmstrip and the grid make elements only near the view, yet keep the scroll
// extent of every picture, follow a scroll or a key to any place, and show the current one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchHarness } from './harness.mjs';
import { fakeEntries, openOn } from './page_helpers.mjs';
import { demoFolder, thumbnailFile } from './pictures.mjs';

const COUNT = 5000;
const PITCH = 116;  // filmstrip item and gap
const MOST_ELEMENTS = 600;  // a few screens' worth, whatever the folder's size

let harness;
before(async () => { harness = await launchHarness(); });
after(() => harness.close());

function nextFrames(app) {
  return app.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// The current item of each list: present, where the full list would put it, and on screen.
function currentSeen(app, listSelector, itemSelector) {
  return app.page.evaluate(([list, item]) => {
    const box = document.querySelector(list).getBoundingClientRect();
    const cur = document.querySelectorAll(`${list} ${item}.cur`);
    if (cur.length !== 1) return { count: cur.length };
    const r = cur[0].getBoundingClientRect();
    return {
      count: 1, path: cur[0].dataset.path,
      onScreen: r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
    };
  }, [listSelector, itemSelector]);
}

function stripFacts(app) {
  return app.page.evaluate(() => {
    const strip = document.getElementById('filmstrip');
    const items = [...strip.querySelectorAll('.fs-item')];
    return {
      items: items.length,
      scrollWidth: strip.scrollWidth,
      // Every made item sits where the whole list would put it.
      misplaced: items.filter((el) => el.offsetLeft !== 6 + Number(el.dataset.i) * 116).map((el) => el.dataset.i),
      indices: items.map((el) => Number(el.dataset.i)),
    };
  });
}

test('the filmstrip of 5,000 pictures follows scrolling and keys, with the current item on screen', async (t) => {
  const entries = fakeEntries(COUNT);
  const app = await openOn(harness, t, { entries });
  let facts = await stripFacts(app);
  assert.ok(facts.items < MOST_ELEMENTS, `${facts.items} items made`);
  assert.ok(facts.scrollWidth >= COUNT * PITCH, 'the strip scrolls as far as every picture');
  assert.deepEqual(facts.misplaced, []);

  await app.page.evaluate((s) => { document.getElementById('filmstrip').scrollLeft = s; }, 3000 * PITCH);
  await nextFrames(app);
  facts = await stripFacts(app);
  assert.ok(facts.indices.includes(3000) && facts.indices.includes(3010), 'the items scrolled to exist');
  assert.ok(!facts.indices.includes(200), 'items far behind are gone');
  assert.deepEqual(facts.misplaced, []);
  await app.page.click('#filmstrip .fs-item[data-i="3005"]');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewIndex), 3005);

  // A jump to the end by the scroll bar finds the last items at once, before any frame.
  const last = await app.page.evaluate((n) => {
    const strip = document.getElementById('filmstrip');
    strip.scrollLeft = strip.scrollWidth;
    return !!strip.querySelector(`.fs-item[data-i="${n - 1}"]`);
  }, COUNT);
  assert.ok(last, 'the last item at a jump to the end');

  // Keys walk off the made stretch: the current item follows and is on screen after every step.
  await app.page.evaluate(() => window.Tovrel.showCurrent(4990));
  for (let i = 0; i < 9; i += 1) await app.page.keyboard.press('ArrowRight');
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.viewIndex), COUNT - 1);
  assert.deepEqual(await currentSeen(app, '#filmstrip', '.fs-item'), { count: 1, path: entries[COUNT - 1].path, onScreen: true });
  await app.page.evaluate(() => window.Tovrel.showCurrent(0));
  assert.deepEqual(await currentSeen(app, '#filmstrip', '.fs-item'), { count: 1, path: entries[0].path, onScreen: true });
  assert.deepEqual((await stripFacts(app)).misplaced, []);
});

test('a Shift range across the made stretch takes every picture between; the grid of all stays small and in place', async (t) => {
  const entries = fakeEntries(COUNT);
  const app = await openOn(harness, t, { entries });
  await app.page.keyboard.press('0');
  await app.page.evaluate(() => { const s = document.getElementById('filmstrip'); s.scrollLeft = s.scrollWidth; });
  await nextFrames(app);
  await app.page.click(`#filmstrip .fs-item[data-i="${COUNT - 1}"]`, { modifiers: ['Shift'] });
  assert.equal(await app.page.evaluate(() => window.Tovrel.state.selection.size), COUNT);

  const grid = () => app.page.evaluate(() => {
    const g = document.getElementById('grid');
    const cards = [...g.querySelectorAll('.card')];
    const T = window.Tovrel;
    const paths = T.gridState().paths;
    return {
      listed: paths.length, cards: cards.length, scrollHeight: g.scrollHeight,
      // Cards in folder order and in one run of the list.
      inOrder: cards.every((c, i) => i === 0 || paths.indexOf(c.dataset.path) > paths.indexOf(cards[i - 1].dataset.path)),
    };
  });
  let seen = await grid();
  assert.equal(seen.listed, COUNT);
  assert.ok(seen.cards < MOST_ELEMENTS, `${seen.cards} cards made`);
  assert.ok(seen.inOrder);
  const rowPitch = await app.page.evaluate(() => {
    const cards = [...document.querySelectorAll('#grid .card')];
    const cols = cards.filter((c) => c.offsetTop === cards[0].offsetTop).length;
    return { cols, pitch: cards[cols].getBoundingClientRect().top - cards[0].getBoundingClientRect().top };
  });
  assert.ok(seen.scrollHeight >= Math.ceil(COUNT / rowPitch.cols) * rowPitch.pitch - 20, 'the grid scrolls as far as every card');

  // Scrolled to the middle: the cards there exist, at the row the whole list gives them.
  const middleRow = Math.floor(COUNT / 2 / rowPitch.cols);
  await app.page.evaluate((top) => { document.getElementById('grid').scrollTop = top; }, middleRow * rowPitch.pitch);
  await nextFrames(app);
  const placed = await app.page.evaluate(([row, cols, pitch]) => {
    const g = document.getElementById('grid');
    const path = window.Tovrel.gridState().paths[row * cols];
    const card = g.querySelector(`.card[data-path="${path}"]`);
    if (!card) return null;
    return Math.abs(card.getBoundingClientRect().top - g.getBoundingClientRect().top - 12) < 2;
  }, [middleRow, rowPitch.cols, rowPitch.pitch]);
  assert.equal(placed, true, 'the first card of the middle row at the top of the view');
  seen = await grid();
  assert.ok(seen.cards < MOST_ELEMENTS && seen.inOrder, `${seen.cards} cards made`);

  // Arrows from the end of the folder bring the current card back on screen, wherever it was.
  await app.page.evaluate(() => window.Tovrel.setCurrent(window.Tovrel.state.entries.length - 1));
  await app.page.keyboard.press('ArrowLeft');
  assert.deepEqual(await currentSeen(app, '#grid', '.card'), { count: 1, path: entries[COUNT - 2].path, onScreen: true });
  await app.page.keyboard.press('Control+a');
  await app.page.evaluate(() => window.Tovrel.setCurrent(3));
  await app.page.keyboard.press('ArrowRight');
  assert.deepEqual(await currentSeen(app, '#grid', '.card'), { count: 1, path: entries[4].path, onScreen: true });
});

// Every made item and card against the state: the picture it names, its number, size, flag badge,
// pair mark and current mark, and a thumbnail only of its own picture.
function madeItemsFaults(app) {
  return app.page.evaluate(() => {
    const T = window.Tovrel;
    const { state } = T;
    const faults = [];
    const flagOf = (el, selector) => { const b = el.querySelector(selector); return b ? b.className.split(' ')[1] : ''; };
    const check = (el, entry, what) => {
      const want = {
        path: entry.path, flag: T.flagClass(entry.state), paired: state.pairedSet.has(entry.path),
        cur: entry === T.currentEntry(), thumb: true,
      };
      const img = el.querySelector('img');
      const got = {
        path: el.dataset.path, flag: flagOf(el, what === 'card' ? '.card-flag' : '.fs-flag'),
        paired: Boolean(el.querySelector(what === 'card' ? '.pair-mark' : '.fs-pair')),
        cur: el.classList.contains('cur'), thumb: !img.hasAttribute('src') || img.dataset.src === entry.path,
      };
      if (what === 'card') {
        want.name = entry.name;
        want.size = entry.size > 0 ? T.fmtSize(entry.size) : null;
        got.name = el.querySelector('.card-name').textContent;
        got.size = el.querySelector('.card-size') ? el.querySelector('.card-size').textContent : null;
      } else {
        want.num = String(T.entryIndexOf(entry.path) + 1);
        got.num = el.querySelector('.fs-num').textContent;
      }
      if (JSON.stringify(want) !== JSON.stringify(got)) faults.push({ want, got });
    };
    for (const card of document.querySelectorAll('#grid .card')) check(card, T.entryOf(card.dataset.path), 'card');
    for (const item of document.querySelectorAll('#filmstrip .fs-item')) check(item, state.entries[Number(item.dataset.i)], 'item');
    return faults;
  });
}

test('elements made over for other pictures show those pictures only, and a late thumbnail of the one before does not land', async (t) => {
  const name = (i) => (i % 10 === 3 ? `P_${i}.cr2` : i % 10 === 4 ? `P_${i - 1}.jpg` : `IMG_${String(i).padStart(5, '0')}.jpg`);
  const entries = fakeEntries(3000, '/photos/day1', name).map((e, i) => (i % 13 === 0 ? { ...e, size: 0 } : e));
  const flags = Object.fromEntries(entries.flatMap((e, i) => {
    if (i % 7 === 0) return [[e.path, 'keep']];
    return i % 11 === 0 ? [[e.path, 'reject']] : [];
  }));
  const demo = await demoFolder();
  const jpeg = Array.from(await readFile(thumbnailFile(demo.entries[0].path, 160)));
  const app = await openOn(harness, t, { entries, answers: { flags_resolve: { value: flags } }, hold: ['generate_thumbnail'], waitForStart: true });
  await app.page.keyboard.press('0');
  await app.page.keyboard.press('Control+a');
  await nextFrames(app);
  const early = (await app.calls('generate_thumbnail')).filter((c) => !c.answered);
  assert.ok(early.length > 0, 'the first screen asks for thumbnails');
  await app.page.evaluate(() => { for (const el of document.querySelectorAll('#grid .card, #filmstrip .fs-item')) el.tovrelProbe = true; });

  for (const top of [60000, 200000, 90000]) {
    await app.page.evaluate((s) => { document.getElementById('grid').scrollTop = s; }, top);
    await nextFrames(app);
  }
  await app.page.evaluate((s) => { document.getElementById('filmstrip').scrollLeft = s; }, 1500 * PITCH);
  await nextFrames(app);
  const reused = await app.page.evaluate(() => [...document.querySelectorAll('#grid .card, #filmstrip .fs-item')]
    .filter((el) => el.tovrelProbe).length);
  assert.ok(reused > 0, 'elements of the first screen serve other pictures now');

  // The thumbnails asked for the first screen come now, to elements that show other pictures.
  for (const call of early) await app.bytes(call, jpeg);
  await nextFrames(app);
  assert.deepEqual(await madeItemsFaults(app), []);
  await app.page.evaluate(() => window.Tovrel.setCurrent(1203));
  await app.page.keyboard.press('ArrowRight');
  assert.deepEqual(await madeItemsFaults(app), []);
  assert.deepEqual(await currentSeen(app, '#grid', '.card'), { count: 1, path: entries[1204].path, onScreen: true });

  // A new list (a card taken out of the grid) lets go of the pictures of the cards it replaced.
  for (let round = 0; round < 20; round += 1) {
    const waiting = (await app.calls('generate_thumbnail')).filter((c) => !c.answered);
    if (!waiting.length) break;
    for (const call of waiting) await app.bytes(call, jpeg);
    await nextFrames(app);
  }
  const holding = await app.page.evaluate(() => {
    window.tovrelOld = [...document.querySelectorAll('#grid .card img')];
    return window.tovrelOld.filter((img) => img.hasAttribute('src')).length;
  });
  assert.ok(holding > 0, 'cards of the old list show thumbnails');
  await app.page.click('#grid .card.cur', { modifiers: ['Control'] });
  assert.equal(await app.page.evaluate(() => window.tovrelOld.filter((img) => !img.isConnected && img.hasAttribute('src')).length), 0);
  assert.deepEqual(await madeItemsFaults(app), []);
});
