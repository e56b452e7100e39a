// Stand-ins: the moment a picture becomes current, the single view (and a spread-view cell the
// moment it is built) shows it from the thumbnail the page already holds, the filmstrip's or the
// grid's, scaled to fit and dimmed, until its display file has arrived and been decoded. So the
// labels always name what is on screen, and a key never falls on a picture the user has left.
// Without a thumbnail held, one is asked for at once, ahead of the display file.
globalThis.Tovrel.module('stand_in.js', function (T) {
  'use strict';

  // How many pictures after the current one have their thumbnail asked for ahead, so that stepping
  // on finds a stand-in held even where the filmstrip shows no item for it yet.
  const STAND_IN_AHEAD = 3;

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

  // The thumbnails of the pictures after entries[index], asked for at once when the page does not
  // hold them yet: the filmstrip's and the grid's requests must not keep them waiting.
  function warmStandIns(entries, index) {
    for (const entry of entries.slice(index + 1, index + 1 + STAND_IN_AHEAD)) {
      if (!heldThumb(entry.path)) T.enqueueThumb(entry.path, null, T.THUMB_MAX, 'now');
    }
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

  T.provide({ STAND_IN_AHEAD, heldThumb, fitSize, standIn, warmStandIns, withdrawStandIn, standInLoaded, sizeStandIn });
});
