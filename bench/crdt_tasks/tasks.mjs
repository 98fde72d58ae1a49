// The yjs side of crdt_tasks: `node --expose-gc tasks.mjs <task> <n>` runs the
// same operation sequences (ops.cpp) and prints the same JSON line. Memory is
// the heap retained by the documents after a full GC, and peak RSS growth.
import * as Y from 'yjs'

const [task, nArg] = process.argv.slice(2)
const n = Number(nArg)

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

const newDoc = id => {
  const d = new Y.Doc()
  d.clientID = id
  return d
}

const applyText = (d, ops) => {
  const text = d.get('text', Y.XmlText)
  for (const batch of ops) {
    d.transact(() => {
      for (const op of batch) {
        if (op.del > 0) text.delete(op.pos, op.del)
        else text.insert(op.pos, op.text)
      }
    })
  }
}

const fnv = (s, h = 2166136261) => {
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0
  return h
}

let text = [], map = []
if (task === 'b3') {
  map = mapOps(n, Math.round(Math.sqrt(n)))
} else if (/^b[12]\.[1-7]$/.test(task)) {
  const t = Number(task[3])
  text.push(textOps(t, n, 1))
  if (task[1] === '2') text.push(textOps(t, n, 2))
} else {
  console.error('unknown task', task)
  process.exit(2)
}

const run = () => {
  const docs = []
  if (map.length) {
    map.forEach((ops, c) => {
      const d = newDoc(c + 1)
      const m = d.getMap('map')
      for (const op of ops) d.transact(() => m.set(op.key, op.value))
      docs.push(d)
    })
    // Everyone sends to a hub, which sends back what each one lacks.
    const hub = newDoc(map.length + 1)
    for (const d of docs) Y.applyUpdate(hub, Y.encodeStateAsUpdate(d))
    for (const d of docs) Y.applyUpdate(d, Y.encodeStateAsUpdate(hub, Y.encodeStateVector(d)))
    docs.unshift(hub)
    return docs
  }
  text.forEach((ops, c) => {
    const d = newDoc(c + 1)
    applyText(d, ops)
    docs.push(d)
  })
  if (docs.length === 2) {
    const [a, b] = docs
    const ua = Y.encodeStateAsUpdate(a, Y.encodeStateVector(b))
    const ub = Y.encodeStateAsUpdate(b, Y.encodeStateVector(a))
    Y.applyUpdate(a, ub)
    Y.applyUpdate(b, ua)
  }
  return docs
}

const hash = d => {
  if (!map.length) return fnv(d.get('text', Y.XmlText).toString())
  let h = 2166136261
  const m = d.getMap('map')
  for (const k of [...m.keys()].sort()) {
    h = fnv(k, h)
    h = fnv(String(m.get(k)), h)
  }
  return h
}

const reps = n <= 10000 ? 10 : 3
global.gc()
const heap0 = process.memoryUsage().heapUsed
const rss0 = process.memoryUsage().rss
let t0 = performance.now()
let docs = run()
let editMs = performance.now() - t0
const peak = process.resourceUsage().maxRSS * 1024 - rss0
global.gc()
const heap = process.memoryUsage().heapUsed - heap0
const update = Y.encodeStateAsUpdate(docs[0])
const h = hash(docs[0])
const converged = docs.every(d => hash(d) === h)
docs = null

// Repeats stop after about two seconds of work.
let spent = editMs
for (let i = 1; i < reps && spent < 2000; i++) {
  const t = performance.now()
  run()
  const ms = performance.now() - t
  editMs = Math.min(editMs, ms)
  spent += ms
}
let decodeMs = Infinity
let decodedHash = 0
spent = 0
for (let i = 0; i < reps && spent < 2000; i++) {
  const t = performance.now()
  const fresh = newDoc(1000000)
  Y.applyUpdate(fresh, update)
  const ms = performance.now() - t
  decodeMs = Math.min(decodeMs, ms)
  spent += ms
  decodedHash = hash(fresh)
}
console.log(JSON.stringify({
  task, n, edit_ms: editMs, bytes: update.length, decode_ms: decodeMs, heap_bytes: heap,
  peak_rss_bytes: peak, hash: h, ok: converged && decodedHash === h
}))
