// The page's thumbnail queue: thumbnails come from generate_thumbnail as JPEG bytes and are shown
// through object URLs. A picture element records in data-thumb the size it shows, so a smaller
// thumbnail never replaces a larger one.
globalThis.Tovrel.module('thumbs.js', function (T) {
  'use strict';

  const THUMB_MAX = 400;

  function jpegBlob(bytes) {
    const data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes || []);
    return new Blob([data], { type: 'image/jpeg' });
  }

  function shownThumbSize(img) {
    return Number(img.dataset.thumb || 0);
  }

  // The same or a smaller size than the one shown would only decode the picture again.
  function showThumb(img, url, size) {
    if (img.hasAttribute('src') && shownThumbSize(img) >= size) return;
    img.src = url;
    img.dataset.thumb = String(size);
    const holder = img.closest('.card, .fs-item');
    if (holder) holder.classList.remove('thumb-fail');
  }

  // A picture that shows some thumbnail already keeps it; only an empty one says it failed. The
  // card stays usable: it can still be flagged, selected and opened.
  function markThumbFail(img) {
    if (img.dataset.thumb !== undefined) return;
    const holder = img.closest('.card, .fs-item');
    if (holder) holder.classList.add('thumb-fail');
  }

  // A thumbnail the web view cannot decode counts as failed, like one the back end could not make.
  function bindThumbErrors(container) {
    container.addEventListener('error', (e) => {
      const img = e.target;
      if (!(img instanceof HTMLImageElement) || !img.hasAttribute('src')) return;
      img.removeAttribute('src');
      delete img.dataset.thumb;
      markThumbFail(img);
    }, true);
  }

  let queue = null;

  function showsPath(img, path) {
    return img.dataset.src === undefined || img.dataset.src === path;
  }

  function thumbs() {
    if (!queue) {
      queue = T.createThumbQueue({
        fetchThumb: (path, size, standIn) => T.api.invoke('generate_thumbnail',
          standIn ? { path, maxSize: size, standIn: true } : { path, maxSize: size }),
        makeUrl: (bytes) => URL.createObjectURL(jpegBlob(bytes)),
        revokeUrl: (url) => URL.revokeObjectURL(url),
        // An element made over for another picture takes nothing asked for the one before.
        deliver: (img, url, size, path) => { if (showsPath(img, path)) showThumb(img, url, size); },
        fail: (img, path) => { if (showsPath(img, path)) markThumbFail(img); },
        isLive: (el) => el.isConnected,
      });
    }
    return queue;
  }

  function enqueueThumb(path, img = null, size = THUMB_MAX, priority = false) {
    thumbs().enqueue(path, img, size, priority);
  }

  // Drops the decoded picture of an element far out of view; its object URL stays cached.
  function releaseThumb(img) {
    img.removeAttribute('src');
    delete img.dataset.thumb;
    thumbs().forget(img);
  }

  T.provide({
    THUMB_MAX, thumbs, showThumb, shownThumbSize, enqueueThumb, releaseThumb, bindThumbErrors,
    cachedThumb: (path, size) => thumbs().cached(path, size),
    pumpThumbs: () => thumbs().pump(),
    evictThumbs: () => thumbs().evict(),
    clearThumbs: () => thumbs().clear(),
  });
});
