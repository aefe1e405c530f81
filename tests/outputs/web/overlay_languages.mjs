// The overlay page and the audience page in several languages, in headless
// Chromium. Usage: node overlay_languages.mjs <port>
// Talks to the C++ test on stdio (SET, LANE, LANGUAGES; see
// overlay_page_test.cpp) and waits for a line back after each. Exits 0 when
// every check passed.
import { ask, base, check, finish, launch } from './page_checks.mjs';

const setCaption = (text) => ask(`SET ${JSON.stringify(text)}`);
const setLaneCaption = (lane, text) => ask(`LANE ${lane} ${JSON.stringify(text)}`);
const setLanguages = (pairs) => ask(`LANGUAGES ${JSON.stringify(pairs)}`);

const browser = await launch();

await setLanguages([['en', 'English'], ['es', 'Spanish'], ['uk', 'Ukrainian']]);
await setCaption('Hello');
await setLaneCaption(1, 'Hola');
await setLaneCaption(2, 'Pryvit');

// The overlay page in Spanish: every text it shows is Spanish, over the
// stream and when polling.
const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
const waitText = (text) => page.waitForFunction(
  (t) => document.getElementById('cap').textContent === t, text, { timeout: 2000 });
const recordTexts = () => page.evaluate(() => {
  window.shown = [];
  new MutationObserver(() => window.shown.push(document.getElementById('cap').textContent))
    .observe(document.getElementById('cap'), { childList: true, characterData: true, subtree: true });
});
// The primary's change comes first: shown, it would show before the Spanish one.
const english = () => page.evaluate(() => window.shown.filter((t) => t.startsWith('Hello')));
await page.goto(`${base}/?lang=es`);
await waitText('Hola');
await recordTexts();
await setCaption('Hello again');
await setLaneCaption(1, 'Hola amigos');
await waitText('Hola amigos');
check('overlay ?lang=es: no English shown', await english(), []);

const captionUrls = [];
page.on('request', (r) => {
  const u = new URL(r.url());
  if (u.pathname === '/caption') captionUrls.push(u);
});
await page.goto(`${base}/?poll=1&lang=es`);
await waitText('Hola amigos');
await recordTexts();
await setCaption('Hello once more');
await setLaneCaption(1, 'Hola otra vez');
await waitText('Hola otra vez');
check('overlay ?lang=es&poll=1: no English shown', await english(), []);
check('overlay polls the Spanish caption',
  captionUrls.length > 0 && captionUrls.every((u) => u.searchParams.get('lang') === 'es'), true);
// A language not (yet) translated: the page is there for a browser source set
// up before the run, and shows nothing meanwhile, never another language.
const waiting = await page.goto(`${base}/?lang=it`);
check('overlay ?lang=it: the page waits', waiting.status(), 200);
await setCaption('Hello while Italian is off');
check('overlay ?lang=it: nothing shown', await page.evaluate(() => document.getElementById('cap').textContent), '');

// The audience page: the picker lists the languages and switches between them.
const phone = await browser.newPage({ viewport: { width: 390, height: 700 } });
const shownLines = () => phone.evaluate(() => Array.from(document.querySelectorAll('#log p')).map((p) => p.textContent));
const waitLast = (text) => phone.waitForFunction((t) => {
  const ps = document.querySelectorAll('#log p');
  return ps.length > 0 && ps[ps.length - 1].textContent === t;
}, text, { timeout: 5000 });
const picker = () => phone.evaluate(() => {
  const select = document.getElementById('lang');
  return {
    shown: getComputedStyle(document.getElementById('picker')).display !== 'none',
    names: Array.from(select.options).map((o) => o.textContent),
    value: select.value,
  };
});
await setCaption('Hello');
await phone.goto(`${base}/live`);
await waitLast('Hello');
check('live: picker lists the languages, primary chosen', await picker(),
  { shown: true, names: ['English', 'Spanish', 'Ukrainian'], value: 'en' });
check('live: transcript below the picker', await phone.evaluate(() =>
  document.getElementById('log').getBoundingClientRect().top >= document.getElementById('bar').getBoundingClientRect().bottom), true);
check('live: nothing plays before Listen is tapped', await phone.evaluate(() => document.getElementById('voice').paused), true);
await phone.selectOption('#lang', 'es');
await waitLast('Hola otra vez');
check('live: switching clears the transcript', await shownLines(), ['Hola otra vez']);
await setCaption('Hello there');
await setLaneCaption(1, '');
await setLaneCaption(1, 'Adios');
await waitLast('Adios');
check('live: only Spanish after the switch', await shownLines(), ['Hola otra vez', 'Adios']);

await phone.reload();
await waitLast('Adios');
check('live: the choice survives a reload', (await picker()).value, 'es');
await phone.goto(`${base}/live?lang=uk`);
await waitLast('Pryvit');
check('live: ?lang= wins over the kept choice', [(await picker()).value, await shownLines()], ['uk', ['Pryvit']]);
await phone.selectOption('#lang', 'es');
await waitLast('Adios');
check('live: a choice drops ?lang= from the address', await phone.evaluate(() => window.location.search), '');

// Spanish ends while the page shows it: the page falls back to the primary.
await setLanguages([['en', 'English'], ['uk', 'Ukrainian']]);
await waitLast('Hello there');
check('live: an ended language gives way to the primary', [await shownLines(), await picker()],
  [['Hello there'], { shown: true, names: ['English', 'Ukrainian'], value: 'en' }]);
// The kept choice is no longer served: the primary after a reload too.
await phone.reload();
await waitLast('Hello there');
check('live: a kept choice no longer served gives the primary', (await picker()).value, 'en');

// One language: no picker.
await setLanguages([['en', 'English']]);
await phone.reload();
await waitLast('Hello there');
check('live: no picker for one language', (await picker()).shown, false);

await finish(browser);
