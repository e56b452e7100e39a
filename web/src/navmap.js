// The navigation map: a small unrotated copy of the single view's picture, shown while a zoomed
// picture overflows the pane, with a box marking the part on screen. Pressing or dragging on the map
// brings that point of the picture to the middle of the view.
//
// The geometry is plain arithmetic on numbers. W and H are the picture's laid-out (fitted) size,
// s the scale and r the rotation in degrees clockwise; a picture point at fractions (fx, fy) lies,
// before rotation, at (u, v) = (s·W·(fx − ½), s·H·(fy − ½)) from the picture's centre.
globalThis.Tovrel.module('navmap.js', function (T) {
  'use strict';

  // The picture may overflow the pane by this much before the map shows: layout rounding alone
  // must not bring it up.
  const FIT_SLACK_PX = 1;

  const isQuarterTurn = (r) => r === 90 || r === 270;

  // Where a picture offset (u, v) lands on screen once the picture is turned by r.
  function rotateOffset(u, v, r) {
    switch (r) {
      case 90: return { x: -v, y: u };
      case 180: return { x: -u, y: -v };
      case 270: return { x: v, y: -u };
      default: return { x: u, y: v };
    }
  }

  // The picture offset that a screen offset came from.
  function unrotateOffset(x, y, r) {
    return rotateOffset(x, y, (360 - r) % 360);
  }

  // The picture's size on screen, turned.
  function screenSize({ W, H, s, r }) {
    const w = s * W;
    const h = s * H;
    return isQuarterTurn(r) ? { w: h, h: w } : { w, h };
  }

  // contentW and contentH: the pane's inner size less its inner spacing.
  function navmapVisible(g) {
    const { w, h } = screenSize(g);
    return w - g.contentW > FIT_SLACK_PX || h - g.contentH > FIT_SLACK_PX;
  }

  const clampPercent = (v) => Math.min(100, Math.max(0, v));

  // The viewport box in percent of the map, in the unrotated picture's terms.
  function navmapViewport(g) {
    const { W, H, s, r, tx, ty } = g;
    const { x: u, y: v } = unrotateOffset(-tx, -ty, r);
    const fx = 0.5 + u / (s * W);
    const fy = 0.5 + v / (s * H);
    const [viewW, viewH] = isQuarterTurn(r) ? [g.contentH, g.contentW] : [g.contentW, g.contentH];
    const fw = viewW / (s * W);
    const fh = viewH / (s * H);
    return {
      width: Math.min(100, 100 * fw),
      height: Math.min(100, 100 * fh),
      left: clampPercent(100 * (fx - fw / 2)),
      top: clampPercent(100 * (fy - fh / 2)),
    };
  }

  // Along an axis where the picture is wider than the pane its edge may come up to the pane's edge
  // and no further; along one where it fits it stays centred.
  function clampAxis(t, half, paneSize) {
    if (2 * half <= paneSize) return 0;
    const limit = half - paneSize / 2;
    return Math.min(limit, Math.max(-limit, t));
  }

  // paneW and paneH: the pane's whole inner size, so the picture's edge may reach the pane's edge.
  function navJumpOffset(g) {
    const { fx, fy, W, H, s, r } = g;
    const { x, y } = rotateOffset(s * W * (fx - 0.5), s * H * (fy - 0.5), r);
    const { w, h } = screenSize(g);
    // + 0 turns a negative zero into zero.
    return {
      tx: Math.round(clampAxis(-x, w / 2, g.paneW)) + 0,
      ty: Math.round(clampAxis(-y, h / 2, g.paneH)) + 0,
    };
  }

  function viewerImg() {
    return document.getElementById('viewer-img');
  }

  // Everything the geometry needs from the page, or null without a laid-out picture.
  function pageGeometry() {
    const { state } = T;
    const img = viewerImg();
    const pane = document.getElementById('viewer-pane');
    if (!T.bitmapShown(img) || !img.offsetWidth || !img.offsetHeight) return null;
    const content = T.contentSize(pane);
    return {
      W: img.offsetWidth,
      H: img.offsetHeight,
      s: state.transform.scale * T.viewerFitScale(),
      r: state.rotation,
      tx: state.transform.tx,
      ty: state.transform.ty,
      paneW: pane.clientWidth,
      paneH: pane.clientHeight,
      contentW: content.width,
      contentH: content.height,
    };
  }

  function updateNavmap() {
    const map = document.getElementById('navmap');
    const g = T.state.view === 'single' ? pageGeometry() : null;
    const show = g !== null && navmapVisible(g);
    followViewerSrc(show);
    map.hidden = !show;
    if (!show) return;
    const box = navmapViewport(g);
    const vp = document.getElementById('navmap-vp').style;
    vp.width = `${box.width}%`;
    vp.height = `${box.height}%`;
    vp.left = `${box.left}%`;
    vp.top = `${box.top}%`;
  }

  function navJumpTo(fx, fy) {
    T.noteViewActivity();
    const g = T.state.view === 'single' ? pageGeometry() : null;
    if (!g) return;
    T.setPan(navJumpOffset({ ...g, fx, fy }));
    T.applyTransform();
  }

  function jumpToPointer(map, e) {
    const point = T.pointInBox(e, map.getBoundingClientRect());
    navJumpTo(point.x, point.y);
  }

  // The map shows the single view's file, given to it only while the map shows: the web view loads
  // and decodes that file again for every element given its address, and a fitted picture, the
  // culling case, has no map. A hidden map lets go of another picture's file, so it never shows one.
  function followViewerSrc(shown) {
    const src = viewerImg().getAttribute('src');
    const mapImg = document.getElementById('navmap-img');
    if (mapImg.getAttribute('src') === src) return;
    if (shown && src) mapImg.src = src;
    else mapImg.removeAttribute('src');
  }

  function bindNavmap() {
    const map = document.getElementById('navmap');
    let pressed = false;
    map.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      pressed = true;
      map.setPointerCapture(e.pointerId);
      jumpToPointer(map, e);
    });
    map.addEventListener('pointermove', (e) => {
      if (!pressed) return;
      if ((e.buttons & 1) === 0) {
        pressed = false;
        return;
      }
      jumpToPointer(map, e);
    });
    const release = () => { pressed = false; };
    map.addEventListener('pointerup', release);
    map.addEventListener('pointercancel', release);
    // Neither a drag of the picture nor 1:1 starts from the map.
    for (const type of ['mousedown', 'dblclick']) map.addEventListener(type, (e) => e.stopPropagation());

    T.onViewerImgEvent('load', updateNavmap);
  }

  T.provide({
    rotateOffset, unrotateOffset, navmapVisible, navmapViewport, navJumpOffset, updateNavmap, navJumpTo,
    bindNavmap,
  });
});
