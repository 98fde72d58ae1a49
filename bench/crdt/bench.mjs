// The yjs side of crdt_bench: `node bench.mjs DIR` decodes and encodes the
// very documents crdt_bench wrote to DIR (--write-docs) and builds them with
// the same operations; prints JSON {name: milliseconds per iteration}.
import { readFileSync } from 'node:fs'
import * as Y from 'yjs'

const dir = process.argv[2]
const shared = name => new Uint8Array(readFileSync(`${dir}/${name}`))

const ENTITIES = 10000
const CHARS = 100000

const buildBoard = () => {
  const d = new Y.Doc()
  d.clientID = 1
  const meta = d.getMap('meta')
  const entities = d.getMap('entities')
  d.transact(() => meta.set('schema_version', 2), 'bench')
  for (let i = 0; i < ENTITIES; i++) {
    d.transact(() => {
      const e = new Y.Map()
      entities.set(String(2 ** 32 + i), e)
      e.set('alive', true)
      const comps = new Y.Map(); e.set('components', comps)
      const tr = new Y.Map(); comps.set('transform', tr)
      tr.set('alive', true); tr.set('mode', 'field_lww')
      const f = new Y.Map(); tr.set('fields', f)
      f.set('x', i * 12.5); f.set('y', -(i % 100 + 1) * 7.25); f.set('width', 120); f.set('height', 80); f.set('rotation', 0.1 * (i % 7))
      const sh = new Y.Map(); comps.set('shape', sh)
      sh.set('alive', true); sh.set('mode', 'field_lww')
      const sf = new Y.Map(); sh.set('fields', sf)
      sf.set('kind', 'rect'); sf.set('fill', '#ffffff'); sf.set('stroke', '#1e1e1e'); sf.set('strokeWidth', 2)
      const z = new Y.Map(); comps.set('z_index', z)
      z.set('alive', true); z.set('mode', 'opaque'); z.set('value', { type: 'z_index', value: i * 0.5 })
    }, 'bench')
  }
  return d
}

// The positions come from xorshift32, as in crdt_bench.
const buildText = random => {
  const d = new Y.Doc()
  d.clientID = 1
  const t = d.get('text', Y.XmlText)
  let s = 1
  for (let i = 0; i < CHARS; i++) {
    s = (s ^ (s << 13)) >>> 0
    s = (s ^ (s >>> 17)) >>> 0
    s = (s ^ (s << 5)) >>> 0
    const at = random ? s % (i + 1) : i
    d.transact(() => t.insert(at, String.fromCharCode(97 + i % 26)), 'bench')
  }
  return d
}

const time = (fn, minMs = 1000) => {
  fn()
  let n = 0
  const start = performance.now()
  while (performance.now() - start < minMs || n < 3) { fn(); n++ }
  return (performance.now() - start) / n
}

const decoded = update => {
  const d = new Y.Doc()
  Y.applyUpdate(d, update)
  return d
}
// The local builds must make the documents the shared bytes hold.
const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i])

const out = {}
const boardU = shared('board.bin')
const board = decoded(boardU)
out.BM_BoardDecodeApply = time(() => Y.applyUpdate(new Y.Doc(), boardU))
out.BM_BoardEncode = time(() => Y.encodeStateAsUpdate(board))
const appendU = shared('append.bin')
const append = decoded(appendU)
out.BM_TextAppendDecodeApply = time(() => Y.applyUpdate(new Y.Doc(), appendU))
out.BM_TextAppendEncode = time(() => Y.encodeStateAsUpdate(append))
const randomU = shared('random.bin')
const random = decoded(randomU)
out.BM_TextRandomDecodeApply = time(() => Y.applyUpdate(new Y.Doc(), randomU))
out.BM_TextRandomEncode = time(() => Y.encodeStateAsUpdate(random))
out.BM_BoardBuildLocal = time(() => buildBoard(), 2000)
out.BM_TextRandomInsertLocal = time(() => buildText(true), 2000)
out._bytes = { board: boardU.length, append: appendU.length, random: randomU.length }
out._same_build = {
  board: same(Y.encodeStateAsUpdate(buildBoard()), boardU),
  append: same(Y.encodeStateAsUpdate(buildText(false)), appendU),
  random: same(Y.encodeStateAsUpdate(buildText(true)), randomU),
}
console.log(JSON.stringify(out))
