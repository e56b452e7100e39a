// The thumbnail queue shared by the grid and the filmstrip: a bounded cache of object URLs, two
// lanes (priority and normal) and at most four commands running at once; an urgent request (a
// stand-in of the single view: the picture just made current and the next few) starts at once,
// past that limit, and is asked of the back end as work the user waits for, so it never queues
// behind the display files being made. One key (path and size)
// is asked once at a time, later askers waiting on the running request, except that an urgent one
// asks again beside a request nobody waited for. It holds no
// DOM of its own: the page hands in how to fetch, wrap, deliver and test elements.
globalThis.Tovrel.module('thumb_queue.js', function (T) {
  'use strict';

  const THUMB_CONCURRENCY = 4;
  const THUMB_CACHE_MAX = 900;

  function thumbKey(path, size) {
    return `${path}|${size}`;
  }

  // deps: fetchThumb(path, size, standIn) -> Promise of bytes; makeUrl(bytes) -> url; revokeUrl(url);
  // deliver(element, url, size, path); fail(element, path); isLive(element) -> whether it is still
  // shown.
  function createThumbQueue(deps, { concurrency = THUMB_CONCURRENCY, cacheMax = THUMB_CACHE_MAX } = {}) {
    const cache = new Map();  // key -> object URL, oldest first
    const inFlight = new Map();  // key -> job, while it waits in a lane or runs
    const byPath = new Map();  // path -> the jobs in flight for it, of every size
    const lanes = { hi: [], lo: [] };
    const waitsOn = new WeakMap();  // element -> keys it waits for
    let active = 0;
    // A new life of the cache begins at every clear.
    const cacheLife = T.latestWins();

    function wait(job, element) {
      if (!element || job.waiting.includes(element)) return;
      job.waiting.push(element);
      const keys = waitsOn.get(element) || new Set();
      keys.add(job.key);
      waitsOn.set(element, keys);
    }

    function track(job) {
      inFlight.set(job.key, job);
      const jobs = byPath.get(job.path) || new Set();
      jobs.add(job);
      byPath.set(job.path, jobs);
    }

    function untrack(job) {
      if (inFlight.get(job.key) === job) inFlight.delete(job.key);
      const jobs = byPath.get(job.path);
      if (!jobs) return;
      jobs.delete(job);
      if (!jobs.size) byPath.delete(job.path);
    }

    function leaveLane(job) {
      for (const lane of ['hi', 'lo']) {
        const i = lanes[lane].indexOf(job);
        if (i >= 0) lanes[lane].splice(i, 1);
      }
    }

    // The picture came at one size while it was asked at others too: the elements waiting for
    // those show it meanwhile (it replaces only a smaller one or none), and a smaller size not
    // started yet needs no command of its own. A stand-in waiting for the large thumbnail so shows
    // the filmstrip's small one the moment it comes.
    function shareWithOtherSizes(job, url) {
      for (const other of [...(byPath.get(job.path) || [])]) {
        if (other === job) continue;
        for (const el of other.waiting) if (deps.isLive(el)) deps.deliver(el, url, job.size, job.path);
        if (!other.running && other.size <= job.size) {
          leaveLane(other);
          untrack(other);
        }
      }
    }

    function promote(job) {
      const i = lanes.lo.indexOf(job);
      if (i < 0) return;
      lanes.lo.splice(i, 1);
      lanes.hi.push(job);
    }

    function start(job) {
      active += 1;
      job.running = true;
      run(job, cacheLife.latest());
    }

    // A queued job asked for urgently leaves its lane and starts.
    function startNow(job) {
      leaveLane(job);
      start(job);
    }

    // priority: false (the normal lane), true (the priority lane) or 'now' (urgent).
    function enqueue(path, element = null, size = 400, priority = false) {
      const key = thumbKey(path, size);
      const url = cache.get(key);
      if (url !== undefined) {
        if (element && deps.isLive(element)) deps.deliver(element, url, size, path);
        return;
      }
      const queued = inFlight.get(key);
      // A request under way that nobody waited for is held back in the back end behind the display
      // files being made, for as long as steps keep coming: an urgent asker does not wait on it but
      // asks again as work the user waits for, and whichever answer comes first serves both.
      const asksAgain = queued && priority === 'now' && queued.running && !queued.standIn;
      if (queued && !asksAgain) {
        wait(queued, element);
        if (priority === 'now' && !queued.running) {
          queued.standIn = true;
          startNow(queued);
        }
        else if (priority && !queued.running) promote(queued);
        return;
      }
      const job = { path, size, key, waiting: [], forElements: Boolean(element), running: false, standIn: priority === 'now' };
      wait(job, element);
      track(job);
      if (priority === 'now') {
        start(job);
        return;
      }
      lanes[priority ? 'hi' : 'lo'].push(job);
      pump();
    }

    // A job asked for elements that are all gone (released or redrawn) is not worth a slot.
    function wanted(job) {
      return !job.forElements || job.waiting.some((el) => deps.isLive(el));
    }

    function nextJob() {
      for (;;) {
        const job = lanes.hi.length ? lanes.hi.shift() : lanes.lo.shift();
        if (!job || wanted(job)) return job || null;
        untrack(job);
      }
    }

    function pump() {
      while (active < concurrency) {
        const job = nextJob();
        if (!job) return;
        start(job);
      }
    }

    async function run(job, startedIn) {
      try {
        const bytes = await deps.fetchThumb(job.path, job.size, job.standIn);
        // A job that started before the cache was cleared still serves its waiters, but its
        // picture may be of the old folder or brightness, so it is not kept. A twin asked again
        // urgently may have brought the same picture already: its address stays, as elements made
        // ready with it are taken for current only while the cache holds that address.
        const current = cacheLife.isCurrent(startedIn);
        let url = current ? cache.get(job.key) : undefined;
        if (url === undefined) {
          url = deps.makeUrl(bytes);
          if (current) {
            cache.set(job.key, url);
            evict();
          }
        }
        for (const el of job.waiting) if (deps.isLive(el)) deps.deliver(el, url, job.size, job.path);
        if (current) shareWithOtherSizes(job, url);
      } catch (_) {
        for (const el of job.waiting) if (deps.isLive(el)) deps.fail(el, job.path);
      } finally {
        active -= 1;
        untrack(job);
        pump();
      }
    }

    // Pictures already showing a revoked URL keep their decoded image; a later redraw asks again.
    function evict() {
      while (cache.size > cacheMax) {
        const [key, url] = cache.entries().next().value;
        cache.delete(key);
        deps.revokeUrl(url);
      }
    }

    // The element stops waiting (its picture was released); a job nobody waits for any more is
    // dropped before it runs.
    function forget(element) {
      const keys = waitsOn.get(element);
      if (!keys) return;
      for (const key of keys) {
        const job = inFlight.get(key);
        if (job) job.waiting = job.waiting.filter((el) => el !== element);
      }
      waitsOn.delete(element);
    }

    // Empties the cache. Waiting warm-up requests (no element) belong to what was cleared and go
    // too; requests for shown elements stay and are answered afresh.
    function clear() {
      cacheLife.cancel();
      for (const url of cache.values()) deps.revokeUrl(url);
      cache.clear();
      for (const lane of ['hi', 'lo']) {
        lanes[lane] = lanes[lane].filter((job) => {
          if (job.forElements) return true;
          untrack(job);
          return false;
        });
      }
    }

    return {
      enqueue, pump, evict, forget, clear,
      cached: (path, size) => cache.get(thumbKey(path, size)),
      // Asked for and not answered yet.
      pending: (path, size) => inFlight.has(thumbKey(path, size)),
      stats: () => ({ active, queued: lanes.hi.length + lanes.lo.length, inFlight: inFlight.size, cached: cache.size }),
    };
  }

  T.provide({ THUMB_CONCURRENCY, THUMB_CACHE_MAX, thumbKey, createThumbQueue });
});
