// Drives the caption overlay page in headless Chromium. Usage:
//   node overlay_page.mjs <port>
// Talks to the C++ test on stdio: prints "SET <json text>" and waits for a
// line back before going on. Exits 0 when every check passed.
import { ask, base, check, finish, launch } from './page_checks.mjs';

const setCaption = (text) => ask(`SET ${JSON.stringify(text)}`);
// Restarts the server on its port, cutting every open event stream.
const restartServer = () => ask('RESTART');

const browser = await launch();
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

// Polling, as with ?poll=1 (an empty text parameter is live mode as usual).
await setCaption('');
captionRequests = 0;
await page.goto(`${base}/index.html?text=&poll=1`);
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


// The event stream: changes show at once and /caption is never polled.
const capText = () => page.evaluate(() => document.getElementById('cap').textContent);
const waitText = (text, timeout) => page.waitForFunction(
  (t) => document.getElementById('cap').textContent === t, text, { timeout });
await setCaption('');
await page.goto(`${base}/`);
await setCaption('Streamed');
await waitText('Streamed', 1000);
captionRequests = 0;
await setCaption('Streamed again');
await waitText('Streamed again', 1000);
check('stream: no polling', captionRequests, 0);

// A figure, not a check: from the moment a change is handed to the server
// until the page's text shows it (both clocks are this machine's).
await page.evaluate(() => {
  window.changedAt = {};
  new MutationObserver(() => {
    const t = document.getElementById('cap').textContent;
    if (!(t in window.changedAt)) window.changedAt[t] = performance.timeOrigin + performance.now();
  }).observe(document.getElementById('cap'), { childList: true, characterData: true, subtree: true });
});
const sentAt = {};
for (let i = 0; i < 40; i++) {
  const text = `Figure ${i}`;
  sentAt[text] = performance.timeOrigin + performance.now();
  await setCaption(text);
  await waitText(text, 1000);
  await page.waitForTimeout(25);
}
const changedAt = await page.evaluate(() => window.changedAt);
const lags = Object.keys(sentAt).map((t) => changedAt[t] - sentAt[t]).sort((x, y) => x - y);
const pct = (q) => lags[Math.min(lags.length - 1, Math.floor(q * lags.length))].toFixed(1);
process.stderr.write(`figure: caption change -> overlay page text over /events: n=${lags.length} ` +
  `p50 ${pct(0.5)} ms p95 ${pct(0.95)} ms max ${lags[lags.length - 1].toFixed(1)} ms\n`);

// The stream cut by a server restart: the page polls at once, then goes
// back to the stream.
await restartServer();
await setCaption('After the cut');
await waitText('After the cut', 2000);
check('polls after the cut', captionRequests > 0, true);
await setCaption('');
await page.waitForFunction(() => getComputedStyle(document.getElementById('cap')).opacity === '0', null, { timeout: 2000 });
// The page tries the stream again a few seconds after the cut.
await page.waitForResponse((r) => new URL(r.url()).pathname === '/events', { timeout: 10000 });
await setCaption('Streamed after the cut');
await waitText('Streamed after the cut', 1000);
captionRequests = 0;
await page.waitForTimeout(600);
check('back on the stream, polling stopped', captionRequests, 0);

// A stream that fails outright: polling from the start.
await page.route('**/events', (r) => r.abort());
await page.goto(`${base}/`);
await setCaption('Polled');
await waitText('Polled', 2000);
check('no stream: polls', captionRequests > 0, true);
check('polled caption', await capText(), 'Polled');
// A busy server (503, 429) never blanks the broadcast: the page keeps its
// caption and asks again. A language that is gone (404) still hides it.
const opacity = () => page.evaluate(() => getComputedStyle(document.getElementById('cap')).opacity);
const isCaption = (url) => url.pathname === '/caption';
for (const status of [503, 429, 404]) {
  let answered = 0;
  await page.route(isCaption, (r) => { answered++; r.fulfill({ status, headers: { 'Retry-After': '5' }, body: '' }); });
  await page.waitForTimeout(800);
  check(`${status}: asked again`, answered >= 2, true);
  check(`${status}: caption ${status === 404 ? 'hidden' : 'kept'}`, await opacity(), status === 404 ? '0' : '1');
  await page.unroute(isCaption);
  await waitText('Polled', 2000);
  await page.waitForFunction(() => getComputedStyle(document.getElementById('cap')).opacity === '1', null, { timeout: 2000 });
}
await page.unroute('**/events');

// The audience page on a phone-sized view.
await setCaption('');
const phone = await browser.newPage({ viewport: { width: 390, height: 700 } });
await phone.goto(`${base}/live`);
const lines_ = () => phone.evaluate(() => Array.from(document.querySelectorAll('#log p')).map((p) => p.textContent));
const waitLast = (text, timeout) => phone.waitForFunction((t) => {
  const ps = document.querySelectorAll('#log p');
  return ps.length > 0 && ps[ps.length - 1].textContent === t;
}, text, { timeout });
await setCaption('One');
await waitLast('One', 1000);
await setCaption('One two');
await waitLast('One two', 1000);
await setCaption('');
await setCaption('Three');
await waitLast('Three', 1000);
check('live: a growing caption is one line', await lines_(), ['One two', 'Three']);
// Lines of similar length, and a word wider than the phone cut, not spilled.
const drawn = () => phone.evaluate(() => {
  const ps = document.querySelectorAll('#log p');
  const p = ps[ps.length - 1];
  const range = document.createRange();
  range.selectNodeContents(p);
  const widths = {};
  for (const r of range.getClientRects()) widths[Math.round(r.top)] = (widths[Math.round(r.top)] || 0) + r.width;
  return { widths: Object.values(widths), spills: p.scrollWidth > p.clientWidth };
});
await setCaption('Good morning everyone, and welcome to the service of thanksgiving today');
await waitLast('Good morning everyone, and welcome to the service of thanksgiving today', 1000);
const balanced = await drawn();
check('live: lines of similar length', balanced.widths.length > 1
  && Math.min(...balanced.widths) >= 0.6 * Math.max(...balanced.widths), true);
await setCaption('');
await setCaption('Pneumonoultramicroscopicsilicovolcanoconiosis is a word');
await waitLast('Pneumonoultramicroscopicsilicovolcanoconiosis is a word', 1000);
check('live: a long word stays on the screen', (await drawn()).spills, false);
await setCaption('');
// Each line shown before the next one comes, as speech paces them, so the
// transcript holds all forty and is long enough to scroll.
for (let i = 0; i < 40; i++) {
  await setCaption(`Line ${i} of a sermon that runs long enough to wrap on a phone screen`);
  await waitLast(`Line ${i} of a sermon that runs long enough to wrap on a phone screen`, 2000);
  await setCaption('');
}
check('live: keeps every line', (await lines_()).length >= 40, true);
const atEnd = () => phone.evaluate(() => {
  const log = document.getElementById('log');
  return log.scrollHeight - log.scrollTop - log.clientHeight < 40;
});
check('live: follows the newest', await atEnd(), true);
await phone.evaluate(() => { document.getElementById('log').scrollTop = 0; });
await setCaption('While reading back');
await waitLast('While reading back', 1000);
check('live: stays where the reader scrolled', await phone.evaluate(() => document.getElementById('log').scrollTop), 0);
check('live: offers the newest', await phone.evaluate(() => document.getElementById('latest').className), '');
await phone.click('#latest');
check('live: back to the newest', await atEnd(), true);
await restartServer();
await setCaption('After a restart');
await waitLast('After a restart', 5000);
check('live: reconnects by itself', (await lines_()).slice(-1), ['After a restart']);
check('live: nothing from outside hosts', await phone.evaluate(
  () => Array.from(document.querySelectorAll('script[src],link[href],img[src]')).length), 0);

await finish(browser);
