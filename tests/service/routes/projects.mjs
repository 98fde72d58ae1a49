// Projects and their task statuses and tags: the list, creating, renaming, favouring and
// deleting projects (only their owner may rename or delete), and creating, changing and
// deleting statuses and tags. Reading the statuses and tags is the server's own route.
export function install (app) {
  const { state, json, raw } = app
  let created = 0
  let options = 0

  // A project the "project" command made names nobody: it is the default user's.
  const ownerOf = p => p.owner ?? state.defaultUser.id
  const visible = (p, user) => ownerOf(p) === user.id || (p.shared ?? []).includes(user.id)
  const favorites = p => (p.favorites ??= new Set())
  const listItem = (id, p, user) => ({ id, name: p.name ?? '', created_at: p.created_at ?? '2024-03-05T10:00:00Z', is_favorite: favorites(p).has(user.id) })
  const parse = body => { try { return JSON.parse(body.toString('utf8')) } catch { return null } }

  app.routes.push(({ method, parts, body, user }) => {
    if (parts[0] !== 'projects') return
    if (parts.length === 1 && method === 'GET') {
      return json(null, 200, [...state.projects].filter(([, p]) => visible(p, user)).map(([id, p]) => listItem(id, p, user)))
    }
    if (parts.length === 1 && method === 'POST') {
      const v = parse(body)
      if (!v || typeof v.name !== 'string' || v.name === '') return json(null, 422, { error: 'name' })
      let id
      do id = 'project-' + (++created); while (state.projects.has(id))
      state.projects.set(id, { name: v.name, owner: user.id, created_at: new Date().toISOString(), statuses: [], tags: [] })
      return json(null, 201, { id, name: v.name })
    }
    const p = state.projects.get(parts[1])
    if (!p || !visible(p, user)) return json(null, 404, { error: 'no such project' })
    const owner = ownerOf(p) === user.id
    if (parts.length === 2 && method === 'PATCH') {
      if (!owner) return json(null, 403, { error: 'forbidden' })
      const v = parse(body)
      if (!v || typeof v.name !== 'string') return json(null, 422, { error: 'name' })
      p.name = v.name
      return raw(204, '')
    }
    if (parts.length === 2 && method === 'DELETE') {
      if (!owner) return json(null, 403, { error: 'forbidden' })
      state.projects.delete(parts[1])
      return raw(204, '')
    }
    if (parts.length === 3 && parts[2] === 'favorite' && method === 'POST') {
      const f = favorites(p)
      if (f.has(user.id)) f.delete(user.id); else f.add(user.id)
      return json(null, 200, { is_favorite: f.has(user.id) })
    }
    const kind = parts[2]
    if ((kind !== 'statuses' && kind !== 'tags') || method === 'GET') return
    if (!Array.isArray(p[kind])) p[kind] = []
    const list = p[kind]
    if (parts.length === 3 && method === 'POST') {
      const v = parse(body)
      if (!v || typeof v.label !== 'string') return json(null, 422, { error: 'label' })
      const taken = id => [...state.projects.values()].some(q => [...(q.statuses ?? []), ...(q.tags ?? [])].some(o => o?.id === id))
      let id
      do id = (kind === 'tags' ? 'tag-' : 'status-') + (++options); while (taken(id))
      const option = { id, label: v.label, color: typeof v.color === 'string' ? v.color : '#64748B' }
      list.push(option)
      return json(null, 201, option)
    }
    if (parts.length !== 4) return
    const at = list.findIndex(o => o && o.id === parts[3])
    if (at < 0) return json(null, 404, { error: 'no such option' })
    if (method === 'PATCH') {
      const v = parse(body)
      if (!v || typeof v !== 'object') return json(null, 422, { error: 'body' })
      if (typeof v.label === 'string') list[at].label = v.label
      if (typeof v.color === 'string') list[at].color = v.color
      return json(null, 200, list[at])
    }
    if (method === 'DELETE') {
      list.splice(at, 1)
      return raw(204, '')
    }
  })

  Object.assign(app.commands, {
    // A project of a given owner, shared with others; answers nothing else.
    owned_project: c => { state.projects.set(c.id, { name: c.name ?? c.id, owner: c.owner, shared: c.shared ?? [], statuses: c.statuses ?? [], tags: c.tags ?? [] }) },
    project_state: c => {
      const p = state.projects.get(c.id)
      return { project: p ? { name: p.name ?? null, statuses: p.statuses ?? null, tags: p.tags ?? null, favorites: [...(p.favorites ?? [])] } : null }
    }
  })
}
