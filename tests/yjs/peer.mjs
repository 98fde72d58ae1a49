// yjs as a test peer for the C++ document library.
//   node peer.mjs scenarios <scenarios.json> <outdir>   run scripted sessions, write <name>.bin/.json
//   node peer.mjs views <dir> <name>...                 apply <name>.bin, write <name>.json
//   node peer.mjs mapgets <dir> <name>                  apply <name>.bin, write root m's get and JSON per key
//   node peer.mjs sequences <dir> <name>...             apply <name>.seq's updates in turn, write <name>.json
//   node peer.mjs converge <dir> <count> <round>        yjs side of random three-peer sessions
//   node peer.mjs settle <dir> <count>                  yjs's final states meet ours
// Roots by convention: "m" map, "x" XML fragment, "t" XML text.
import * as Y from 'yjs'
import fs from 'node:fs'
import path from 'node:path'

const joinRuns = delta => {
  const out = []
  for (const op of delta) {
    const attrs = op.attributes || {}
    const prev = out[out.length - 1]
    if (prev && typeof op.insert === 'string' && typeof prev.insert === 'string' &&
        JSON.stringify(sortKeys(prev.attributes)) === JSON.stringify(sortKeys(attrs))) {
      prev.insert += op.insert
    } else {
      out.push({ insert: typeof op.insert === 'string' ? op.insert : (op.insert instanceof Y.AbstractType ? '<type>' : op.insert), attributes: attrs })
    }
  }
  return out
}
const sortKeys = o => Object.fromEntries(Object.entries(o || {}).sort(([a], [b]) => a < b ? -1 : 1))

// XML as a tree: elements with sorted attributes, texts as joined runs
const tree = frag => frag.toArray().map(c => c instanceof Y.XmlText
  ? { text: joinRuns(c.toDelta()) }
  : c instanceof Y.XmlElement ? { tag: c.nodeName, attrs: sortKeys(c.getAttributes()), children: tree(c) } : { other: true })

export const view = doc => {
  const sv = Y.decodeStateVector(Y.encodeStateVector(doc))
  return {
    m: doc.getMap('m').toJSON(),
    x: tree(doc.getXmlFragment('x')),
    t: joinRuns(doc.get('t', Y.XmlText).toDelta()),
    sv: [...sv.entries()].sort((a, b) => a[0] - b[0])
  }
}

const rootNames = doc => ({ 'root:m': doc.getMap('m'), 'root:x': doc.getXmlFragment('x'), 'root:t': doc.get('t', Y.XmlText) })
const runOps = (doc, ops, names = rootNames(doc)) => {
  let batch = []
  const flush = () => {
    if (batch.length === 0) return
    const b = batch
    batch = []
    doc.transact(() => { for (const op of b) apply(op) }, 'script')
  }
  const apply = ([op, target, ...a]) => {
    const t = names[target]
    switch (op) {
      case 'set': t.set(a[0], a[1]); break
      case 'setbin': t.set(a[0], new Uint8Array(a[1])); break
      case 'setmap': names[a[1]] = t.set(a[0], new Y.Map()); break
      case 'setfrag': names[a[1]] = t.set(a[0], new Y.XmlFragment()); break
      case 'del': t.delete(a[0]); break
      case 'el': { const e = new Y.XmlElement(a[1]); t.insert(a[0], [e]); names[a[2]] = e; break }
      case 'tx': { const e = new Y.XmlText(); t.insert(a[0], [e]); names[a[1]] = e; break }
      case 'attr': t.setAttribute(a[0], a[1]); break
      case 'rmattr': t.removeAttribute(a[0]); break
      case 'ins': t.insert(a[0], a[1], a[2] || {}); break
      case 'embed': t.insertEmbed(a[0], a[1], a[2] || {}); break
      case 'fmt': t.format(a[0], a[1], a[2]); break
      case 'cut': t.delete(a[0], a[1]); break
      case 'rmch': t.delete(a[0], a[1]); break
      default: throw new Error('unknown op ' + op)
    }
  }
  for (const op of ops) {
    if (op[0] === 'commit') flush()
    else batch.push(op)
  }
  flush()
  return names
}

// ---- random sessions (same op mix as the C++ side)
const rng = seed => () => {
  seed |= 0; seed = seed + 0x6D2B79F5 | 0
  let t = Math.imul(seed ^ seed >>> 15, 1 | seed)
  t = t + Math.imul(t ^ t >>> 7, 61 | t) ^ t
  return ((t ^ t >>> 14) >>> 0) / 4294967296
}
const ATTRS = [{}, { bold: true }, { italic: true }, { bold: true, italic: true }]
const randomEdit = (doc, r) => {
  const pick = n => Math.floor(r() * n)
  const m = doc.getMap('m')
  const x = doc.getXmlFragment('x')
  const textNodes = []
  const collect = f => f.toArray().forEach(c => { if (c instanceof Y.XmlText) textNodes.push(c); else if (c instanceof Y.XmlElement) collect(c) })
  collect(x)
  const k = 'k' + pick(6)
  switch (pick(10)) {
    case 0: m.set(k, [pick(100), 'v' + pick(10), 0.5, true, null][pick(5)]); break
    case 1: { const inner = m.get(k); if (inner instanceof Y.Map) inner.set('f' + pick(3), pick(1000)); else m.set(k, new Y.Map()) } break
    case 2: m.delete(k); break
    case 3: x.insert(pick(x.length + 1), [new Y.XmlElement('block')]); break
    case 4: { const els = x.toArray().filter(c => c instanceof Y.XmlElement); if (els.length) { const e = els[pick(els.length)]; if (r() < 0.5) e.insert(pick(e.length + 1), [new Y.XmlText()]); else e.setAttribute('a' + pick(2), 'v' + pick(5)) } else x.insert(0, [new Y.XmlText()]) } break
    case 5: if (x.length > 0) x.delete(pick(x.length), 1); break
    default:
      if (textNodes.length === 0) { x.insert(x.length, [new Y.XmlText()]); break }
      const t = textNodes[pick(textNodes.length)]
      const op = pick(3)
      if (op === 0 || t.length === 0) t.insert(pick(t.length + 1), ['ab', 'x', 'héllo', 'жж'][pick(4)], ATTRS[pick(4)])
      else if (op === 1) { const i = pick(t.length); t.delete(i, 1 + pick(Math.min(3, t.length - i))) }
      else { const i = pick(t.length); t.format(i, 1 + pick(t.length - i), r() < 0.5 ? { bold: true } : { bold: null }) }
  }
}

const [cmd, ...args] = process.argv.slice(2)
if (cmd === 'scenarios') {
  const scenarios = JSON.parse(fs.readFileSync(args[0], 'utf8'))
  for (const s of scenarios) {
    const doc = new Y.Doc()
    doc.clientID = s.client
    runOps(doc, s.ops)
    fs.writeFileSync(path.join(args[1], s.name + '.bin'), Y.encodeStateAsUpdate(doc))
    fs.writeFileSync(path.join(args[1], s.name + '.json'), JSON.stringify(view(doc)))
    // against its own state vector: the delete set alone
    fs.writeFileSync(path.join(args[1], s.name + '.ds.bin'), Y.encodeStateAsUpdate(doc, Y.encodeStateVector(doc)))
    fs.writeFileSync(path.join(args[1], s.name + '.sv.bin'), Y.encodeStateVector(doc))
  }
} else if (cmd === 'kinds') {
  // content kinds this system never writes, and a merged update with a gap
  const dir = args[0]
  const doc = new Y.Doc()
  doc.clientID = 21
  const m = doc.getMap('m')
  const upd = []
  doc.on('update', u => upd.push(u))
  doc.transact(() => {
    const arr = new Y.Array()
    m.set('arr', arr)
    arr.insert(0, [1, 'two', { three: [3] }, new Uint8Array([4, 5])])
    const text = new Y.Text()
    m.set('text', text)
    text.insert(0, 'plain')
    text.format(1, 2, { bold: true })
    const hook = new Y.XmlHook('hooked')
    m.set('hook', hook)
    hook.set('h', 1)
    doc.getMap('sub').set('doc', new Y.Doc({ guid: 'child-guid' }))
  })
  doc.transact(() => { m.get('arr').delete(1, 1); m.get('text').insert(5, '!') })
  doc.transact(() => m.get('arr').push([true]))
  fs.writeFileSync(path.join(dir, 'kinds.bin'), Y.encodeStateAsUpdate(doc))
  fs.writeFileSync(path.join(dir, 'kinds.json'), JSON.stringify(view(doc)))
  // first and last update merged: the middle one becomes a skipped range
  fs.writeFileSync(path.join(dir, 'gap.bin'), Y.mergeUpdates([upd[0], upd[2]]))
  fs.writeFileSync(path.join(dir, 'middle.bin'), upd[1])
} else if (cmd === 'positions') {
  // <cases.json> <out.json>: per case the encoded positions before "later"
  // runs, and where they resolve after it
  const cases = JSON.parse(fs.readFileSync(args[0], 'utf8'))
  const out = {}
  for (const c of cases) {
    const doc = new Y.Doc()
    doc.clientID = c.client
    const names = runOps(doc, c.ops)
    const rel = c.positions.map(([target, index, assoc]) => index === null
      ? Y.createRelativePositionFromJSON(names[target]._item === null
        ? { tname: target.slice(5), item: null, type: null, assoc }
        : { type: names[target]._item.id, tname: null, item: null, assoc })
      : Y.createRelativePositionFromTypeIndex(names[target], index, assoc))
    const bytes = rel.map(r => Buffer.from(Y.encodeRelativePosition(r)).toString('hex'))
    const other = new Y.Doc()
    other.clientID = c.client + 1
    Y.applyUpdate(other, Y.encodeStateAsUpdate(doc))
    runOps(other, c.later || [])
    const resolved = rel.map(r => {
      const a = Y.createAbsolutePositionFromRelativePosition(r, other)
      return a === null ? null : a.index
    })
    out[c.name] = { bytes, resolved }
  }
  fs.writeFileSync(args[1], JSON.stringify(out))
} else if (cmd === 'undo') {
  // <sessions.json> <out.json>: scripted sessions with an UndoManager on one
  // type; the capture clock is moved by hand ("wait"), never read
  const sessions = JSON.parse(fs.readFileSync(args[0], 'utf8'))
  const out = {}
  for (const s of sessions) {
    const doc = new Y.Doc()
    doc.clientID = s.client
    const remote = new Y.Doc()
    remote.clientID = s.client + 1
    const names = rootNames(doc)
    const remoteNames = rootNames(remote)
    const um = new Y.UndoManager(names[s.scope], { trackedOrigins: new Set(['script']), captureTimeout: s.timeout })
    const results = []
    for (const [step, arg] of s.steps) {
      if (step === 'edit') runOps(doc, arg, names)
      else if (step === 'remote') {
        Y.applyUpdate(remote, Y.encodeStateAsUpdate(doc, Y.encodeStateVector(remote)))
        const before = Y.encodeStateVector(remote)
        runOps(remote, arg, remoteNames)
        Y.applyUpdate(doc, Y.encodeStateAsUpdate(remote, before), 'remote')
      } else if (step === 'undo') results.push(um.undo() !== null)
      else if (step === 'redo') results.push(um.redo() !== null)
      else if (step === 'stop') um.stopCapturing()
      else if (step === 'wait') um.lastChange -= arg
      else throw new Error('unknown step ' + step)
    }
    out[s.name] = { view: view(doc), results, stacks: [um.undoStack.length, um.redoStack.length] }
  }
  fs.writeFileSync(args[1], JSON.stringify(out))
} else if (cmd === 'views') {
  // <dir> <name>...: <dir>/<name>.bin -> <dir>/<name>.json
  const [dir, ...names] = args
  for (const name of names) {
    const doc = new Y.Doc()
    Y.applyUpdate(doc, fs.readFileSync(path.join(dir, name + '.bin')))
    fs.writeFileSync(path.join(dir, name + '.json'), JSON.stringify(view(doc)))
  }
} else if (cmd === 'mapgets') {
  // <dir> <name>: <dir>/<name>.bin -> <dir>/<name>.json, {get: key -> m.get(key), json: m.toJSON()}
  const [dir, name] = args
  const doc = new Y.Doc()
  Y.applyUpdate(doc, fs.readFileSync(path.join(dir, name + '.bin')))
  const m = doc.getMap('m')
  const get = {}
  for (const key of m.keys()) get[key] = m.get(key)
  fs.writeFileSync(path.join(dir, name + '.json'), JSON.stringify({ get, json: m.toJSON() }))
} else if (cmd === 'sequences') {
  // <dir> <name>...: <dir>/<name>.seq (length-prefixed updates, applied in
  // turn to a fresh document) -> <dir>/<name>.json
  const [dir, ...names] = args
  for (const name of names) {
    const doc = new Y.Doc()
    const buf = fs.readFileSync(path.join(dir, name + '.seq'))
    for (let p = 0; p < buf.length;) {
      const n = buf.readUInt32LE(p)
      Y.applyUpdate(doc, buf.subarray(p + 4, p + 4 + n))
      p += 4 + n
    }
    fs.writeFileSync(path.join(dir, name + '.json'), JSON.stringify(view(doc)))
  }
} else if (cmd === 'converge') {
  // reads <dir>/<i>.ours (concatenated length-prefixed updates), writes <i>.yjs and <i>.json
  const [dir, count, round = '0'] = args
  for (let i = 0; i < Number(count); i++) {
    const r = rng(1000 + i + 100000 * Number(round))
    const doc = new Y.Doc()
    const mine = []
    doc.on('update', u => mine.push(u))
    const base = fs.readFileSync(path.join(dir, `${i}.base`))
    Y.applyUpdate(doc, base)
    // the base may hold this peer's own earlier changes; yjs would take a new id
    doc.clientID = 3
    mine.length = 0
    const edits = 1 + Math.floor(r() * 12)
    for (let e = 0; e < edits; e++) doc.transact(() => randomEdit(doc, r))
    const buf = fs.readFileSync(path.join(dir, `${i}.ours`))
    const theirs = []
    for (let p = 0; p < buf.length;) {
      const n = buf.readUInt32LE(p)
      theirs.push(buf.subarray(p + 4, p + 4 + n))
      p += 4 + n
    }
    const order = theirs.concat(theirs.filter(() => r() < 0.3))
    for (let j = order.length - 1; j > 0; j--) { const k = Math.floor(r() * (j + 1)); [order[j], order[k]] = [order[k], order[j]] }
    for (const u of order) Y.applyUpdate(doc, u)
    const out = Buffer.concat(mine.flatMap(u => { const h = Buffer.alloc(4); h.writeUInt32LE(u.length); return [h, Buffer.from(u)] }))
    fs.writeFileSync(path.join(dir, `${i}.yjs`), out)
    fs.writeFileSync(path.join(dir, `${i}.json`), JSON.stringify(view(doc)))
    // the state as a fresh yjs document decodes and re-encodes it
    const fresh = new Y.Doc()
    Y.applyUpdate(fresh, Y.encodeStateAsUpdate(doc))
    fs.writeFileSync(path.join(dir, `${i}.state`), Y.encodeStateAsUpdate(fresh))
  }
} else if (cmd === 'settle') {
  // <dir> <count>: yjs's final <i>.state meets our merged <i>.back -> <i>.settled.json
  const [dir, count] = args
  for (let i = 0; i < Number(count); i++) {
    const doc = new Y.Doc()
    Y.applyUpdate(doc, fs.readFileSync(path.join(dir, `${i}.state`)))
    Y.applyUpdate(doc, fs.readFileSync(path.join(dir, `${i}.back`)))
    fs.writeFileSync(path.join(dir, `${i}.settled.json`), JSON.stringify(view(doc)))
  }
} else {
  console.error('usage: peer.mjs scenarios|views|converge|settle ...')
  process.exit(2)
}
