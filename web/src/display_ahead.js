// The next picture's display file, decoded ahead. Once the neighbour prewarm has started on the
// next picture (its worker begins 2.5 s after the call), the page asks for that display file: the
// request finds the prewarm's record, or waits on the display lock for the file the prewarm is
// making, so it adds no work of its own. The page then decodes it off screen, so a step onto it
// only swaps in the decoded element: the web view loads and decodes a file of this scheme afresh for
// every element given its address, so the element that holds the bitmap is the one that goes on
// screen. One picture is held at a time, and a step anywhere lets it go.
globalThis.Tovrel.module('display_ahead.js', function (T) {
  'use strict';

  const AHEAD_AFTER_MS = 2700;

  let timer = null;
  // Every new wait and every drop starts anew: an older wait's answer is not kept.
  const aheadWaits = () => T.requestRoad('display ahead');
  let ahead = null;  // { path, answer, img }

  // After the wait, the display file of entry, decoded; isWanted() says whether the user is still
  // on the picture it was asked from.
  function decodeAhead(entry, isWanted) {
    dropAhead();
    const mine = aheadWaits().latest();
    const live = () => aheadWaits().isCurrent(mine) && isWanted();
    timer = setTimeout(async () => {
      timer = null;
      try {
        // Asked as background work: a request without it is taken for the picture on screen,
        // which is put ahead and makes the current picture's panel requests stale.
        const answer = T.displayAnswerOf(await T.api.invoke('get_display_image',
          { path: entry.path, maxLong: T.BIG_MAX, allowPrefetch: false, bgDecode: true }));
        if (!live()) return;
        const img = await decodedDisplayFile(answer.path);
        if (live()) ahead = { path: entry.path, answer, img };
      } catch (_) {
        // The step loads it the usual way.
      }
    }, AHEAD_AFTER_MS);
  }

  // path's display file loaded and decoded by an element off screen, ready to take the single
  // view's place and show at once; rejects when the web view cannot decode it.
  async function decodedDisplayFile(path) {
    const img = new Image();
    img.src = T.api.assetUrl(path);
    await img.decode();
    return img;
  }

  function dropAhead() {
    clearTimeout(timer);
    timer = null;
    aheadWaits().cancel();
    ahead = null;
  }

  // The display answer decoded ahead for path, or null.
  function aheadFor(path) {
    return ahead && ahead.path === path ? ahead.answer : null;
  }

  // The element holding path's decoded display file, handed over once: it is to take the single
  // view's place. Null when none is held for path.
  function takeAheadImage(path) {
    if (!ahead || ahead.path !== path || !ahead.img) return null;
    const { img } = ahead;
    ahead.img = null;
    return img;
  }

  T.provide({ AHEAD_AFTER_MS, decodeAhead, decodedDisplayFile, dropAhead, aheadFor, takeAheadImage });
});
