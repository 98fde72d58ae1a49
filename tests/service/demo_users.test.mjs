// The run command's demo: two seeded users, each signing in as themselves, named by their
// own display names in the board's presence list.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import readline from 'node:readline'
import WebSocket from 'ws'

const seedFile = new URL('./demo_board.json', import.meta.url).pathname
const seed = JSON.parse(fs.readFileSync(seedFile, 'utf8'))

const start = () => new Promise(resolve => {
  const child = spawn(process.execPath, [new URL('./server.mjs', import.meta.url).pathname],
    { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, TARVEL_DEMO_SEED: seedFile } })
  const lines = readline.createInterface({ input: child.stdout })
  lines.once('line', line => resolve({ child, port: JSON.parse(line).port }))
})

const signIn = async (port, user) => {
  const login = await fetch(`http://127.0.0.1:${port}/login`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email: user.email, password: user.password })
  })
  assert.equal(login.status, 200)
  const { access_token: token, user: { id } } = await login.json()
  const me = await (await fetch(`http://127.0.0.1:${port}/me`, { headers: { authorization: 'Bearer ' + token } })).json()
  return { token, loginId: id, meId: me.id }
}

test('each demo user has one id and is listed by their name', async () => {
  const { child, port } = await start()
  try {
    const users = [seed.user, seed.second_user]
    const signed = []
    for (const u of users) {
      const s = await signIn(port, u)
      assert.deepEqual([s.loginId, s.meId], [u.id, u.id])
      signed.push(s)
    }
    const wrong = await fetch(`http://127.0.0.1:${port}/login`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email: seed.user.email, password: 'x' })
    })
    assert.equal(wrong.status, 401)

    const lists = []
    const sockets = signed.map(s => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/boards/${seed.board.id}/ws?session_id=${s.loginId}`, { headers: { authorization: 'Bearer ' + s.token } })
      ws.on('message', (data, binary) => {
        if (binary) return
        const m = JSON.parse(data.toString())
        if (m.type === 'sessions_update') lists.push(m.users)
      })
      return ws
    })
    const end = Date.now() + 5000
    while (!lists.some(l => l.length === 2) && Date.now() < end) await new Promise(r => setTimeout(r, 10))
    const both = lists.find(l => l.length === 2)
    assert.ok(both, 'a list with both users')
    assert.deepEqual(both.map(u => [u.user_id, u.display_name]).sort(),
      users.map(u => [u.id, u.name]).sort())
    for (const ws of sockets) ws.close()
  } finally {
    child.stdin.end()
  }
})
