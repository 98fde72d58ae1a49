// The service's favicon endpoint under the REST base: GET …/link/favicon?url=<target> answers a
// 16 × 16 PNG of its own making whose colour follows the target, 400 without `url`.
//   command favicon {url, answer, status?}: a target's answer instead: "status" (with `status`),
//   "html" (a 200 page), "big" (a 2 MiB body), "huge" (a PNG whose header says 30,000 × 30,000),
//   "ico" (an icon file: a 16 × 16 bitmap in black and, its largest entry, a 32 × 32 PNG of the
//   target's colour)
import { deflateSync } from 'node:zlib'

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32 (bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk (type, data) {
  const out = Buffer.alloc(12 + data.length)
  out.writeUInt32BE(data.length, 0)
  out.write(type, 4, 'latin1')
  data.copy(out, 8)
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length)
  return out
}
function png (w, h, rgb, claimed = null) {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(claimed ? claimed[0] : w, 0)
  header.writeUInt32BE(claimed ? claimed[1] : h, 4)
  header[8] = 8; header[9] = 2
  const rows = Buffer.alloc(h * (1 + 3 * w))
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rgb.forEach((v, i) => { rows[y * (1 + 3 * w) + 1 + 3 * x + i] = v })
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))])
}
// A colour of the target's own: its bytes' sum spread over the three channels.
export function faviconColour (target) {
  let h = 0
  for (const b of Buffer.from(target, 'utf8')) h = (h * 31 + b) >>> 0
  return [64 + (h & 0x7f), 64 + ((h >>> 7) & 0x7f), 64 + ((h >>> 14) & 0x7f)]
}

// An icon file of a 16 × 16 32-bit bitmap (its colours bottom up, then a clear mask) and `largest`.
function ico (largest) {
  const dib = Buffer.alloc(40 + 16 * 16 * 4 + 16 * 4)
  dib.writeUInt32LE(40, 0); dib.writeInt32LE(16, 4); dib.writeInt32LE(32, 8)
  dib.writeUInt16LE(1, 12); dib.writeUInt16LE(32, 14)
  for (let i = 0; i < 256; i++) dib[40 + 4 * i + 3] = 255
  const entries = [dib, largest]
  const head = Buffer.alloc(6 + 16 * entries.length)
  head.writeUInt16LE(1, 2); head.writeUInt16LE(entries.length, 4)
  let offset = head.length
  entries.forEach((e, i) => {
    const at = 6 + 16 * i
    head[at] = i === 0 ? 16 : 32; head[at + 1] = head[at]
    head.writeUInt16LE(1, at + 4); head.writeUInt16LE(32, at + 6)
    head.writeUInt32LE(e.length, at + 8); head.writeUInt32LE(offset, at + 12)
    offset += e.length
  })
  return Buffer.concat([head, ...entries])
}

export function install (app) {
  const { state, raw } = app
  state.favicons = new Map()
  app.publicRoutes.push(({ method, parts, q }) => {
    if (method !== 'GET' || parts.length < 2 || parts.at(-2) !== 'link' || parts.at(-1) !== 'favicon') return
    const target = q.get('url')
    if (!target) return raw(400, 'url required')
    const answer = state.favicons.get(target)
    if (answer?.answer === 'status') return raw(answer.status ?? 404, 'no favicon')
    if (answer?.answer === 'html') return raw(200, '<!doctype html><html><body>not an icon</body></html>', { 'content-type': 'text/html' })
    if (answer?.answer === 'big') return raw(200, Buffer.alloc(2 << 20, 7), { 'content-type': 'image/png' })
    if (answer?.answer === 'ico') return raw(200, ico(png(32, 32, faviconColour(target))), { 'content-type': 'image/x-icon' })
    if (answer?.answer === 'huge') return raw(200, png(1, 1, [0, 0, 0], [30000, 30000]), { 'content-type': 'image/png' })
    return raw(200, png(16, 16, faviconColour(target)), { 'content-type': 'image/png' })
  })
  Object.assign(app.commands, {
    favicon: c => { state.favicons.set(c.url, { answer: c.answer, status: c.status }) }
  })
}
