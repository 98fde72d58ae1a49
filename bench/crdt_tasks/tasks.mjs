// The JavaScript sides of crdt_tasks: `node --expose-gc tasks.mjs <side> <task> <n>
// [--shared FILE | --write FILE]` with side yjs, ywasm (yrs compiled to
// WebAssembly; the same update format) or loro (loro-crdt, a format of its
// own). Runs the same operation sequences as ops.cpp and prints the same JSON
// line. Memory: yjs, the V8 heap retained by the documents after a full GC;
// the WebAssembly sides, the growth of their linear memory (it never shrinks,
// so this is an upper bound of what the documents hold). --shared FILE
// decodes FILE instead of the own encoding, and memory is then that of the
// document decoded from it and read once.
import { createRequire } from 'node:module'
import { readFileSync, writeFileSync } from 'node:fs'

const require = createRequire(import.meta.url)
const [sideName, task, nArg, ...rest] = process.argv.slice(2)
const n = Number(nArg)
const option = name => {
  const i = rest.indexOf(name)
  return i >= 0 ? rest[i + 1] : undefined
}
const shared = option('--shared')
const writeTo = option('--write')

const rng = seed => {
  let s = seed >>> 0
  return () => {
    s = (s ^ (s << 13)) >>> 0
    s = (s ^ (s >>> 17)) >>> 0
    s = (s ^ (s << 5)) >>> 0
    return s
  }
}
const letter = i => String.fromCharCode(97 + i % 26)
const word = r => {
  const len = 2 + r() % 8
  let w = ''
  for (let i = 0; i < len; i++) w += String.fromCharCode(97 + r() % 26)
  return w
}
const chars = m => {
  let s = ''
  for (let i = 0; i < m; i++) s += letter(i)
  return s
}

// Batches of {pos, del, text}: one transaction each.
const textOps = (t, m, seed) => {
  const r = rng(seed)
  const out = []
  let len = 0
  const one = op => out.push([op])
  switch (t) {
    case 1: for (let i = 0; i < m; i++) one({ pos: i, del: 0, text: letter(i) }); break
    case 2: one({ pos: 0, del: 0, text: chars(m) }); break
    case 3: for (let i = 0; i < m; i++) one({ pos: 0, del: 0, text: letter(i) }); break
    case 4: for (let i = 0; i < m; i++) one({ pos: r() % (i + 1), del: 0, text: letter(i) }); break
    case 5:
      for (let i = 0; i < m; i++) {
        const pos = r() % (len + 1)
        const w = word(r)
        len += w.length
        one({ pos, del: 0, text: w })
      }
      break
    case 6: one({ pos: 0, del: 0, text: chars(m) }); one({ pos: 0, del: m, text: '' }); break
    case 7:
      for (let i = 0; i < m; i++) {
        if (len === 0 || r() % 2 === 0) {
          const pos = r() % (len + 1)
          const w = word(r)
          len += w.length
          one({ pos, del: 0, text: w })
        } else {
          const pos = r() % len
          const del = Math.min(1 + r() % 9, len - pos)
          len -= del
          one({ pos, del, text: '' })
        }
      }
      break
  }
  return out
}

const mapOps = (m, clients) => {
  const r = rng(7)
  const per = Math.floor(m / clients)
  const out = []
  for (let c = 0; c < clients; c++) {
    const ops = []
    for (let i = 0; i < per; i++) {
      const key = 'k' + (r() % clients)
      ops.push({ key, value: r() % 1000000 })
    }
    out.push(ops)
  }
  return out
}

// The board (ops.cpp): entity i holds four component maps of five fields.
const COMPONENTS = ['transform', 'shape', 'style', 'meta']
const FIELDS = [
  ['x', 'y', 'width', 'height', 'rotation'],
  ['kind', 'fill', 'stroke', 'strokeWidth', 'opacity'],
  ['font', 'size', 'colour', 'bold', 'align'],
  ['author', 'created', 'locked', 'layer', 'tag'],
]
const entityKey = i => String(2 ** 32 + i)
const boardValue = (i, c, f) => {
  switch (f) {
    case 0: return i * 0.25 + c
    case 1: return (i * 7 + c * 13) % 1000
    case 2: return '#' + ((i * 37 + c * 101) % 4096).toString(16)
    case 3: return (i + c) % 2 === 0
    default: return 'v' + (i % 97)
  }
}
// The fields of one component as a plain object.
const boardFields = (i, c) => {
  const o = {}
  FIELDS[c].forEach((name, f) => { o[name] = boardValue(i, c, f) })
  return o
}

// A value as crdt_tasks.cpp writes it: maps with sorted keys.
const canonical = v => {
  if (v !== null && typeof v === 'object') {
    let out = '{'
    for (const k of Object.keys(v).sort()) out += k + ':' + canonical(v[k]) + ','
    return out + '}'
  }
  if (typeof v === 'string') return '"' + v + '"'
  if (typeof v === 'number' || typeof v === 'boolean') return String(v)
  return 'null'
}

const fnv = (s, h = 2166136261) => {
  // over UTF-8 bytes, as the C++ side hashes (every text here is ASCII)
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0
  return h
}

// ---- the sides: one document API each
const yjsSide = () => {
  const Y = require('yjs')
  return {
    heap: () => { global.gc(); return process.memoryUsage().heapUsed },
    newDoc: id => { const d = new Y.Doc(); d.clientID = id; return d },
    onUpdate: (d, f) => d.on('update', u => f(u)),
    text: (d, batch) => {
      const t = d.get('text', Y.XmlText)
      d.transact(() => {
        for (const op of batch) {
          if (op.del > 0) t.delete(op.pos, op.del)
          else t.insert(op.pos, op.text)
        }
      })
    },
    mapSet: (d, key, value) => { const m = d.getMap('map'); d.transact(() => m.set(key, value)) },
    boardEntity: (d, i) => {
      const entities = d.getMap('entities')
      d.transact(() => {
        const e = new Y.Map()
        entities.set(entityKey(i), e)
        COMPONENTS.forEach((name, c) => {
          const m = new Y.Map()
          e.set(name, m)
          for (const [k, v] of Object.entries(boardFields(i, c))) m.set(k, v)
        })
      })
    },
    encode: d => Y.encodeStateAsUpdate(d),
    stateVector: d => Y.encodeStateVector(d),
    diff: (d, sv) => Y.encodeStateAsUpdate(d, sv),
    apply: (d, u) => Y.applyUpdate(d, u),
    pending: d => d.store.pendingStructs !== null || d.store.pendingDs !== null,
    textString: d => d.get('text', Y.XmlText).toString(),
    mapJson: d => d.getMap('map').toJSON(),
    boardJson: d => d.getMap('entities').toJSON(),
  }
}

const ywasmSide = () => {
  const Y = require('ywasm')
  const memory = Y.__wasm.memory
  const inTxn = (d, f) => {
    const txn = d.beginTransaction(undefined)
    try { f(txn) } finally { txn.commit(); txn.free() }
  }
  return {
    heap: () => memory.buffer.byteLength,
    newDoc: id => new Y.YDoc({ clientID: id, gc: true }),
    onUpdate: (d, f) => d.onUpdate(u => f(u)),
    text: (d, batch) => {
      const t = d.getText('text')
      inTxn(d, txn => {
        for (const op of batch) {
          if (op.del > 0) t.delete(op.pos, op.del, txn)
          else t.insert(op.pos, op.text, undefined, txn)
        }
      })
    },
    mapSet: (d, key, value) => { const m = d.getMap('map'); inTxn(d, txn => m.set(key, value, txn)) },
    boardEntity: (d, i) => {
      const entities = d.getMap('entities')
      const components = {}
      COMPONENTS.forEach((name, c) => { components[name] = new Y.YMap(boardFields(i, c)) })
      inTxn(d, txn => entities.set(entityKey(i), new Y.YMap(components), txn))
    },
    encode: d => Y.encodeStateAsUpdate(d),
    stateVector: d => Y.encodeStateVector(d),
    diff: (d, sv) => Y.encodeStateAsUpdate(d, sv),
    apply: (d, u) => Y.applyUpdate(d, u, undefined),
    pending: () => false,
    textString: d => d.getText('text').toString(undefined),
    mapJson: d => d.getMap('map').toJson(undefined),
    boardJson: d => d.getMap('entities').toJson(undefined),
  }
}

const loroSide = () => {
  const L = require('loro-crdt')
  const memory = require('loro-crdt/nodejs/loro_wasm.js').__wasm.memory
  return {
    heap: () => memory.buffer.byteLength,
    newDoc: id => { const d = new L.LoroDoc(); d.setPeerId(BigInt(id)); return d },
    onUpdate: (d, f) => d.subscribeLocalUpdates(u => f(u)),
    text: (d, batch) => {
      const t = d.getText('text')
      for (const op of batch) {
        if (op.del > 0) t.delete(op.pos, op.del)
        else t.insert(op.pos, op.text)
      }
      d.commit()
    },
    mapSet: (d, key, value) => { d.getMap('map').set(key, value); d.commit() },
    boardEntity: (d, i) => {
      const e = d.getMap('entities').setContainer(entityKey(i), new L.LoroMap())
      COMPONENTS.forEach((name, c) => {
        const m = e.setContainer(name, new L.LoroMap())
        for (const [k, v] of Object.entries(boardFields(i, c))) m.set(k, v)
      })
      d.commit()
    },
    encode: d => d.export({ mode: 'snapshot' }),
    stateVector: d => d.oplogVersion(),
    diff: (d, vv) => d.export({ mode: 'update', from: vv }),
    apply: (d, u) => { d.import(u) },
    pending: () => false,
    textString: d => d.getText('text').toString(),
    mapJson: d => d.getMap('map').toJSON(),
    boardJson: d => d.getMap('entities').toJSON(),
  }
}

const sides = { yjs: yjsSide, ywasm: ywasmSide, loro: loroSide }
if (!sides[sideName]) {
  console.error('unknown side', sideName)
  process.exit(2)
}
const side = sides[sideName]()

let text = [], map = [], board = false
if (task === 'b3') {
  map = mapOps(n, Math.round(Math.sqrt(n)))
} else if (/^b[12]\.[1-7]$/.test(task)) {
  const t = Number(task[3])
  text.push(textOps(t, n, 1))
  if (task[1] === '2') text.push(textOps(t, n, 2))
} else if (task === 'board') {
  board = true
} else {
  console.error('unknown task', task)
  process.exit(2)
}

// The edits; `sink` gets the update of every edit transaction in order.
const run = sink => {
  const docs = []
  let editing = true  // the updates of the sync that follows are not edits
  const edited = id => {
    const d = side.newDoc(id)
    if (sink) side.onUpdate(d, u => { if (editing) sink(u) })
    docs.push(d)
    return d
  }
  if (board) {
    const d = edited(1)
    for (let i = 0; i < n; i++) side.boardEntity(d, i)
    return docs
  }
  if (map.length) {
    map.forEach((ops, c) => {
      const d = edited(c + 1)
      for (const op of ops) side.mapSet(d, op.key, op.value)
    })
    editing = false
    // Everyone sends to a hub, which sends back what each one lacks.
    const hub = side.newDoc(map.length + 1)
    for (const d of docs) side.apply(hub, side.encode(d))
    for (const d of docs) side.apply(d, side.diff(hub, side.stateVector(d)))
    docs.unshift(hub)
    return docs
  }
  text.forEach((ops, c) => {
    const d = edited(c + 1)
    for (const batch of ops) side.text(d, batch)
  })
  editing = false
  if (docs.length === 2) {
    const [a, b] = docs
    const ua = side.diff(a, side.stateVector(b))
    const ub = side.diff(b, side.stateVector(a))
    side.apply(a, ub)
    side.apply(b, ua)
  }
  return docs
}

const hash = d => {
  if (board) return fnv(canonical(side.boardJson(d)))
  if (!map.length) return fnv(side.textString(d))
  let h = 2166136261
  const m = side.mapJson(d)
  for (const k of Object.keys(m).sort()) {
    h = fnv(k, h)
    h = fnv(String(m[k]), h)
  }
  return h
}

if (writeTo) {
  writeFileSync(writeTo, side.encode(run()[0]))
  process.exit(0)
}

const reps = n <= 10000 ? 10 : 3
const sharedBytes = shared ? new Uint8Array(readFileSync(shared)) : null
const heap0 = side.heap()
const rss0 = process.memoryUsage().rss
let decoded = null
let sharedHash = 0
if (sharedBytes) {
  decoded = side.newDoc(1000000)
  side.apply(decoded, sharedBytes)
  sharedHash = hash(decoded)  // read once: loro loads lazily
}
const sharedHeap = side.heap() - heap0
const sharedPeak = process.resourceUsage().maxRSS * 1024 - rss0
let t0 = performance.now()
let docs = run()
let editMs = performance.now() - t0
const peak = sharedBytes ? sharedPeak : process.resourceUsage().maxRSS * 1024 - rss0
const heap = sharedBytes ? sharedHeap : side.heap() - heap0
const firstAt = performance.now()
const update = side.encode(docs[0])
const firstEncodeMs = performance.now() - firstAt
// encode: the edited document written whole again, the same bytes each time
let encodeMs = Infinity
let sameEncoding = true
let spent = 0
for (let i = 0; i < reps && spent < 2000; i++) {
  const t = performance.now()
  const again = side.encode(docs[0])
  const ms = performance.now() - t
  sameEncoding = sameEncoding && again.length === update.length
  encodeMs = Math.min(encodeMs, ms)
  spent += ms
}
const h = hash(docs[0])
let converged = docs.every(d => hash(d) === h)
if (decoded) converged = converged && sharedHash === h
docs = null
decoded = null
const toDecode = sharedBytes || update

// Repeats stop after about two seconds of work.
spent = editMs
for (let i = 1; i < reps && spent < 2000; i++) {
  const t = performance.now()
  run()
  const ms = performance.now() - t
  editMs = Math.min(editMs, ms)
  spent += ms
}
// decode: the bytes applied to a fresh document; load: that and one read of
// the whole document.
let decodeMs = Infinity
let loadMs = Infinity
let decodedHash = 0
spent = 0
for (let i = 0; i < reps && spent < 2000; i++) {
  const t = performance.now()
  const fresh = side.newDoc(1000000)
  side.apply(fresh, toDecode)
  const ms = performance.now() - t
  decodedHash = hash(fresh)
  const loaded = performance.now() - t
  decodeMs = Math.min(decodeMs, ms)
  loadMs = Math.min(loadMs, loaded)
  spent += loaded
}

// Every edit's own update applied one by one to a second document.
const updates = []
run(u => updates.push(u))
let remoteMs = Infinity
let remoteOk = true
spent = 0
for (let i = 0; i < reps && spent < 2000; i++) {
  const peer = side.newDoc(1000001)
  const t = performance.now()
  for (const u of updates) side.apply(peer, u)
  const ms = performance.now() - t
  remoteMs = Math.min(remoteMs, ms)
  spent += ms
  remoteOk = remoteOk && !side.pending(peer) && hash(peer) === h
}

console.log(JSON.stringify({
  task, n, edit_ms: editMs, bytes: update.length, encode_ms: encodeMs, first_encode_ms: firstEncodeMs, decode_ms: decodeMs, load_ms: loadMs, remote_ms: remoteMs,
  updates: updates.length, update_bytes: updates.reduce((s, u) => s + u.length, 0), heap_bytes: heap,
  peak_rss_bytes: peak, hash: h, ok: converged && sameEncoding && decodedHash === h && remoteOk
}))
