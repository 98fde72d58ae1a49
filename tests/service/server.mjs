// A local stand-in of the board service for the client tests: REST routes over HTTP or
// HTTPS on 127.0.0.1 with a yjs document as each board's authority.
//   node server.mjs [--tls <cert.pem> <key.pem>]
// /boards/{id}/ws is the realtime socket: commits are applied to the authority, acknowledged
// and broadcast; script commands make it misbehave on purpose.
// Prints {"port": N} once listening, then reads one JSON command per line on stdin and
// answers each with one JSON line {"_req", "ok", ...} on stdout. Every request is logged
// (method, target, headers, body as text and as base64, the client's port) for the tests to
// inspect; fault knobs per route change the status, delay the answer, drop the connection or
// cut the body short.
// Several users: the default one ("u1") holds `state.token`, others are added with the "user"
// command; each board gives users roles, and its link access lets others in.
// Route modules (routes/*.mjs) add routes and commands: each exports install(app), and
// adding one is one line in `routeModules` below.
import http from 'node:http'
import https from 'node:https'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import readline from 'node:readline'
import * as Y from 'yjs'
import { WebSocketServer } from 'ws'
import { boardSessionRoute, boardSessionCommands } from './board_session_routes.mjs'
import { seedEntities } from './demo_seed.mjs'
import { renderBoardPreview } from './board_preview.mjs'

const args = process.argv.slice(2)
const tls = args[0] === '--tls' ? { cert: fs.readFileSync(args[1]), key: fs.readFileSync(args[2]) } : null

const routeModules = ['./routes/account.mjs', './routes/dashboard.mjs', './routes/google.mjs', './routes/projects.mjs', './routes/sharing.mjs', './routes/uploads.mjs', './routes/voting.mjs', './routes/web_pages.mjs', './routes/favicons.mjs']

const state = {
  // What the stand-in's clock adds to the wall clock: tests move it instead of waiting.
  clockOffset: 0,
  now: () => Date.now() + state.clockOffset,
  token: 'test-token',
  defaultUser: { id: 'u1', username: 'user', email: 'u1@example.test' },
  users: new Map(),
  login: { mode: 'json', token: 'test-token', header_value: null, set_cookies: null },
  boards: new Map(),
  projects: new Map(),
  assets: new Map(),
  faults: [],
  log: [],
  // Requests being answered now, and the most at once since the last reset.
  in_flight: 0,
  max_in_flight: 0
}

const board = id => {
  let b = state.boards.get(id)
  if (!b) {
    b = { record: { id, title: 'Доска' }, doc: new Y.Doc(), generation: 1, seq: 0, updates: [], events: [],
      base_bytes: null, roles: new Map(), link_access: null, favorites: new Set(), backup: null,
      min_event_seq: null, members: [], views: [], sockets: new Set(), applied: new Set(), commits: [],
      nack_next: null, withhold_acks: false, binary_updates: true }
    // One sequence counter per board: every document update is also an event of its history.
    b.doc.on('update', (update, origin) => {
      b.base_bytes = null
      b.changed_at = new Date(state.now()).toISOString()
      state.onChange?.()
      b.seq += 1
      const client_event_id = typeof origin === 'string' ? origin : ''
      b.updates.push({ seq: b.seq, update, client_event_id })
      b.events.push({ seq: b.seq, event_type: 'yrs_update', client_event_id, payload: {} })
    })
    state.boards.set(id, b)
  }
  return b
}

const u32 = n => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b }
const frame = ({ seq, update, client_event_id }) => {
  const cei = Buffer.from(client_event_id, 'utf8')
  const head = Buffer.alloc(21)
  head.writeUInt8(1, 0)
  head.writeBigUInt64BE(BigInt(seq), 1)
  head.writeUInt32BE(0, 9)
  head.writeUInt32BE(cei.length, 13)
  head.writeUInt32BE(update.length, 17)
  const body = Buffer.concat([head, cei, Buffer.from(update)])
  return Buffer.concat([u32(body.length), body])
}

const json = (res, status, value, headers = {}) => ({ status, body: Buffer.from(JSON.stringify(value)), headers: { 'content-type': 'application/json', ...headers } })
const raw = (status, body, headers = {}) => ({ status, body: Buffer.from(body), headers })

// The generated assets the client asks for: fonts under /assets/fonts/ from the folder named by
// TARVEL_FONT_DIR, else "fonts" beside this file; icon and emoji atlases under /assets/svg/ and
// /assets/emoji/ from the folder named by TARVEL_ICON_DIR, else "icons" beside this file; the
// palette's Lottie files under /assets/lottie/ from "lottie" beside it. A path that leaves its
// folder finds nothing.
const here = path.dirname(fileURLToPath(import.meta.url))
const fontDir = path.resolve(process.env.TARVEL_FONT_DIR || path.join(here, 'fonts'))
const iconDir = path.resolve(process.env.TARVEL_ICON_DIR || path.join(here, 'icons'))
const lottieDir = path.resolve(path.join(here, 'lottie'))
const assetTypes = { '.json': 'application/json', '.js': 'application/javascript', '.png': 'image/png', '.svg': 'image/svg+xml' }
const generatedFile = (dir, segments) => {
  if (segments.length === 0) return null
  const file = path.resolve(dir, ...segments)
  if (!file.startsWith(dir + path.sep)) return null
  try {
    return { body: fs.readFileSync(file), type: assetTypes[path.extname(file)] || 'application/octet-stream' }
  } catch {
    return null
  }
}

// The user a bearer token stands for, or null.
const userOf = req => {
  const h = req.headers.authorization
  if (typeof h !== 'string' || !h.startsWith('Bearer ')) return null
  const token = h.slice(7)
  if (token === state.token) return { ...state.defaultUser, token }
  return state.users.get(token) || null
}
const authorized = req => userOf(req) !== null

// A user's role on a board: the one given to them, else what the link grants; a board that
// names nobody belongs to everyone (the single-user boards of the older tests).
const roleOf = (b, user) => {
  if (b.roles.size === 0) return 'owner'
  if (b.roles.has(user.id)) return b.roles.get(user.id)
  return b.link_access === 'viewer' || b.link_access === 'editor' ? b.link_access : null
}

const app = {
  state, board, json, raw, roleOf, userOf,
  tls: () => tls,
  port: () => port,
  origin: () => `${tls ? 'https' : 'http'}://127.0.0.1:${port}`,
  publicRoutes: [], // ({ req, url, parts, method, body, q }) → answer or undefined, before the token check
  routes: [], //      the same with `user`, after it
  commands: {}
}

async function route (req, url, body) {
  const parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent)
  const m = req.method
  if (m === 'POST' && url.pathname === '/login') {
    // A user added with a password signs in with their e-mail and password as themselves.
    const sent = (() => { try { return JSON.parse(body.toString('utf8')) } catch { return null } })()
    // Once such users exist, an e-mail that is none of theirs is refused too.
    const withPassword = [...state.users.values()].filter(u => u.password !== undefined)
    if (withPassword.length) {
      const named = sent && withPassword.find(u => u.email === sent.email)
      if (!named || named.password !== sent.password) return json(null, 401, { error: 'invalid credentials' })
      return json(null, 200, { access_token: named.token, user: { id: named.id } })
    }
    const l = state.login
    const headers = { 'set-cookie': ['theme=dark; Path=/', ...(l.set_cookies || [])] }
    let value = {}
    if (l.mode === 'json') value = { access_token: l.token, user: { id: state.defaultUser.id } }
    if (l.mode === 'header') headers.authorization = l.header_value ?? 'Bearer ' + l.token
    if (l.mode === 'cookie' && !l.set_cookies) headers['set-cookie'].push('auth_token=' + l.token + '; Path=/; HttpOnly')
    if (l.mode === 'empty') return raw(200, '', {})
    if (l.token) state.token = l.token
    return json(null, 200, value, headers)
  }
  // Cookies as a service sets them: /cookies/set stores one, /cookies/echo answers with the
  // Cookie header it got and stores one more per call.
  if (parts[0] === 'cookies' && m === 'GET') {
    const q = url.searchParams
    const n = q.get('n')
    if (parts[1] === 'set') return json(null, 200, { ok: true }, { 'set-cookie': [`${q.get('name')}=${q.get('value')}; Path=/`] })
    const echoed = { n: Number(n), cookie: req.headers.cookie ?? '' }
    if (parts[1] === 'echo') return json(null, 200, echoed, { 'set-cookie': [`echo${n}=1; Path=/`] })
  }
  // Static assets and presigned file URLs are public, as downloads send no token.
  // A board with a picture of its own keeps it; the others are drawn from their documents.
  const previewed = parts[0] === 'assets' && parts[1] === 'previews' && parts.length === 3 && app.previewUrl
    ? state.boards.get(parts[2].replace(/\.png$/, '')) : undefined
  if (previewed && !previewed.record?.preview_url) {
    const b = previewed
    if (b.preview?.seq !== b.seq) b.preview = { seq: b.seq, png: renderBoardPreview(b.doc.getMap('entities').toJSON()) }
    return raw(200, b.preview.png, { 'content-type': 'image/png' })
  }
  if (parts[0] === 'assets' || parts[0] === 'files') {
    const a = state.assets.get(url.pathname)
    if (a) return raw(200, a, { 'content-type': 'application/octet-stream' })
    const generated = parts[0] !== 'assets' ? null
      : parts[1] === 'fonts' ? generatedFile(fontDir, parts.slice(2))
      : parts[1] === 'svg' || parts[1] === 'emoji' ? generatedFile(iconDir, parts.slice(1))
      : parts[1] === 'lottie' ? generatedFile(lottieDir, parts.slice(2))
      : null
    return generated ? raw(200, generated.body, { 'content-type': generated.type }) : raw(404, 'not found')
  }
  const ctx = { req, url, parts, method: m, body, q: url.searchParams }
  for (const r of app.publicRoutes) { const out = await r(ctx); if (out) return out }
  const user = userOf(req)
  if (!user) return json(null, 401, { error: 'unauthorized' })
  ctx.user = user
  for (const r of app.routes) { const out = await r(ctx); if (out) return out }

  if (parts[0] === 'projects' && parts.length === 3 && m === 'GET') {
    const p = state.projects.get(parts[1]) || {}
    const v = p[parts[2]]
    return v === undefined ? json(null, 404, { error: 'no such project' }) : json(null, 200, v)
  }
  if (parts[0] !== 'boards' || parts.length < 2) return json(null, 404, { error: 'no route' })
  if (!state.boards.has(parts[1])) return json(null, 404, { error: 'no such board' })
  const b = board(parts[1])
  const role = roleOf(b, user)
  if (role === null) return json(null, 404, { error: 'no such board' })
  const rest = parts.slice(2).join('/')
  const q = url.searchParams
  if (rest === '' && m === 'GET') return json(null, 200, { ...b.record, user_role: role, link_access: b.link_access ?? 'none' })
  if (rest === '' && m === 'PATCH') {
    if (role === 'viewer') return json(null, 403, { error: 'forbidden' })
    const v = JSON.parse(body.toString('utf8'))
    if (typeof v.title === 'string') { b.record.title = v.title; b.changed_at = new Date(state.now()).toISOString() }
    return raw(204, '')
  }
  if (rest === 'view' && m === 'POST') { b.views.push(JSON.parse(body.toString('utf8'))); return json(null, 200, { ok: true }) }
  if (rest === 'members' && m === 'GET') return json(null, 200, b.members)
  if (rest === 'members' && m === 'POST') {
    const v = JSON.parse(body.toString('utf8'))
    if (Array.isArray(b.members)) b.members.push({ user_id: v.user_id, role: v.role })
    return raw(201, '')
  }
  if (rest === 'voting/end' && m === 'POST') return json(null, 200, { status: 'ended', results: {} })
  if (rest === 'files/presign' && m === 'GET') {
    const key = q.get('key')
    return json(null, 200, { url: `${tls ? 'https' : 'http'}://127.0.0.1:${port}/files/${encodeURIComponent(key)}`, expires_in: 900 })
  }
  if (rest === 'events' && m === 'GET') {
    const since = Number(q.get('since'))
    const limit = Number(q.get('limit'))
    const page = b.events.filter(e => typeof e.seq !== 'number' || e.seq > since).slice(0, limit)
    const headers = b.min_event_seq === null ? {} : { 'x-min-event-seq': String(b.min_event_seq) }
    return json(null, 200, page, headers)
  }
  if (rest === 'yrs/updates' && m === 'GET') {
    if (Number(q.get('base_generation')) !== b.generation) return json(null, 410, { error: 'REBOOTSTRAP_REQUIRED' })
    const since = Number(q.get('since_seq'))
    const limit = Number(q.get('limit'))
    const after = b.updates.filter(u => u.seq > since)
    const page = after.slice(0, limit)
    const next = page.length ? page[page.length - 1].seq : since
    return raw(200, Buffer.concat(page.map(frame)), {
      'content-type': 'application/octet-stream',
      'x-next-event-seq': String(next),
      'x-has-more': after.length > page.length ? 'true' : 'false'
    })
  }
  if (rest === 'yrs/base' && m === 'GET') {
    // Kept until the document changes, as a service keeps its stored base: encoding a board of
    // 10,000 shapes takes longer than the rest of a load.
    b.base_bytes ??= Buffer.from(Y.encodeStateAsUpdate(b.doc))
    return raw(200, b.base_bytes, {
      'content-type': 'application/octet-stream',
      'x-base-seq': String(b.seq),
      'x-base-generation': String(b.generation),
      'x-client-yupdate-v1': 'true',
      'x-yrs-authority-v1': 'true'
    })
  }
  return boardSessionRoute(b, rest, m, req) ?? json(null, 404, { error: 'no route' })
}

// The first fault whose route matches "METHOD /path" (no query); counted down when limited.
function takeFault (req, url) {
  const key = req.method + ' ' + url.pathname
  const f = state.faults.find(f => f.route === key && (f.times === undefined || f.times > 0))
  if (f && f.times !== undefined) f.times -= 1
  return f
}

function answer (req, res, url, body) {
  const fault = takeFault(req, url)
  const go = async () => {
    if (fault && fault.drop) { req.socket.destroy(); return }
    let out = await route(req, url, body)
    if (req.method !== 'GET') state.onChange?.()
    if (fault && fault.body !== undefined) out = { ...out, body: Buffer.from(fault.body, fault.body_encoding || 'utf8') }
    if (fault && fault.status !== undefined) out = { ...out, status: fault.status }
    const headers = { ...out.headers, ...(fault && fault.headers ? fault.headers : {}) }
    if (fault && fault.truncate !== undefined) {
      res.writeHead(out.status, { ...headers, 'content-length': String(out.body.length) })
      res.write(out.body.subarray(0, fault.truncate))
      setTimeout(() => req.socket.destroy(), 20)
      return
    }
    if (fault && fault.chunked) {  // no Content-Length: the body streams in chunks
      res.writeHead(out.status, headers)
      res.write(out.body)
      res.end()
      return
    }
    res.writeHead(out.status, { ...headers, 'content-length': String(out.body.length) })
    res.end(out.body)
  }
  if (fault && fault.delay_ms) return new Promise(resolve => setTimeout(resolve, fault.delay_ms)).then(go)
  return go()
}

const loggedBodyLimit = 8 << 20

// TARVEL_STAND_IN_REQUEST_LOG names a file that gets one JSON line per request, written at
// once: for a program whose stand-in is stopped with it (the demo run).
const requestLogFile = process.env.TARVEL_STAND_IN_REQUEST_LOG
const logToFile = entry => { if (requestLogFile) fs.appendFileSync(requestLogFile, JSON.stringify(entry) + '\n') }

const handler = (req, res) => {
  const chunks = []
  req.on('data', c => chunks.push(c))
  req.on('end', () => {
    state.in_flight += 1
    state.max_in_flight = Math.max(state.max_in_flight, state.in_flight)
    res.once('close', () => { state.in_flight -= 1 })
    const body = Buffer.concat(chunks)
    const url = new URL(req.url, 'http://127.0.0.1')
    // The client's port tells its connections apart.
    const client = req.socket.remotePort
    // Large bodies (the upload benchmark's files) are logged by their size only.
    const logged = body.length <= loggedBodyLimit
    state.log.push({ method: req.method, target: req.url, headers: req.headers, body: logged ? body.toString('utf8') : '',
      body_b64: logged ? body.toString('base64') : '', body_size: body.length, port: client })
    logToFile({ method: req.method, target: req.url, body: logged ? body.toString('utf8') : '' })
    answer(req, res, url, body).catch(e => {
      if (res.headersSent) { req.socket.destroy(); return }
      res.writeHead(500, { 'content-type': 'text/plain' })
      res.end(String(e && e.stack))
    })
  })
}

const server = tls ? https.createServer(tls, handler) : http.createServer(handler)
let port = 0

// The realtime socket of one board.
const wss = new WebSocketServer({ noServer: true })
const sendAll = (b, data, except) => { for (const s of b.sockets) if (s !== except && s.readyState === 1) s.send(data) }
// Each entry names the user as their account does; a picture address, set with the "user"
// command, goes with it.
const sessionUser = s => {
  const user = [state.defaultUser, ...state.users.values()].find(u => u.id === s.user_id)
  const entry = { user_id: s.user_id, display_name: user?.username ?? s.user_id }
  return user?.picture === undefined ? entry : { ...entry, profile_picture_url: user.picture }
}
const sessionsUpdate = b => sendAll(b, JSON.stringify({ type: 'sessions_update', users: [...b.sockets].map(sessionUser) }))

// A text "commit" or the binary commit frame: u32 length of the header JSON, the JSON, the raw update.
const readCommit = (data, isBinary) => {
  if (!isBinary) {
    const m = JSON.parse(data.toString('utf8'))
    if (m.type !== 'commit') return { message: m }
    const update = m.yrs && typeof m.yrs.update_b64 === 'string' ? Buffer.from(m.yrs.update_b64, 'base64') : null
    return { message: m, update }
  }
  const n = data.readUInt32BE(0)
  const m = JSON.parse(data.subarray(4, 4 + n).toString('utf8'))
  return { message: m, update: data.subarray(4 + n) }
}

// A document update to every open socket of the board, as the service relays it.
const sendUpdate = (b, u) => {
  for (const s of b.sockets) {
    if (s.readyState !== 1) continue
    if (b.binary_updates) s.send(frame(u), { binary: true })
    else s.send(JSON.stringify({ type: 'yrs_update', seq: u.seq, yupdate: Buffer.from(u.update).toString('base64') }))
  }
}

function onCommit (b, socket, m, update) {
  const id = typeof m.client_event_id === 'string' ? m.client_event_id : null
  const nack = (reason, retryable) => socket.send(JSON.stringify({ type: 'nack', client_event_id: id, retryable, reason }))
  const y = m.yrs
  if (!y || y.encoding !== 'yrs-v1' || y.protocol_version !== 1) return nack('bad envelope', false)
  if (y.base_generation !== b.generation) return nack('stale generation', false)
  if (b.nack_next) { const r = b.nack_next; b.nack_next = null; return nack(r.reason || 'scripted', !!r.retryable) }
  const ack = () => { if (!b.withhold_acks) socket.send(JSON.stringify({ type: 'ack', client_event_id: id })) }
  if (id !== null && b.applied.has(id)) return ack()
  try {
    Y.applyUpdate(b.doc, update, id || '')
  } catch (e) {
    return nack('update rejected: ' + String(e && e.message), false)
  }
  if (id !== null) b.applied.add(id)
  b.commits.push(id)
  const u = b.updates[b.updates.length - 1]
  ack()
  sendUpdate(b, u)
  // The update already carries the change: the commit broadcast goes without actions.
  sendAll(b, JSON.stringify({ type: 'commit', seq: u.seq, event_type: m.event_type, client_event_id: id, session_id: m.session_id, payload: {} }))
}

wss.on('connection', (socket, req, b, url) => {
  socket.on('pong', data => { (socket.pongs ||= []).push(data.toString('base64')) })
  // The token's user, unless the test names one.
  socket.user_id = url.searchParams.get('user') || (userOf(req) || {}).id || 'user'
  socket.account_id = userOf(req)?.id ?? null  // whose view of shared state this socket gets
  socket.session_id = url.searchParams.get('session_id')
  b.sockets.add(socket)
  // Every connection gets an id ordinal of its own, as the service gives each writer a band of
  // new-entity ids; a test may name the ordinal.
  const named = url.searchParams.get('ordinal')
  b.next_ordinal = (b.next_ordinal ?? 0) + 1
  socket.send(JSON.stringify({ type: 'id_ordinal', ordinal: named !== null ? Number(named) : b.next_ordinal }))
  sessionsUpdate(b)
  socket.on('message', (data, isBinary) => {
    try {
      const { message: m, update } = readCommit(data, isBinary)
      if (m.type === 'commit') onCommit(b, socket, m, update)
      else if (m.type === 'preview') {
        // The payload's text as it came, so tests can see its key order.
        (b.previews ||= []).push(JSON.stringify(m.payload))
        sendAll(b, JSON.stringify({ type: 'preview', payload: m.payload, user_id: socket.user_id }), socket)
      }
    } catch (e) {
      socket.send(JSON.stringify({ type: 'nack', client_event_id: null, retryable: false, reason: 'bad frame' }))
    }
  })
  socket.on('close', () => { b.sockets.delete(socket); sessionsUpdate(b) })
})

const upgrade = (req, sock, head) => {
  const url = new URL(req.url, 'http://127.0.0.1')
  const m = /^\/boards\/([^/]+)\/ws$/.exec(url.pathname)
  state.log.push({ method: 'GET', target: req.url, headers: req.headers, body: '' })
  if (!m || !authorized(req)) { sock.end('HTTP/1.1 ' + (m ? '401 Unauthorized' : '404 Not Found') + '\r\n\r\n'); return }
  const b = board(decodeURIComponent(m[1]))
  // A user whose connection is down for a while: their sockets are refused until then.
  const user = userOf(req)
  if (user && (b.refused_until?.get(user.id) ?? 0) > Date.now()) {
    b.refused = (b.refused ?? 0) + 1
    sock.end('HTTP/1.1 503 Service Unavailable\r\n\r\n')
    return
  }
  wss.handleUpgrade(req, sock, head, ws => wss.emit('connection', ws, req, b, url))
}
server.on('upgrade', upgrade)

// The board's sockets, or only those of one session when the command names it.
const sockets = c => [...board(c.board).sockets].filter(s => c.session === undefined || s.session_id === c.session)

// The board list gives each board without a picture of its own the picture of its document
// as it is now, under an address that changes with the document.
const renderPreviews = () => {
  app.previewUrl = (id, b) => `${app.origin()}/assets/previews/${encodeURIComponent(id)}.png?seq=${b.seq}`
}

const commands = {
  render_previews: () => { renderPreviews() },
  clock: c => { state.clockOffset = Number(c.offset_ms) || 0 },
  login: c => { state.login = { mode: c.mode, token: c.token ?? null, header_value: c.header_value ?? null, set_cookies: c.set_cookies ?? null } },
  token: c => { state.token = c.token },
  board: c => {
    const b = board(c.id)
    if (c.record !== undefined) b.record = c.record
    if (c.members !== undefined) b.members = c.members
    if (c.roles !== undefined) b.roles = new Map(Object.entries(c.roles))
    if (c.link_access !== undefined) b.link_access = c.link_access
    if (c.backup_b64 !== undefined) b.backup = Buffer.from(c.backup_b64, 'base64')
  },
  user: c => {
    // Another user and the token that signs them in.
    state.users.set(c.token, { id: c.id, username: c.username ?? c.id, email: c.email ?? c.id + '@example.test', token: c.token, picture: c.picture, password: c.password })
  },
  events: c => {
    const b = board(c.board)
    if (c.events) b.events.push(...c.events)
    if (c.count) {
      if (c.start_seq !== undefined) b.seq = c.start_seq - 1
      for (let i = 0; i < c.count; i++) b.events.push({ seq: ++b.seq, event_type: 'world_commit', payload: { actions: [] } })
    }
    if (c.min_event_seq !== undefined) b.min_event_seq = c.min_event_seq
  },
  edit: c => {
    const b = board(c.board)
    b.doc.transact(() => { b.doc.getMap(c.map || 'meta').set(c.key, c.value) }, c.client_event_id || '')
    return { seq: b.seq }
  },
  apply: c => {
    // A change of the authority that no socket is told about: what a client misses while away.
    const b = board(c.board)
    Y.applyUpdate(b.doc, Buffer.from(c.update_b64, 'base64'), c.client_event_id || '')
    return { seq: b.seq }
  },
  set_field: c => {
    // {board, entity, component, field, value | number, client_id}: another client's edit of one field of a
    // component, made in a document of its own (client id 1 unless named) from the board's state
    // and applied as its commit would be; no socket is told, so the others write concurrently,
    // unless `broadcast` sends it to the open sockets as that client's live edit.
    const b = board(c.board)
    const other = new Y.Doc()
    Y.applyUpdate(other, Y.encodeStateAsUpdate(b.doc))
    // Named after the update went in: yjs would take its own id in the update for a clash.
    other.clientID = c.client_id ?? 1
    const known = Y.encodeStateVector(other)
    const fields = other.getMap('entities').get(String(c.entity))?.get('components')?.get(c.component)?.get('fields')
    if (!fields) throw new Error('no field_lww component ' + c.component + ' on ' + c.entity)
    // `number` ("NaN", "Infinity") stands for a number JSON cannot carry, as any yjs client may write.
    fields.set(c.field, c.number !== undefined ? Number(c.number) : c.value)
    Y.applyUpdate(b.doc, Y.encodeStateAsUpdate(other, known), c.client_event_id || '')
    if (c.broadcast) sendUpdate(b, b.updates[b.updates.length - 1])
    return { seq: b.seq }
  },
  seed_shapes: c => {
    // A board of `count` shapes in the board document's layout, written in one transaction: rows
    // of 100, 30 apart, with the ids 2^32 + i. With `broadcast` the open sockets get the update,
    // as another writer's commit; without it only a later catch-up or load sees them.
    const b = board(c.board)
    const entities = b.doc.getMap('entities')
    const fieldsOf = o => { const f = new Y.Map(); for (const [k, v] of Object.entries(o)) f.set(k, v); return f }
    const component = o => { const i = new Y.Map(); i.set('alive', true); i.set('mode', 'field_lww'); i.set('fields', fieldsOf(o)); return i }
    b.doc.transact(() => {
      b.doc.getMap('meta').set('schema_version', 2)
      for (let i = 0; i < c.count; i++) {
        const e = new Y.Map()
        entities.set(String(2 ** 32 + i), e)
        e.set('alive', true)
        const comps = new Y.Map()
        e.set('components', comps)
        // A transform as the board's writer puts it: the centre as "position", then rotation and scale.
        comps.set('transform', component({ position: [(i % 100) * 30, Math.floor(i / 100) * 30], rotation: 0, scale: [1, 1] }))
        comps.set('shape', component({ shape: i % 2 ? 'ellipse' : 'rect', size: [24, 24], fill: '#' + (0x100000 + i * 97 % 0xEFFFFF).toString(16) }))
      }
    }, c.client_event_id || '')
    if (c.broadcast) sendUpdate(b, b.updates[b.updates.length - 1])
    return { seq: b.seq }
  },
  // {board, entities}: entities in the demo seed's form ({entity, components, opaque}, texts as
  // structural text), in one transaction of a schema-2 document; `broadcast` as for seed_shapes.
  seed_entities: c => {
    const b = board(c.board)
    seedEntities(b, c.entities, c.client_event_id || '')
    if (c.broadcast) sendUpdate(b, b.updates[b.updates.length - 1])
    return { seq: b.seq }
  },
  generation: c => { board(c.board).generation = c.value },
  nack_next: c => { board(c.board).nack_next = { retryable: !!c.retryable, reason: c.reason } },
  withhold_acks: c => { board(c.board).withhold_acks = !!c.value },
  binary_updates: c => { board(c.board).binary_updates = !!c.value },
  ws_send: c => {
    // Crafted frames to every socket of the board: text, or binary from base64.
    for (const s of sockets(c)) s.send(c.binary_b64 !== undefined ? Buffer.from(c.binary_b64, 'base64') : c.text, { binary: c.binary_b64 !== undefined })
    return { sockets: sockets(c).length }
  },
  ws_update_frames: c => {
    // Stored updates again as one binary frame, in the order and with the seqs given.
    const b = board(c.board)
    const out = Buffer.concat(c.seqs.map(seq => frame({ ...b.updates.find(u => u.seq === seq) })))
    for (const s of sockets(c)) s.send(out, { binary: true })
  },
  previews: c => ({ previews: board(c.board).previews || [] }),
  ws_resync: c => { for (const s of sockets(c)) s.send(JSON.stringify({ type: 'resync' })) },
  ws_ping: c => { for (const s of sockets(c)) s.ping(Buffer.from(c.bytes_b64 || '', 'base64')) },
  ws_pongs: c => ({ pongs: sockets(c).map(s => s.pongs || []) }),
  ws_close: c => { for (const s of sockets(c)) { if (c.drop) s.terminate(); else s.close(1000) } },
  // {board, user, ms}: the user's sockets of the board are dropped and refused for ms.
  ws_outage: c => {
    const b = board(c.board)
    ;(b.refused_until ||= new Map()).set(c.user, Date.now() + c.ms)
    let dropped = 0
    for (const s of b.sockets) if (s.account_id === c.user) { s.terminate(); dropped += 1 }
    return { dropped }
  },
  // The board document as yjs reads it: each entity's components with their fields (a text
  // component's content as its XML text), and how many commits the authority applied.
  document: c => {
    const b = board(c.board)
    return { entities: b.doc.getMap('entities').toJSON(), commits: b.commits.length, seq: b.seq }
  },
  gc_events: c => { const b = board(c.board); b.min_event_seq = c.min_event_seq; b.events = b.events.filter(e => e.seq >= c.min_event_seq) },
  bump_generation: c => { board(c.board).generation += 1 },
  ws_stats: c => {
    const b = board(c.board)
    // refused: sockets turned away by an outage so far.
    return { sockets: b.sockets.size, sessions: [...b.sockets].map(s => s.session_id), seq: b.seq, commits: b.commits, generation: b.generation,
      refused: b.refused ?? 0,
      update_b64: Buffer.from(Y.encodeStateAsUpdate(b.doc)).toString('base64') }
  },
  project: c => { state.projects.set(c.id, { statuses: c.statuses, tags: c.tags }) },
  asset: c => { state.assets.set(c.path, Buffer.from(c.body_b64, 'base64')) },
  fault: c => { state.faults.unshift({ ...c }) },
  clear_faults: () => { state.faults = [] },
  in_flight: () => ({ now: state.in_flight, max: state.max_in_flight }),
  reset_in_flight: () => { state.max_in_flight = state.in_flight },
  log: () => ({ requests: state.log }),
  clear_log: () => { state.log = [] },
  views: c => ({ views: board(c.board).views }),
  base: c => {
    const b = board(c.board)
    return { seq: b.seq, generation: b.generation, update_b64: Buffer.from(Y.encodeStateAsUpdate(b.doc)).toString('base64') }
  },
  // {board, state_vector_b64}: what the document holds beyond that state, and its own state, so
  // a test's peer catches up without the whole document each time.
  diff: c => {
    const b = board(c.board)
    const known = c.state_vector_b64 ? Buffer.from(c.state_vector_b64, 'base64') : undefined
    return { update_b64: Buffer.from(Y.encodeStateAsUpdate(b.doc, known)).toString('base64'),
      state_vector_b64: Buffer.from(Y.encodeStateVector(b.doc)).toString('base64') }
  }
}

for (const m of routeModules) (await import(m)).install(app)
Object.assign(commands, app.commands)
Object.assign(commands, boardSessionCommands(board))
// The demo: its seed, kept in TARVEL_DEMO_STATE between runs when that names a folder (the
// run command's); a folder without a store yet is seeded, under a generation of its own.
let demoStore = null
if (process.env.TARVEL_DEMO_SEED) {
  const { seedDemo } = await import('./demo_seed.mjs')
  renderPreviews()
  if (process.env.TARVEL_DEMO_STATE) {
    const { openDemoStore } = await import('./demo_store.mjs')
    demoStore = openDemoStore(process.env.TARVEL_DEMO_STATE, app)
  }
  seedDemo(process.env.TARVEL_DEMO_SEED, { state, board }, { board: !demoStore?.loaded })
  // A client's pending commits of an earlier, forgotten demo are stale in a new one.
  if (demoStore && !demoStore.loaded) for (const b of state.boards.values()) b.generation = Math.floor(Date.now() / 1000)
  if (demoStore) {
    state.onChange = demoStore.save
    demoStore.save()
  }
}
const stop = () => { demoStore?.flush(); process.exit(0) }
if (demoStore) for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, stop)

server.listen(0, '127.0.0.1', () => {
  port = server.address().port
  process.stdout.write(JSON.stringify({ port }) + '\n')
  const rl = readline.createInterface({ input: process.stdin })
  rl.on('line', line => {
    if (!line.trim()) return
    let c
    try { c = JSON.parse(line) } catch (e) { process.stdout.write(JSON.stringify({ ok: false, error: 'bad json' }) + '\n'); return }
    try {
      const f = commands[c.cmd]
      if (!f) throw new Error('unknown command ' + c.cmd)
      const r = f(c) || {}
      // A document may hold what JSON has no form for (a peer's big integer): shown as its digits.
      process.stdout.write(JSON.stringify({ ...r, _req: c._req, ok: true }, (k, v) => (typeof v === 'bigint' ? String(v) : v)) + '\n')
    } catch (e) {
      process.stdout.write(JSON.stringify({ _req: c._req, ok: false, error: String(e && e.message) }) + '\n')
    }
  })
  rl.on('close', () => { server.closeAllConnections?.(); server.close(); stop() })
})
