// What the real-window benches share: their command-line options (those of every node bench) and
// the program's processes as /proc shows them (the WebKitWebProcess below the program, resident
// memory, CPU seconds).
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { basename } from 'node:path';

export const MB = 1024;
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

export { option } from './options.mjs';

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// CPU seconds a process has used so far, user and system together.
export function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
}

// A field of /proc/PID/smaps_rollup or /proc/PID/status, in kB.
export function kib(text, field) {
  const m = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : 0;
}

// Resident memory of a process now and at its peak, in MB.
export function residentMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return { rssMb: Math.round(kib(status, 'VmRSS') / MB), peakMb: Math.round(kib(status, 'VmHWM') / MB) };
}

// The program's WebKitWebProcess (the page's process), found among its descendants.
export function webProcessOf(root) {
  const pids = readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
  const parents = new Map();
  for (const pid of pids) {
    try { parents.set(pid, parentOf(pid)); } catch { /* ended meanwhile */ }
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  return pids.find((pid) => {
    try {
      return below(pid) && basename(readlinkSync(`/proc/${pid}/exe`)) === 'WebKitWebProcess';
    } catch {
      return false;
    }
  });
}

// Every card whose frame is inside the grid's box has its thumbnail decoded.
export const SCREEN_FILLED = `const grid = document.getElementById('grid');
  const box = grid.getBoundingClientRect();
  const seen = [...grid.querySelectorAll('.card')].filter((c) => {
    const r = c.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  });
  return seen.length > 0 && seen.every((c) => c.classList.contains('thumb-fail')
    || (c.querySelector('img').complete && c.querySelector('img').naturalWidth > 0));`;

