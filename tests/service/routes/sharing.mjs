// Sharing a board: members added or changed by user (only the owner may), removed with the
// user in the DELETE body, the board's link access, the user search and the embed code.
export function install (app) {
  const { state, board, json, raw, roleOf } = app
  let embeds = 0

  const allUsers = () => [state.defaultUser, ...state.users.values()]
  const parse = body => { try { return JSON.parse(body.toString('utf8')) } catch { return null } }

  app.routes.push(({ method, parts, body, user, q }) => {
    if (method === 'GET' && parts[0] === 'users' && parts[1] === 'search' && parts.length === 2) {
      const text = (q.get('q') ?? '').toLowerCase()
      const limit = Number(q.get('limit'))
      if (!text || !Number.isInteger(limit) || limit < 1) return json(null, 422, { error: 'q and limit' })
      const found = allUsers().filter(u => u.username.toLowerCase().includes(text) || u.email.toLowerCase().includes(text))
      return json(null, 200, found.slice(0, limit).map(u => ({ id: u.id, username: u.username, email: u.email })))
    }
    if (parts[0] !== 'boards' || parts.length < 2 || !state.boards.has(parts[1])) return
    const b = board(parts[1])
    const role = roleOf(b, user)
    if (role === null) return
    const rest = parts.slice(2).join('/')
    const owner = role === 'owner'
    if (rest === 'members' && (method === 'POST' || method === 'DELETE')) {
      if (!owner) return json(null, 403, { error: 'forbidden' })
      const v = parse(body)
      if (!v || typeof v.user_id !== 'string') return json(null, 422, { error: 'user_id' })
      if (!Array.isArray(b.members)) b.members = []
      const at = b.members.findIndex(m => m && m.user_id === v.user_id)
      if (method === 'DELETE') {
        if (at < 0) return json(null, 404, { error: 'not a member' })
        b.members.splice(at, 1)
        b.roles.delete(v.user_id)
        return raw(204, '')
      }
      if (!['viewer', 'editor', 'owner'].includes(v.role)) return json(null, 422, { error: 'role' })
      const known = allUsers().find(u => u.id === v.user_id)
      const member = { user_id: v.user_id, username: known?.username ?? v.user_id, email: known?.email ?? '', role: v.role }
      if (at < 0) b.members.push(member); else b.members[at] = { ...b.members[at], role: v.role }
      // A board that names its users gives the new member their role.
      if (b.roles.size > 0) b.roles.set(v.user_id, v.role)
      return raw(201, '')
    }
    if (rest === '' && method === 'PATCH') {
      const v = parse(body)
      if (!v || v.link_access === undefined) return
      if (!owner) return json(null, 403, { error: 'forbidden' })
      if (!['none', 'viewer', 'editor'].includes(v.link_access)) return json(null, 422, { error: 'link_access' })
      b.link_access = v.link_access
      return raw(204, '')
    }
    if (rest === 'embed') {
      if (method === 'GET') return json(null, 200, { token: b.embed ?? null })
      if (!owner) return json(null, 403, { error: 'forbidden' })
      if (method === 'POST') {
        b.embed = 'embed-' + parts[1] + '-' + (++embeds)
        return json(null, 201, { token: b.embed })
      }
      if (method === 'DELETE') {
        b.embed = null
        return raw(204, '')
      }
    }
  })

  Object.assign(app.commands, {
    sharing: c => {
      const b = board(c.board)
      return { members: b.members, roles: Object.fromEntries(b.roles), link_access: b.link_access, embed: b.embed ?? null }
    }
  })
}
