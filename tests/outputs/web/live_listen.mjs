// Listening on the audience page in headless Chromium: through Media Source
// Extensions (the low-latency player) and through the plain <audio> element
// (?audio=plain, what iPhones get). Usage: node live_listen.mjs <port>
// Talks to the C++ test on stdio (LANGUAGES, VOICE, RESTART; see
// overlay_page_test.cpp). The streams carry the silence a run sends between
// sentences, which plays like any audio.
import { ask, base, check, finish, launch } from './page_checks.mjs';

const setLanguages = (pairs) => ask(`LANGUAGES ${JSON.stringify(pairs)}`);
const voiceLive = (on) => ask(`VOICE ${on ? 1 : 0}`);

const browser = await launch();
await setLanguages([['en', 'English'], ['es', 'Spanish']]);
await voiceLive(true);

for (const mode of ['mse', 'plain']) {
  const page = await browser.newPage({ viewport: { width: 390, height: 700 } });
  const asked = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/listen') asked.push(u.searchParams.get('lang'));
  });
  const nextListen = () => page.waitForRequest((r) => new URL(r.url()).pathname === '/listen', { timeout: 10000 });
  const voice = (f) => page.evaluate(f);
  // Played on from `from` by half a second.
  const playsOn = async () => {
    const from = await voice(() => document.getElementById('voice').currentTime);
    await page.waitForFunction((t) => document.getElementById('voice').currentTime > t + 0.5, from, { timeout: 15000 });
    return true;
  };
  const heard = () => voice(() => document.getElementById('heard').textContent);

  await page.goto(`${base}/live?lang=es${mode === 'plain' ? '&audio=plain' : ''}`);
  await page.waitForFunction(() => document.getElementById('lang').value === 'es');
  check(`${mode}: nothing asked or played before the tap`,
    [asked.length, await voice(() => document.getElementById('voice').paused)], [0, true]);

  const tapped = Date.now();
  await page.click('#listen');
  await page.waitForFunction(() => !document.getElementById('voice').paused
    && document.getElementById('voice').currentTime > 0, null, { timeout: 15000 });
  console.error(`${mode}: playing ${Date.now() - tapped} ms after the tap`);
  check(`${mode}: the tap plays`, await playsOn(), true);
  check(`${mode}: the chosen language's voice`, asked, ['es']);
  check(`${mode}: the player`, await voice(() => document.getElementById('voice').src.startsWith('blob:')),
    mode === 'mse');
  const behind = () => voice(() => {
    const v = document.getElementById('voice');
    return v.buffered.end(v.buffered.length - 1) - v.currentTime;
  });
  // The plain player catches up on what it buffered before it started.
  await page.waitForFunction(() => {
    const v = document.getElementById('voice');
    return v.buffered.length > 0 && v.buffered.end(v.buffered.length - 1) - v.currentTime < 1.5;
  }, null, { timeout: 40000 });
  console.error(`${mode}: ${(await behind()).toFixed(2)} s behind the newest audio it holds, ${Date.now() - tapped} ms after the tap`);
  check(`${mode}: plays near the newest audio`, (await behind()) < (mode === 'mse' ? 1.0 : 1.5), true);
  check(`${mode}: one stream`, asked.length, 1);

  // The server restarts (a settings change): the page asks again by itself.
  let again = nextListen();
  await ask('RESTART');
  await again;
  check(`${mode}: plays on after the server restarts`, await playsOn(), true);

  if (mode === 'plain') {
    // A player held up builds a backlog; "Back to live" drops it.
    await voice(() => document.getElementById('voice').pause());
    await page.waitForFunction(() => {
      const v = document.getElementById('voice');
      return v.buffered.length > 0 && v.buffered.end(v.buffered.length - 1) - v.currentTime > 1.5;
    }, null, { timeout: 15000 });
    again = nextListen();
    await page.click('#tolive');
    await again;
    await page.waitForFunction(() => {
      const v = document.getElementById('voice');
      return !v.paused && v.buffered.length > 0 && v.buffered.end(v.buffered.length - 1) - v.currentTime < 1.5;
    }, null, { timeout: 40000 });
    check('plain: back to live drops the backlog', await playsOn(), true);
  }

  // The picker switches the voice too.
  again = nextListen();
  await page.selectOption('#lang', 'en');
  await again;
  check(`${mode}: the picker switches the stream`, asked[asked.length - 1], 'en');
  check(`${mode}: English plays`, await playsOn(), true);

  // The run stops: the page says so, and plays again when the next starts.
  await voiceLive(false);
  await page.waitForFunction(() => document.getElementById('heard').textContent === '\u23F8 Translation paused',
    null, { timeout: 15000 });
  await voiceLive(true);
  await page.waitForFunction(() => document.getElementById('heard').textContent === '', null, { timeout: 15000 });
  check(`${mode}: plays when the next run starts`, await playsOn(), true);

  await page.click('#listen');
  check(`${mode}: the second tap stops`, [await voice(() => document.getElementById('voice').paused), await heard()],
    [true, '']);
  await page.close();
}

await finish(browser);
