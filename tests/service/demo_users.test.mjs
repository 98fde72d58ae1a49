// The run command's demo: two seeded users, each signing in as themselves, named by their
// own display names in the board's presence list; the records the client reads of them, of
// the board and of its project, in the form it reads them.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import readline from 'node:readline'
import zlib from 'node:zlib'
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

const get = async (port, token, path) => {
  const r = await fetch(`http://127.0.0.1:${port}${path}`, { headers: { authorization: 'Bearer ' + token } })
  assert.equal(r.status, 200, path)
  return r
}

test('the demo board lives in a project with statuses and tags, and its members carry their names', async () => {
  const { child, port } = await start()
  try {
    const users = [seed.user, seed.second_user]
    for (const [n, u] of users.entries()) {
      const { token } = await signIn(port, u)
      const me = await (await get(port, token, '/me')).json()
      assert.deepEqual([me.id, me.username, me.email], [u.id, u.name, u.email])
      const record = await (await get(port, token, `/boards/${seed.board.id}`)).json()
      assert.equal(record.project_id, seed.project.id)
      assert.equal(record.user_role, n === 0 ? 'owner' : 'editor')
      // The task cards' options: each with the id, label and colour the popups show.
      for (const kind of ['statuses', 'tags']) {
        const options = await (await get(port, token, `/projects/${seed.project.id}/${kind}`)).json()
        assert.deepEqual(options, seed.project[kind], kind)
        assert.ok(options.length > 0 && options.every(o => o.id && o.label && /^#[0-9A-F]{6}$/i.test(o.color)), kind)
      }
      const projects = await (await get(port, token, '/projects')).json()
      assert.deepEqual(projects.map(p => [p.id, p.name]), [[seed.project.id, seed.project.name]])
      // The assignees, the participants and the share dialog's members: named by "username".
      const members = await (await get(port, token, `/boards/${seed.board.id}/members`)).json()
      assert.deepEqual(members.map(m => [m.user_id, m.username, m.email, m.role]),
        users.map((v, k) => [v.id, v.name, v.email, k === 0 ? 'owner' : 'editor']))
    }
  } finally {
    child.stdin.end()
  }
})

// How many pixels of each colour ("#RRGGBB") an 8-bit RGB PNG holds.
const pngColours = png => {
  const width = png.readUInt32BE(16)
  const height = png.readUInt32BE(20)
  assert.deepEqual([png[24], png[25], png[28]], [8, 2, 0], 'an 8-bit RGB picture, not interlaced')
  const data = []
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at)
    if (png.toString('ascii', at + 4, at + 8) === 'IDAT') data.push(png.subarray(at + 8, at + 8 + length))
    at += 12 + length
  }
  const rows = zlib.inflateSync(Buffer.concat(data))
  const stride = width * 3
  const pixels = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = rows[y * (stride + 1)]
    for (let x = 0; x < stride; x++) {
      const raw = rows[y * (stride + 1) + 1 + x]
      const a = x >= 3 ? pixels[y * stride + x - 3] : 0
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0
      const c = x >= 3 && y > 0 ? pixels[(y - 1) * stride + x - 3] : 0
      const p = a + b - c
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter]
      pixels[y * stride + x] = (raw + predicted) & 0xFF
    }
  }
  const out = new Map()
  for (let i = 0; i < pixels.length; i += 3) {
    const key = '#' + [pixels[i], pixels[i + 1], pixels[i + 2]].map(v => v.toString(16).padStart(2, '0').toUpperCase()).join('')
    out.set(key, (out.get(key) ?? 0) + 1)
  }
  return out
}

test('the board list names the owner, the time of the last change and a picture of the board', async () => {
  const { child, port } = await start()
  try {
    const { token } = await signIn(port, seed.user)
    const list = async () => (await (await get(port, token, '/boards/all')).json()).find(b => b.id === seed.board.id)
    const before = await list()
    assert.equal(before.owner_username, seed.user.name)
    assert.equal(before.project_id, seed.project.id)
    assert.ok(Math.abs(Date.parse(before.updated_at) - Date.now()) < 60000, before.updated_at)
    const picture = Buffer.from(await (await fetch(before.preview_url)).arrayBuffer())
    assert.deepEqual([...picture.subarray(0, 8)], [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A])
    assert.deepEqual([picture.readUInt32BE(16), picture.readUInt32BE(20)], [320, 200])
    // The picture shows the board: each of the seed's shapes in its fill, and its frame's grey edge.
    const colours = pngColours(picture)
    for (const fill of ['#FFB74D', '#4FC3F7', '#81C784', '#F06292', '#9EA3B3']) {
      assert.ok((colours.get(fill) ?? 0) > 20, `${fill} in the board's picture: ${[...colours.keys()].join(' ')}`)
    }
    // A minute later on the stand-in's clock, once the stand-in has said so.
    const moved = new Promise(resolve => readline.createInterface({ input: child.stdout }).once('line', resolve))
    child.stdin.write(JSON.stringify({ cmd: 'clock', offset_ms: 60000 }) + '\n')
    assert.equal(JSON.parse(await moved).ok, true)
    const renamed = await fetch(`http://127.0.0.1:${port}/boards/${seed.board.id}`, {
      method: 'PATCH', headers: { authorization: 'Bearer ' + token, 'content-type': 'application/json' }, body: JSON.stringify({ title: 'План' })
    })
    assert.equal(renamed.status, 204)
    const after = await list()
    assert.ok(Date.parse(after.updated_at) > Date.parse(before.updated_at), `${after.updated_at} after ${before.updated_at}`)
    assert.equal(after.created_at, before.created_at)
  } finally {
    child.stdin.end()
  }
})
