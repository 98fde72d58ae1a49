// A board's preview picture, as the service renders one for the board list: a PNG of the
// document's elements, each drawn as its box in its colours (frames and task cards as
// outlines), fitted into the picture with a margin. Boxes are read from the components the
// board writes: a transform's "position" (the centre) with a shape's "size" or radii; a
// frame's, note's or card's centre "x", "y" and its "width" and "height"; a text's top left
// "x", "y" and "width"; a member of a frame is placed relative to the frame's centre. Elements
// of other forms are left out.
import zlib from 'node:zlib'

const W = 320
const H = 200
const margin = 12

const crcTable = (() => {
  const t = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1
    t[n] = c >>> 0
  }
  return t
})()
const crc32 = bytes => {
  let c = 0xFFFFFFFF
  for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8)
  return (c ^ 0xFFFFFFFF) >>> 0
}
const chunk = (type, data) => {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'ascii')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])))
  return Buffer.concat([head, data, crc])
}

// RGB pixels (w × h × 3) as a PNG file.
export function encodePng (w, h, rgb) {
  const rows = Buffer.alloc((w * 3 + 1) * h)
  for (let y = 0; y < h; y++) rgb.copy(rows, y * (w * 3 + 1) + 1, y * w * 3, (y + 1) * w * 3)
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(w, 0)
  ihdr.writeUInt32BE(h, 4)
  ihdr[8] = 8   // bit depth
  ihdr[9] = 2   // truecolour
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))])
}

const num = v => typeof v === 'number' && Number.isFinite(v) ? v : null
const colourOf = text => {
  const m = typeof text === 'string' ? /^#([0-9a-f]{6})/i.exec(text) : null
  if (!m) return null
  const v = parseInt(m[1], 16)
  return [v >> 16, (v >> 8) & 0xFF, v & 0xFF]
}

// Each component of an entity as a plain object: a field_lww component's fields, an opaque
// one's value, a structural text's fields.
const componentsOf = entity => {
  const out = {}
  const comps = entity?.components
  if (!comps || typeof comps !== 'object') return out
  for (const [key, c] of Object.entries(comps)) {
    if (!c || c.alive === false) continue
    out[key] = (c.mode === 'opaque' ? c.value : c.fields) ?? {}
  }
  return out
}

// The element's box in its parent's frame: centre x, y, half width, half height, and the
// colours it is drawn with (`fill`, `edge`: [r, g, b] or null); or null.
const grey = [0x9E, 0xA3, 0xB3]
function localBox (c) {
  const t = c.transform
  const pos = Array.isArray(t?.position) ? t.position.map(num) : null
  if (c.frame) {
    const f = c.frame
    const [x, y, w, h] = [f.x, f.y, f.width, f.height].map(num)
    if (x === null || y === null || w === null || h === null) return null
    return { x, y, hw: w / 2, hh: h / 2, fill: null, edge: grey, frame: true }
  }
  const text = c['text.content']
  if (text && !pos) {
    const [x, y, w] = [text.x, text.y, text.width].map(num)
    if (x === null || y === null || w === null) return null
    const h = num(text.height) ?? 24
    return { x: x + w / 2, y: y + h / 2, hw: w / 2, hh: h / 2, fill: [0x42, 0x42, 0x42], edge: null, bar: true }
  }
  // A note, a stack or a card that keeps its own centre and size: a task card is white with
  // its colour at the edge, the others are filled with theirs.
  const placed = Object.entries(c).find(([k, v]) => k !== 'text.content' && [v.x, v.y, v.width, v.height].every(n => num(n) !== null))
  if (!pos && placed) {
    const [key, v] = placed
    const colour = colourOf(v.color) ?? [0xE0, 0xE0, 0xE0]
    const card = key === 'task-card'
    return { x: v.x, y: v.y, hw: v.width / 2, hh: v.height / 2, fill: card ? null : colour, edge: card ? colour : null }
  }
  if (!pos || pos[0] === null || pos[1] === null) return null
  const s = c.shape ?? c['mindmap-node'] ?? c.image ?? {}
  let w = null
  let h = null
  if (Array.isArray(s.size)) [w, h] = s.size.map(num)
  else if (num(s.rx) !== null && num(s.ry) !== null) [w, h] = [s.rx * 2, s.ry * 2]
  else [w, h] = [num(s.width), num(s.height)]
  if (w === null || h === null) return null
  const scale = Array.isArray(t.scale) ? t.scale.map(num) : [1, 1]
  return { x: pos[0], y: pos[1], hw: Math.abs(w * (scale[0] ?? 1)) / 2, hh: Math.abs(h * (scale[1] ?? 1)) / 2,
    fill: colourOf(s.fill) ?? (s.stroke ? null : [0xE0, 0xE0, 0xE0]), edge: colourOf(s.stroke?.color),
    round: s.shape === 'ellipse' || s.shape === 'circle' }
}

// The document's entities (the "entities" map as JSON) as a PNG preview.
export function renderBoardPreview (entities) {
  const boxes = new Map()
  const parents = new Map()
  for (const [id, e] of Object.entries(entities ?? {})) {
    if (!e || e.alive === false) continue
    const c = componentsOf(e)
    const box = localBox(c)
    if (!box) continue
    boxes.set(id, box)
    const parent = c.parent?.entity
    if (parent !== undefined) parents.set(id, String(parent))
  }
  const placed = []
  for (const [id, box] of boxes) {
    const p = parents.has(id) ? boxes.get(parents.get(id)) : null
    if (parents.has(id) && !p) continue
    placed.push(p ? { ...box, x: box.x + p.x, y: box.y + p.y } : box)
  }
  // Frames first, so what lies on them is drawn over them.
  placed.sort((a, b) => Number(Boolean(b.frame)) - Number(Boolean(a.frame)))
  const rgb = Buffer.alloc(W * H * 3, 0xFF)
  if (placed.length) {
    const minX = Math.min(...placed.map(b => b.x - b.hw))
    const maxX = Math.max(...placed.map(b => b.x + b.hw))
    const minY = Math.min(...placed.map(b => b.y - b.hh))
    const maxY = Math.max(...placed.map(b => b.y + b.hh))
    const k = Math.min((W - 2 * margin) / Math.max(maxX - minX, 1), (H - 2 * margin) / Math.max(maxY - minY, 1))
    const ox = (W - (maxX - minX) * k) / 2 - minX * k
    const oy = (H - (maxY - minY) * k) / 2 - minY * k
    const put = (x, y, [r, g, b]) => {
      if (x < 0 || y < 0 || x >= W || y >= H) return
      const i = (y * W + x) * 3
      rgb[i] = r; rgb[i + 1] = g; rgb[i + 2] = b
    }
    for (const b of placed) {
      const x0 = Math.round(ox + (b.x - b.hw) * k)
      const x1 = Math.round(ox + (b.x + b.hw) * k)
      let y0 = Math.round(oy + (b.y - b.hh) * k)
      let y1 = Math.round(oy + (b.y + b.hh) * k)
      // A text is a grey bar along its first line.
      if (b.bar) { y1 = Math.min(y1, y0 + Math.max(2, Math.round(6 * k))); y0 = Math.max(y0, y1 - Math.max(2, Math.round(6 * k))) }
      for (let y = y0; y <= y1; y++) {
        for (let x = x0; x <= x1; x++) {
          if (b.round && ((2 * x - x0 - x1) / Math.max(x1 - x0, 1)) ** 2 + ((2 * y - y0 - y1) / Math.max(y1 - y0, 1)) ** 2 > 1) continue
          const edge = y === y0 || y === y1 || x === x0 || x === x1
          if (edge && b.edge) put(x, y, b.edge)
          else if (b.fill) put(x, y, b.fill)
        }
      }
    }
  }
  return encodePng(W, H, rgb)
}
