// The stand-in's realtime socket on its own, with the ws package as the client.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import readline from 'node:readline'
import WebSocket from 'ws'
import * as Y from 'yjs'

const start = () => new Promise(resolve => {
  const child = spawn(process.execPath, [new URL('./server.mjs', import.meta.url).pathname], { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = readline.createInterface({ input: child.stdout })
  const waiting = []
  let first = true
  lines.on('line', line => {
    if (first) { first = false; resolve({ child, port: JSON.parse(line).port, cmd }); return }
    waiting.shift()(JSON.parse(line))
  })
  const cmd = c => new Promise(r => { waiting.push(r); child.stdin.write(JSON.stringify(c) + '\n') })
})

const open = (port, user) => new Promise((resolve, reject) => {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/boards/b1/ws?user=${user}`, { headers: { authorization: 'Bearer test-token' } })
  ws.inbox = []
  ws.waiters = []
  ws.on('message', (data, binary) => {
    const m = binary ? { binary: Buffer.from(data) } : JSON.parse(data.toString())
    const w = ws.waiters.findIndex(x => x.match(m))
    if (w >= 0) ws.waiters.splice(w, 1)[0].resolve(m)
    else ws.inbox.push(m)
  })
  ws.on('open', () => resolve(ws))
  ws.on('error', reject)
})
const next = (ws, match) => {
  const i = ws.inbox.findIndex(match)
  if (i >= 0) return Promise.resolve(ws.inbox.splice(i, 1)[0])
  return new Promise(resolve => ws.waiters.push({ match, resolve }))
}

// Asks again until the answer is what the test waits for, for at most five seconds; the last
// answer either way.
const until = async (ask, done, limit_ms = 5000) => {
  const end = Date.now() + limit_ms
  for (;;) {
    const answer = await ask()
    if (done(answer) || Date.now() > end) return answer
    await new Promise(r => setImmediate(r))
  }
}

const commitOf = (id, generation = 1) => {
  const doc = new Y.Doc()
  doc.getMap('meta').set(id, 1)
  return JSON.stringify({
    type: 'commit', event_type: 'world_commit', payload: {}, client_event_id: id, session_id: 'sA',
    yrs: { encoding: 'yrs-v1', protocol_version: 1, schema_version: 1, base_generation: generation, observed_seq: 0,
      writer_client_id: doc.clientID, update_b64: Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64') }
  })
}

test('commits are applied once, acknowledged and broadcast; scripted faults', async () => {
  const { child, port, cmd } = await start()
  try {
    const a = await open(port, 'ua')
    const b = await open(port, 'ub')
    await next(a, m => m.type === 'sessions_update' && m.users.length === 2)

    a.send(commitOf('c1'))
    assert.equal((await next(a, m => m.type === 'ack')).client_event_id, 'c1')
    await next(b, m => m.binary !== undefined)
    const echo = await next(b, m => m.type === 'commit')
    assert.deepEqual([echo.seq, echo.client_event_id, echo.session_id, echo.payload], [1, 'c1', 'sA', {}])

    a.send(commitOf('c1'))  // already applied: acknowledged again only
    await next(a, m => m.type === 'ack')
    assert.deepEqual((await cmd({ cmd: 'ws_stats', board: 'b1' })).commits, ['c1'])

    await cmd({ cmd: 'nack_next', board: 'b1', retryable: true, reason: 'busy' })
    a.send(commitOf('c2'))
    assert.deepEqual(await next(a, m => m.type === 'nack'), { type: 'nack', client_event_id: 'c2', retryable: true, reason: 'busy' })
    a.send(commitOf('c3', 7))
    assert.equal((await next(a, m => m.type === 'nack')).retryable, false)

    a.send(JSON.stringify({ type: 'preview', payload: { x: 1 } }))
    assert.deepEqual(await next(b, m => m.type === 'preview'), { type: 'preview', payload: { x: 1 }, user_id: 'ua' })

    await cmd({ cmd: 'ws_ping', board: 'b1', bytes_b64: 'AQID' })
    const pongs = await until(async () => (await cmd({ cmd: 'ws_pongs', board: 'b1' })).pongs,
      p => p.every(list => list.length > 0))
    assert.deepEqual(pongs, [['AQID'], ['AQID']])

    await cmd({ cmd: 'ws_resync', board: 'b1' })
    await next(b, m => m.type === 'resync')
    const closed = new Promise(r => a.on('close', code => r(code)))
    await cmd({ cmd: 'ws_close', board: 'b1' })
    assert.equal(await closed, 1000)
  } finally {
    child.stdin.end()
  }
})
