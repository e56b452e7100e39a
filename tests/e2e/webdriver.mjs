// A small WebDriver client (W3C WebDriver, https://www.w3.org/TR/webdriver2/) over fetch: just what
// the end-to-end tests use to drive Tovrel through WebKitWebDriver.
import { writeFile } from 'node:fs/promises';

// The key under which W3C WebDriver names an element in JSON.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error || 'webdriver error'} (HTTP ${status}): ${message || ''}`);
    this.status = status;
    this.error = error;
  }
}

async function request(base, method, path, body, signal) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = text ? JSON.parse(text) : {};
  } catch {
    throw new WebDriverError(response.status, 'unreadable answer', text.slice(0, 200));
  }
  const value = parsed.value;
  if (!response.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(response.status, value && value.error, value && value.message);
  }
  return value;
}

// Waits until the driver at base answers its status with ready.
export async function waitForDriver(base, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const status = await request(base, 'GET', '/status');
      if (status && status.ready) return;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`WebKitWebDriver did not become ready at ${base}: ${last ? last.message : 'no answer'}`);
}

// Starts a session whose browser is `binary` run with `args` (WebKitGTK's browser options). The
// driver answers only once the browser has connected, so a browser that never does is given up
// after timeoutMs rather than after fetch's own five minutes.
export async function newSession(base, { binary, args = [] }, timeoutMs = 60000) {
  const value = await request(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
  }, AbortSignal.timeout(timeoutMs));
  return new Session(base, value.sessionId, value.capabilities);
}

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  #call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  async findElement(selector, using = 'css selector') {
    const value = await this.#call('POST', '/element', { using, value: selector });
    return value[ELEMENT_KEY];
  }

  elementText(element) {
    return this.#call('GET', `/element/${element}/text`);
  }

  click(element) {
    return this.#call('POST', `/element/${element}/click`, {});
  }

  sendKeys(element, text) {
    return this.#call('POST', `/element/${element}/value`, { text });
  }

  title() {
    return this.#call('GET', '/title');
  }

  // Runs `script` as a function body; its return value comes back as JSON.
  execute(script, ...args) {
    return this.#call('POST', '/execute/sync', { script, args });
  }

  // Runs `script` as a function body whose last argument is the callback that ends it.
  executeAsync(script, ...args) {
    return this.#call('POST', '/execute/async', { script, args });
  }

  async screenshot(file) {
    const base64 = await this.#call('GET', '/screenshot');
    const png = Buffer.from(base64, 'base64');
    await writeFile(file, png);
    return png;
  }

  delete() {
    return this.#call('DELETE', '');
  }
}
