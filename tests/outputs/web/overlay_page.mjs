// Drives the caption overlay page in headless Chromium. Usage:
//   node overlay_page.mjs <port>
// Talks to the C++ test on stdio: prints "SET <json text>" and waits for a
// line back before going on. Exits 0 when every check passed.
import { chromium } from 'playwright-core';
import readline from 'node:readline';

const base = `http://127.0.0.1:${process.argv[2]}`;
const lines = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function setCaption(text) {
  process.stdout.write(`SET ${JSON.stringify(text)}\n`);
  await lines.next();
}

let failures = 0;
function check(name, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (!ok) failures++;
  console.error(`${ok ? 'ok  ' : 'FAIL'} ${name}: ${JSON.stringify(actual)}${ok ? '' : ' expected ' + JSON.stringify(expected)}`);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
// launch() gives the browser a fresh temporary profile of its own.
const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });

async function styles(query) {
  await page.goto(`${base}/${query}`);
  return page.evaluate(() => {
    const cap = getComputedStyle(document.getElementById('cap'));
    const wrap = getComputedStyle(document.getElementById('wrap'));
    return { size: cap.fontSize, color: cap.color, bg: cap.backgroundColor, padding: cap.paddingTop, bottom: wrap.bottom };
  });
}
// 1vh is 8px in an 800px-high view.
const cases = [
  ['', { size: '40px', color: 'rgb(255, 255, 255)', bg: 'rgba(0, 0, 0, 0.45)', bottom: '48px' }],
  ['?size=4.5', { size: '36px' }], ['?size=05', { size: '40px' }],
  ['?size=-3', { size: '40px' }], ['?size=.5', { size: '40px' }], ['?size=4.', { size: '40px' }], ['?size=4vh', { size: '40px' }],
  ['?bottom=10', { bottom: '80px' }], ['?bottom=1e2', { bottom: '48px' }],
  ['?color=FFF', { color: 'rgb(255, 255, 255)' }], ['?color=f00', { color: 'rgb(255, 0, 0)' }],
  ['?color=00ff00', { color: 'rgb(0, 255, 0)' }],
  ['?color=%23f00', { color: 'rgb(255, 255, 255)' }], ['?color=f000', { color: 'rgb(255, 255, 255)' }],
  ['?bg=none&bgopacity=0.8', { bg: 'rgba(0, 0, 0, 0)', padding: '0px' }],
  ['?bg=0', { bg: 'rgba(0, 0, 0, 0)', padding: '0px' }],
  ['?bgopacity=2', { bg: 'rgb(0, 0, 0)' }],
  ['?bg=f00', { bg: 'rgba(255, 0, 0, 0.45)' }],
  ['?bg=red&bgopacity=0.3', { bg: 'rgba(0, 0, 0, 0.3)' }],
  ['?bg=red', { bg: 'rgba(0, 0, 0, 0.45)' }],
  ['?bg=000&bgopacity=0', { bg: 'rgba(0, 0, 0, 0)', padding: '14px' }],
];
for (const [query, expected] of cases) {
  const got = await styles(query);
  const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, got[k]]));
  check(`style ${query || '(none)'}`, picked, expected);
}

// Test mode: the sample text shows and nothing is asked of the server.
let captionRequests = 0;
page.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/caption')) captionRequests++; });
await page.goto(`${base}/?text=Hello`);
await page.waitForTimeout(700);
check('text=Hello shows', await page.evaluate(() => document.getElementById('cap').textContent), 'Hello');
check('text=Hello opacity', await page.evaluate(() => getComputedStyle(document.getElementById('cap')).opacity), '1');
check('text=Hello polls nothing', captionRequests, 0);

// Live mode (an empty text parameter polls as usual).
await setCaption('');
captionRequests = 0;
await page.goto(`${base}/index.html?text=`);
await page.waitForTimeout(600);
check('live mode polls', captionRequests >= 2, true);
check('empty caption hidden', await page.evaluate(() => getComputedStyle(document.getElementById('cap')).opacity), '0');
const urls = [];
page.on('request', (r) => urls.push(new URL(r.url())));
await setCaption('<b>Tom & Jerry</b> — 😀');
await page.waitForFunction(() => getComputedStyle(document.getElementById('cap')).opacity === '1', null, { timeout: 2000 });
check('caption shown as text', await page.evaluate(() => document.getElementById('cap').textContent), '<b>Tom & Jerry</b> — 😀');
check('no markup made', await page.evaluate(() => document.getElementById('cap').children.length), 0);
check('cache-buster', urls.some((u) => u.pathname === '/caption' && /^\d{13}$/.test(u.searchParams.get('_'))), true);
await setCaption('');
await page.waitForFunction(() => getComputedStyle(document.getElementById('cap')).opacity === '0', null, { timeout: 2000 });
check('fades out, keeps last text', await page.evaluate(() => document.getElementById('cap').textContent), '<b>Tom & Jerry</b> — 😀');

await browser.close();
process.stdout.write(`DONE ${failures}\n`);
process.exit(failures === 0 ? 0 : 1);
