// yjs side of the board document round trips.
//   node board_view.mjs view <out.json> <update.bin>...   apply the updates in order, write the view
//   node board_view.mjs build <out.bin>                    write a board built here in the board layout
import * as Y from 'yjs'
import fs from 'node:fs'

const sortKeys = o => Object.fromEntries(Object.entries(o || {}).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))

// A text fragment as its blocks: tag, attributes, and formatting runs.
const blocks = frag => frag.toArray().map(c => c instanceof Y.XmlElement
  ? { tag: c.nodeName, attrs: sortKeys(c.getAttributes()),
      children: c.toArray().map(t => t instanceof Y.XmlText
        ? t.toDelta().map(op => ({ insert: op.insert, attributes: sortKeys(op.attributes) }))
        : 'other') }
  : 'other')

const view = doc => {
  const entities = doc.getMap('entities')
  const texts = {}
  for (const [id, entity] of entities.entries()) {
    const comps = entity instanceof Y.Map ? entity.get('components') : undefined
    if (!(comps instanceof Y.Map)) continue
    for (const [key, inst] of comps.entries()) {
      const content = inst instanceof Y.Map ? inst.get('content') : undefined
      if (content instanceof Y.XmlFragment) texts[`${id}/${key}`] = blocks(content)
    }
  }
  return { entities: entities.toJSON(), texts: sortKeys(texts) }
}

const build = () => {
  const doc = new Y.Doc()
  doc.clientID = 77
  doc.transact(() => {
    doc.getMap('meta').set('schema_version', 2)
    const entities = doc.getMap('entities')
    const entity = (id, alive) => {
      const e = new Y.Map()
      entities.set(id, e)
      e.set('alive', alive)
      const comps = new Y.Map()
      e.set('components', comps)
      return comps
    }
    const instance = (comps, key, mode, alive = true) => {
      const i = new Y.Map()
      comps.set(key, i)
      i.set('alive', alive)
      i.set('mode', mode)
      return i
    }
    const lww = (comps, key, fields) => {
      const f = new Y.Map()
      instance(comps, key, 'field_lww').set('fields', f)
      for (const [k, v] of Object.entries(fields)) f.set(k, v)
    }
    const a = entity('4294967301', true)
    lww(a, 'transform', { x: 12, y: 0.25, rotation: -3 })
    lww(a, 'entity_type', { value: 'text' })
    instance(a, 'sticker.reactions', 'opaque').set('value', { type: 'sticker.reactions', items: [{ emoji: '🎉', count: 3 }] })
    const text = instance(a, 'text-element.content', 'crdt_text')
    text.set('content_version', 1)
    const boxFields = new Y.Map()
    text.set('fields', boxFields)
    boxFields.set('width', 240)
    boxFields.set('fontFamily', 'roboto')
    const content = new Y.XmlFragment()
    text.set('content', content)
    const block = (kind, attrs, runs) => {
      const el = new Y.XmlElement('block')
      content.push([el])
      el.setAttribute('kind', kind)
      for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v)
      const t = new Y.XmlText()
      el.insert(0, [t])
      let at = 0
      for (const [s, f] of runs) { t.insert(at, s, f); at += s.length }
    }
    block('paragraph', { 'tarvel-extra': '{"align":"center"}' }, [['Hello ', {}], ['wörld😀', { bold: true, color: '#ff0000' }], ['!', { italic: false }]])
    block('numbered', { 'tarvel-group-extra': '{"start":4}' }, [['one', {}]])
    block('numbered', { indent: '2' }, [['two', { size: 14.5 }]])
    block('bullet', {}, [])
    const dead = instance(a, 'line.label', 'field_lww', false)
    dead.set('fields', new Y.Map())
    const b = entity('9', true)
    lww(b, 'bounds', { w: 100, h: 50 })
    const gone = entity('10', false)
    gone.set('broken', 1)
  }, 'script')
  return Y.encodeStateAsUpdate(doc)
}

const [mode, out, ...inputs] = process.argv.slice(2)
if (mode === 'view') {
  const doc = new Y.Doc()
  for (const f of inputs) Y.applyUpdate(doc, new Uint8Array(fs.readFileSync(f)))
  fs.writeFileSync(out, JSON.stringify(view(doc)))
} else if (mode === 'build') {
  fs.writeFileSync(out, build())
} else {
  console.error('usage: board_view.mjs view <out.json> <update.bin>... | build <out.bin>')
  process.exit(2)
}
