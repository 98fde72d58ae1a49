// The demo's boards kept on disk between runs, as the service keeps them: every board (its
// record, members, roles, link access, favourites, saved view and document), every project
// with its task statuses and tags, and the uploaded files the boards show, in one folder.
//   openDemoStore(dir, app) → { loaded: bool, save(), flush() }
// A folder without a store loads nothing (the caller seeds the demo and saves it). Changes are
// written at most once a second and at once on flush(); each write replaces the store file
// whole (a temporary file renamed over it), so a run stopped midway keeps the last store.
// A board comes back with its generation and sequence number: a client's pending commits of
// the last run still apply, and a client that asks for the updates since an older sequence
// number gets the whole document as one update.
import fs from 'node:fs'
import path from 'node:path'
import * as Y from 'yjs'

const storeFile = 'store.json'
const assetDir = 'files'
const version = 1

const writeWhole = (file, bytes) => {
  const tmp = file + '.tmp'
  fs.writeFileSync(tmp, bytes)
  fs.renameSync(tmp, file)
}

// A served path as a file name: percent-encoded, so no path leaves the folder.
const assetName = p => encodeURIComponent(p)

function boardRecord ([id, b]) {
  return {
    id, record: b.record, generation: b.generation, seq: b.seq,
    roles: [...b.roles], link_access: b.link_access, favorites: [...b.favorites], members: b.members,
    saved_view: b.views.length ? b.views[b.views.length - 1] : (b.saved_view ?? null),
    embed: b.embed ?? null, changed_at: b.changed_at ?? null,
    doc_b64: Buffer.from(Y.encodeStateAsUpdate(b.doc)).toString('base64')
  }
}

function projectRecord ([id, p]) {
  return [id, { ...p, favorites: [...(p.favorites ?? [])] }]
}

function restoreBoard (app, r) {
  const b = app.board(r.id)
  const doc = Buffer.from(r.doc_b64, 'base64')
  Y.applyUpdate(b.doc, doc, 'demo-store')
  b.record = r.record
  b.generation = r.generation
  b.seq = r.seq
  // The whole document is the one update a catch-up from before it finds.
  b.updates = [{ seq: r.seq, update: doc, client_event_id: '' }]
  b.events = [{ seq: r.seq, event_type: 'yrs_update', client_event_id: '', payload: {} }]
  b.roles = new Map(r.roles)
  b.link_access = r.link_access ?? null
  b.favorites = new Set(r.favorites)
  b.members = r.members ?? []
  if (r.saved_view) b.saved_view = r.saved_view
  if (r.embed) b.embed = r.embed
  b.changed_at = r.changed_at ?? undefined
}

export function openDemoStore (dir, app) {
  const { state } = app
  fs.mkdirSync(path.join(dir, assetDir), { recursive: true })
  const file = path.join(dir, storeFile)
  let loaded = false
  if (fs.existsSync(file)) {
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'))
    if (saved.version !== version) throw new Error(`demo store ${file}: version ${saved.version}, not ${version}`)
    for (const r of saved.boards) restoreBoard(app, r)
    state.projects = new Map(saved.projects.map(([id, p]) => [id, { ...p, favorites: new Set(p.favorites) }]))
    for (const p of saved.assets) state.assets.set(p, fs.readFileSync(path.join(dir, assetDir, assetName(p))))
    for (const [p, svg] of saved.pdf_pages ?? []) state.pdf_page_svgs.set(p, Buffer.from(svg, 'base64'))
    loaded = true
  }

  let dirty = false
  let timer = null
  const written = new Set(savedAssets(dir))
  const flush = () => {
    if (timer) { clearTimeout(timer); timer = null }
    if (!dirty) return
    dirty = false
    for (const [p, bytes] of state.assets) {
      if (written.has(p)) continue
      writeWhole(path.join(dir, assetDir, assetName(p)), bytes)
      written.add(p)
    }
    const whole = {
      version,
      boards: [...state.boards].map(boardRecord),
      projects: [...state.projects].map(projectRecord),
      assets: [...state.assets.keys()],
      pdf_pages: [...(state.pdf_page_svgs ?? new Map())].map(([p, svg]) => [p, svg.toString('base64')])
    }
    writeWhole(file, JSON.stringify(whole))
  }
  const save = () => {
    dirty = true
    timer ??= setTimeout(flush, 1000)
  }
  return { loaded, save, flush }
}

function savedAssets (dir) {
  try {
    return fs.readdirSync(path.join(dir, assetDir)).filter(n => !n.endsWith('.tmp')).map(decodeURIComponent)
  } catch {
    return []
  }
}
