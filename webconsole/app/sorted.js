// Keys kept in sorted order, for lists that a change of one entry must not redraw whole:
// where a key stands is found by a binary search, so adding, finding and removing one
// key costs O(log n) comparisons (and one move of the array's tail).
export class SortedKeys {
  constructor() {
    this.keys = [];
  }

  get size() {
    return this.keys.length;
  }

  // Where `key` stands, or would stand were it added.
  position(key) {
    let lo = 0;
    let hi = this.keys.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.keys[mid] < key) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  has(key) {
    const i = this.position(key);
    return i < this.keys.length && this.keys[i] === key;
  }

  // Adds `key` (once); returns its place.
  add(key) {
    const i = this.position(key);
    if (this.keys[i] !== key) this.keys.splice(i, 0, key);
    return i;
  }

  // Removes `key`; returns the place it had, -1 when it was not there.
  remove(key) {
    const i = this.position(key);
    if (this.keys[i] !== key) return -1;
    this.keys.splice(i, 1);
    return i;
  }

  at(i) {
    return this.keys[i];
  }

  clear() {
    this.keys.length = 0;
  }
}
