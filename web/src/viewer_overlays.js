// The single view's labels over the picture (number, name, flag badge), its flag frame and the
// operation bar's info line. They follow the picture's on-screen box, so they are placed again
// after every load, transform, panel change and resize.
(function (T) {
  'use strict';

  function viewerImg() {
    return document.getElementById('viewer-img');
  }

  // The bitmap of the current source has loaded (see the load handler in viewer.js).
  function bitmapShown(img) {
    return img.hasAttribute('src') && img.dataset.shown === img.getAttribute('src') && img.naturalWidth > 0;
  }

  function updateViewerInfo() {
    const { state } = T;
    const entry = T.currentEntry();
    if (!entry) return;
    const img = viewerImg();
    const parts = [];
    const shown = bitmapShown(img);
    if (img.dataset.hdPending !== undefined) {
      parts.push('高清解码中…');
    } else if (shown) {
      const turned = state.rotation === 90 || state.rotation === 270;
      const w = turned ? img.naturalHeight : img.naturalWidth;
      const h = turned ? img.naturalWidth : img.naturalHeight;
      parts.push(`${w} × ${h}`);
    }
    if (shown) parts.push(`${Math.round((img.offsetWidth * state.transform.scale) / img.naturalWidth * 100)}%`);
    const info = document.getElementById('viewer-info');
    info.textContent = parts.join(' · ');
    info.title = `${entry.name}（${state.viewIndex + 1}/${state.entries.length} · ${T.flagLabel(entry.state)}）`;
    updateViewerOverlays();
  }

  function setPlace(el, { x, y }) {
    el.style.left = `${x}px`;
    el.style.top = `${y}px`;
  }

  function updateViewerOverlays() {
    const { state } = T;
    const entry = T.currentEntry();
    const num = document.getElementById('viewer-num');
    const tag = document.getElementById('viewer-tag');
    const badge = document.getElementById('viewer-flag');
    const frame = document.getElementById('viewer-frame');
    const labels = [num, tag, badge];
    if (!entry) {
      for (const el of [...labels, frame]) el.hidden = true;
      return;
    }
    const flag = T.flagClass(entry.state);
    num.textContent = String(state.viewIndex + 1);
    tag.textContent = entry.name;
    tag.title = entry.name;
    badge.className = `pflag ${flag || 'none'}`;
    badge.textContent = T.flagGlyph(flag);
    badge.title = T.flagLabel(flag);
    for (const el of labels) el.hidden = false;

    // Until the picture has a box the labels have no place; they stay invisible rather than
    // gathering in the middle of the canvas.
    const pane = document.getElementById('viewer-pane');
    const paneBox = pane.getBoundingClientRect();
    const picBox = viewerImg().getBoundingClientRect();
    const placed = Boolean(paneBox.width && paneBox.height && picBox.width && picBox.height);
    pane.classList.toggle('unplaced', !placed);
    if (!placed) {
      frame.hidden = true;
      return;
    }
    const pic = { left: picBox.left - paneBox.left, top: picBox.top - paneBox.top, width: picBox.width, height: picBox.height };
    tag.style.maxWidth = `${T.tagMaxWidth(pic.width, num.offsetWidth)}px`;
    const layout = T.overlayLayout({ width: pane.clientWidth, height: pane.clientHeight }, pic,
      num.offsetWidth, tag.offsetWidth);
    setPlace(badge, layout.flag);
    setPlace(num, layout.num);
    setPlace(tag, layout.tag);
    frame.hidden = flag === '';
    if (flag) {
      frame.className = `img-frame ${flag}`;
      frame.style.left = `${layout.frame.left}px`;
      frame.style.top = `${layout.frame.top}px`;
      frame.style.width = `${layout.frame.width}px`;
      frame.style.height = `${layout.frame.height}px`;
    }
  }

  T.provide({ bitmapShown, updateViewerInfo, updateViewerOverlays });
})(globalThis.Tovrel = globalThis.Tovrel || {});
