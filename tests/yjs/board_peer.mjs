// A yjs client of a board document, driven over stdin/stdout: one JSON request
// per line, one JSON answer per line. It writes entities the way other
// clients of the board do and reads its document back as an entities snapshot
// in our form, so that both sides can be compared value for value.
//
// Requests ({"cmd", "doc", ...}; bytes travel as hex):
//   open {client, modes}          new document; modes: component key -> "opaque" | "crdt_text"
//   close                         drop it
//   apply {updates: [hex]}        apply updates in order (origin "remote")
//   commit {ops: [op]}            one transaction; answers {update} (null when nothing changed)
//   sv                            {sv}: the encoded state vector
//   diff {sv}                     {update}: everything the given state vector lacks
//   snapshot                      {snapshot} or {error}
//   texts                         {texts}: "id/key" -> [{attrs, text}] per block of every structural text
//   describe {path}               {value}: the kind and content of the value at a path below "entities"
//   resolve {entity, component, rel}  {at}: where a relative position in that text points
// Answers carry "ok": true, or "ok": false with "error".
import * as Y from 'yjs'
import readline from 'node:readline'

const hex = u => Buffer.from(u).toString('hex')
const unhex = s => new Uint8Array(Buffer.from(s, 'hex'))
const byKey = ([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)
const sortKeys = o => Object.fromEntries(Object.entries(o || {}).sort(byKey))

const docs = new Map()

// ---- writing, as other clients of the board do

const mode = (peer, key) => peer.modes[key] || 'field_lww'
const structural = peer => {
  const v = peer.doc.getMap('meta').get('schema_version')
  return typeof v === 'number' && Number.isFinite(v) && v >= 2 && Number.isInteger(v)
}

const newEntity = (entities, id, alive) => {
  const e = new Y.Map()
  entities.set(id, e)
  e.set('alive', alive)
  const comps = new Y.Map()
  e.set('components', comps)
  return comps
}
// The components of an entity, created live when there is no entity map.
const componentsOf = (entities, id) => {
  const e = entities.get(id)
  if (!(e instanceof Y.Map)) return newEntity(entities, id, true)
  let comps = e.get('components')
  if (!(comps instanceof Y.Map)) { comps = new Y.Map(); e.set('components', comps) }
  return comps
}
const liveInstance = (comps, key, m) => {
  const i = comps.get(key)
  if (i instanceof Y.Map && i.get('alive') === true) return i
  const fresh = new Y.Map()
  comps.set(key, fresh)
  fresh.set('alive', true)
  fresh.set('mode', m)
  if (m === 'field_lww') fresh.set('fields', new Y.Map())
  return fresh
}

// JSON "blocks" -> [{kind, indent, spans, extra, groupExtra}]
const without = (o, keys) => Object.fromEntries(Object.entries(o).filter(([k]) => !keys.includes(k)))
const spansOf = o => {
  if (Array.isArray(o.spans)) {
    const s = o.spans.map(sp => ({ text: typeof sp.text === 'string' ? sp.text : '', attrs: without(sp, ['text']) }))
    if (s.length) return s
  } else if (typeof o.text === 'string') return [{ text: o.text, attrs: {} }]
  return [{ text: '', attrs: {} }]
}
const parseBlocks = blocks => {
  const out = []
  for (const b of Array.isArray(blocks) ? blocks : []) {
    const type = typeof b.type === 'string' ? b.type : 'paragraph'
    if (type === 'paragraph') {
      out.push({ kind: 'paragraph', indent: 0, spans: spansOf(b), extra: without(b, ['type', 'spans', 'text']) })
    } else if (type === 'bulletList' || type === 'numberedList') {
      const group = without(b, ['type', 'items'])
      b.items.forEach((item, n) => out.push({
        kind: type === 'bulletList' ? 'bullet' : 'numbered',
        indent: Number.isInteger(item.indentLevel) && item.indentLevel > 0 ? item.indentLevel : 0,
        spans: spansOf(item),
        extra: without(item, ['spans', 'text', 'indentLevel']),
        groupExtra: n === 0 ? group : undefined
      }))
    } else throw new Error('unknown block type ' + type)
  }
  return out.length ? out : [{ kind: 'paragraph', indent: 0, spans: [{ text: '', attrs: {} }], extra: {} }]
}
const storedAttrs = attrs => Object.fromEntries(Object.entries(attrs).filter(([, v]) => v !== null && v !== false))
const insertBlock = (content, index, b) => {
  const el = new Y.XmlElement('block')
  content.insert(index, [el])
  el.setAttribute('kind', b.kind)
  if (b.indent) el.setAttribute('indent', String(b.indent))
  if (b.extra && Object.keys(b.extra).length) el.setAttribute('tarvel-extra', JSON.stringify(sortKeys(b.extra)))
  if (b.groupExtra && Object.keys(b.groupExtra).length) el.setAttribute('tarvel-group-extra', JSON.stringify(sortKeys(b.groupExtra)))
  const t = new Y.XmlText()
  el.insert(0, [t])
  let at = 0
  for (const s of b.spans) {
    if (s.text === '') continue
    t.insert(at, s.text, storedAttrs(s.attrs))
    at += s.text.length
  }
}

// A fresh instance filled from a whole component object.
const writeComponent = (peer, comps, value) => {
  const key = value.type
  const i = new Y.Map()
  comps.set(key, i)
  i.set('alive', true)
  const m = mode(peer, key)
  if (m === 'crdt_text' && structural(peer)) {
    i.set('mode', 'crdt_text')
    i.set('content_version', 1)
    const f = new Y.Map()
    i.set('fields', f)
    for (const [k, v] of Object.entries(value)) if (k !== 'type' && k !== 'blocks') f.set(k, v)
    const content = new Y.XmlFragment()
    i.set('content', content)
    parseBlocks(value.blocks).forEach((b, n) => insertBlock(content, n, b))
  } else if (m === 'field_lww') {
    i.set('mode', 'field_lww')
    const f = new Y.Map()
    i.set('fields', f)
    for (const [k, v] of Object.entries(value)) if (k !== 'type') f.set(k, v)
  } else {
    i.set('mode', 'opaque')
    i.set('value', value)
  }
}

// The text node of block n of a live structural text, or null.
const textBlock = (entities, op) => {
  const e = entities.get(op.entity)
  if (!(e instanceof Y.Map) || e.get('alive') !== true) return null
  const comps = e.get('components')
  const i = comps instanceof Y.Map ? comps.get(op.component) : null
  if (!(i instanceof Y.Map) || i.get('alive') !== true || i.get('mode') !== 'crdt_text') return null
  const content = i.get('content')
  if (!(content instanceof Y.XmlFragment)) return null
  if (op.block === undefined) return { instance: i, content }
  const el = content.get(op.block)
  return el instanceof Y.XmlElement ? { instance: i, content, el, text: el.get(0) } : null
}

// Stand-ins anywhere in an op for what JSON cannot carry, so that a test can write what other
// clients may: "$number:<text>" the JS number Number(<text>) (Infinity, NaN), "$undefined",
// "$bigint:<digits>", "$buffer:<hex>" a Uint8Array, "$ymap" a fresh Y.Map, "$entity" a live
// entity map without components, "$deep:<n>" arrays nested n deep around a null.
const deep = n => { let v = null; for (let i = 0; i < n; i++) v = [v]; return v }
const standIn = v => {
  if (v.startsWith('$number:')) return Number(v.slice(8))
  if (v === '$undefined') return undefined
  if (v.startsWith('$bigint:')) return BigInt(v.slice(8))
  if (v.startsWith('$buffer:')) return unhex(v.slice(8))
  if (v === '$ymap') return new Y.Map()
  if (v === '$entity') { const e = new Y.Map(); e.set('alive', true); e.set('components', new Y.Map()); return e }
  if (v.startsWith('$deep:')) return deep(Number(v.slice(6)))
  return v
}
const revive = v => typeof v === 'string' ? standIn(v)
  : Array.isArray(v) ? v.map(revive)
    : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, revive(x)])) : v
const arrayDepth = v => { let d = 0; for (; Array.isArray(v); v = v[0]) d++; return d }
// The value at a path of keys below "entities", as a test compares it: its kind and content.
const describe = v => v instanceof Y.AbstractType ? 'type:' + v.constructor.name
  : v instanceof Uint8Array ? 'bytes:' + hex(v)
    : typeof v === 'bigint' ? 'bigint:' + String(v)
      : typeof v === 'number' ? 'number:' + String(v)
        : v === undefined ? 'undefined' : Array.isArray(v) ? 'arrays:' + arrayDepth(v) : 'json:' + JSON.stringify(v)
const at = (doc, path) => path.reduce((m, k) => (m instanceof Y.Map ? m.get(k) : undefined), doc.getMap('entities'))

const applyOp = (peer, op) => {
  op = { ...revive(op), entity: String(op.entity) }
  const entities = peer.doc.getMap('entities')
  switch (op.op) {
    case 'spawn': {
      const e = entities.get(op.entity)
      const comps = e instanceof Y.Map && e.get('alive') === true && e.get('components') instanceof Y.Map
        ? e.get('components') : newEntity(entities, op.entity, true)
      for (const c of op.components) writeComponent(peer, comps, c)
      break
    }
    case 'create': {
      const e = entities.get(op.entity)
      if (!(e instanceof Y.Map) || e.get('alive') !== true) newEntity(entities, op.entity, true)
      break
    }
    case 'delete': {
      const e = entities.get(op.entity)
      if (e instanceof Y.Map) e.set('alive', false)
      else newEntity(entities, op.entity, false)
      break
    }
    case 'set_field':
      liveInstance(componentsOf(entities, op.entity), op.component, 'field_lww').get('fields').set(op.field, op.value)
      break
    case 'remove_field': {
      const f = liveInstance(componentsOf(entities, op.entity), op.component, 'field_lww').get('fields')
      f.delete(op.field)
      break
    }
    case 'set_opaque':
      liveInstance(componentsOf(entities, op.entity), op.component, 'opaque').set('value', op.value)
      break
    case 'remove_component': {
      const comps = componentsOf(entities, op.entity)
      const i = comps.get(op.component)
      if (i instanceof Y.Map) i.set('alive', false)
      else {
        // A dead instance in the key's own mode.
        const m = mode(peer, op.component)
        const dead = new Y.Map()
        comps.set(op.component, dead)
        dead.set('alive', false)
        dead.set('mode', m)
        if (m !== 'opaque') dead.set('fields', new Y.Map())
        if (m === 'crdt_text') { dead.set('content_version', 1); dead.set('content', new Y.XmlFragment()) }
      }
      break
    }
    // Structural text: skipped when the text is not there (any more).
    case 'set_box_field': { const t = textBlock(entities, op); if (t) t.instance.get('fields').set(op.field, op.value); break }
    case 'text_insert': { const t = textBlock(entities, op); if (t) t.text.insert(Math.min(op.offset, t.text.length), op.text, op.attrs || {}); break }
    case 'text_delete': {
      const t = textBlock(entities, op)
      if (t && op.offset < t.text.length) t.text.delete(op.offset, Math.min(op.length, t.text.length - op.offset))
      break
    }
    case 'text_format': {
      const t = textBlock(entities, op)
      if (t && op.offset < t.text.length) t.text.format(op.offset, Math.min(op.length, t.text.length - op.offset), op.attrs)
      break
    }
    case 'block_insert': {
      const t = textBlock(entities, { ...op, block: undefined })
      if (t) insertBlock(t.content, Math.min(op.index, t.content.length), parseBlocks(op.blocks)[0])
      break
    }
    case 'block_delete': {
      const t = textBlock(entities, { ...op, block: undefined })
      if (t && op.index < t.content.length && t.content.length > 1) t.content.delete(op.index, 1)
      break
    }
    // Any value at any path of keys, as a client that knows no rules of the board may write it.
    case 'raw': at(peer.doc, op.path.slice(0, -1)).set(op.path[op.path.length - 1], op.value); break
    default: throw new Error('unknown op ' + op.op)
  }
}

// ---- reading, in our snapshot form

const fail = what => { throw new Error('shape: ' + what) }
const readBlocks = content => {
  const blocks = content.toArray().map(el => {
    if (!(el instanceof Y.XmlElement) || el.nodeName !== 'block') fail('non-block')
    const kind = el.getAttribute('kind')
    const indent = /^[0-9]+$/.test(el.getAttribute('indent') || '') ? Number(el.getAttribute('indent')) : 0
    const text = el.get(0)
    if (!(text instanceof Y.XmlText) || el.length !== 1) fail('block text')
    const spans = []
    for (const op of text.toDelta()) {
      if (typeof op.insert !== 'string') fail('inline embed')
      const attrs = sortKeys(storedAttrs(op.attributes || {}))
      const prev = spans[spans.length - 1]
      if (prev && JSON.stringify(prev.attrs) === JSON.stringify(attrs)) prev.text += op.insert
      else spans.push({ text: op.insert, attrs })
    }
    const extra = a => (typeof el.getAttribute(a) === 'string' ? JSON.parse(el.getAttribute(a)) : undefined)
    return { kind, indent, spans: spans.length ? spans : [{ text: '', attrs: {} }], extra: extra('tarvel-extra'), groupExtra: extra('tarvel-group-extra') }
  })
  if (!blocks.length) fail('content has no blocks')
  return blocks
}
const blocksJson = blocks => {
  const spans = b => b.spans.map(s => ({ text: s.text, ...s.attrs }))
  const out = []
  for (let n = 0; n < blocks.length; n++) {
    const b = blocks[n]
    if (b.kind === 'paragraph') { out.push({ ...(b.extra || {}), type: 'paragraph', spans: spans(b) }); continue }
    const list = { ...(b.groupExtra || {}), type: b.kind === 'bullet' ? 'bulletList' : 'numberedList', items: [] }
    for (; n < blocks.length && blocks[n].kind === b.kind; n++) {
      const item = { ...(blocks[n].extra || {}), spans: spans(blocks[n]) }
      if (blocks[n].indent) item.indentLevel = blocks[n].indent
      list.items.push(item)
    }
    n--
    out.push(list)
  }
  return out
}
const componentJson = (key, i) => {
  const m = i.get('mode')
  if (m === 'field_lww') {
    const f = i.get('fields')
    return { ...(f instanceof Y.Map ? f.toJSON() : {}), type: key }
  }
  if (m === 'opaque') return i.get('value')
  if (m === 'crdt_text') {
    if (typeof i.get('legacy_projection_v1') === 'string') return JSON.parse(i.get('legacy_projection_v1'))
    const f = i.get('fields')
    return { ...(f instanceof Y.Map ? f.toJSON() : {}), type: key, blocks: blocksJson(readBlocks(i.get('content'))) }
  }
  return fail('unknown component mode')
}
const snapshot = doc => {
  const out = []
  for (const [id, e] of doc.getMap('entities').entries()) {
    if (!(e instanceof Y.Map)) fail('entity not a map')
    if (e.get('alive') !== true) continue
    const comps = e.get('components')
    const list = []
    for (const [key, i] of comps.entries()) if (i.get('alive') === true) list.push([key, componentJson(key, i)])
    list.sort(byKey)
    out.push({ id: BigInt(id), components: list.map(([, c]) => c) })
  }
  out.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
  return { entities: out.map(e => ({ id: Number(e.id), components: e.components })) }
}

// Per block of every structural text: its attributes and its plain text.
const texts = doc => {
  const out = {}
  for (const [id, e] of doc.getMap('entities').entries()) {
    const comps = e instanceof Y.Map ? e.get('components') : undefined
    if (!(comps instanceof Y.Map)) continue
    for (const [key, i] of comps.entries()) {
      const content = i instanceof Y.Map ? i.get('content') : undefined
      if (!(content instanceof Y.XmlFragment)) continue
      out[`${id}/${key}`] = content.toArray().map(el => ({
        attrs: sortKeys(el.getAttributes()),
        text: el.get(0) instanceof Y.XmlText ? el.get(0).toDelta().map(op => op.insert).join('') : null
      }))
    }
  }
  return sortKeys(out)
}

// ---- the loop

const handle = req => {
  if (req.cmd === 'open') {
    const doc = new Y.Doc()
    doc.clientID = req.client
    const peer = { doc, modes: req.modes || {}, captured: [] }
    doc.on('update', (u, origin) => { if (origin === 'peer') peer.captured.push(u) })
    docs.set(req.doc, peer)
    return {}
  }
  const peer = docs.get(req.doc)
  if (!peer) throw new Error('no document ' + req.doc)
  switch (req.cmd) {
    case 'close': docs.delete(req.doc); return {}
    case 'apply': for (const u of req.updates) Y.applyUpdate(peer.doc, unhex(u), 'remote'); return {}
    case 'commit': {
      peer.captured = []
      peer.doc.transact(() => { for (const op of req.ops) applyOp(peer, op) }, 'peer')
      return { update: peer.captured.length ? hex(Y.mergeUpdates(peer.captured)) : null }
    }
    case 'sv': return { sv: hex(Y.encodeStateVector(peer.doc)) }
    case 'diff': return { update: hex(Y.encodeStateAsUpdate(peer.doc, unhex(req.sv))) }
    case 'snapshot':
      try { return { snapshot: snapshot(peer.doc) } } catch (e) { return { error: String(e.message) } }
    case 'texts': return { texts: texts(peer.doc) }
    case 'describe': return { value: describe(at(peer.doc, req.path)) }
    case 'resolve': {
      // Where an encoded relative position points now: a block of the text
      // {block}, or an offset in a block's text {block, offset}.
      const t = textBlock(peer.doc.getMap('entities'), { entity: String(req.entity), component: req.component })
      const abs = t && Y.createAbsolutePositionFromRelativePosition(Y.decodeRelativePosition(unhex(req.rel)), peer.doc)
      if (!abs) return { at: null }
      if (abs.type === t.content) return { at: { block: abs.index } }
      const block = t.content.toArray().findIndex(el => el instanceof Y.XmlElement && el.get(0) === abs.type)
      return { at: block < 0 ? null : { block, offset: abs.index } }
    }
    default: throw new Error('unknown command ' + req.cmd)
  }
}

const lines = readline.createInterface({ input: process.stdin })
lines.on('line', line => {
  let answer
  try { answer = { ok: true, ...handle(JSON.parse(line)) } } catch (e) { answer = { ok: false, error: String(e && e.stack || e) } }
  process.stdout.write(JSON.stringify(answer) + '\n')
})
