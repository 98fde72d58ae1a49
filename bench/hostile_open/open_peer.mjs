// The yjs side of the hostile open: the heap a fresh Y.Doc (gc on) holds after Y.applyUpdate
// of the file's update, over the heap before it, after a full collection each time; the
// update's own buffer is dropped before the second count. Prints {"heap_bytes": n}.
//   node --expose-gc open_peer.mjs <update file>
import { readFileSync } from 'node:fs'
import * as Y from 'yjs'

const settle = () => { global.gc(); global.gc(); return process.memoryUsage().heapUsed }
const doc = new Y.Doc()
let bytes = new Uint8Array(readFileSync(process.argv[2]))
const before = settle()
Y.applyUpdate(doc, bytes)
bytes = null
const after = settle()
if (doc.share.size === 0) throw new Error('nothing loaded')
process.stdout.write(JSON.stringify({ heap_bytes: after - before }) + '\n')
