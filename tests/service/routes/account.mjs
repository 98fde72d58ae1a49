// The signed-in user's account: the profile (PATCH /users/{id}, only one's own), the
// profile picture (multipart, stored with its name and type), the password, the colour
// preferences, and support reports (multipart, kept for the tests to read).
export function install (app) {
  const { state, json, raw } = app
  const parse = body => { try { return JSON.parse(body.toString('utf8')) } catch { return null } }
  const profiles = new Map()   // user id → { first_name, last_name, username, profile_picture_url }
  const passwords = new Map()  // user id → password; "secret123" until changed
  const preferences = new Map()
  const reports = []
  let pictures = 0

  const form = (req, body) => new Request('http://127.0.0.1/', { method: 'POST', headers: { 'content-type': req.headers['content-type'] ?? '' }, body }).formData()
  const profileOf = user => ({ first_name: '', last_name: '', username: user.username, ...(profiles.get(user.id) ?? {}) })

  app.routes.push(async ({ method, url, parts, body, user, req }) => {
    if (method === 'GET' && url.pathname === '/me') {
      const p = profileOf(user)
      const me = { id: user.id, email: user.email, ...p }
      if (!me.profile_picture_url) delete me.profile_picture_url
      return json(null, 200, me)
    }
    if (parts[0] === 'users' && parts[1] === 'current') {
      if (parts[2] === 'change-password' && parts.length === 3 && method === 'POST') {
        const v = parse(body)
        if (!v || typeof v.current_password !== 'string' || typeof v.new_password !== 'string') return json(null, 422, { error: 'passwords' })
        if (v.current_password !== (passwords.get(user.id) ?? 'secret123')) return json(null, 403, { error: 'wrong password' })
        if (v.new_password.length < 8) return json(null, 422, { error: 'too short' })
        passwords.set(user.id, v.new_password)
        return raw(204, '')
      }
      if (parts[2] === 'preferences' && parts.length === 3) {
        if (method === 'GET') return json(null, 200, preferences.get(user.id) ?? { recent: [], custom: [] })
        if (method === 'PATCH') {
          const v = parse(body)
          if (!v || typeof v !== 'object') return json(null, 422, { error: 'body' })
          preferences.set(user.id, { ...(preferences.get(user.id) ?? { recent: [], custom: [] }), ...v })
          return json(null, 200, preferences.get(user.id))
        }
      }
      return
    }
    if (parts[0] === 'users' && parts.length >= 2 && parts[1] !== 'search') {
      if (parts[1] !== user.id) return json(null, 403, { error: 'not your profile' })
      if (parts.length === 2 && method === 'PATCH') {
        const v = parse(body)
        if (!v || typeof v.username !== 'string' || typeof v.first_name !== 'string' || typeof v.last_name !== 'string') return json(null, 422, { error: 'username, first_name, last_name' })
        if (v.username.trim() === '') return json(null, 422, { error: 'username' })
        profiles.set(user.id, { ...profiles.get(user.id), username: v.username, first_name: v.first_name, last_name: v.last_name })
        return raw(204, '')
      }
      if (parts.length === 3 && parts[2] === 'profile-picture' && method === 'POST') {
        const f = await form(req, body)
        const file = f.get('profile_picture')
        if (!file || typeof file === 'string') return json(null, 422, { error: 'profile_picture' })
        const url = `${app.origin()}/assets/avatars/${user.id}-${++pictures}`
        state.assets.set(new URL(url).pathname, Buffer.from(await file.arrayBuffer()))
        profiles.set(user.id, { ...profileOf(user), profile_picture_url: url, upload: { name: file.name, type: file.type, size: file.size } })
        return json(null, 201, { profile_picture_url: url })
      }
    }
    if (method === 'POST' && url.pathname === '/support/reports') {
      const f = await form(req, body)
      const parts = []
      for (const [name, value] of f.entries()) {
        if (typeof value === 'string') parts.push({ name, text: value })
        else parts.push({ name, file_name: value.name, type: value.type, body_b64: Buffer.from(await value.arrayBuffer()).toString('base64') })
      }
      reports.push({ user: user.id, parts })
      return json(null, 201, { id: 'report-' + reports.length })
    }
  })

  Object.assign(app.commands, {
    profile: c => ({ profile: profiles.get(c.user) ?? null, password: passwords.get(c.user) ?? 'secret123' }),
    preferences: c => { preferences.set(c.user, c.value) },
    reports: () => ({ reports })
  })
}
