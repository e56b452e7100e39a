// What flags.json holds, read the way a user's next session would, and a wait until it matches
// what the page shows (the index is flushed a moment after each write).
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';

import { sleep } from './page_actions.mjs';

const FLUSH_DEADLINE_MS = 10000;

// path -> flag of every entry in flags.json ("" for none).
export async function savedFlags(workspace) {
  const file = join(workspace.dataDir, 'flags.json');
  if (!existsSync(file)) return {};
  const index = JSON.parse(await readFile(file, 'utf8'));
  const flags = {};
  for (const entry of Object.values(index.by_fp)) {
    for (const path of entry.paths) flags[path] = entry.state === 'none' ? '' : entry.state;
  }
  return flags;
}

export const pageFlags = (session) => session.execute(`const out = {};
  for (const e of window.Tovrel.state.entries) out[e.path] = e.state;
  return out;`);

// Waits until flags.json holds exactly the flags the page shows, and returns them.
export async function waitForSavedFlags(workspace, session) {
  const deadline = Date.now() + FLUSH_DEADLINE_MS;
  for (;;) {
    const shown = await pageFlags(session);
    const saved = await savedFlags(workspace);
    const mismatch = Object.entries(shown).filter(([path, flag]) => (saved[path] || '') !== flag);
    if (!mismatch.length) return shown;
    if (Date.now() > deadline) throw new Error(`flags.json differs from the page: ${JSON.stringify(mismatch)}`);
    await sleep(100);
  }
}
