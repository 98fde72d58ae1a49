// Pages the desktop's web views load: the asset origin's root (the embed surface's host
// page), embed pages, and a provider sign-in page that walks through `steps` pages before
// it sets the "auth_token" cookie and goes to its redirect address.
//   command web_pages {steps?, token?}: the sign-in page's walk and the cookie's value
export function install (app) {
  const { state, raw } = app
  state.webPages = { steps: 2, token: null }
  const page = (body, headers = {}) => raw(200, `<!doctype html><html><head><meta charset="utf-8"></head><body>${body}</body></html>`,
    { 'content-type': 'text/html; charset=utf-8', ...headers })

  app.publicRoutes.push(({ method, url, parts, q }) => {
    if (method !== 'GET') return
    if (url.pathname === '/') return page('asset root')
    if (parts[0] === 'embed') return page(`<p id="embed">embed ${parts.slice(1).join('/')}</p>`)
    if (parts[0] === 'oauth' && parts.length === 2 && parts[1] !== 'google') {
      const step = Number(q.get('step') ?? 0)
      const w = state.webPages
      if (step < w.steps) {
        const next = new URL(url.toString(), app.origin())
        next.searchParams.set('step', String(step + 1))
        return page(`<p>step ${step}</p><script>setTimeout(function () { location.href = ${JSON.stringify(next.pathname + next.search)} }, 50)</script>`)
      }
      const token = w.token ?? state.token
      return page('<p>signed in</p>', { 'set-cookie': [`auth_token=${token}; Path=/; HttpOnly`] })
    }
  })

  Object.assign(app.commands, {
    web_pages: c => {
      if (c.steps !== undefined) state.webPages.steps = c.steps
      if (c.token !== undefined) state.webPages.token = c.token
    }
  })
}
