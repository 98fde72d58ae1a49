// Media uploads into a board's storage: POST /boards/{id}/{images|audio|video|pdf|files} with
// one multipart file part, read by Node's own form reader. Each upload is kept (field, file
// name, type, size, digest, and the bytes when small) and its object served under /files/;
// a PDF answers with the document's page layout. Knobs: a size limit (413 past it) and
// scripted answers per segment. An uploaded PDF is converted with `mutool convert -F svg` and
// its pages are served, public as downloads send no token, under the answer's page template
// (page n is the n-th page from 0).
import crypto from 'node:crypto'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

const segments = new Set(['images', 'audio', 'video', 'pdf', 'files'])
const keptBytes = 1 << 20
const keptAssetBytes = 16 << 20

// The pages of a PDF as SVG texts, or null when mutool cannot read it (the fake PDFs of
// the older tests).
function convertPdf (bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stand-in-pdf-'))
  try {
    fs.writeFileSync(path.join(dir, 'in.pdf'), bytes)
    execFileSync('mutool', ['convert', '-F', 'svg', '-o', path.join(dir, 'page%d.svg'), path.join(dir, 'in.pdf')],
      { stdio: 'ignore', timeout: 60000 })
    const pages = []
    for (let i = 1; fs.existsSync(path.join(dir, `page${i}.svg`)); i++) pages.push(fs.readFileSync(path.join(dir, `page${i}.svg`)))
    return pages.length ? pages : null
  } catch {
    return null
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
}

// The first page's size from its root's width and height ("612pt").
function pageSize (svg) {
  const root = /<svg[^>]*>/.exec(svg.toString('utf8'))?.[0] ?? ''
  const num = name => Number((new RegExp(`\\s${name}="([0-9.]+)`).exec(root) || [])[1])
  const w = num('width'), h = num('height')
  return Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0 ? [w, h] : [612, 792]
}

export function install (app) {
  const { state, board, json, raw, roleOf } = app
  state.pdf_page_svgs = new Map()  // page URL path → SVG bytes
  app.publicRoutes.push(({ method, url, parts }) => {
    if (method !== 'GET' || parts[0] !== 'boards' || parts[2] !== 'pdf' || parts[4] !== 'pages') return
    const page = state.pdf_page_svgs.get(url.pathname)
    return page ? raw(200, page, { 'content-type': 'image/svg+xml' }) : raw(404, 'not found')
  })
  state.upload_limit = null  // bytes; null: no limit
  state.upload_answers = []  // {segment, status, value | text, times?}
  let stored = 0

  const scripted = segment => {
    const a = state.upload_answers.find(a => a.segment === segment && (a.times === undefined || a.times > 0))
    if (a && a.times !== undefined) a.times -= 1
    return a
  }

  app.routes.push(async ({ method, parts, body, req, user }) => {
    if (method !== 'POST' || parts[0] !== 'boards' || parts.length !== 3 || !segments.has(parts[2])) return
    if (!state.boards.has(parts[1])) return json(null, 404, { error: 'no such board' })
    const b = board(parts[1])
    const role = roleOf(b, user)
    if (role === null) return json(null, 404, { error: 'no such board' })
    if (role === 'viewer') return json(null, 403, { error: 'forbidden' })
    const segment = parts[2]
    if (state.upload_limit !== null && body.length > state.upload_limit) return json(null, 413, { error: 'payload too large' })
    const form = await new Request('http://127.0.0.1/', { method: 'POST', headers: { 'content-type': req.headers['content-type'] ?? '' }, body }).formData()
    const entries = [...form.entries()]
    const files = entries.filter(([, v]) => typeof v !== 'string')
    if (entries.length !== 1 || files.length !== 1) return json(null, 422, { error: 'one file part' })
    const [field, file] = files[0]
    const bytes = Buffer.from(await file.arrayBuffer())
    const record = { segment, field, file_name: file.name, type: file.type, size: bytes.length,
      sha256: crypto.createHash('sha256').update(bytes).digest('hex') }
    if (bytes.length <= keptBytes) record.bytes_b64 = bytes.toString('base64')
    ;(b.uploads ||= []).push(record)

    const answer = scripted(segment)
    if (answer) return answer.text !== undefined ? raw(answer.status ?? 200, answer.text) : json(null, answer.status ?? 200, answer.value)

    let key, path
    do {
      key = `boards/${parts[1]}/${segment}/${++stored}-${file.name}`
      path = '/files/' + encodeURIComponent(key)
    } while (state.assets.has(path))
    if (bytes.length <= keptAssetBytes) state.assets.set(path, bytes)  // the benchmark's big files are not served back
    if (segment === 'pdf') {
      const doc = 'doc-' + stored
      const template = `/boards/${parts[1]}/pdf/${doc}/pages/{n}.svg`
      const pages = convertPdf(bytes)
      if (pages) pages.forEach((svg, i) => state.pdf_page_svgs.set(template.replace('{n}', String(i)), svg))
      const [width, height] = pages ? pageSize(pages[0]) : [612, 792]
      return json(null, 200, { docId: doc, pageCount: pages ? pages.length : (state.pdf_pages ?? 1), pageWidth: width,
        pageHeight: height, pageSvgUrlTemplate: template, sourceObjectKey: key, sourceName: file.name })
    }
    const url = app.origin() + path
    return json(null, 200, { url, presigned_url: url + '?signature=stand-in', object_key: key })
  })

  Object.assign(app.commands, {
    // {board}: every upload the board received, in order.
    uploads: c => ({ uploads: board(c.board).uploads || [] }),
    // {bytes}: uploads larger than that are refused with 413; null lifts the limit.
    upload_limit: c => { state.upload_limit = c.bytes ?? null },
    // {segment, status?, value? | text?, times?}: the next answers for that segment.
    upload_answer: c => { state.upload_answers.unshift({ ...c }) },
    clear_upload_answers: () => { state.upload_answers = [] },
    pdf_pages: c => { state.pdf_pages = c.count },
    // {path, text | body_b64}: serves that body as the page SVG at that path (hostile pages).
    pdf_page_svg: c => {
      state.pdf_page_svgs.set(c.path, c.body_b64 !== undefined ? Buffer.from(c.body_b64, 'base64') : Buffer.from(c.text, 'utf8'))
    },
    // {path}: the page SVG served there, or null.
    pdf_page: c => ({ text: state.pdf_page_svgs.has(c.path) ? state.pdf_page_svgs.get(c.path).toString('utf8') : null })
  })
}
