// An independent client of the hub's envelopes, built only on WebCrypto:
// seals requests and opens answers with the protocol constants, and checks
// that the hub's side opens what it should and nothing else.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { webcrypto } from 'node:crypto';

const subtle = webcrypto.subtle;
const enc = new TextEncoder();
const dec = new TextDecoder();
const SALT = enc.encode('vureruru-kdf');
const BOARD = enc.encode('#board');
const PREFIX = 'vureruru-aad';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

async function derive(keyBytes, info) {
  const base = await subtle.importKey('raw', keyBytes, 'HKDF', false, ['deriveBits']);
  const bits = await subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt: SALT, info }, base, 256);
  return new Uint8Array(bits);
}

async function deviceKey(hubKey, path, device) {
  if (path === '/v1/board') return derive(await derive(hubKey, BOARD), enc.encode(device));
  return derive(hubKey, enc.encode(device));
}

const aad = (label, path, device, ts) => enc.encode(`${PREFIX}|${label}|${path}|${device}|${ts}`);

async function seal(keyBytes, label, path, device, ts, plain, nonce = webcrypto.getRandomValues(new Uint8Array(12))) {
  const key = await subtle.importKey('raw', keyBytes, 'AES-GCM', false, ['encrypt']);
  const sealed = await subtle.encrypt(
    { name: 'AES-GCM', iv: nonce, additionalData: aad(label, path, device, ts), tagLength: 128 }, key, enc.encode(plain));
  return { d: device, ts, n: b64(nonce), c: b64(new Uint8Array(sealed)) };
}

async function open(keyBytes, label, path, envelope) {
  const key = await subtle.importKey('raw', keyBytes, 'AES-GCM', false, ['decrypt']);
  const plain = await subtle.decrypt(
    { name: 'AES-GCM', iv: unb64(envelope.n), additionalData: aad(label, path, envelope.d, envelope.ts), tagLength: 128 },
    key, unb64(envelope.c));
  return dec.decode(plain);
}

const peer = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: peer.stdout })[Symbol.asyncIterator]();
async function ask(request) {
  peer.stdin.write(JSON.stringify(request) + '\n');
  const { value, done } = await lines.next();
  if (done) throw new Error('the peer ended early');
  return JSON.parse(value);
}

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.error(`FAIL: ${what}`);
  }
}

const hubKey = webcrypto.getRandomValues(new Uint8Array(32));
const keyB64 = b64(hubKey);
const now = Date.now();

// Requests that must open, and whose answers this client must open.
for (const [path, device, plain] of [
  ['/v1/feed', 'tab-1', '{"since":0,"wait":20}'],
  ['/v1/board', 'kds_2', '{"epoch":"0011223344556677"}'],
  ['/v1/bump', 'A', '{"ticket":"T1","items":[],"action":"ready","note":"crème brûlée ✓"}'],
  ['/v1/rpc', 'x'.repeat(64), ''],
]) {
  const key = await deviceKey(hubKey, path, device);
  for (const envelope of [await seal(key, 'req', path, device, now, plain),
                          await seal(key, 'req', path, device, -now, plain)]) {
    const answer = await ask({ key: keyB64, path, envelope });
    check(answer.opened === true && answer.plain === plain, `open ${path} for ${device} at ${envelope.ts}`);
    if (!answer.opened) continue;
    check(answer.answer.d === device && answer.answer.ts === envelope.ts + 1, `answer header for ${path}`);
    check(Object.keys(answer.answer).join(',') === 'c,d,n,ts', 'answer keys in byte order');
    check(await open(key, 'res', path, answer.answer) === 'echo:' + plain, `open the answer of ${path}`);
    let refused = false;
    try { await open(key, 'req', path, answer.answer); } catch { refused = true; }
    check(refused, 'an answer does not open as a request');
  }
}

// The array form of the envelope.
{
  const key = await deviceKey(hubKey, '/v1/feed', 'tab-1');
  const e = await seal(key, 'req', '/v1/feed', 'tab-1', now, '{}');
  const answer = await ask({ key: keyB64, path: '/v1/feed', envelope: [e.d, e.ts, e.n, e.c] });
  check(answer.opened === true, 'array form opens');
}

// Requests that must not open.
const feedKey = await deviceKey(hubKey, '/v1/feed', 'tab-1');
const boardKey = await deviceKey(hubKey, '/v1/board', 'tab-1');
const good = await seal(feedKey, 'req', '/v1/feed', 'tab-1', now, '{"since":10}');
const flip = (text, at) => { const b = unb64(text); b[at < 0 ? b.length + at : at] ^= 1; return b64(b); };
const refusals = [
  ['path', '/v1/bump', good],
  ['label', '/v1/feed', await seal(feedKey, 'res', '/v1/feed', 'tab-1', now, '{}')],
  ['device', '/v1/feed', { ...good, d: 'tab-2' }],
  ['ts', '/v1/feed', { ...good, ts: good.ts + 1 }],
  ['nonce', '/v1/feed', { ...good, n: flip(good.n, 0) }],
  ['tag', '/v1/feed', { ...good, c: flip(good.c, -1) }],
  ['ciphertext', '/v1/feed', { ...good, c: flip(good.c, 0) }],
  ['c without padding', '/v1/feed', { ...good, c: good.c.replace(/=+$/, '') }],
  ['nonce of 11 bytes', '/v1/feed', { ...good, n: b64(new Uint8Array(11)) }],
  ['nonce of 13 bytes', '/v1/feed', { ...good, n: b64(new Uint8Array(13)) }],
  ['board path with the device key', '/v1/board', await seal(feedKey, 'req', '/v1/board', 'tab-1', now, '{}')],
  ['feed path with the board key', '/v1/feed', await seal(boardKey, 'req', '/v1/feed', 'tab-1', now, '{}')],
];
check(good.c.endsWith('='), 'the refused request carries padding');
for (const [what, path, envelope] of refusals) {
  const answer = await ask({ key: keyB64, path, envelope });
  check(answer.opened === false, `tampered ${what} is refused`);
}

peer.stdin.end();
await new Promise((resolve) => peer.on('close', resolve));
if (failures > 0) process.exit(1);
console.log('envelope interop: all checks passed');
