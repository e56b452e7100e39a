// Big folders: the filmstrip and the grid make elements only near the view, yet keep the scroll
// extent of every picture, follow a scroll or a key to any place, and show the current one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchHarness } from './harness.mjs';
import { fakeEntries, openOn } from './page_helpers.mjs';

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
