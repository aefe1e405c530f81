// The overlay page as OBS shows it, watched while captions come: opens
// http://127.0.0.1:<port>/<query> in headless Chromium (1280×720, as a
// browser source), reads the caption every 100 ms for <seconds> and prints
// one line of JSON: samples taken, those with a caption on screen, the most
// lines of text and the most characters (grapheme clusters) in a line, the
// most lines the browser drew, how many samples overflowed the width, and
// the longest caption seen.
// Usage: node overlay_lines.mjs <port> <query> <seconds>
import { chromium } from 'playwright-core';

const [port, query, seconds] = [process.argv[2], process.argv[3] || '', Number(process.argv[4] || 10)];
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
await page.goto(`http://127.0.0.1:${port}/${query}`);

const read = () => page.evaluate(() => {
  const cap = document.getElementById('cap');
  const text = cap.textContent;
  if (!text || window.getComputedStyle(cap).opacity === '0') return null;
  const clusters = (line) => [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(line)].length;
  // The lines the browser drew: one rectangle per line box of the text.
  const range = document.createRange();
  range.selectNodeContents(cap);
  const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
  return {
    lines: text.split('\n').length,
    chars: Math.max(...text.split('\n').map(clusters)),
    drawn: tops.size,
    overflow: cap.getBoundingClientRect().right > window.innerWidth || cap.getBoundingClientRect().left < 0,
    length: clusters(text),
  };
});

const seen = { samples: 0, shown: 0, max_lines: 0, max_chars: 0, max_drawn: 0, overflow: 0, longest: 0 };
const end = Date.now() + seconds * 1000;
while (Date.now() < end) {
  const s = await read();
  seen.samples += 1;
  if (s !== null) {
    seen.shown += 1;
    seen.max_lines = Math.max(seen.max_lines, s.lines);
    seen.max_chars = Math.max(seen.max_chars, s.chars);
    seen.max_drawn = Math.max(seen.max_drawn, s.drawn);
    seen.overflow += s.overflow ? 1 : 0;
    seen.longest = Math.max(seen.longest, s.length);
  }
  await new Promise((done) => setTimeout(done, 100));
}
process.stdout.write(JSON.stringify(seen) + '\n');
await browser.close();
