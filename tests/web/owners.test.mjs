// Every field of the page's state has one owner file, the only one that writes it (through its
// named setters); a write anywhere else is named here with its file and line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { WEB_SRC, loadScripts } from './harness.mjs';

const OWNERS = {
  startup: 'boot.js', rawExts: 'boot.js', version: 'boot.js',
  themeMode: 'theme.js', accentId: 'theme.js',
  newestVersion: 'update_check.js',
  folder: 'folder.js',
  entries: 'entries.js',
  pairOf: 'pairs.js', pairedSet: 'pairs.js',
  filter: 'flagging.js', autoNext: 'flagging.js', pairEnabled: 'flagging.js',
  selection: 'workspace.js', viewIndex: 'workspace.js', compareSel: 'workspace.js', compareFocus: 'workspace.js',
  view: 'views.js', prevView: 'views.js',
  cols: 'compare.js', stackDir: 'compare.js',
  cellRot: 'compare_cells.js',
  oneToOne: 'zoom.js', rotation: 'zoom.js', transform: 'zoom.js',
  displayTier: 'viewer.js', viewerBlank: 'viewer.js',
  settings: 'settings.js',
  panelOpen: 'panels.js', collapsedSecs: 'panels.js',
  flagKeys: 'flag_keys.js', silentDelete: 'flag_keys.js',
};

const STATE = String.raw`(?<![\w$.])(?:T\.)?state`;
const PATH = String.raw`(?:\.[\w$]+|\[[^\]\n]+\])*`;
const ASSIGN = String.raw`\s*(?:[-+*/|&]?=(?!=)|\+\+|--)`;
const MUTATE = String.raw`\.(?:add|delete|clear|set|push|pop|shift|unshift|splice|sort|reverse|fill)\(`;

// Names bound to a field of the state in this source: `const { a, b: c } = T.state` and
// `const x = state.field;` (alias -> field).
function aliasesIn(source) {
  const aliases = new Map();
  for (const m of source.matchAll(new RegExp(String.raw`(?:const|let|var)\s*\{([^}]*)\}\s*=\s*${STATE}\b(?!\.)`, 'g'))) {
    for (const part of m[1].split(',')) {
      const [field, name = field] = part.split(':').map((s) => s.trim());
      if (field) aliases.set(name, field);
    }
  }
  for (const m of source.matchAll(new RegExp(String.raw`(?:const|let|var)\s+([\w$]+)\s*=\s*${STATE}\.([\w$]+)\s*;`, 'g'))) {
    aliases.set(m[1], m[2]);
  }
  return aliases;
}

// [line, field] of every write to the state in a source: a field or a part of it assigned, a
// collection changed in place, Object.assign onto it, through the state or through an alias.
function stateWrites(source) {
  // Comments go (a line's own, or after code: `//` after a space, so an address in a text stays).
  const code = source.split('\n').map((line) => line.replace(/(^|\s)\/\/.*$/, '')).join('\n');
  const writes = [];
  const lineOf = (index) => code.slice(0, index).split('\n').length;
  const find = (pattern, fieldOf) => {
    for (const m of code.matchAll(new RegExp(pattern, 'g'))) writes.push([lineOf(m.index), fieldOf(m)]);
  };
  for (const form of [ASSIGN, MUTATE]) find(String.raw`${STATE}\.([\w$]+)${PATH}${form}`, (m) => m[1]);
  find(String.raw`Object\.assign\(\s*${STATE}\.([\w$]+)`, (m) => m[1]);
  for (const [alias, field] of aliasesIn(code)) {
    const name = alias.replace(/\$/g, '\\$');
    find(String.raw`(?<![\w$.])${name}(?:\.[\w$]+|\[[^\]\n]+\])+${ASSIGN}`, () => field);
    find(String.raw`(?<![\w$.])${name}${PATH}${MUTATE}`, () => field);
    find(String.raw`Object\.assign\(\s*${name}\b`, () => field);
  }
  return writes.sort((a, b) => a[0] - b[0]);
}

test('the scan finds every kind of write to the state and no read', () => {
  const cases = [
    ['state.view = "grid";', ['view']],
    ['T.state.transform.tx -= 4; state.viewIndex++;', ['transform', 'viewIndex']],
    ['T.state.flagKeys[role] = k; Object.assign(state.settings, v);', ['flagKeys', 'settings']],
    ['state.selection.add(p); T.state.cellRot.clear();', ['selection', 'cellRot']],
    ['const { panelOpen, transform: t } = T.state;\npanelOpen.left = true;\nt.ty = 1;', ['panelOpen', 'transform']],
    ['const keys = T.state.flagKeys;\nkeys.keep = "p";', ['flagKeys']],
    // Reads, comparisons, an entry's own flag and a local that only shares a name.
    ['if (state.view === "grid") x = state.cols; entry.state = "keep"; e.state = "";', []],
    ['const { view } = T.state;\nconst n = view.length; // state.view = "x"\nstate.entries.map((e) => e);', []],
  ];
  for (const [source, fields] of cases) {
    assert.deepEqual(stateWrites(source).map(([, field]) => field), fields, source);
  }
});

test('every field of the state is written only by its owner file', async () => {
  const T = await loadScripts('state.js');
  assert.deepEqual(Object.keys(T.state).sort(), Object.keys(OWNERS).sort(), 'every field has an owner in this table');
  const strays = [];
  for (const file of (await readdir(WEB_SRC)).filter((f) => f.endsWith('.js') && f !== 'state.js')) {
    const source = await readFile(path.join(WEB_SRC, file), 'utf8');
    for (const [line, field] of stateWrites(source)) {
      if (OWNERS[field] !== file) strays.push(`${file}:${line} writes state.${field}, owned by ${OWNERS[field] || 'nobody'}`);
    }
  }
  assert.deepEqual(strays, []);
});
