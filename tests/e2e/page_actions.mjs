// What the page's end-to-end tests share: W3C WebDriver key presses and clicks, waiting for a
// condition in the page, and screenshots taken once every picture is painted.
export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// W3C WebDriver key values (https://www.w3.org/TR/webdriver2/#keyboard-actions).
export const KEY = { Escape: '\uE00C', Enter: '\uE007', ArrowRight: '\uE014', Shift: '\uE008' };

// W3C WebDriver actions, sent with the session's own address.
export async function actions(session, list) {
  const response = await fetch(`${session.base}/session/${session.id}/actions`, {
    method: 'POST',
    headers: { 'content-type': 'application/json; charset=utf-8' },
    body: JSON.stringify({ actions: list }),
  });
  if (!response.ok) throw new Error(`actions failed: HTTP ${response.status} ${await response.text()}`);
}

export function press(session, key) {
  return actions(session, [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }]);
}

// A click on an element (a CSS selector), optionally with Shift held, or a double-click.
export async function click(session, selector, { shift = false, double = false } = {}) {
  const element = await session.findElement(selector);
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': element };
  const pointer = [{ type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  if (double) pointer.push({ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 });
  const keys = shift ? [{ type: 'keyDown', value: KEY.Shift }, ...pointer.slice(1).map(() => ({ type: 'pause' })),
    { type: 'keyUp', value: KEY.Shift }] : [];
  const sources = [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: shift ? [{ type: 'pause' }, ...pointer] : pointer }];
  if (shift) sources.push({ type: 'key', id: 'keys', actions: keys });
  await actions(session, sources);
}

export async function waitFor(session, script, { timeoutMs = 20000, what = script } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await session.execute(script).catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(`waited ${timeoutMs} ms for: ${what}`);
    await sleep(100);
  }
}

// Waits until the page has listed the `count` pictures of the folder it was started on.
export function waitForListed(session, count) {
  return waitFor(session, `return window.Tovrel && window.Tovrel.state.entries.length === ${count};`,
    { what: `the page listing ${count} pictures` });
}

// Flag keys and D act on the picture on screen, so a test looks before it presses, as the user does.
export function pictureOnScreen(session) {
  return waitFor(session, 'return window.Tovrel.viewerSettled();', { what: 'the current picture on screen' });
}

// Screenshots wait until every picture is decoded and painted.
export async function shot(app, label) {
  await app.session.executeAsync(`const done = arguments[arguments.length - 1];
    Promise.all([...document.images].filter((i) => i.getAttribute('src')).map((i) => i.decode().catch(() => {})))
      .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
  return app.screenshot(label);
}
