// The overlay page's font stack in headless Chromium: the sample phrase of
// every language (tests/support/language_samples.tsv) is shown in test mode,
// and each of its characters must be covered by one of the fonts Chromium
// drew the caption with (their character sets as fontconfig reports them). A
// character that no font has is drawn with the first font as a box, which
// does not hold it. Usage: node overlay_glyphs.mjs <port> <samples file>.
// Exits 0 when every language passed.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const base = `http://127.0.0.1:${process.argv[2]}`;
const samples = readFileSync(process.argv[3], 'utf8').split('\n')
  .filter((line) => line && !line.startsWith('#')).map((line) => line.split('\t'));

// fontconfig's charset: blank-separated hex ranges such as "20-7e a0".
const charsets = new Map();
function charset(postScriptName) {
  if (!charsets.has(postScriptName)) {
    const out = execFileSync('fc-list', ['--format=%{charset}\n', `:postscriptname=${postScriptName}`], { encoding: 'utf8' });
    const ranges = out.split(/\s+/).filter(Boolean).map((r) => r.split('-').map((h) => parseInt(h, 16)))
      .map(([lo, hi]) => [lo, hi ?? lo]);
    charsets.set(postScriptName, ranges);
  }
  return charsets.get(postScriptName);
}
const covers = (ranges, cp) => ranges.some(([lo, hi]) => cp >= lo && cp <= hi);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
const cdp = await page.context().newCDPSession(page);
await cdp.send('DOM.enable');
await cdp.send('CSS.enable');

let failures = 0;
for (const [language, text] of samples) {
  await page.goto(`${base}/?text=${encodeURIComponent(text)}`);
  await page.waitForFunction((t) => document.getElementById('cap').textContent === t, text, { timeout: 5000 });
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#cap' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  const used = fonts.map((f) => charset(f.postScriptName));
  const missing = [...text].filter((ch) => !/\s/.test(ch))
    .map((ch) => ch.codePointAt(0)).filter((cp) => !used.some((ranges) => covers(ranges, cp)));
  const names = fonts.map((f) => f.familyName).join(', ');
  if (missing.length) failures++;
  console.error(`${missing.length ? 'FAIL' : 'ok  '} ${language} [${names}]` + (missing.length
    ? ` no glyph: ${missing.map((cp) => `U+${cp.toString(16).toUpperCase().padStart(4, '0')} ${String.fromCodePoint(cp)}`).join(' ')}`
    : ''));
}
await browser.close();
process.stdout.write(`DONE ${failures}\n`);
process.exit(failures === 0 ? 0 : 1);
