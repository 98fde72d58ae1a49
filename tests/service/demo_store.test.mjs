// The run command's demo keeps the user's work between runs: the stand-in started on the demo
// seed with a state folder comes back with the boards, projects and files of its last run,
// however it was stopped; an empty folder seeds the demo again.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import readline from 'node:readline'
import * as Y from 'yjs'

const seedFile = new URL('./demo_board.json', import.meta.url).pathname
const seed = JSON.parse(fs.readFileSync(seedFile, 'utf8'))

const start = folder => new Promise(resolve => {
  const child = spawn(process.execPath, [new URL('./server.mjs', import.meta.url).pathname],
    { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, TARVEL_DEMO_SEED: seedFile, TARVEL_DEMO_STATE: folder } })
  const lines = readline.createInterface({ input: child.stdout })
  const waiting = []
  let first = true
  lines.on('line', line => {
    if (first) { first = false; resolve({ child, port: JSON.parse(line).port, cmd }); return }
    waiting.shift()(JSON.parse(line))
  })
  const cmd = c => new Promise(r => { waiting.push(r); child.stdin.write(JSON.stringify(c) + '\n') })
})
const exited = child => new Promise(resolve => child.once('exit', resolve))
// The two ways a run ends: the run command's kill, or the stand-in's input closing.
const stops = {
  signal: child => { child.kill('SIGTERM') },
  input: child => { child.stdin.end() }
}

const call = async (port, method, p, body) => {
  const r = await fetch(`http://127.0.0.1:${port}${p}`, {
    method, headers: { authorization: 'Bearer ' + seed.user.token, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body)
  })
  const text = await r.text()
  return { status: r.status, value: text ? JSON.parse(text) : null }
}

// The board document's "meta" entries and entity ids, as the stand-in holds it.
const documentOf = async (cmd, board) => {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, Buffer.from((await cmd({ cmd: 'base', board })).update_b64, 'base64'))
  return { meta: doc.getMap('meta').toJSON(), ids: [...doc.getMap('entities').keys()].sort() }
}

for (const [how, stop] of Object.entries(stops)) {
  test(`a run stopped by its ${how} keeps the boards, projects and files for the next run`, async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-store-'))
    try {
      let run = await start(folder)
      const first = await run.cmd({ cmd: 'base', board: seed.board.id })
      // An edit of the document, a renamed board, a new board, a new task status, a file.
      await run.cmd({ cmd: 'edit', board: seed.board.id, key: 'note', value: 'kept' })
      assert.equal((await call(run.port, 'PATCH', `/boards/${seed.board.id}`, { title: 'План' })).status, 204)
      const made = await call(run.port, 'POST', '/boards', { project_id: seed.project.id, title: 'Вторая' })
      assert.equal(made.status, 201)
      const status = await call(run.port, 'POST', `/projects/${seed.project.id}/statuses`, { label: 'Отложено', color: '#000000' })
      assert.equal(status.status, 201)
      const form = new FormData()
      form.append('file', new Blob([Buffer.from('picture bytes')], { type: 'image/png' }), 'a.png')
      const upload = await fetch(`http://127.0.0.1:${run.port}/boards/${seed.board.id}/images`,
        { method: 'POST', headers: { authorization: 'Bearer ' + seed.user.token }, body: form })
      const { url } = await upload.json()
      const before = await documentOf(run.cmd, seed.board.id)
      const gone = exited(run.child)
      stop(run.child)
      await gone

      run = await start(folder)
      try {
        const again = await run.cmd({ cmd: 'base', board: seed.board.id })
        assert.deepEqual([again.generation, again.seq], [first.generation, first.seq + 1],
          'the same generation: the last run\'s pending commits still apply')
        assert.deepEqual(await documentOf(run.cmd, seed.board.id), before)
        assert.equal(before.meta.note, 'kept')
        assert.equal((await call(run.port, 'GET', `/boards/${seed.board.id}`)).value.title, 'План')
        const list = (await call(run.port, 'GET', '/boards/all')).value
        assert.deepEqual(list.map(b => b.title).sort(), ['Вторая', 'План'])
        const statuses = (await call(run.port, 'GET', `/projects/${seed.project.id}/statuses`)).value
        assert.deepEqual(statuses.map(s => s.label), [...seed.project.statuses.map(s => s.label), 'Отложено'])
        const file = await fetch(url.replace(/:\d+\//, `:${run.port}/`))
        assert.equal(Buffer.from(await file.arrayBuffer()).toString(), 'picture bytes')
        // New ids go past the kept ones.
        const next = await call(run.port, 'POST', '/boards', { project_id: seed.project.id, title: 'Третья' })
        assert.notEqual(next.value.id, made.value.id)
        const members = (await call(run.port, 'GET', `/boards/${seed.board.id}/members`)).value
        assert.deepEqual(members.map(m => m.username), [seed.user.name, seed.second_user.name])
        // A client catching up from before the restart gets the whole document.
        const catchUp = await fetch(`http://127.0.0.1:${run.port}/boards/${seed.board.id}/yrs/updates?since_seq=0&limit=10&base_generation=${again.generation}`,
          { headers: { authorization: 'Bearer ' + seed.user.token } })
        assert.equal(catchUp.headers.get('x-next-event-seq'), String(again.seq))
      } finally {
        const gone = exited(run.child)
        run.child.stdin.end()
        await gone
      }
    } finally {
      fs.rmSync(folder, { recursive: true, force: true })
    }
  })
}

test('an empty state folder seeds the demo, under a generation no earlier demo had', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-store-'))
  try {
    const run = await start(folder)
    try {
      const base = await run.cmd({ cmd: 'base', board: seed.board.id })
      assert.ok(base.generation > 1, String(base.generation))
      const doc = await documentOf(run.cmd, seed.board.id)
      assert.deepEqual(doc.ids, seed.entities.map(e => String(e.entity)).sort())
      assert.equal((await call(run.port, 'GET', `/boards/${seed.board.id}`)).value.title, seed.board.title)
    } finally {
      const gone = exited(run.child)
      run.child.stdin.end()
      await gone
    }
    assert.ok(fs.existsSync(path.join(folder, 'store.json')), 'the seeded demo is stored at once')
  } finally {
    fs.rmSync(folder, { recursive: true, force: true })
  }
})
