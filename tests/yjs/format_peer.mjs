// yjs side of the formatting clean-up sessions: several peers edit texts,
// publish updates and receive them in a given order.
//   node format_peer.mjs <sessions.json> <out.json>
// A session: { name, clients: [id...], steps: [...] } with steps
//   ["do", peer, [[op, target, ...args]...]]   one transaction ("script"); op: ins | fmt | cut | nest
//   ["msg", from, to, name]                     what `to` lacks of `from` now, sent later
//   ["dlv", name]                               apply a message at its receiver ("remote")
// (messages never lack dependencies at their receiver, so nothing waits)
// Targets: "t" the root XML text, "n" the text inside the first element of fragment "x".
// Out per session: messages (hex), per peer state, state vector and delete
// set (hex) and text runs, every peer's delete set after each step, and how often a clean-up transaction (origin
// null) changed a text.
import * as Y from 'yjs'
import fs from 'node:fs'

const hex = u => Buffer.from(u).toString('hex')
const sortKeys = o => Object.fromEntries(Object.entries(o || {}).sort(([a], [b]) => a < b ? -1 : 1))
const joinRuns = delta => {
  const out = []
  for (const op of delta) {
    const attrs = sortKeys(op.attributes)
    const prev = out[out.length - 1]
    if (prev && typeof op.insert === 'string' && typeof prev.insert === 'string' &&
        JSON.stringify(prev.attributes) === JSON.stringify(attrs)) prev.insert += op.insert
    else out.push({ insert: op.insert, attributes: attrs })
  }
  return out
}
const nested = doc => {
  const el = doc.getXmlFragment('x').get(0)
  return el instanceof Y.XmlElement && el.get(0) instanceof Y.XmlText ? el.get(0) : null
}
const target = (doc, name) => name === 't' ? doc.get('t', Y.XmlText) : nested(doc)

const run = s => {
  const docs = s.clients.map(c => { const d = new Y.Doc(); d.clientID = c; return d })
  let cleanups = 0
  for (const d of docs) {
    for (const type of [d.get('t', Y.XmlText), d.getXmlFragment('x')])
      type.observeDeep((_events, tr) => { if (tr.origin === null) cleanups++ })
  }
  const msgs = {}
  const receiver = {}
  const trace = []
  for (const [kind, a, b, c] of s.steps) {
    if (kind === 'do') {
      const doc = docs[a]
      doc.transact(() => {
        for (const [op, name, ...args] of b) {
          if (op === 'nest') {
            const el = new Y.XmlElement('p')
            doc.getXmlFragment('x').insert(0, [el])
            el.insert(0, [new Y.XmlText()])
            continue
          }
          const t = target(doc, name)
          if (op === 'ins') t.insert(args[0], args[1], args[2])
          else if (op === 'fmt') t.format(args[0], args[1], args[2])
          else if (op === 'cut') t.delete(args[0], args[1])
          else throw new Error('unknown op ' + op)
        }
      }, 'script')
    } else if (kind === 'msg') {
      msgs[c] = Y.encodeStateAsUpdate(docs[a], Y.encodeStateVector(docs[b]))
      receiver[c] = b
    } else if (kind === 'dlv') {
      Y.applyUpdate(docs[receiver[a]], msgs[a], 'remote')
    } else throw new Error('unknown step ' + kind)
    trace.push(docs.map(d => hex(Y.encodeStateAsUpdate(d, Y.encodeStateVector(d)))))
  }
  return {
    msgs: Object.fromEntries(Object.entries(msgs).map(([k, v]) => [k, hex(v)])),
    peers: docs.map(d => ({
      state: hex(Y.encodeStateAsUpdate(d)),
      sv: hex(Y.encodeStateVector(d)),
      ds: hex(Y.encodeStateAsUpdate(d, Y.encodeStateVector(d))),
      t: joinRuns(d.get('t', Y.XmlText).toDelta()),
      n: nested(d) ? joinRuns(nested(d).toDelta()) : null
    })),
    trace,
    cleanups
  }
}

const [input, output] = process.argv.slice(2)
const out = {}
for (const s of JSON.parse(fs.readFileSync(input, 'utf8'))) out[s.name] = run(s)
fs.writeFileSync(output, JSON.stringify(out))
