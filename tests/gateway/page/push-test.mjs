// The gateway's pushes and status callbacks checked as a receiver of Standard Webhooks checks
// them, with the npm package standardwebhooks: the real gateway and telvor-sim on loopback, the
// receiver a Node.js HTTP server on loopback that refuses the first push once.
// node push-test.mjs --gateway PATH --sim PATH

import assert from 'node:assert/strict';
import { createHmac, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Gateway, limitRun, readOptions, Simulator, WaitMs } from './harness.mjs';

let Webhook;
try {
  ({ Webhook } = await import('standardwebhooks'));
} catch (error) {
  console.error(`cannot run: standardwebhooks is not in ${new URL('node_modules', import.meta.url).pathname} ` +
    `(scripts/setup installs it from package-lock.json): ${error.message}`);
  process.exit(1);
}

limitRun(120000);
const options = readOptions();
const folder = mkdtempSync(join(tmpdir(), 'telvor-push-'));
const secret = 'whsec_' + randomBytes(24).toString('base64');
const secretFile = join(folder, 'secret');
writeFileSync(secretFile, secret + '\n', { mode: 0o600 });
const webhook = new Webhook(secret);

// Every push and every status callback as it came, and what the library said of it then; the
// first push is answered 500.
const pushes = [];
const callbacks = [];
const token = 'push-test-token-' + process.pid;
const receiver = createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks);
    let verdict = 'verified';
    try {
      webhook.verify(body, request.headers);
    } catch (error) {
      verdict = error.message;
    }
    if (request.url === '/status') {
      callbacks.push({ headers: request.headers, body, verdict });
      response.writeHead(204).end();
      return;
    }
    pushes.push({ headers: request.headers, body, verdict });
    response.writeHead(pushes.length === 1 ? 500 : 200).end();
  });
});

async function waitUntil(done, what, ms = WaitMs) {
  const deadline = Date.now() + ms;
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`not within ${ms} ms: ${what}\n${gateway.log}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// What the library says of a push when it is checked at now + laterMs.
function verdictLater(push, headers, laterMs) {
  const now = Date.now;
  Date.now = () => now() + laterMs;
  try {
    webhook.verify(push.body, headers);
    return 'verified';
  } catch (error) {
    return error.message;
  } finally {
    Date.now = now;
  }
}

const simulator = new Simulator(options.sim);
let gateway;

before(async () => {
  await new Promise((resolve) => receiver.listen(0, '127.0.0.1', resolve));
  await simulator.start();
  gateway = new Gateway(options.gateway, simulator.port, token, [
    '--incoming-url', `http://127.0.0.1:${receiver.address().port}/hook`,
    '--incoming-secret-file', secretFile,
    '--status-url', `http://127.0.0.1:${receiver.address().port}/status`,
  ]);
  await gateway.start();
  simulator.incoming('10086', '你好, push');
  await waitUntil(() => pushes.length >= 2, 'a push refused, then made again');
  const answer = await fetch(`${gateway.url}/v1/messages`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ to: '10010', text: 'status', client_ref: 'node-1' }),
  });
  assert.equal(answer.status, 202);
  await waitUntil(() => callbacks.length >= 1, 'the status callback of a sent message');
});

after(async () => {
  await gateway?.stop();
  await simulator.stop();
  receiver.close();
  rmSync(folder, { recursive: true, force: true });
});

test('each attempt of a push verifies, and a retry keeps its webhook-id', () => {
  assert.deepEqual(pushes.map((push) => push.verdict), ['verified', 'verified']);
  const [first, second] = pushes;
  assert.match(first.headers['webhook-id'], /^msg_in-\d+-\d+$/);
  assert.equal(second.headers['webhook-id'], first.headers['webhook-id']);
  assert.ok(Number(second.headers['webhook-timestamp']) >= Number(first.headers['webhook-timestamp']));
  assert.equal(JSON.parse(second.body).text, '你好, push');
});

test('a status callback verifies, signed with the pushes\' secret', () => {
  assert.deepEqual(callbacks.map((callback) => callback.verdict), ['verified']);
  assert.match(callbacks[0].headers['webhook-id'], /^msg_status-\d+-\d+$/);
  const event = JSON.parse(callbacks[0].body);
  assert.equal(event.type, 'message.sent');
  assert.equal(event.status, 'sent');
  assert.equal(event.to, '10010');
  assert.equal(event.client_ref, 'node-1');
});

test('a push replayed after the tolerance, or changed, does not verify', () => {
  const push = pushes[1];
  assert.equal(verdictLater(push, push.headers, 6 * 60 * 1000), 'Message timestamp too old');
  const earlier = String(Number(push.headers['webhook-timestamp']) - 1);
  assert.equal(verdictLater(push, { ...push.headers, 'webhook-timestamp': earlier }, 0),
    'No matching signature found');
  const changed = { ...push, body: Buffer.from(String(push.body).replace('push', 'pull')) };
  assert.equal(verdictLater(changed, push.headers, 0), 'No matching signature found');
});

test('the old header is still the hex HMAC of the body under the whole secret text', () => {
  const push = pushes[1];
  const expected = 'sha256=' + createHmac('sha256', secret).update(push.body).digest('hex');
  assert.equal(push.headers['x-telvor-signature'], expected);
});

test('the library signs the vector of the gateway\'s unit test alike', () => {
  const vector = new Webhook('whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw');
  assert.equal(vector.sign('msg_p5jXN8AQM9LWM0D4loKWxJek', new Date(1614265330 * 1000),
    '{"test": 2432232314}'), 'v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=');
});
