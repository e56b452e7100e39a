// Stand-ins: the moment a picture becomes current, the single view (and a spread-view cell the
// moment it is built) shows it from the thumbnail the page already holds, the filmstrip's or the
// grid's, scaled to fit and dimmed, until its display file has arrived and been decoded. So the
// labels always name what is on screen, and a key never falls on a picture the user has left.
// Without a thumbnail held, one is asked for at once, ahead of the display file.
globalThis.Tovrel.module('stand_in.js', function (T) {
  'use strict';

  // How many pictures after the current one have their thumbnail asked for ahead, so that stepping
  // on finds a stand-in held even where the filmstrip shows no item for it yet: at least
  // STAND_IN_AHEAD, and as many as the pace of the steps passes in STAND_IN_LEAD_MS, since a
  // thumbnail of a large picture takes 100-200 ms when several are made at once, and on a busy
  // machine, while a flag comes every 100 ms, 400 ms as a rule and up to 1.2 s. Only a quick pace
  // asks more than the few that open a folder.
  const STAND_IN_AHEAD = 3;
  const STAND_IN_AHEAD_MAX = 12;
  const STAND_IN_LEAD_MS = 1200;
  let lastStepAt = -Infinity;
  let aheadNow = STAND_IN_AHEAD;

  // A step that came late (it waited for a thumbnail, or the user paused) lets one fewer be asked,
  // not the few of a slow pace: the keys after it come as quick as before and find theirs held.
  function standInsAhead(stepMs, before = STAND_IN_AHEAD) {
    const forPace = Math.max(STAND_IN_AHEAD, Math.min(STAND_IN_AHEAD_MAX, Math.ceil(STAND_IN_LEAD_MS / stepMs)));
    return Math.max(forPace, before - 1);
  }

  // The largest thumbnail the page holds for path: { url, size }, or null.
  function heldThumb(path) {
    for (const size of [T.THUMB_MAX, T.FS_THUMB_MAX]) {
      const url = T.cachedThumb(path, size);
      if (url !== undefined) return { url, size };
    }
    return null;
  }

  // The largest size of a w × h picture that fits room, scaled up as well as down.
  function fitSize(w, h, room) {
    if (!(w > 0 && h > 0 && room.width > 0 && room.height > 0)) return null;
    const k = Math.min(room.width / w, room.height / h);
    return { width: Math.max(1, Math.round(w * k)), height: Math.max(1, Math.round(h * k)) };
  }

  // img shows path's thumbnail: the one held, or one asked for, urgently for the current picture.
  // One that arrives after img was given to another picture is not shown (thumbs.js checks
  // data-src), nor is one that arrives after the display file took its place (withdrawStandIn).
  function standIn(img, path, urgent) {
    T.thumbs().forget(img);
    img.dataset.src = path;
    delete img.dataset.thumb;
    const held = heldThumb(path);
    if (held) {
      T.showThumb(img, held.url, held.size);
      return;
    }
    img.removeAttribute('src');
    T.enqueueThumb(path, img, T.THUMB_MAX, urgent ? 'now' : true);
  }

  // The pictures after entries[index] (and the one before) stand ready in a hidden holder, each in
  // an element that has loaded and decoded its thumbnail (asked for at once when the page holds
  // none: the filmstrip's and the grid's requests must not keep it waiting). A step onto one puts
  // that element on screen, a finished bitmap, in the frame of the step: a fresh element would
  // first load the thumbnail, which passes through the web view's network process (10-70 ms on a
  // busy machine), then decode it. Being in the page, the holder's elements take a thumbnail that
  // comes later as any other element does.
  const ready = new Map();  // path -> element in the holder

  function readyHolder() {
    return document.getElementById('standin-ready');
  }

  function standInElement() {
    const img = document.createElement('img');
    img.className = 'viewer-standin';
    img.alt = '';
    img.draggable = false;
    // In the holder its load is followed by its decode; on screen, by a redraw that places it.
    img.addEventListener('load', () => {
      if (img.parentElement === readyHolder()) img.decode().catch(() => {});
      else if (img.isConnected) T.noteChange('shown');
    });
    return img;
  }

  // A ready element still shows what the page holds for its picture: a thumbnail cleared with the
  // others (another folder, another brightness) or outgrown by a larger one is not shown, and one
  // whose request failed is asked for again.
  function readyIsCurrent(img, path) {
    const held = heldThumb(path);
    if (!img.hasAttribute('src')) return held === null && T.thumbs().pending(path, T.THUMB_MAX);
    return held !== null && img.getAttribute('src') === held.url;
  }

  function dropReady(path) {
    const img = ready.get(path);
    ready.delete(path);
    T.thumbs().forget(img);
    img.remove();
  }

  function warmStandIns(entries, index) {
    const now = performance.now();
    aheadNow = standInsAhead(now - lastStepAt, aheadNow);
    lastStepAt = now;
    const wanted = entries.slice(index + 1, index + 1 + aheadNow).map((e) => e.path);
    // The picture before too, for a step back, when its thumbnail is held: nothing is asked for it.
    const before = entries[index - 1];
    if (before && heldThumb(before.path)) wanted.push(before.path);
    for (const [path, img] of ready) if (!wanted.includes(path) || !readyIsCurrent(img, path)) dropReady(path);
    for (const path of wanted) {
      if (ready.has(path)) continue;
      const img = standInElement();
      readyHolder().append(img);
      standIn(img, path, true);
      ready.set(path, img);
    }
  }

  // Leaving the single view lets the ready elements go, with their hold on the thumbnails asked.
  function releaseStandIns() {
    aheadNow = STAND_IN_AHEAD;
    for (const path of [...ready.keys()]) dropReady(path);
  }

  // The element made ready for path, taken out of the holder to be the stand-in, or a new one
  // that shows path's thumbnail as soon as the page has it. The caller puts it in the page.
  function takeStandIn(path) {
    const img = ready.get(path);
    if (img && readyIsCurrent(img, path)) {
      ready.delete(path);
      img.remove();
      return img;
    }
    if (img) dropReady(path);
    const fresh = standInElement();
    standIn(fresh, path, true);
    return fresh;
  }

  // img no longer waits for a thumbnail: its display file is coming or shown.
  function withdrawStandIn(img) {
    T.thumbs().forget(img);
    delete img.dataset.src;
    delete img.dataset.thumb;
  }

  // The thumbnail in img has loaded (it may also be a display file already, which is no stand-in).
  function standInLoaded(img, path) {
    return img.dataset.src === path && img.dataset.thumb !== undefined && img.hasAttribute('src')
      && img.complete && img.naturalWidth > 0;
  }

  // Sizes img's thumbnail to fill room as its display file will; null sizes give the element back
  // to the style sheet.
  function sizeStandIn(img, room) {
    const size = room ? fitSize(img.naturalWidth, img.naturalHeight, room) : null;
    img.style.width = size ? `${size.width}px` : '';
    img.style.height = size ? `${size.height}px` : '';
    return size;
  }

  // The element of the page that shows path's thumbnail loaded, the largest one: the single view's
  // stand-in or one made ready, a grid card, a filmstrip item. Null when none does, or when what
  // it shows is no longer what the page holds (another folder, another brightness).
  function shownThumbOf(path) {
    let best = null;
    for (const img of document.querySelectorAll('img[data-thumb]')) {
      if (img.dataset.src !== path || !img.complete || img.naturalWidth === 0) continue;
      if (img.getAttribute('src') !== T.cachedThumb(path, T.shownThumbSize(img))) continue;
      if (!best || T.shownThumbSize(img) > T.shownThumbSize(best)) best = img;
    }
    return best;
  }

  // A canvas with path's thumbnail drawn from the element that shows it, or null. Drawn, it is on
  // screen in the frame it is put in the page: a new element, even on an object URL another has
  // loaded, loads it again through the web view's network process and shows nothing meanwhile.
  function drawnStandIn(path) {
    const source = shownThumbOf(path);
    if (!source) return null;
    const canvas = document.createElement('canvas');
    canvas.width = source.naturalWidth;
    canvas.height = source.naturalHeight;
    canvas.getContext('2d').drawImage(source, 0, 0);
    return canvas;
  }

  T.provide({ STAND_IN_AHEAD, standInsAhead, heldThumb, fitSize, standIn, warmStandIns, releaseStandIns, standInElement, takeStandIn, withdrawStandIn, standInLoaded, sizeStandIn, drawnStandIn });
});
