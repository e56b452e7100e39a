// The single view's labels over the picture (number, name, flag badge), its flag frame and the
// operation bar's info line. They follow the picture's on-screen box, so they are placed again
// after every load, transform, panel change and resize.
globalThis.Tovrel.module('viewer_overlays.js', function (T) {
  'use strict';

  function viewerImg() {
    return document.getElementById('viewer-img');
  }

  // The bitmap of the current source has loaded (see the load handler in viewer.js).
  function bitmapShown(img) {
    return img.hasAttribute('src') && img.dataset.shown === img.getAttribute('src') && img.naturalWidth > 0;
  }

  // The flag the labels and the info line last showed.
  let drawnFlags = null;

  function flagsShown() {
    const entry = T.currentEntry();
    return entry ? entry.state : '-';
  }

  // After a change of flags alone: only a change of the flag on screen places the labels again,
  // so a chunk of flag answers for other pictures costs no layout.
  function updateViewerFlag() {
    if (flagsShown() !== drawnFlags) updateViewerInfo();
  }

  // The line under the picture describes the current picture, as the labels do; its size and scale
  // are those of the display file, so they wait for it while the stand-in shows.
  function updateViewerInfo() {
    const { state } = T;
    drawnFlags = flagsShown();
    const info = document.getElementById('viewer-info');
    if (state.viewerBlank) {
      info.textContent = `无图片（${state.viewIndex + 1}/${state.entries.length}）`;
      T.titleUnlessFits(info, '');
      updateViewerOverlays();
      return;
    }
    const entry = T.currentEntry();
    if (!entry) return;
    const img = viewerImg();
    const parts = [];
    const shown = img.dataset.shownPath !== undefined && img.naturalWidth > 0;
    if (img.dataset.hdPending !== undefined) {
      parts.push('高清解码中…');
    } else if (shown) {
      const turned = state.rotation === 90 || state.rotation === 270;
      const w = turned ? img.naturalHeight : img.naturalWidth;
      const h = turned ? img.naturalWidth : img.naturalHeight;
      parts.push(`${w} × ${h}`);
    }
    if (shown) {
      const scale = state.transform.scale * T.viewerFitScale();
      parts.push(`${Math.round((img.offsetWidth * scale) / img.naturalWidth * 100)}%`);
    }
    info.textContent = parts.join(' · ');
    T.titleUnlessFits(info, `${entry.name}（${T.entryIndexOf(entry.path) + 1}/${state.entries.length} · ${T.flagLabel(entry.state)}）`);
    updateViewerOverlays();
  }

  function setPlace(el, { x, y }) {
    el.style.left = `${x}px`;
    el.style.top = `${y}px`;
  }

  // Number, name, flag badge and frame name the current picture, on its display file or on its
  // stand-in; the pane is marked (dimmed) while the stand-in shows.
  function updateViewerOverlays() {
    const { state } = T;
    const entry = T.shownEntry();
    const num = document.getElementById('viewer-num');
    const tag = document.getElementById('viewer-tag');
    const badge = document.getElementById('viewer-flag');
    const frame = document.getElementById('viewer-frame');
    const pane = document.getElementById('viewer-pane');
    const labels = [num, tag, badge];
    pane.classList.toggle('standin', state.view === 'single' && entry !== null && !T.viewerSettled());
    if (!entry) {
      for (const el of [...labels, frame]) el.hidden = true;
      return;
    }
    const flag = T.flagClass(entry.state);
    num.textContent = String(T.entryIndexOf(entry.path) + 1);
    tag.textContent = entry.name;
    tag.title = entry.name;
    badge.className = `pflag ${flag || 'none'}`;
    badge.textContent = T.flagGlyph(flag);
    badge.title = T.flagLabel(flag);
    for (const el of labels) el.hidden = false;

    // Until the picture has a box the labels have no place; they stay invisible rather than
    // gathering in the middle of the canvas. A picture that cannot be shown has its labels on the
    // note that says why, and no flag frame: there is no picture to frame.
    const paneBox = pane.getBoundingClientRect();
    const img = viewerImg();
    const standing = T.viewerStandInShown();
    if (standing) T.placeStandIn();
    const displayed = img.dataset.shownPath !== undefined;
    const painted = displayed || standing;
    const failNote = document.getElementById('viewer-fail');
    let picEl = failNote.hidden ? img : failNote;
    if (displayed) picEl = img;
    else if (standing) picEl = document.getElementById('viewer-standin');
    const picBox = picEl.getBoundingClientRect();
    const placed = Boolean(paneBox.width && paneBox.height && picBox.width && picBox.height);
    pane.classList.toggle('unplaced', !placed);
    if (!placed || !painted) frame.hidden = true;
    if (!placed) return;
    const pic = { left: picBox.left - paneBox.left, top: picBox.top - paneBox.top, width: picBox.width, height: picBox.height };
    const canvas = { width: pane.clientWidth, height: pane.clientHeight };
    tag.style.maxWidth = `${T.tagMaxWidth(T.visibleWidth(pic, canvas), num.offsetWidth)}px`;
    const layout = T.overlayLayout(canvas, pic, num.offsetWidth, tag.offsetWidth);
    setPlace(badge, layout.flag);
    setPlace(num, layout.num);
    setPlace(tag, layout.tag);
    if (!painted) return;
    frame.hidden = flag === '';
    if (flag) {
      frame.className = `img-frame ${flag}`;
      frame.style.left = `${layout.frame.left}px`;
      frame.style.top = `${layout.frame.top}px`;
      frame.style.width = `${layout.frame.width}px`;
      frame.style.height = `${layout.frame.height}px`;
    }
  }

  T.provide({ bitmapShown, updateViewerInfo, updateViewerFlag, updateViewerOverlays });
});
