'use strict';

// The gateway's own page. It uses the same API as any other caller, with the token the person
// gave. Every text that comes from the gateway (numbers, messages, reasons, even error
// messages) may come from an outsider, so it is only ever put into the page as text.

const RefreshMs = 3000;
const ListedRows = 20;
const TokenKey = 'telvor-gateway-token';
const Statuses = ['queued', 'sending', 'sent', 'failed', 'expired', 'unknown', 'cancelled'];

const Texts = {
  en: {
    title: 'SMS gateway',
    tokenLabel: 'Token',
    tokenUse: 'Use',
    modules: 'Modules',
    module: 'Module',
    link: 'Link',
    since: 'Since',
    outbox: 'Outbox',
    send: 'Send an SMS',
    to: 'To',
    text: 'Text',
    sendButton: 'Send',
    latest: 'Latest messages',
    id: 'ID',
    status: 'Status',
    reason: 'Reason',
    attempts: 'Attempts',
    client: 'Client',
    created: 'Created',
    updated: 'Updated',
    waiting: 'Waiting for',
    sendAt: 'Send at',
    actions: 'Actions',
    allStatuses: 'All statuses',
    number: 'Number',
    show: 'Show',
    noMatch: 'No message matches',
    cancel: 'Cancel',
    cancelMessage: 'Cancel message {id}',
    cancelled: 'Message {id} is cancelled.',
    notCancellable: 'Message {id} can no longer be cancelled: it is being sent or has ended.',
    cancelRefused: 'Not cancelled ({status}): {message}',
    waitingUntil: '{why} until {time}',
    waitingFor: { limit: "the module's limit", 'send-window': 'the send window' },
    legend: 'What the statuses mean',
    inbox: 'Inbox',
    from: 'From',
    moduleTime: "Module's time",
    received: 'Received',
    up: 'up',
    down: 'down',
    refreshed: 'Updated at {time}',
    none: 'None yet',
    queuedAs: 'Queued as message {id}.',
    unauthorized: 'The gateway refused the token (401): {message}',
    needToken: 'The gateway needs a token (401): give it below.',
    noAnswer: 'The gateway does not answer ({why}); trying again.',
    answered: 'The gateway answered {status}: {message}',
    refused: 'Not sent ({status}): {message}',
    storeFailing: 'The message store does not answer.',
    statuses: {
      queued: 'queued', sending: 'sending', sent: 'sent', failed: 'failed',
      expired: 'expired', unknown: 'unknown', cancelled: 'cancelled',
    },
    meanings: {
      queued: 'Waiting for its turn, its send time, or room in a limit or the send window.',
      sending: 'Handed to the module; its answer is awaited.',
      sent: 'The module reported it sent.',
      failed: 'The module refused it or could not send it: see the reason.',
      expired: 'Its validity ran out before it could go.',
      unknown: 'The request may have reached the module, but no answer came. The gateway '
        + 'never sends it twice: check with the phone whether it arrived.',
      cancelled: 'Cancelled while it waited: never sent.',
    },
    reasons: {},
  },
  zh: {
    title: '短信网关',
    tokenLabel: '令牌',
    tokenUse: '使用',
    modules: '模块',
    module: '模块',
    link: '连接',
    since: '起始时间',
    outbox: '发件箱',
    send: '发送短信',
    to: '对方号码',
    text: '短信内容',
    sendButton: '发送',
    latest: '最近的短信',
    id: '编号',
    status: '状态',
    reason: '原因',
    attempts: '尝试次数',
    client: '客户端',
    created: '创建时间',
    updated: '更新时间',
    waiting: '等待原因',
    sendAt: '定时发送',
    actions: '操作',
    allStatuses: '全部状态',
    number: '号码',
    show: '显示',
    noMatch: '没有符合条件的短信',
    cancel: '取消',
    cancelMessage: '取消短信 {id}',
    cancelled: '短信 {id} 已取消。',
    notCancellable: '短信 {id} 已无法取消：它正在发送或已结束。',
    cancelRefused: '未取消（{status}）：{message}',
    waitingUntil: '{why}，至 {time}',
    waitingFor: { limit: '模块的发送限额', 'send-window': '发送时段' },
    legend: '各状态的含义',
    inbox: '收件箱',
    from: '来自',
    moduleTime: '模块时间',
    received: '接收时间',
    up: '已连接',
    down: '已断开',
    refreshed: '更新于 {time}',
    none: '暂无',
    queuedAs: '已排队，编号 {id}。',
    unauthorized: '网关拒绝了令牌（401）：{message}',
    needToken: '网关需要令牌（401），请在下面输入。',
    noAnswer: '网关没有应答（{why}），正在重试。',
    answered: '网关应答 {status}：{message}',
    refused: '未发送（{status}）：{message}',
    storeFailing: '短信存储没有应答。',
    statuses: {
      queued: '排队中', sending: '发送中', sent: '已发送', failed: '失败',
      expired: '已过期', unknown: '未知', cancelled: '已取消',
    },
    meanings: {
      queued: '等待发送：等轮到它、等定时发送的时间，或等模块的限额和发送时段允许。',
      sending: '已交给模块，正在等模块应答。',
      sent: '模块报告已发出。',
      failed: '模块拒绝或无法发送，见“原因”一栏。',
      expired: '有效期已过，没能发出。',
      unknown: '请求可能已到达模块，但没有收到应答。网关绝不会再发一次：请向对方的手机确认是否收到。',
      cancelled: '在等待时被取消，没有发出。',
    },
    reasons: {
      'too-long': '短信内容太长', 'module-failed': '模块报告发送失败',
      'module-timeout': '发送无响应，已超时', 'module-busy': '模块忙',
    },
  },
};

// The first of the browser's languages that the page has: English, or Chinese of any region or
// script, which it shows in simplified Chinese, the only Chinese it has. Times are written
// as that language and region write them.
function pickLanguage(languages) {
  for (const tag of languages) {
    const lower = tag.toLowerCase();
    if (lower === 'en' || lower.startsWith('en-')) return { texts: Texts.en, lang: 'en', locale: tag };
    if (lower === 'zh' || lower.startsWith('zh-')) return { texts: Texts.zh, lang: 'zh-CN', locale: tag };
  }
  return { texts: Texts.en, lang: 'en', locale: 'en' };
}

const language = pickLanguage(navigator.languages?.length ? navigator.languages : [navigator.language || 'en']);
const texts = language.texts;
const timeFormat = new Intl.DateTimeFormat(language.locale, { dateStyle: 'short', timeStyle: 'medium' });

function say(key, values = {}) {
  return texts[key].replace(/\{(\w+)\}/g, (_, name) => String(values[name]));
}

// An ISO time of the gateway's (UTC) in the browser's own time zone.
function localTime(iso) {
  const time = new Date(iso);
  return Number.isNaN(time.getTime()) ? String(iso) : timeFormat.format(time);
}

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function row(cells) {
  const tr = document.createElement('tr');
  tr.append(...cells);
  return tr;
}

function emptyRow(columns, text) {
  const td = cell(text);
  td.colSpan = columns;
  return row([td]);
}

// Each cell carries its column's heading, which a narrow screen shows beside it when the
// rows become cards.
function fillTable(id, items, toRow, emptyText = texts.none) {
  const table = document.getElementById(id);
  const headings = [...table.tHead.rows[0].cells].map((th) => th.textContent);
  const rows = items.map(toRow);
  for (const tr of rows) {
    [...tr.cells].forEach((td, column) => { td.dataset.label = headings[column]; });
  }
  table.tBodies[0].replaceChildren(...(rows.length ? rows : [emptyRow(headings.length, emptyText)]));
}

// The token of a link such as /#token=…: kept in this tab only, and taken out of the address
// bar (and so out of the history) at once.
function takeTokenFromFragment() {
  const token = new URLSearchParams(location.hash.slice(1)).get('token');
  if (token === null) return;
  if (token) sessionStorage.setItem(TokenKey, token);
  history.replaceState(null, '', location.pathname + location.search);
}

class Unauthorized extends Error {}

// An answer other than the one asked for, with the gateway's own words.
class Refused extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// One call of the API with the token, if there is one; its status and JSON body.
async function api(path, options = {}) {
  const headers = new Headers(options.headers);
  const token = sessionStorage.getItem(TokenKey);
  if (token) headers.set('Authorization', 'Bearer ' + token);
  const response = await fetch(path, { ...options, headers, cache: 'no-store', credentials: 'omit' });
  const body = await response.json().catch(() => null);
  if (response.status === 401) throw new Unauthorized(body?.error?.message ?? response.statusText);
  return { status: response.status, body };
}

async function apiBody(path) {
  const { status, body } = await api(path);
  if (status !== 200) throw new Refused(status, body?.error?.message ?? '');
  return body;
}

function showProblem(text) {
  const problem = document.getElementById('problem');
  problem.textContent = text;
  problem.hidden = !text;
}

function showModules({ modules }) {
  fillTable('modules', modules, (module) => row([
    cell(module.name),
    cell(texts[module.link] ?? module.link, 'state-' + module.link),
    cell(localTime(module.since), 'time'),
  ]));
}

// A count that reached the gateway's limit means that many or more.
function showCounts({ counts, count_limit: limit }) {
  const items = Statuses.map((status) => {
    const li = document.createElement('li');
    li.className = 'status-' + status;
    li.dataset.status = status;
    const count = document.createElement('span');
    count.className = 'count';
    const value = counts[status] ?? 0;
    count.textContent = value >= limit ? `${value}+` : String(value);
    li.append(texts.statuses[status], count);
    return li;
  });
  document.getElementById('counts').replaceChildren(...items);
}

// Why a queued message waits, and until when; empty when it does not.
function waitingText(message) {
  if (!message.waiting_for) return '';
  const why = texts.waitingFor[message.waiting_for] ?? message.waiting_for;
  return message.waiting_until ? say('waitingUntil', { why, time: localTime(message.waiting_until) }) : why;
}

// Only a queued message can be cancelled; its button stays disabled while its request is
// under way, through the refreshes that draw the row again meanwhile.
function cancelCell(message) {
  const td = cell('', 'actions');
  if (message.status !== 'queued') return td;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'cancel';
  button.textContent = texts.cancel;
  button.setAttribute('aria-label', say('cancelMessage', { id: message.id }));
  button.disabled = cancelling.has(message.id);
  button.addEventListener('click', () => cancelMessage(message.id, button));
  td.append(button);
  return td;
}

function showMessages(messages) {
  fillTable('messages', messages, (message) => {
    const status = cell(texts.statuses[message.status] ?? message.status, 'status-' + message.status);
    status.dataset.status = message.status;
    const tr = row([
      cell(message.id, 'id'), cell(message.to, 'number'), cell(message.text, 'text'), status,
      cell(waitingText(message), 'waiting'),
      cell(message.reason ? texts.reasons[message.reason] ?? message.reason : ''),
      cell(String(message.attempts)), cell(message.module ?? '', 'module'), cell(message.client ?? ''),
      cell(message.send_at ? localTime(message.send_at) : '', 'send-at'),
      cell(localTime(message.created_at), 'time'), cell(localTime(message.updated_at), 'time'),
      cancelCell(message),
    ]);
    tr.dataset.id = message.id;
    return tr;
  }, filter.status || filter.to ? texts.noMatch : texts.none);
  // Most messages are neither scheduled nor held: their columns show only when one is.
  const shown = { waiting: messages.some((m) => m.waiting_for), 'send-at': messages.some((m) => m.send_at) };
  for (const [column, any] of Object.entries(shown)) {
    document.querySelectorAll(`#messages .${column}`).forEach((element) => { element.hidden = !any; });
  }
}

function showInbox(messages) {
  fillTable('inbox', messages, (message) => {
    const tr = row([
      cell(message.from, 'number'), cell(message.time, 'time'), cell(message.text),
      cell(localTime(message.received_at), 'time'),
    ]);
    tr.dataset.id = message.id;
    return tr;
  });
}

function askForToken(text) {
  showProblem(text);
  document.getElementById('token-form').hidden = false;
  document.getElementById('content').hidden = true;
}

// The listing's status and number, as last chosen; empty for any.
const filter = { status: '', to: '' };

function messagesPath() {
  const query = new URLSearchParams({ order: 'newest', limit: ListedRows });
  if (filter.status) query.set('status', filter.status);
  if (filter.to) query.set('to', filter.to);
  return '/v1/messages?' + query;
}

// Reads everything the page shows and shows it; false while the gateway refuses the token.
async function load() {
  try {
    const health = (await api('/healthz')).body;
    const [counts, messages, inbox] = await Promise.all([
      apiBody('/v1/outbox'),
      apiBody(messagesPath()),
      apiBody(`/v1/inbox?order=newest&limit=${ListedRows}`),
    ]);
    showModules(health);
    showCounts(counts);
    showMessages(messages.messages);
    showInbox(inbox.messages);
    showProblem(health.store === 'ok' ? '' : texts.storeFailing);
    document.getElementById('refreshed').textContent =
      say('refreshed', { time: timeFormat.format(new Date()) });
  } catch (error) {
    if (error instanceof Unauthorized) {
      askForToken(sessionStorage.getItem(TokenKey)
        ? say('unauthorized', { message: error.message }) : texts.needToken);
      return false;
    }
    showProblem(error instanceof Refused
      ? say('answered', { status: error.status, message: error.message })
      : say('noAnswer', { why: error.message }));
  }
  return true;
}

// One load at a time, every RefreshMs; asked for during a load (after a send), the next one
// follows it at once. It stops while the token is refused, and a new token starts it again.
// A hidden tab asks nothing; shown again, it loads at once.
const refresher = { timer: null, running: false, again: false };

async function refresh() {
  clearTimeout(refresher.timer);
  if (document.hidden) return;
  if (refresher.running) {
    refresher.again = true;
    return;
  }
  refresher.running = true;
  const goOn = await load();
  refresher.running = false;
  if (goOn && !document.hidden) refresher.timer = setTimeout(refresh, refresher.again ? 0 : RefreshMs);
  refresher.again = false;
}

function useToken(event) {
  event.preventDefault();
  const input = document.getElementById('token-input');
  sessionStorage.setItem(TokenKey, input.value);
  input.value = '';
  document.getElementById('token-form').hidden = true;
  document.getElementById('content').hidden = false;
  showProblem('');
  refresh();
}

// A random UUID; a page served by plain HTTP to another host than this one is no secure
// context and has no crypto.randomUUID, but the same random bits in the same form.
function newKey() {
  if (crypto.randomUUID) return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join('-');
}

// The Idempotency-Key of the form's last submit: the same body sent again after no answer, or
// after an answer that it may still have been stored, is the same request and keeps its key,
// so the gateway queues it once.
const submission = { body: null, key: null };

async function postMessage(body) {
  if (submission.body !== body) Object.assign(submission, { body, key: newKey() });
  const answer = await api('/v1/messages', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Idempotency-Key': submission.key },
    body,
  });
  if (answer.status < 500) Object.assign(submission, { body: null, key: null });
  return answer;
}

async function sendMessage(event) {
  event.preventDefault();
  const button = event.target.querySelector('button');
  if (button.disabled) return;
  const to = document.getElementById('send-to');
  const text = document.getElementById('send-text');
  const result = document.getElementById('send-result');
  button.disabled = true;
  try {
    const { status, body } = await postMessage(JSON.stringify({ to: to.value.trim(), text: text.value }));
    if (status === 202) {
      result.textContent = say('queuedAs', { id: body.messages.map((m) => m.id).join(', ') });
      text.value = '';
    } else {
      result.textContent = say('refused', { status, message: body?.error?.message ?? '' });
    }
  } catch (error) {
    if (error instanceof Unauthorized) {
      askForToken(say('unauthorized', { message: error.message }));
      return;
    }
    result.textContent = say('noAnswer', { why: error.message });
  } finally {
    button.disabled = false;
  }
  refresh();
}

// The ids of the messages whose cancelling is under way.
const cancelling = new Set();

async function cancelMessage(id, button) {
  cancelling.add(id);
  button.disabled = true;
  const result = document.getElementById('cancel-result');
  try {
    const { status, body } = await api('/v1/messages/' + encodeURIComponent(id), { method: 'DELETE' });
    if (status >= 200 && status < 300) result.textContent = say('cancelled', { id });
    else if (status === 409) result.textContent = say('notCancellable', { id });
    else result.textContent = say('cancelRefused', { status, message: body?.error?.message ?? '' });
  } catch (error) {
    if (error instanceof Unauthorized) {
      askForToken(say('unauthorized', { message: error.message }));
      return;
    }
    result.textContent = say('noAnswer', { why: error.message });
  } finally {
    cancelling.delete(id);
  }
  refresh();
}

function applyFilter(event) {
  event.preventDefault();
  filter.status = document.getElementById('filter-status').value;
  filter.to = document.getElementById('filter-to').value.trim();
  refresh();
}

// The status filter's choices and the legend, one per status, in the page's language.
function listStatuses() {
  const select = document.getElementById('filter-status');
  select.append(...Statuses.map((status) => new Option(texts.statuses[status], status)));
  const legend = document.querySelector('#legend dl');
  legend.replaceChildren(...Statuses.flatMap((status) => {
    const term = document.createElement('dt');
    term.className = 'status-' + status;
    term.textContent = texts.statuses[status];
    const meaning = document.createElement('dd');
    meaning.textContent = texts.meanings[status];
    return [term, meaning];
  }));
}

function translatePage() {
  document.documentElement.lang = language.lang;
  document.title = texts.title;
  document.querySelectorAll('[data-text]').forEach((element) => {
    element.textContent = texts[element.dataset.text];
  });
}

translatePage();
listStatuses();
takeTokenFromFragment();
document.getElementById('token-form').addEventListener('submit', useToken);
document.getElementById('send-form').addEventListener('submit', sendMessage);
document.getElementById('filter-form').addEventListener('submit', applyFilter);
document.getElementById('filter-status').addEventListener('change', applyFilter);
document.addEventListener('visibilitychange', refresh);
refresh();
