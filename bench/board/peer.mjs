// The yjs peer of the board-opening benchmark: the same requests as the board
// session's load (board record, document base, catch-up updates), then yjs
// applyUpdate and toJSON on the same bytes. Prints {"ms": [...]} per run.
//   node peer.mjs <base url> <board id> <token> <runs>
import * as Y from 'yjs'

const [base, id, token, runs] = process.argv.slice(2)
const headers = { authorization: 'Bearer ' + token }
const get = path => fetch(`${base}/boards/${encodeURIComponent(id)}${path}`, { headers })

const open = async () => {
  const record = await (await get('')).json()
  const baseRes = await get('/yrs/base')
  const bytes = new Uint8Array(await baseRes.arrayBuffer())
  const seq = baseRes.headers.get('x-base-seq')
  const generation = baseRes.headers.get('x-base-generation')
  const updates = new Uint8Array(await (await get(`/yrs/updates?since_seq=${seq}&base_generation=${generation}&limit=2000`)).arrayBuffer())
  const doc = new Y.Doc()
  Y.applyUpdate(doc, bytes)
  const json = doc.getMap('entities').toJSON()
  return { record, entities: Object.keys(json).length, tail: updates.length }
}

const ms = []
let entities = 0
await open()  // warm-up
for (let i = 0; i < Number(runs); i++) {
  const t0 = performance.now()
  entities = (await open()).entities
  ms.push(performance.now() - t0)
}
process.stdout.write(JSON.stringify({ ms, entities }) + '\n')
