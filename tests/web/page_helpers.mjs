// What the page tests share: made-up folders, a page started on one, and readers of the page.
import { STARTUP_INFO } from './harness.mjs';

export const EVIL = '<img src=x onerror=alert(1)>';

// n FolderEntry records of a made-up folder.
export function fakeEntries(n, dir = '/photos/day1', name = (i) => `IMG_${String(i + 1).padStart(4, '0')}.jpg`) {
  return Array.from({ length: n }, (_, i) => ({
    path: `${dir}/${name(i)}`, name: name(i), size: 2000000 + i, modified: 1700000000 + i * 10,
  }));
}

// The display answer of a JPEG smaller than the tier: the picture itself.
export function displayOf(path) {
  return { isPreview: false, path, quick: false, srcHeight: 1600, srcWidth: 2400 };
}

// Opens the page with get_startup naming `folder`, scan_folder answering `entries`, and the display
// and flag commands answering at once unless held. Waits for the start unless something is held.
export async function openOn(harness, t, { folder = '/photos/day1', entries = fakeEntries(12), answers = {},
  startup = {}, hold = [], ...rest } = {}) {
  const app = await harness.open({
    hold,
    answers: {
      get_startup: { value: { ...STARTUP_INFO, folder, ...startup } },
      scan_folder: { value: entries },
      flags_resolve: { value: {} },
      get_display_image: { value: displayOf(entries[0] ? entries[0].path : '/none.jpg') },
      prewarm_neighbors: { value: null },
      ...answers,
    },
    ...rest,
  });
  t.after(() => app.close());
  return app;
}

export function toasts(app) {
  return app.page.$$eval('#toast-zone .toast', (els) => els.map((e) => ({ cls: e.className, text: e.textContent })));
}

// Waits for a toast with exactly this text and returns its class, read at once (a toast may be gone
// again before a second look on a slow machine).
export async function waitForToast(app, text) {
  const found = await app.page.waitForFunction((want) => {
    const toast = [...document.querySelectorAll('#toast-zone .toast')].find((e) => e.textContent === want);
    return toast ? toast.className : false;
  }, text);
  return found.jsonValue();
}

// Page state read through the namespace, as plain data.
export function pageState(app) {
  return app.page.evaluate(() => {
    const { state } = window.Tovrel;
    return {
      folder: state.folder, view: state.view, viewIndex: state.viewIndex,
      entries: state.entries.map((e) => ({ path: e.path, state: e.state })),
      selection: [...state.selection],
    };
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
