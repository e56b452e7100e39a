// Real pictures for the page tests: the demo folder of tests/fixtures with its thumbnails, made
// once per machine under the temporary folder (the scripts keep what is already there), and a
// loop that answers a held command call by call, for thumbnails that differ per picture.
import { execFileSync } from 'node:child_process';
import { readFile, readdir, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { REPO } from './harness.mjs';

const DEMO_DIR = path.join(tmpdir(), 'tovrel-page-demo');

// { dir, entries (FolderEntry records in name order), files (path -> file, for the harness) }.
export async function demoFolder() {
  execFileSync(path.join(REPO, 'tests/fixtures/make-demo-folder.sh'), [DEMO_DIR], { stdio: 'inherit' });
  execFileSync(path.join(REPO, 'tests/fixtures/make-thumbnails.sh'), [DEMO_DIR], { stdio: 'inherit' });
  const names = (await readdir(DEMO_DIR, { withFileTypes: true }))
    .filter((d) => d.isFile() && !d.name.startsWith('.')).map((d) => d.name)
    .sort((a, b) => a.localeCompare(b, 'en', { numeric: true }));
  const entries = [];
  const files = {};
  for (const name of names) {
    const file = path.join(DEMO_DIR, name);
    const info = await stat(file);
    entries.push({ path: file, name, size: info.size, modified: Math.floor(info.mtimeMs / 1000) });
    files[file] = file;
  }
  return { dir: DEMO_DIR, entries, files };
}

export function thumbnailFile(picture, size) {
  return path.join(path.dirname(picture), 'thumbs', `${path.basename(picture)}.${size}.jpg`);
}

// Answers every call of a held command with what answer(call) gives ({ value }, { error } or
// { bytes }), until the page closes. Returns a function that stops the loop.
export function autoAnswer(app, cmd, answer) {
  let running = true;
  (async () => {
    while (running) {
      let call;
      try {
        call = await app.nextCall(cmd, { timeout: 24 * 3600 * 1000 });
      } catch (_) {
        return;
      }
      try {
        await app.answer(call, await answer(call));
      } catch (_) {
        return;
      }
    }
  })();
  return () => { running = false; };
}

// Thumbnails from the files make-thumbnails.sh wrote, at the size asked.
export async function thumbnailAnswer(call) {
  try {
    return { bytes: Array.from(await readFile(thumbnailFile(call.args.path, call.args.maxSize))) };
  } catch (err) {
    return { error: `无法生成缩略图: ${err.message}` };
  }
}
