// Pure view: all the chrome hidden (styles.css, body.pure-view) and the window full screen, so only
// the picture remains. Not saved; it lasts through view and folder changes until F11 or Esc.
globalThis.Tovrel.module('pure_view.js', function (T) {
  'use strict';

  function isPureView() {
    return document.body.classList.contains('pure-view');
  }

  // Without an argument it switches. Full screen is a nicety: a window that cannot go full screen
  // still gets the chrome hidden, and the user has nothing to act on, so the failure stays quiet.
  function setPureView(on) {
    const next = on === undefined ? !isPureView() : Boolean(on);
    if (next === isPureView()) return;
    document.body.classList.toggle('pure-view', next);
    T.api.windowCall('setFullscreen', next).catch(() => {});
    if (next) T.toast('纯看模式：F11 或 Esc 退出', 'ok');
    T.relayoutStage();
  }

  T.provide({ setPureView, isPureView });
});
