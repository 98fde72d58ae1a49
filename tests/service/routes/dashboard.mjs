// The dashboard's routes: the public settings, the board list, creating,
// importing, favouring, deleting and exporting boards.
import * as Y from 'yjs'

export function install (app) {
  const { state, board, json, raw, roleOf } = app
  state.settings = { public_registration_enabled: true, google_login_enabled: true, yandex_login_enabled: false, vk_login_enabled: false }
  let created = 0

  const listItem = (b, user) => {
    const r = b.record
    const owner = [...b.roles].find(([, role]) => role === 'owner')
    const ownerId = owner ? owner[0] : state.defaultUser.id
    const ownerName = r.owner_username ?? [state.defaultUser, ...state.users.values()].find(u => u.id === ownerId)?.username ?? 'user'
    const item = { id: r.id ?? b.id, title: r.title ?? '', created_at: r.created_at ?? '2024-03-05T10:00:00Z', project_id: r.project_id ?? null,
      owner_id: ownerId, owner_username: ownerName, is_favorite: b.favorites.has(user.id) }
    // When the board last changed: its document or its title.
    const updated = b.changed_at ?? r.updated_at
    if (updated !== undefined) item.updated_at = updated
    const preview = r.preview_url ?? app.previewUrl?.(item.id, b)
    if (preview !== undefined) item.preview_url = preview
    return item
  }

  const newBoard = (user, record) => {
    // Past the ids of boards kept from an earlier run.
    let id
    do id = 'board-' + (++created); while (state.boards.has(id))
    const b = board(id)
    b.record = { id, created_at: new Date().toISOString(), ...record }
    b.roles = new Map([[user.id, 'owner']])
    return b
  }

  app.publicRoutes.push(({ method, url }) => {
    if (method === 'GET' && url.pathname === '/server-settings/public') return json(null, 200, state.settings)
  })

  app.routes.push(async ({ method, url, parts, body, req, user, q }) => {
    if (method === 'GET' && url.pathname === '/boards/all') {
      const visible = [...state.boards.values()].filter(b => roleOf(b, user) !== null)
      return json(null, 200, visible.map(b => listItem(b, user)))
    }
    if (method === 'POST' && url.pathname === '/boards') {
      const v = JSON.parse(body.toString('utf8'))
      if (typeof v.project_id !== 'string' || typeof v.title !== 'string') return json(null, 422, { error: 'project_id and title' })
      const b = newBoard(user, { title: v.title, project_id: v.project_id, visibility: v.visibility })
      return json(null, 201, b.record)
    }
    if (method === 'POST' && url.pathname === '/boards/import') {
      // Node's own multipart reader, as a fetch Request sees the body.
      const form = await new Request('http://127.0.0.1/', { method: 'POST', headers: { 'content-type': req.headers['content-type'] ?? '' }, body }).formData()
      const project = form.get('project_id')
      const file = form.get('file')
      if (typeof project !== 'string' || !file || typeof file === 'string') return json(null, 422, { error: 'project_id and file' })
      const name = file.name.replace(/\.[^.]*$/, '') || file.name
      const b = newBoard(user, { title: name, project_id: project })
      b.backup = Buffer.from(await file.arrayBuffer())
      b.upload = { file_name: file.name, type: file.type }
      return json(null, 201, b.record)
    }
    if (parts[0] !== 'boards' || parts.length < 2 || !state.boards.has(parts[1])) return
    const b = board(parts[1])
    const role = roleOf(b, user)
    if (role === null) return
    const rest = parts.slice(2).join('/')
    if (method === 'POST' && rest === 'favorite') {
      if (b.favorites.has(user.id)) b.favorites.delete(user.id); else b.favorites.add(user.id)
      return json(null, 200, { is_favorite: b.favorites.has(user.id) })
    }
    if (method === 'DELETE' && rest === '') {
      if (role !== 'owner') return json(null, 403, { error: 'forbidden' })
      for (const s of b.sockets) s.terminate()
      state.boards.delete(parts[1])
      return raw(204, '')
    }
    if (method === 'GET' && rest === 'export') {
      const bytes = b.backup ?? Buffer.from(Y.encodeStateAsUpdate(b.doc))
      return raw(200, bytes, { 'content-type': 'application/octet-stream' })
    }
    if (method === 'GET' && rest === 'export/image') {
      const format = q.get('format')
      const types = { png: 'image/png', jpeg: 'image/jpeg', svg: 'image/svg+xml', pdf: 'application/pdf' }
      if (!types[format]) return json(null, 400, { error: 'unknown format' })
      // Stands for the rendered file: what was asked, so the test can read it back.
      const rendered = `${format} of ${parts[1]}` + (q.has('max_px') ? ` at most ${q.get('max_px')} px` : '')
      return raw(200, rendered, { 'content-type': types[format] })
    }
  })

  Object.assign(app.commands, {
    settings: c => { state.settings = c.value },
    // What the last import of a board received: the part's file name and content type.
    upload: c => ({ upload: board(c.board).upload ?? null, backup_b64: (board(c.board).backup ?? Buffer.alloc(0)).toString('base64') })
  })
}
