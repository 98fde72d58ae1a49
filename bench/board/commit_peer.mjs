// The yjs + ws peer of the commit round trip: the same edit as the board session's (one
// shape spawned in the board document's layout) in a yjs transaction, its update encoded and
// sent as the binary commit frame, then the stand-in's ack and the update broadcast after it
// awaited. One round trip for each line read from standard input, between the board
// session's own, so that both run at the same pace; each prints its milliseconds on a line.
// "ready" is printed after a warm-up round trip.
//   node commit_peer.mjs <base url> <board id> <token>
import { createInterface } from 'node:readline'
import * as Y from 'yjs'
import WebSocket from 'ws'

const [base, id, token] = process.argv.slice(2)
const headers = { authorization: 'Bearer ' + token }
const res = await fetch(`${base}/boards/${encodeURIComponent(id)}/yrs/base`, { headers })
const generation = Number(res.headers.get('x-base-generation'))
let seq = Number(res.headers.get('x-base-seq'))
const doc = new Y.Doc()
Y.applyUpdate(doc, new Uint8Array(await res.arrayBuffer()))

const ws = new WebSocket(`${base.replace(/^http/, 'ws')}/boards/${encodeURIComponent(id)}/ws?session_id=peer&display_name=` +
  '&yrs_v1=true&yrs_binary=true&yrs_authority=true', { headers })
await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject) })

let waiting = null
ws.on('message', (data, binary) => {
  if (!waiting) return
  if (binary) { waiting.update = true } else {
    const m = JSON.parse(data.toString('utf8'))
    if (m.type === 'ack' && m.client_event_id === waiting.id) waiting.ack = true
  }
  if (waiting.ack && waiting.update) { const w = waiting; waiting = null; w.resolve() }
})

const fields = o => { const f = new Y.Map(); for (const [k, v] of Object.entries(o)) f.set(k, v); return f }
const component = o => { const i = new Y.Map(); i.set('alive', true); i.set('mode', 'field_lww'); i.set('fields', fields(o)); return i }

const roundTrip = async n => {
  const clientEventId = `peer-${n}`
  let update = null
  const capture = u => { update = u }
  doc.on('update', capture)
  doc.transact(() => {
    const e = new Y.Map()
    doc.getMap('entities').set(String(2 ** 32 + 500000 + n), e)
    e.set('alive', true)
    const comps = new Y.Map()
    e.set('components', comps)
    comps.set('transform', component({ position: [n % 100, Math.floor(n / 100)] }))
    comps.set('shape', component({ shape: 'rect', size: [24, 24], fill: '#336699' }))
  }, 'tarvel:local')
  doc.off('update', capture)
  const header = Buffer.from(JSON.stringify({
    type: 'commit', event_type: 'world_commit', payload: { client_event_id: clientEventId },
    client_event_id: clientEventId, session_id: 'peer',
    yrs: { encoding: 'yrs-v1', protocol_version: 1, schema_version: 2, base_generation: generation, observed_seq: seq,
      writer_client_id: doc.clientID, update_b64: '' }
  }))
  const length = Buffer.alloc(4)
  length.writeUInt32BE(header.length)
  const done = new Promise(resolve => { waiting = { id: clientEventId, ack: false, update: false, resolve } })
  ws.send(Buffer.concat([length, header, Buffer.from(update)]), { binary: true })
  await done
  seq++
}

await roundTrip(0)  // warm-up
process.stdout.write('ready\n')
let n = 0
for await (const _ of createInterface({ input: process.stdin })) {
  const t0 = performance.now()
  await roundTrip(++n)
  process.stdout.write(`${performance.now() - t0}\n`)
}
ws.close()
