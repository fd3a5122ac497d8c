// The unit's console as its debug screen mirrors it: a scrolling log of standard output
// and a full-screen page drawn with clear-screen and cursor-move sequences
// (ESC "[2J", ESC "[" line ";" column "f", both 1-based). The mirror writes a newline in
// front of each sequence; that newline is not the page's.

export class Screen {
  constructor(rows = 25, cols = 80) {
    this.rows = rows;
    this.cols = cols;
    this.clear();
    this.pending = '';
  }

  clear() {
    this.lines = Array.from({ length: this.rows }, () => ' '.repeat(this.cols));
    this.row = 0;
    this.col = 0;
  }

  put(ch) {
    if (this.row >= this.rows) {
      this.lines.push(' '.repeat(this.cols));
      this.rows = this.lines.length;
    }
    if (this.col >= this.cols) return;
    const line = this.lines[this.row];
    this.lines[this.row] = line.slice(0, this.col) + ch + line.slice(this.col + 1);
    ++this.col;
  }

  write(text) {
    const s = this.pending + text;
    this.pending = '';
    for (let i = 0; i < s.length; ++i) {
      const c = s[i];
      if (c === '\x1b') {
        const rest = s.slice(i);
        const m = /^\x1b\[(?:(2)J|(\d+);(\d+)[fH])/.exec(rest);
        if (m) {
          if (m[1]) this.clear();
          else this.move(parseInt(m[2], 10) - 1, parseInt(m[3], 10) - 1);
          i += m[0].length - 1;
          continue;
        }
        if (/^\x1b(\[[\d;]*)?$/.test(rest)) {
          this.pending = rest; // a sequence cut at the chunk's end
          return;
        }
        continue;
      }
      if (c === '\n') {
        if (s[i + 1] === '\x1b') continue;
        ++this.row;
        this.col = 0;
        continue;
      }
      if (c === '\r') {
        this.col = 0;
        continue;
      }
      this.put(c);
    }
  }

  move(row, col) {
    this.row = Math.max(0, row);
    this.col = Math.max(0, col);
    while (this.row >= this.lines.length) this.lines.push(' '.repeat(this.cols));
    this.rows = this.lines.length;
  }

  text() {
    return this.lines.map((l) => l.replace(/\s+$/, '')).join('\n');
  }
}

// The scrolling log, at most `limit` lines kept.
export class Log {
  constructor(limit = 2000) {
    this.limit = limit;
    this.lines = [];
    this.partial = '';
    this.total = 0; // lines ever written
  }
  // History text: lines ended by newlines; what follows the last newline waits.
  write(text) {
    const parts = (this.partial + text).split('\n');
    this.partial = parts.pop();
    this.push(parts);
  }
  // One whole line.
  line(text) {
    this.push([text]);
  }
  push(lines) {
    for (const l of lines) this.lines.push(l.replace(/\x1b\[[\d;]*[A-Za-z]/g, ''));
    this.total += lines.length;
    if (this.lines.length > this.limit) this.lines.splice(0, this.lines.length - this.limit);
  }
  // The lines written since `total` was `since` (as many as are still kept).
  since(since) {
    const n = Math.min(this.total - since, this.lines.length);
    return n > 0 ? this.lines.slice(this.lines.length - n) : [];
  }
  text() {
    return this.lines.join('\n') + (this.partial ? '\n' + this.partial : '');
  }
}
