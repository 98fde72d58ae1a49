// The yjs side of crdt_bench: same documents, same operations; prints JSON
// {name: milliseconds per iteration}.
import * as Y from 'yjs'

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
      f.set('x', i * 12.5); f.set('y', -(i % 100) * 7.25); f.set('width', 120); f.set('height', 80); f.set('rotation', 0.1 * (i % 7))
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

// mt19937 is not at hand in JS: the random positions come from a small LCG,
// so the random-text documents differ from the C++ ones in layout only.
const buildText = random => {
  const d = new Y.Doc()
  d.clientID = 1
  const t = d.get('text', Y.XmlText)
  let s = 1
  for (let i = 0; i < CHARS; i++) {
    s = (s * 1103515245 + 12345) % 2147483648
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

const out = {}
const board = buildBoard()
const boardU = Y.encodeStateAsUpdate(board)
out.BM_BoardDecodeApply = time(() => Y.applyUpdate(new Y.Doc(), boardU))
out.BM_BoardEncode = time(() => Y.encodeStateAsUpdate(board))
const append = buildText(false)
const appendU = Y.encodeStateAsUpdate(append)
out.BM_TextAppendDecodeApply = time(() => Y.applyUpdate(new Y.Doc(), appendU))
out.BM_TextAppendEncode = time(() => Y.encodeStateAsUpdate(append))
const random = buildText(true)
const randomU = Y.encodeStateAsUpdate(random)
out.BM_TextRandomDecodeApply = time(() => Y.applyUpdate(new Y.Doc(), randomU))
out.BM_TextRandomEncode = time(() => Y.encodeStateAsUpdate(random))
out.BM_BoardBuildLocal = time(() => buildBoard(), 2000)
out.BM_TextRandomInsertLocal = time(() => buildText(true), 2000)
out._bytes = { board: boardU.length, append: appendU.length, random: randomU.length }
console.log(JSON.stringify(out))
