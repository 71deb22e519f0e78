// The gateway's page in a real browser (Debian's chromium, headless) against the real gateway
// and telvor-sim on loopback. The screenshots are kept in --out and their paths printed.
// node browser-test.mjs --gateway PATH --sim PATH --out FOLDER

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  Gateway, launchBrowser, limitRun, readOptions, ReconnectWaitMs, Simulator, WaitMs,
} from './harness.mjs';

limitRun(240000);
const options = readOptions();
const token = 'page-test-token-' + process.pid;
const hostile = '<img src=x onerror=alert(1)><script>window.injected = 1</script>';

const simulator = new Simulator(options.sim);
let gateway;
let browser;
let page;
const dialogs = [];
const requestedUrls = [];
let loads = 0;

// The text of the module's link on the page, as it is shown.
const linkCell = '#modules tbody tr:first-child td:nth-child(2)';

async function waitForText(target, selector, text, timeout = WaitMs) {
  await target.waitForFunction(
    ([s, t]) => document.querySelector(s)?.textContent === t, [selector, text], { timeout });
}

before(async () => {
  await simulator.start();
  gateway = new Gateway(options.gateway, simulator.port, token);
  await gateway.start();
  browser = await launchBrowser(options.chromium);
  page = await browser.newPage();
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  page.on('request', (request) => requestedUrls.push(request.url()));
  page.on('load', () => ++loads);
});

after(async () => {
  await browser?.close();
  await gateway?.stop();
  await simulator.stop();
});

test('the page loads with the token in the fragment, and the fragment is then gone', async () => {
  const response = await page.goto(`${gateway.url}/#token=${token}`);
  const headers = response.headers();
  assert.match(headers['content-security-policy'], /script-src 'self'/);
  assert.doesNotMatch(headers['content-security-policy'], /unsafe-inline/);
  assert.equal(headers['x-content-type-options'], 'nosniff');
  assert.equal(headers['referrer-policy'], 'no-referrer');
  await waitForText(page, linkCell, 'up');
  assert.equal(page.url(), `${gateway.url}/`);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('telvor-gateway-token')), token);
  assert.equal(await page.evaluate(() => localStorage.length), 0);
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.ok(requestedUrls.every((url) => !url.includes(token)), requestedUrls.join('\n'));
  assert.ok(!gateway.log.includes(token));
});

test("the module's state follows the simulator being stopped and started", async () => {
  await simulator.stop();
  await waitForText(page, linkCell, 'down');
  await simulator.start();
  await waitForText(page, linkCell, 'up', ReconnectWaitMs);
  assert.equal(loads, 1, 'the page followed the link without being loaded again');
});

test('a message sent from the form is shown sent', async () => {
  await page.fill('#send-to', '13912345678');
  await page.fill('#send-text', '你好，网关');
  await page.click('#send-form button');
  await page.waitForFunction(() => /Queued as message \d+/.test(
    document.getElementById('send-result').textContent), null, { timeout: WaitMs });
  const id = (await page.textContent('#send-result')).match(/\d+/)[0];
  const row = `#messages tr[data-id="${id}"]`;
  await waitForText(page, `${row} td:nth-child(4)`, 'sent');
  assert.equal(await page.textContent(`${row} td:nth-child(2)`), '13912345678');
  assert.equal(await page.textContent(`${row} td:nth-child(3)`), '你好，网关');
  assert.equal(await page.textContent(`${row} td:nth-child(7)`), '1');
  // The client is the name of the page's token: alone in its file, it is named by its line.
  assert.equal(await page.textContent(`${row} td:nth-child(9)`), 'line-1');
  await page.waitForFunction(
    () => document.querySelector('#counts [data-status="sent"] .count')?.textContent === '1',
    null, { timeout: WaitMs });
});

test('an incoming SMS with markup in it is shown as its characters, and nothing runs', async () => {
  simulator.incoming('10086', hostile);
  const textCell = '#inbox tbody tr:first-child td:nth-child(3)';
  await waitForText(page, textCell, hostile);
  const inCell = await page.$eval(textCell, (td) => ({
    nodes: td.childNodes.length, textNode: td.firstChild.nodeType === Node.TEXT_NODE,
  }));
  assert.deepEqual(inCell, { nodes: 1, textNode: true });
  assert.equal(await page.textContent('#inbox tbody tr:first-child td:nth-child(1)'), '10086');
  // Another refresh or two with the message on the page, in case anything ran late.
  const refreshed = await page.textContent('#refreshed');
  await page.waitForFunction(
    (before) => document.getElementById('refreshed').textContent !== before, refreshed,
    { timeout: WaitMs });
  assert.deepEqual(dialogs, []);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
  assert.deepEqual(await page.evaluate(
    () => [...document.scripts].map((script) => new URL(script.src).pathname)), ['/ui/page.js']);
  const shot = join(options.out, 'gateway-page.png');
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`screenshot: ${shot}`);
});

test('a wrong token, or none, shows the error on the page', async () => {
  for (const fragment of ['#token=not-the-token', '']) {
    const context = await browser.newContext();
    const refused = await context.newPage();
    await refused.goto(`${gateway.url}/${fragment}`);
    await refused.waitForSelector('#problem:not([hidden])', { timeout: WaitMs });
    assert.match(await refused.textContent('#problem'), /401/);
    assert.ok(await refused.isVisible('#token-form'));
    assert.ok(!(await refused.isVisible('#content')));
    // The right token given in the form is taken in the refused one's place.
    await refused.fill('#token-input', token);
    await refused.click('#token-form button');
    await waitForText(refused, linkCell, 'up');
    assert.ok(!(await refused.isVisible('#problem')));
    await context.close();
  }
});

test("the Chinese page follows the browser's language", async () => {
  // In a time zone of its own, to see that times are the browser's local ones.
  const chinese = await launchBrowser(options.chromium, ['--accept-lang=zh-CN'],
    { TZ: 'Asia/Shanghai' });
  try {
    const zhPage = await chinese.newPage();
    await zhPage.goto(`${gateway.url}/#token=${token}`);
    await waitForText(zhPage, linkCell, '已连接');
    assert.equal(await zhPage.textContent('h1'), '短信网关');
    assert.equal(await zhPage.getAttribute('html', 'lang'), 'zh-CN');
    await waitForText(zhPage, '#messages tbody tr:first-child td:nth-child(4)', '已发送');
    const created = await (await fetch(`${gateway.url}/v1/messages?order=newest&limit=1`, {
      headers: { Authorization: `Bearer ${token}` },
    })).json();
    const shanghai = new Intl.DateTimeFormat('zh-CN', {
      dateStyle: 'short', timeStyle: 'medium', timeZone: 'Asia/Shanghai',
    }).format(new Date(created.messages[0].created_at));
    assert.equal(await zhPage.textContent('#messages tbody tr:first-child td.time'), shanghai);
    const shot = join(options.out, 'gateway-page.zh-CN.png');
    await zhPage.screenshot({ path: shot, fullPage: true });
    console.log(`screenshot: ${shot}`);
  } finally {
    await chinese.close();
  }
});

// Chromium takes the first language of --accept-lang (and adds its own English after it).
test('a Chinese browser of any region gets the Chinese page, any other the English one', async () => {
  for (const [language, title] of [
    ['zh-SG', '短信网关'], ['zh-TW', '短信网关'], ['de-DE', 'SMS gateway'],
  ]) {
    const other = await launchBrowser(options.chromium, [`--accept-lang=${language}`]);
    try {
      const otherPage = await other.newPage();
      await otherPage.goto(`${gateway.url}/#token=${token}`);
      await waitForText(otherPage, linkCell, title === 'SMS gateway' ? 'up' : '已连接');
      assert.equal(await otherPage.textContent('h1'), title);
    } finally {
      await other.close();
    }
  }
});

// The page's window is 1280 px wide by default; beside a long text, an id is still one line.
test('two-digit ids stay on one line beside a long text', async () => {
  const response = await fetch(`${gateway.url}/v1/messages`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      to: Array.from({ length: 10 }, (_, i) => String(13800138000 + i)),
      text: 'Disk usage on the database host has passed 95 percent; '.repeat(4),
    }),
  });
  assert.equal(response.status, 202);
  await page.goto(`${gateway.url}/#token=${token}`);
  await page.waitForFunction(
    () => [...document.querySelectorAll('#messages tbody td:first-child')]
      .some((td) => td.textContent.length >= 2),
    null, { timeout: WaitMs });
  const lines = await page.$$eval('#messages tbody td:first-child', (cells) => cells.map((td) => {
    const range = document.createRange();
    range.selectNodeContents(td);
    return [td.textContent, range.getClientRects().length];
  }));
  assert.deepEqual(lines.filter(([, count]) => count !== 1), []);
});
