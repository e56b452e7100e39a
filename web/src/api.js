// The page reaches the back end only through the shell's bridge object, taken once at start. Every
// failure either reaches the caller as the error text or is shown as a toast; none is dropped.
globalThis.Tovrel.module('api.js', function (T) {
  'use strict';

  const NO_BRIDGE = '找不到程序的桥接对象（window.__TOVREL__）';
  // The back end drops a request about a picture the user has left when one about the picture
  // stepped to comes before it started: no failure of that picture, so nothing about it is kept.
  const SUPERSEDED = 'the request was dropped: a newer one took its place';
  let bridge = null;

  function isSuperseded(err) {
    return err === SUPERSEDED;
  }

  function connect(bridgeObject) {
    bridge = bridgeObject || null;
  }

  // The bridge rejects with the back end's text; anything else thrown on the way (an Error from a
  // broken bridge, a missing value) is turned into text too, so callers only ever see text.
  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err === null || err === undefined) return '未知错误';
    if (typeof err.message === 'string' && err.message !== '') return err.message;
    try {
      const json = JSON.stringify(err);
      return json === undefined ? String(err) : json;
    } catch (_) {
      return String(err);
    }
  }

  // Resolves with the command's answer (JSON, or a Uint8Array for byte answers); rejects with the
  // error text for the caller to show in its own words.
  async function invoke(cmd, args = {}) {
    if (!bridge || typeof bridge.invoke !== 'function') throw NO_BRIDGE;
    try {
      return await bridge.invoke(cmd, args);
    } catch (err) {
      throw errorText(err);
    }
  }

  // Events from the back end ("open-folder", "drag-over"). A bridge that cannot listen is reported
  // as text like any other failure.
  async function listen(event, handler) {
    if (!bridge || typeof bridge.listen !== 'function') throw NO_BRIDGE;
    try {
      return await bridge.listen(event, handler);
    } catch (err) {
      throw errorText(err);
    }
  }

  // The address through which the web view shows a file of any folder.
  function assetUrl(path) {
    if (bridge && typeof bridge.convertFileSrc === 'function') return bridge.convertFileSrc(path);
    return `asset://localhost/${encodeURIComponent(path)}`;
  }

  // An operation on the page's own window; rejects with the error text, for the few callers that
  // decide themselves what a failure means (full screen for pure view is allowed to fail).
  async function windowCall(name, ...args) {
    try {
      const win = bridge && bridge.window;
      if (!win || typeof win[name] !== 'function') throw NO_BRIDGE;
      return await win[name](...args);
    } catch (err) {
      throw errorText(err);
    }
  }

  // Operations on the page's own window (minimize, toggleMaximize, close, startDragging, setTitle
  // ...). Nothing waits on them, so a failure is shown here and the promise resolves undefined.
  async function windowOp(name, ...args) {
    try {
      return await windowCall(name, ...args);
    } catch (err) {
      T.toast(`窗口操作失败：${err}`, 'err');
      return undefined;
    }
  }

  T.provide({ api: { connect, errorText, isSuperseded, invoke, listen, assetUrl, windowCall, windowOp } });
});
