// Changes drawn at most once a frame: a list of 1,000 devices arrives as 1,000 messages
// in a few frames of the socket, and drawing each as it came laid the page out again and
// again. A change that comes when nothing was drawn this frame is drawn at once (a lone
// change waits for nothing); the changes that follow it before the next animation frame
// are handed to `draw` together then, in the order first noted, a key noted twice once.
export class FrameBatch {
  // `draw(keys)` draws the keys noted; `schedule(fn)` runs fn before the next paint
  // (requestAnimationFrame in the page; a test hands its own).
  constructor(draw, schedule = (fn) => requestAnimationFrame(fn)) {
    this.draw = draw;
    this.schedule = schedule;
    this.pending = new Set();
    this.waiting = false; // something was drawn this frame: what comes now waits for the next
  }

  note(key) {
    if (this.waiting) {
      this.pending.add(key);
      return;
    }
    this.open();
    this.draw([key]);
  }

  open() {
    this.waiting = true;
    this.schedule(() => this.flush());
  }

  // Draws what is pending now; the frame after stays one of its own.
  flush() {
    this.waiting = false;
    if (this.pending.size === 0) return;
    const keys = [...this.pending];
    this.pending.clear();
    this.open();
    this.draw(keys);
  }

  // Forgets what is pending (the list was emptied).
  clear() {
    this.pending.clear();
  }
}

// Runs `fn` once, before the next paint; in a page in the background (which has no
// frames) still within 0.1 s. The schedule of a live view's FrameBatch.
export function beforePaint(fn) {
  let done = false;
  const run = () => {
    if (!done) {
      done = true;
      fn();
    }
  };
  requestAnimationFrame(run);
  setTimeout(run, 100);
}
