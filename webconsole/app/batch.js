// Changes gathered and drawn once a frame: a list of 1,000 devices arrives as 1,000
// messages in a few frames of the socket, and drawing each as it comes laid the page out
// again and again. Keys noted between two animation frames are handed to `draw` once, in
// the order first noted, with a key noted twice drawn once.
export class FrameBatch {
  // `draw(keys)` draws the keys noted; `schedule(fn)` runs fn before the next paint
  // (requestAnimationFrame in the page; a test hands its own).
  constructor(draw, schedule = (fn) => requestAnimationFrame(fn)) {
    this.draw = draw;
    this.schedule = schedule;
    this.pending = new Set();
    this.waiting = false;
  }

  note(key) {
    this.pending.add(key);
    if (this.waiting) return;
    this.waiting = true;
    this.schedule(() => this.flush());
  }

  // Draws what is pending now (also called before anything that must read the drawn list).
  flush() {
    this.waiting = false;
    if (this.pending.size === 0) return;
    const keys = [...this.pending];
    this.pending.clear();
    this.draw(keys);
  }

  // Forgets what is pending (the list was emptied).
  clear() {
    this.pending.clear();
  }
}
