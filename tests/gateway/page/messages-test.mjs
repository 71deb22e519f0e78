// The page's messages in a real browser (Debian's chromium, headless) against the real gateway:
// one whose module (telvor-sim) is up, and one whose module nobody serves, so that its
// messages stay queued to be cancelled. What a gateway without cancelling, scheduling or the
// number filter cannot answer is skipped, saying why, after asking the gateway.
// node messages-test.mjs --gateway PATH --sim PATH --out FOLDER

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  Gateway, launchBrowser, limitRun, readOptions, Simulator, unusedPort, WaitMs,
} from './harness.mjs';

limitRun(240000);
const options = readOptions();
const token = 'messages-test-token-' + process.pid;
const RefreshMs = 3000;

const simulator = new Simulator(options.sim);
let gateway;
let moduleDown;
let browser;

function api(target, path, init = {}) {
  return fetch(target.url + path, {
    ...init,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...init.headers },
  });
}

async function queue(target, message) {
  const response = await api(target, '/v1/messages', { method: 'POST', body: JSON.stringify(message) });
  const body = await response.text();
  assert.equal(response.status, 202, body);
  return JSON.parse(body).messages[0].id;
}

async function listed(target, query) {
  return (await (await api(target, `/v1/messages?order=newest&limit=1000&${query}`)).json()).messages;
}

// A page of its own on the gateway, loaded with the token, once its first load is shown.
async function openPage(target, pageOptions = {}) {
  const page = await browser.newPage(pageOptions);
  await page.goto(`${target.url}/#token=${token}`);
  await page.waitForFunction(() => document.getElementById('refreshed').textContent !== '',
    null, { timeout: WaitMs });
  return page;
}

// The cells of one column of the listing's rows, as shown.
function column(page, name) {
  const columns = { to: 2, status: 4, waiting: 5, sendAt: 10 };
  return page.$$eval(`#messages tbody tr[data-id] td:nth-child(${columns[name]})`,
    (cells) => cells.map((td) => td.textContent));
}

async function waitForRows(page, test, arg = null) {
  await page.waitForFunction(test, arg, { timeout: WaitMs });
}

before(async () => {
  await simulator.start();
  gateway = new Gateway(options.gateway, simulator.port, token);
  moduleDown = new Gateway(options.gateway, await unusedPort(), token);
  await Promise.all([gateway.start(), moduleDown.start({ linkUp: false })]);
  browser = await launchBrowser(options.chromium);
});

after(async () => {
  await browser?.close();
  await gateway?.stop();
  await moduleDown?.stop();
  await simulator.stop();
});

test('a double click on Send queues one SMS', async () => {
  const page = await openPage(gateway);
  const text = 'double click ' + process.pid;
  // The POST is held until both clicks are done, however fast the gateway answers.
  let clicked;
  const clicks = new Promise((resolve) => { clicked = resolve; });
  const keys = [];
  await page.route('**/v1/messages', async (route) => {
    keys.push(route.request().headers()['idempotency-key']);
    await clicks;
    await route.continue();
  });
  await page.fill('#send-to', '13700000001');
  await page.fill('#send-text', text);
  await page.dblclick('#send-form button');
  clicked();
  await page.waitForFunction(() => /Queued as message \d+/.test(
    document.getElementById('send-result').textContent), null, { timeout: WaitMs });
  assert.ok(await page.isEnabled('#send-form button'));
  assert.equal(keys.length, 1);
  assert.match(keys[0], /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal((await listed(gateway, '')).filter((message) => message.text === text).length, 1);
  await page.close();
});

test('a send that got no answer, sent again, keeps its key and queues once', async () => {
  const page = await openPage(gateway);
  const text = 'answer lost ' + process.pid;
  const keys = [];
  // The first POST reaches the gateway, but its answer never reaches the page.
  await page.route('**/v1/messages', async (route) => {
    keys.push(route.request().headers()['idempotency-key']);
    if (keys.length > 1) return route.continue();
    await route.fetch();
    return route.abort('connectionreset');
  });
  await page.fill('#send-to', '13700000002');
  await page.fill('#send-text', text);
  await page.click('#send-form button');
  await page.waitForFunction(() => /does not answer/.test(
    document.getElementById('send-result').textContent), null, { timeout: WaitMs });
  await page.click('#send-form button');
  await page.waitForFunction(() => /Queued as message \d+/.test(
    document.getElementById('send-result').textContent), null, { timeout: WaitMs });
  const shownId = (await page.textContent('#send-result')).match(/\d+/)[0];
  const stored = (await listed(gateway, '')).filter((message) => message.text === text);
  assert.deepEqual(stored.map((message) => message.id), [shownId]);
  assert.equal(keys[1], keys[0]);
  // Another text is another request, with a key of its own.
  await page.fill('#send-text', text + ' and more');
  await page.click('#send-form button');
  await page.waitForFunction((id) => new RegExp(`Queued as message (?!${id}\\b)\\d+`).test(
    document.getElementById('send-result').textContent), shownId, { timeout: WaitMs });
  assert.notEqual(keys[2], keys[0]);
  await page.close();
});

test('the list is filtered by status', async () => {
  const sent = await waitForAllSent();
  const page = await openPage(gateway);
  await page.selectOption('#filter-status', 'sent');
  await waitForRows(page, (count) => {
    const cells = [...document.querySelectorAll('#messages tbody tr[data-id] td:nth-child(4)')];
    return cells.length === count && cells.every((td) => td.textContent === 'sent');
  }, Math.min(sent, 20));
  await page.selectOption('#filter-status', 'failed');
  await page.waitForFunction(() => document.querySelector('#messages tbody td[colspan]')
    ?.textContent === 'No message matches', null, { timeout: WaitMs });
  await page.selectOption('#filter-status', '');
  await page.waitForFunction(() => document.querySelectorAll('#messages tbody tr[data-id]').length > 0,
    null, { timeout: WaitMs });
  await page.close();
});

// Every message of the tests so far handed to the simulator; how many there are.
async function waitForAllSent() {
  const deadline = Date.now() + WaitMs;
  for (;;) {
    const messages = await listed(gateway, '');
    if (messages.every((message) => message.status === 'sent')) return messages.length;
    if (Date.now() > deadline) throw new Error('never all sent: ' + JSON.stringify(messages));
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('the list is searched by number, the exact number', async (t) => {
  await queue(gateway, { to: '13700000003', text: 'searched' });
  await queue(gateway, { to: '137000000031', text: 'a longer number' });
  const found = await listed(gateway, 'to=13700000003');
  if (found.some((message) => message.to !== '13700000003')) {
    t.skip('this gateway ignores to= on GET /v1/messages');
    return;
  }
  const page = await openPage(gateway);
  await page.fill('#filter-to', ' 13700000003 ');
  await page.press('#filter-to', 'Enter');
  await page.waitForFunction(() => {
    const cells = [...document.querySelectorAll('#messages tbody tr[data-id] td:nth-child(2)')];
    return cells.length === 1 && cells[0].textContent === '13700000003';
  }, null, { timeout: WaitMs });
  await page.fill('#filter-to', '');
  await page.click('#filter-form button');
  await page.waitForFunction(() => document.querySelectorAll('#messages tbody tr[data-id]').length > 1,
    null, { timeout: WaitMs });
  await page.close();
});

test('a cancelled message can be listed by its status', async (t) => {
  const probe = await api(moduleDown, '/v1/messages?status=cancelled');
  if (probe.status === 400) {
    t.skip('this gateway has no status cancelled');
    return;
  }
  const id = await queue(moduleDown, { to: '13700000004', text: 'to be cancelled, then listed' });
  assert.ok((await api(moduleDown, `/v1/messages/${id}`, { method: 'DELETE' })).ok);
  const page = await openPage(moduleDown);
  await page.selectOption('#filter-status', 'cancelled');
  await page.waitForFunction((wanted) => {
    const rows = [...document.querySelectorAll('#messages tbody tr[data-id]')];
    return rows.some((tr) => tr.dataset.id === wanted)
      && rows.every((tr) => tr.cells[3].textContent === 'cancelled');
  }, id, { timeout: WaitMs });
  await page.close();
});

// A gateway that cannot cancel answers DELETE with 405 whatever the id.
async function skipWithoutCancel(t) {
  const probe = await api(moduleDown, '/v1/messages/999999999', { method: 'DELETE' });
  if (probe.status !== 405) return false;
  t.skip('this gateway cannot cancel: DELETE gives 405');
  return true;
}

test('a queued message is cancelled from its row, its button disabled meanwhile', async (t) => {
  if (await skipWithoutCancel(t)) return;
  const id = await queue(moduleDown, { to: '13700000005', text: 'cancel me' });
  const page = await openPage(moduleDown);
  const button = `#messages tr[data-id="${id}"] button.cancel`;
  await page.waitForSelector(button, { timeout: WaitMs });
  assert.equal(await page.textContent(button), 'Cancel');
  // Held until a refresh has drawn the row again, to see that its new button is disabled too.
  let disabledMeanwhile;
  await page.route('**/v1/messages/*', async (route) => {
    if (route.request().method() !== 'DELETE') return route.continue();
    const refreshed = await page.textContent('#refreshed');
    await page.waitForFunction((before) => document.getElementById('refreshed').textContent !== before,
      refreshed, { timeout: WaitMs });
    disabledMeanwhile = await page.isDisabled(button);
    return route.continue();
  });
  await page.click(button);
  await page.waitForFunction((wanted) => document.getElementById('cancel-result').textContent === wanted,
    `Message ${id} is cancelled.`, { timeout: WaitMs });
  await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === 'cancelled',
    `#messages tr[data-id="${id}"] td:nth-child(4)`, { timeout: WaitMs });
  assert.equal(disabledMeanwhile, true);
  assert.equal(await page.$(button), null);
  assert.equal((await (await api(moduleDown, `/v1/messages/${id}`)).json()).status, 'cancelled');
  await page.close();
});

test('a message that can no longer be cancelled says so, and its row follows', async (t) => {
  if (await skipWithoutCancel(t)) return;
  const id = await queue(moduleDown, { to: '13700000006', text: 'cancelled elsewhere first' });
  const page = await openPage(moduleDown);
  const button = `#messages tr[data-id="${id}"] button.cancel`;
  await page.waitForSelector(button, { timeout: WaitMs });
  // Another caller cancels it first: the page's own DELETE then finds it ended.
  let cancelledFirst;
  await page.route('**/v1/messages/*', async (route) => {
    if (route.request().method() !== 'DELETE') return route.continue();
    cancelledFirst = (await api(moduleDown, `/v1/messages/${id}`, { method: 'DELETE' })).ok;
    return route.continue();
  });
  const answer = page.waitForResponse((response) => response.request().method() === 'DELETE');
  await page.click(button);
  assert.equal((await answer).status(), 409);
  assert.equal(cancelledFirst, true);
  await page.waitForFunction((wanted) => document.getElementById('cancel-result').textContent === wanted,
    `Message ${id} can no longer be cancelled: it is being sent or has ended.`, { timeout: WaitMs });
  await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === 'cancelled',
    `#messages tr[data-id="${id}"] td:nth-child(4)`, { timeout: WaitMs });
  await page.close();
});

test('a scheduled message shows when it is to go', async (t) => {
  const sendAt = new Date(Date.now() + 3600_000);
  sendAt.setUTCMilliseconds(0);
  const response = await api(moduleDown, '/v1/messages', {
    method: 'POST',
    body: JSON.stringify({ to: '13700000007', text: 'later', send_at: sendAt.toISOString() }),
  });
  if (response.status === 400) {
    t.skip(`this gateway takes no send_at: ${await response.text()}`);
    return;
  }
  assert.equal(response.status, 202);
  const id = (await response.json()).messages[0].id;
  const page = await openPage(moduleDown);
  const shown = new Intl.DateTimeFormat('en', { dateStyle: 'short', timeStyle: 'medium' }).format(sendAt);
  await page.waitForFunction(([selector, wanted]) => document.querySelector(selector)?.textContent === wanted,
    [`#messages tr[data-id="${id}"] td:nth-child(10)`, shown], { timeout: WaitMs });
  await page.close();
});

// The answer of a gateway whose module has limits, drawn from this one's real answer.
test('a waiting message shows what it waits for and until when; others show nothing', async () => {
  await queue(moduleDown, { to: '13700000008', text: 'not held' });
  await queue(moduleDown, { to: '13700000008', text: 'held by a limit' });
  const until = new Date(Date.now() + 600_000);
  const page = await browser.newPage();
  await page.route('**/v1/messages?*', async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    body.messages = body.messages.map((message, index) => (index === 0
      ? { ...message, waiting_for: 'limit', waiting_until: until.toISOString() }
      : { ...message, waiting_for: null, waiting_until: null, send_at: null }));
    return route.fulfill({ response, json: body });
  });
  await page.goto(`${moduleDown.url}/#token=${token}`);
  const shown = new Intl.DateTimeFormat('en', { dateStyle: 'short', timeStyle: 'medium' }).format(until);
  await waitForRows(page, (wanted) => document.querySelector(
    '#messages tbody tr[data-id] td:nth-child(5)')?.textContent === wanted,
  `the module's limit until ${shown}`);
  const [, ...others] = await column(page, 'waiting');
  assert.ok(others.length > 0);
  assert.deepEqual(others.filter((text) => text !== ''), []);
  assert.deepEqual((await column(page, 'sendAt')).slice(1).filter((text) => text !== ''), []);
  await page.close();
});

// The page's timers run on a clock the test moves; the tab is hidden as a browser hides it.
test('nothing is asked while the tab is hidden, and shown again it loads at once', async () => {
  const context = await browser.newContext();
  await context.clock.install({ time: new Date('2027-01-02T08:00:00Z') });
  await context.clock.pauseAt(new Date('2027-01-02T08:00:01Z'));
  const page = await context.newPage();
  const asked = [];
  page.on('request', (request) => asked.push(new URL(request.url()).pathname));
  await page.goto(`${gateway.url}/#token=${token}`);
  await page.waitForFunction(() => document.getElementById('refreshed').textContent !== '',
    null, { polling: 100, timeout: WaitMs });
  const setVisibility = (state) => page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
    Object.defineProperty(document, 'visibilityState', {
      value: hidden ? 'hidden' : 'visible', configurable: true,
    });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state === 'hidden');
  // Shown, the page asks again once RefreshMs have gone by.
  let next = page.waitForRequest((request) => request.url().endsWith('/healthz'), { timeout: WaitMs });
  await context.clock.runFor(RefreshMs);
  await next;
  await page.waitForFunction(() => !document.getElementById('refreshed').textContent.endsWith(':01 AM'),
    null, { polling: 100, timeout: WaitMs });
  await setVisibility('hidden');
  asked.length = 0;
  await context.clock.runFor(RefreshMs * 5);
  // A request of the test's own, after which anything the page asked would have been seen.
  await page.evaluate(() => fetch('/healthz?marker').then((response) => response.status));
  assert.deepEqual(asked, ['/healthz']);
  next = page.waitForRequest((request) => request.url().endsWith('/healthz'), { timeout: WaitMs });
  await setVisibility('visible');
  await next;
  await context.close();
});

// Both gateways: one with sent messages and an inbox, one with queued messages and their buttons.
test('the page fits a 400 px wide screen, its rows as cards', async () => {
  await queue(gateway, {
    to: '+8613700000009',
    text: 'A long text without a single space: ' + 'x'.repeat(300),
  });
  for (const [target, name] of [[gateway, 'sent'], [moduleDown, 'queued']]) {
    const page = await openPage(target, { viewport: { width: 400, height: 800 } });
    await page.waitForFunction(() => document.querySelectorAll('#messages tbody tr[data-id]').length > 1,
      null, { timeout: WaitMs });
    assert.ok(await page.isVisible('#legend dd'));
    const width = await page.evaluate(() => document.scrollingElement.scrollWidth);
    assert.ok(width <= 400, `the page is ${width} px wide`);
    const labels = await page.$$eval('#messages tbody tr[data-id]:first-child td',
      (cells) => cells.map((td) => getComputedStyle(td, '::before').content));
    assert.ok(labels.includes('"Status"'), labels.join(' '));
    const shot = join(options.out, `gateway-page.400px.${name}.png`);
    await page.screenshot({ path: shot, fullPage: true });
    console.log(`screenshot: ${shot}`);
    await page.close();
  }
});
