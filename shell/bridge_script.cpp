#include "shell/bridge_script.h"

namespace tovrel::shell {

// Kept in step with bridge_protocol.h (the answer envelope, the event script) and BRIDGE_CHANNEL.
const char* const BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tovrel;
  if (!channel || window.__TOVREL__) return;
  // Taken now, before any page script runs, so later changes to these globals cannot reroute calls.
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const reportError = console.error.bind(console);

  const textOf = (error) => String(error && error.message !== undefined ? error.message : error);

  const fromBase64 = typeof Uint8Array.fromBase64 === 'function'
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
        return bytes;
      };

  // One answer: {"ok": value}, {"bytes": base64} or {"err": text}.
  const settle = (text) => {
    let envelope;
    try {
      envelope = parse(text);
    } catch (error) {
      throw 'the shell sent an unreadable answer';
    }
    if (envelope === null || typeof envelope !== 'object') throw 'the shell sent an unreadable answer';
    if ('err' in envelope) throw String(envelope.err);
    if ('bytes' in envelope) return fromBase64(envelope.bytes);
    return envelope.ok;
  };

  const invoke = (cmd, args = {}) => {
    let message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(textOf(error));
    }
    return post(message).then(settle, (error) => { throw textOf(error); });
  };

  const listeners = new Map();
  let nextListenerId = 1;
  const removeListeners = (event, matches) => {
    const list = listeners.get(event);
    if (!list) return;
    const kept = list.filter((entry) => !matches(entry));
    if (kept.length) listeners.set(event, kept); else listeners.delete(event);
  };
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextListenerId++;
    const name = String(event);
    listeners.set(name, (listeners.get(name) || []).concat([{ id, handler }]));
    return Promise.resolve(() => removeListeners(name, (entry) => entry.id === id));
  };
  const unlisten = (event, handler) => {
    removeListeners(String(event), (entry) => entry.handler === handler);
  };
  // Called by the shell with the event name and the payload's JSON text.
  const dispatch = (event, payloadText) => {
    const list = listeners.get(event);
    if (!list) return;
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      return;
    }
    for (const entry of list) {
      try {
        entry.handler(payload);
      } catch (error) {
        reportError(error);
      }
    }
  };

  const windowCall = (op, args) => invoke('plugin:window|' + op, args);
  const currentWindow = Object.freeze({
    minimize: () => windowCall('minimize'),
    toggleMaximize: () => windowCall('toggle_maximize'),
    close: () => windowCall('close'),
    startDragging: () => windowCall('start_dragging'),
    setFullscreen: (value) => windowCall('set_fullscreen', { value }),
    isFullscreen: () => windowCall('is_fullscreen'),
    isMaximized: () => windowCall('is_maximized'),
    setTitle: (value) => windowCall('set_title', { value }),
  });

  const bridge = {
    invoke,
    listen,
    unlisten,
    convertFileSrc: (path) => 'asset://localhost/' + encodeURIComponent(path),
    window: currentWindow,
  };
  Object.defineProperty(bridge, '__dispatch', { value: dispatch, enumerable: false });
  Object.freeze(bridge);
  Object.defineProperty(window, '__TOVREL__', { value: bridge, writable: false, configurable: false, enumerable: false });

})();
)JS";

}  // namespace tovrel::shell
