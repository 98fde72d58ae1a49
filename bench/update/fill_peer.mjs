// The yjs side of the fill benchmark: a document of `count` shapes in the board layout, then
// `writes` fill fields set in one transaction, `runs` times; prints {"ms": [...]}.
import * as Y from 'yjs'

const [count, writes, runs] = process.argv.slice(2).map(Number)
const doc = new Y.Doc()
const entities = doc.getMap('entities')
const fieldsOf = o => { const f = new Y.Map(); for (const [k, v] of Object.entries(o)) f.set(k, v); return f }
const component = o => { const i = new Y.Map(); i.set('alive', true); i.set('mode', 'field_lww'); i.set('fields', fieldsOf(o)); return i }
doc.transact(() => {
  for (let i = 0; i < count; i++) {
    const e = new Y.Map()
    entities.set(String(2 ** 32 + i), e)
    e.set('alive', true)
    const comps = new Y.Map()
    e.set('components', comps)
    comps.set('transform', component({ x: (i % 100) * 30, y: Math.floor(i / 100) * 30 }))
    comps.set('shape', component({ shape: 'rect', size: [24, 24], fill: '#111111' }))
  }
})
const fields = []
for (let i = 0; i < writes; i++) fields.push(entities.get(String(2 ** 32 + i)).get('components').get('shape').get('fields'))
const ms = []
for (let r = 0; r < runs; r++) {
  const colour = r % 2 ? '#22C55E' : '#EF4444'
  const t0 = process.hrtime.bigint()
  let update = null
  doc.once('update', u => { update = u })
  doc.transact(() => { for (const f of fields) f.set('fill', colour) }, 'tarvel:local')
  if (!update) throw new Error('no update')
  ms.push(Number(process.hrtime.bigint() - t0) / 1e6)
}
process.stdout.write(JSON.stringify({ ms }) + '\n')
