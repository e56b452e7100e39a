// The single view. A picture loads in two stages so that flipping through hundreds of RAW files
// stays fast: first the display file of long side 2048, which the back end serves from its quick
// or cached renderings; only a picture that stays 600 ms gets the heavy work (the full display
// rendering and the next picture's prefetch, or the full-resolution file). Every load takes a
// ticket, and an answer is used only while its ticket is the newest. The picture on screen is always
// the current one: a picture made current shows at once as its stand-in (stand_in.js) until its
// own display file has loaded and been decoded.
globalThis.Tovrel.module('viewer.js', function (T) {
  'use strict';

  const BIG_MAX = 2048;
  const SETTLE_MS = 600;

  const viewerLoads = () => T.requestRoad('single-view load');
  let settleTimer = null;

  let fullResGate = null;

  // At most one full-resolution conversion runs at a time from this page (see full_res_gate.js).
  function requestFullRes(path) {
    if (!fullResGate) {
      fullResGate = T.createFullResGate(
        (p) => T.api.invoke('get_viewable_path_cmd', { path: p }).then(viewablePathOf));
    }
    return fullResGate(path);
  }

  function viewablePathOf(answer) {
    if (typeof answer !== 'string' || answer === '') throw '返回的路径无效';
    return answer;
  }

  function viewerImg() {
    return document.getElementById('viewer-img');
  }

  function standInImg() {
    return document.getElementById('viewer-standin');
  }

  // Any newer settle wait replaces this one; the older load then never continues.
  function settle() {
    clearTimeout(settleTimer);
    return new Promise((resolve) => { settleTimer = setTimeout(resolve, SETTLE_MS); });
  }

  // Sent whenever the shown picture changes, so a prefetch never competes with what is on screen.
  function cancelPrefetch() {
    T.api.invoke('prewarm_neighbors', { paths: [] }).catch(() => {});
  }

  // The text in place of a picture that cannot be shown (a missing plug-in says what to install);
  // empty hides it.
  function setViewerFailure(text) {
    const note = document.getElementById('viewer-fail');
    note.textContent = text;
    note.hidden = text === '';
  }

  // The picture on screen leaves it while the load under way, if any, goes on and shows the next
  // one: without a shown path the bitmap still in the element is hidden (see styles.css).
  function forgetShownPicture() {
    const img = viewerImg();
    delete img.dataset.shownPath;
    delete img.dataset.failedPath;
    delete img.dataset.shown;
    setViewerFailure('');
    // The map must not go on showing the picture that just left the view.
    document.getElementById('navmap').hidden = true;
    T.noteChange('shown');
  }

  // A fresh element for every stand-in (one given a new source goes on showing its old bitmap,
  // another picture's, until the new one has loaded): the one made ready for path, else a new
  // one, blank without a path.
  function freshStandIn(path) {
    const old = standInImg();
    T.withdrawStandIn(old);
    const img = path === undefined ? T.standInElement() : T.takeStandIn(path);
    img.id = old.id;
    img.className = old.className;
    img.style.transform = old.style.transform;
    old.replaceWith(img);
    return img;
  }

  // `img` becomes the single view's picture element in place of the one there. Its listeners sit
  // on the pane (onViewerImgEvent), so they follow.
  function adoptViewerImg(img) {
    const old = viewerImg();
    for (const name of ['id', 'class', 'alt', 'draggable', 'style']) {
      if (old.hasAttribute(name)) img.setAttribute(name, old.getAttribute(name));
    }
    img.classList.remove('natural');
    old.replaceWith(img);
  }

  // Calls handler(e) for each `type` event (load, error) of the single view's picture element,
  // whichever element that is: media events do not bubble, so the pane takes them on their way down.
  function onViewerImgEvent(type, handler) {
    document.getElementById('viewer-pane').addEventListener(type, (e) => {
      if (e.target === viewerImg()) handler(e);
    }, true);
  }

  function emptyViewerImg() {
    const img = viewerImg();
    img.removeAttribute('src');
    img.classList.remove('natural');
    delete img.dataset.path;
    delete img.dataset.srcWidth;
    delete img.dataset.srcHeight;
    delete img.dataset.hdPending;
    freshStandIn();
    forgetShownPicture();
  }

  // Whether the single view is left blank after a deletion; this file is its only writer.
  function setViewerBlank(blank) {
    if (T.state.viewerBlank === blank) return;
    T.state.viewerBlank = blank;
    T.noteChange('shown');
  }

  // The entry the single view shows: the current one, as its display file or as its stand-in, and
  // none while the view is blank after a deletion.
  function shownEntry() {
    return T.state.viewerBlank ? null : T.currentEntry();
  }

  // The current picture's own display file is on screen (loaded and decoded), or its failure is.
  function viewerSettled() {
    const entry = shownEntry();
    const img = viewerImg();
    return entry !== null && (img.dataset.shownPath === entry.path || img.dataset.failedPath === entry.path);
  }

  // The current picture stands on screen as its thumbnail while its display file is on its way.
  function viewerStandInShown() {
    const entry = shownEntry();
    return entry !== null && T.state.view === 'single' && !viewerSettled() && T.standInLoaded(standInImg(), entry.path);
  }

  // Something of the current picture is on screen: a key may act on it.
  function viewerSeen() {
    return viewerSettled() || viewerStandInShown();
  }

  // The stand-in takes the box the display file will take: the pane's room, centred.
  function placeStandIn() {
    const pane = document.getElementById('viewer-pane');
    const standIn = standInImg();
    const size = T.sizeStandIn(standIn, T.contentSize(pane));
    if (!size) return;
    standIn.style.left = `${Math.round((pane.clientWidth - size.width) / 2)}px`;
    standIn.style.top = `${Math.round((pane.clientHeight - size.height) / 2)}px`;
  }

  // A new picture replaces the one on screen at once: its decoded display file when the page
  // prepared it ahead, else its stand-in until the display file comes.
  function showNewPicture(entry) {
    dropStreaming();
    forgetShownPicture();
    freshStandIn(entry.path);
    T.warmStandIns(T.state.entries, T.state.viewIndex);
    const early = T.aheadFor(entry.path);
    if (early) showDisplayAnswer(early, T.takeAheadImage(entry.path));
    T.dropAhead();
    return early;
  }

  // The display file of `answer` goes on screen. `decoded`, an element that has decoded it off
  // screen, takes the view's place and shows at once, nothing loaded again; without one the view's
  // own element loads it, and says so when it cannot.
  function showDisplayAnswer(answer, decoded) {
    if (decoded) adoptViewerImg(decoded);
    applyViewerSrc(answer.path, answer.srcWidth, answer.srcHeight, { decoded: Boolean(decoded) });
  }

  // img holds url's bitmap already: giving it url again would make the web view load this scheme's
  // file afresh.
  function holdsLoaded(img, url) {
    return img.getAttribute('src') === url && img.complete && img.naturalWidth > 0;
  }

  // The current picture's display file as the back end writes it (display-streaming): asked for at
  // once, its bytes are in the web view as the last is written and decoded from then, so it takes
  // the view's place without a load and a decode begun at the answer. { file, img, decoded }.
  let streaming = null;

  function onDisplayStreaming(payload) {
    if (!payload || typeof payload.path !== 'string' || typeof payload.file !== 'string') return;
    const entry = shownEntry();
    if (!entry || entry.path !== payload.path || T.state.view !== 'single' || viewerSettled()) return;
    if (streaming && streaming.file === payload.file) return;
    dropStreaming();
    const img = new Image();
    img.alt = '';
    img.src = T.api.assetUrl(payload.file);
    document.getElementById('display-stream').append(img);
    streaming = { file: payload.file, img, decoded: img.decode().then(() => img, () => null) };
  }

  // A stream not taken into the view stops loading and goes; one taken is the view's element now.
  function dropStreaming() {
    if (!streaming) return;
    const { img } = streaming;
    streaming = null;
    if (img.parentElement !== document.getElementById('display-stream')) return;
    img.removeAttribute('src');
    img.remove();
  }

  // A display file that has just come is decoded off screen: the stand-in stays up, and the page
  // free, while the web view loads and decodes it, or finishes decoding the file it has streamed.
  // Null when the view's element holds it already or it does not decode there.
  async function decodeOffScreen(path) {
    // A stream of another file (another size of this picture) is not going to be shown.
    if (streaming && streaming.file !== path) dropStreaming();
    if (holdsLoaded(viewerImg(), T.api.assetUrl(path))) return null;
    const streamed = streaming ? await streaming.decoded : null;
    return streamed || T.decodedDisplayFile(path).catch(() => null);
  }

  function showCurrent(index) {
    const { state } = T;
    if (!state.entries.length) return;
    // A picture left on the element by an earlier visit to the single view is not the one being
    // opened: it must neither show again nor take a flag key while the current one loads.
    if (state.view !== 'single') emptyViewerImg();
    T.setCurrent(index);
    T.noteChange('current');
    T.setOneToOne(false);
    T.setRotation(0);
    T.resetTransform();
    T.setView('single');
    loadViewerImage();
  }

  // No wrapping. In the grid only the current mark moves; the workspace stays as it is.
  function moveCurrent(delta) {
    const { state } = T;
    const target = state.viewIndex + delta;
    if (target < 0 || target >= state.entries.length) return;
    if (state.view !== 'grid') {
      showCurrent(target);
      return;
    }
    T.setCurrent(target);
  }

  function openViewer(path) {
    const i = T.entryIndexOf(path);
    if (i >= 0) showCurrent(i);
  }

  function exitViewer() {
    viewerLoads().cancel();
    dropStreaming();
    cancelPrefetch();
    T.dropAhead();
    T.releaseStandIns();
    setViewerBlank(false);
    emptyViewerImg();
    T.setView('grid');
  }

  // After the picture the user is on was deleted with auto-advance off the view stays empty, so
  // the user is never shown a picture they did not choose; the current index already points at
  // the follower, and the arrow keys go on from there. The load showCurrent started for it is
  // dropped.
  function showViewerBlank() {
    viewerLoads().cancel();
    setViewerBlank(true);
    T.setOneToOne(false);
    emptyViewerImg();
    for (const id of ['viewer-num', 'viewer-tag', 'viewer-flag', 'viewer-frame']) {
      document.getElementById(id).hidden = true;
    }
    T.noteChange('shown');
  }

  function setDisplayTier(tier) {
    const { state } = T;
    if (tier !== 'sd' && tier !== 'hd') return;
    T.noteViewActivity();
    if (tier === state.displayTier) return;
    if (tier === 'hd' && T.isPlaying()) {
      T.stopPlayback();
      T.toast('已切到高清：放映停止（只在标清模式下有效）', 'warn');
    }
    state.displayTier = tier;
    for (const button of document.querySelectorAll('#v-tier [data-tier]')) {
      button.classList.toggle('active', button.dataset.tier === tier);
    }
    if (state.view === 'single' && T.currentEntry()) {
      T.setOneToOne(false);
      loadViewerImage();
    }
  }

  // A display answer the page can show, or the failure it is.
  function displayAnswerOf(answer) {
    if (!answer || typeof answer.path !== 'string' || answer.path === '') throw '返回的显示文件无效';
    return answer;
  }

  async function loadViewerImage() {
    const { state } = T;
    T.noteViewActivity();
    const entry = T.currentEntry();
    if (!entry) {
      exitViewer();
      return;
    }
    const token = viewerLoads().begin();
    const isNewest = () => viewerLoads().isCurrent(token);
    cancelPrefetch();
    T.memory.countLoad();
    const img = viewerImg();
    // A reload of the picture on screen (another tier, the brightness hold) keeps it up meanwhile.
    const early = img.dataset.shownPath === entry.path ? null : showNewPicture(entry);
    try {
      const shown = displayAnswerOf(await T.api.invoke('get_display_image',
        { path: entry.path, maxLong: BIG_MAX, allowPrefetch: false, bgDecode: false }));
      if (!isNewest()) return;
      // The stay is counted from the answer, the decode's time within it.
      const settled = settle();
      if (!early || early.path !== shown.path) {
        const decoded = await decodeOffScreen(shown.path);
        if (!isNewest()) return;
        showDisplayAnswer(shown, decoded);
      }
      await settled;
      if (!isNewest()) return;
      if (state.displayTier !== 'hd') {
        T.api.invoke('get_display_image',
          { path: entry.path, maxLong: BIG_MAX, allowPrefetch: false, bgDecode: true }).catch(() => {});
        const next = state.entries[state.viewIndex + 1];
        if (next) {
          T.api.invoke('prewarm_neighbors', { paths: [next.path], maxLong: BIG_MAX }).catch(() => {});
          T.decodeAhead(next, isNewest);
        }
        return;
      }
      const img = viewerImg();
      markFullResPending(img);
      let full;
      try {
        full = await requestFullRes(entry.path);
      } finally {
        if (isNewest()) endFullResPending(img);
      }
      if (full === null || !isNewest()) return;
      applyViewerSrc(full);
      markFullResPending(img, img.getAttribute('src'));
    } catch (err) {
      if (!isNewest()) return;
      emptyViewerImg();
      viewerImg().dataset.failedPath = entry.path;
      setViewerFailure(String(err));
      tellPictureShown();
      T.toast(`${state.displayTier === 'hd' ? '高清' : ''}打不开：${entry.name}（${err}）`, 'err');
    }
  }

  // `decoded`: the element holding the file was decoded off screen and shows at once.
  function applyViewerSrc(path, srcWidth, srcHeight, { decoded = false } = {}) {
    setViewerBlank(false);
    const img = viewerImg();
    delete img.dataset.hdPending;
    img.classList.remove('natural');
    const url = T.api.assetUrl(path);
    // The same source loaded already (back on a picture whose file is still in the element, or an
    // element decoded off screen) is not given again. One that failed or is still loading is, so it
    // fails or loads once more and says so.
    const loaded = holdsLoaded(img, url);
    if (!loaded) img.src = url;
    const entry = T.currentEntry();
    if (entry) img.dataset.path = entry.path;
    if (Number.isFinite(srcWidth) && Number.isFinite(srcHeight)) {
      img.dataset.srcWidth = String(srcWidth);
      img.dataset.srcHeight = String(srcHeight);
    } else {
      delete img.dataset.srcWidth;
      delete img.dataset.srcHeight;
    }
    T.resetTransform();
    T.applyTransform();
    T.noteChange('shown');
    if (loaded && decoded) markShown();
    else if (loaded) markDecodedShown();
  }

  function centreOnPoint(img, point) {
    T.panToPoint(img, point, T.contentSize(document.getElementById('viewer-pane')));
    T.applyTransform();
  }

  // "高清解码中…" in the info line from the full-resolution request until its bitmap is there:
  // decoding a large file in the web view takes a while after the answer too. `src`: the source
  // awaited once the answer is in (nothing is awaited when it is on screen already).
  function markFullResPending(img, src = '') {
    if (src && img.complete && img.dataset.shown === src) {
      endFullResPending(img);
      return;
    }
    img.dataset.hdPending = src;
    T.updateViewerInfo();
  }

  function endFullResPending(img) {
    if (img.dataset.hdPending === undefined) return;
    delete img.dataset.hdPending;
    T.updateViewerInfo();
  }

  async function toggleOneToOne(forced, point) {
    const { state } = T;
    T.noteViewActivity();
    const entry = T.currentEntry();
    // A view left blank by a deletion shows no picture to enlarge.
    if (!entry || state.viewerBlank) return;
    const on = forced === undefined || forced === null ? !state.oneToOne : Boolean(forced);
    if (!on) {
      T.setOneToOne(false);
      loadViewerImage();
      return;
    }
    const token = viewerLoads().begin();
    const img = viewerImg();
    markFullResPending(img);
    let full;
    try {
      full = await requestFullRes(entry.path);
    } catch (err) {
      if (viewerLoads().isCurrent(token)) {
        endFullResPending(img);
        T.toast(`1:1 打开失败：${err}`, 'err');
      }
      return;
    }
    if (!viewerLoads().isCurrent(token)) return;
    if (full === null) {
      endFullResPending(img);
      return;
    }
    if (point) {
      img.addEventListener('load', () => { if (viewerLoads().isCurrent(token)) centreOnPoint(img, point); }, { once: true });
    }
    img.src = T.api.assetUrl(full);
    img.classList.add('natural');
    T.setOneToOne(true);
    T.resetTransform();
    T.applyTransform();
    markFullResPending(img, img.getAttribute('src'));
  }

  function pictureLoaded() {
    return T.bitmapShown(viewerImg());
  }

  // Shows the bitmap already there at its own pixel size; nothing is loaded.
  function zoomToNativePx() {
    const { state } = T;
    T.noteViewActivity();
    if (state.view !== 'single' || !pictureLoaded()) return;
    T.setOneToOne(true);
    viewerImg().classList.add('natural');
    T.resetTransform();
    T.applyTransform();
  }

  function fitToWindow() {
    const { state } = T;
    T.noteViewActivity();
    if (state.view !== 'single') return;
    T.setOneToOne(false);
    viewerImg().classList.remove('natural');
    T.resetTransform();
    T.applyTransform();
  }

  // The element was given a source for the current picture (not one left since).
  function holdsCurrent(img) {
    const entry = shownEntry();
    return entry !== null && img.dataset.path === entry.path;
  }

  // The loaded source is on screen. A full-resolution file comes without sizes; they are taken from
  // the picture. data-shown names the source whose bitmap is on screen: right after a change of
  // source some engines still report the previous bitmap's size.
  function markShown() {
    const img = viewerImg();
    if (!holdsCurrent(img)) return;
    img.dataset.shown = img.getAttribute('src') || '';
    if (img.dataset.hdPending === img.dataset.shown) delete img.dataset.hdPending;
    img.dataset.shownPath = img.dataset.path;
    delete img.dataset.failedPath;
    setViewerFailure('');
    if (img.dataset.srcWidth === undefined) {
      img.dataset.srcWidth = String(img.naturalWidth);
      img.dataset.srcHeight = String(img.naturalHeight);
    }
    T.applyTransform();
    T.noteChange('shown');
    tellPictureShown();
  }

  // Those waiting for the single view to show its picture, or why it cannot: a listener on the
  // view's element would not hear, since an element decoded off screen takes its place.
  let shownWaiters = [];

  function nextPictureShown() {
    return new Promise((resolve) => { shownWaiters.push(resolve); });
  }

  function tellPictureShown() {
    const waiting = shownWaiters;
    shownWaiters = [];
    for (const resolve of waiting) resolve();
  }

  // The stand-in gives way only once the display file is decoded, so the swap costs no decode.
  function markDecodedShown() {
    const img = viewerImg();
    const src = img.getAttribute('src');
    img.decode().catch(() => {}).then(() => {
      if (img.getAttribute('src') === src) markShown();
    });
  }

  function bindViewer() {
    onViewerImgEvent('load', markDecodedShown);
    // A display file the web view cannot read shows nothing; that failure is what is on screen.
    onViewerImgEvent('error', () => {
      const img = viewerImg();
      if (!img.hasAttribute('src') || !holdsCurrent(img)) return;
      const entry = T.entryOf(img.dataset.path);
      img.dataset.failedPath = img.dataset.path;
      delete img.dataset.hdPending;
      delete img.dataset.shownPath;
      delete img.dataset.shown;
      setViewerFailure(`显示失败：${entry ? entry.name : img.dataset.path}`);
      T.noteChange('shown');
      tellPictureShown();
    });
    document.getElementById('viewer-pane').addEventListener('dblclick', (e) => {
      if (e.target.closest('#navmap')) return;
      toggleOneToOne(undefined, T.pointInBox(e, viewerImg().getBoundingClientRect()));
    });
    for (const button of document.querySelectorAll('#v-tier [data-tier]')) {
      button.addEventListener('click', () => setDisplayTier(button.dataset.tier));
    }
    document.getElementById('v-px1').addEventListener('click', zoomToNativePx);
    document.getElementById('v-fit').addEventListener('click', fitToWindow);
  }

  T.provide({
    BIG_MAX, SETTLE_MS, displayAnswerOf, setViewerBlank, shownEntry, viewerSettled, viewerStandInShown, viewerSeen, placeStandIn,
    showCurrent, moveCurrent, openViewer, exitViewer, showViewerBlank, onViewerImgEvent, nextPictureShown,
    forgetShownPicture, setDisplayTier, onDisplayStreaming,
    loadViewerImage, applyViewerSrc, requestFullRes, toggleOneToOne, zoomToNativePx, fitToWindow,
    bindViewer,
  });
});
