// A stand-in of Google's two OAuth endpoints and the service's exchange of Google's ID token:
//   GET  /google/auth   the browser's stop: records the PKCE challenge and redirects back
//                       to the loopback address with a code and the state
//   POST /google/token  redeems the code only with the matching verifier, client and
//                       redirect address; answers an ID token
//   POST /oauth/google/exchange  the service's token of the user behind that ID token
import crypto from 'node:crypto'

export function install (app) {
  const { state, json, raw } = app
  state.google = { client_id: 'desktop-client', client_secret: null, user: null, codes: new Map(), id_tokens: new Map() }
  let issued = 0

  const userToken = id => {
    if (id === state.defaultUser.id) return state.token
    for (const [token, u] of state.users) if (u.id === id) return token
    return null
  }

  app.publicRoutes.push(({ method, url, body, q }) => {
    const g = state.google
    if (method === 'GET' && url.pathname === '/google/auth') {
      const redirect = q.get('redirect_uri')
      if (q.get('client_id') !== g.client_id || q.get('code_challenge_method') !== 'S256' || !redirect) return json(null, 400, { error: 'invalid_request' })
      const code = 'code-' + (++issued)
      g.codes.set(code, { challenge: q.get('code_challenge'), redirect, user: g.user ?? state.defaultUser.id })
      const back = new URL(redirect)
      back.searchParams.set('state', q.get('state') ?? '')
      back.searchParams.set('code', code)
      return raw(302, '', { location: back.toString() })
    }
    if (method === 'POST' && url.pathname === '/google/token') {
      const f = new URLSearchParams(body.toString('utf8'))
      const grant = g.codes.get(f.get('code'))
      const challenge = crypto.createHash('sha256').update(f.get('code_verifier') ?? '').digest('base64url')
      const secretOk = g.client_secret === null || f.get('client_secret') === g.client_secret
      if (f.get('grant_type') !== 'authorization_code' || f.get('client_id') !== g.client_id || !secretOk) return json(null, 400, { error: 'invalid_client' })
      if (!grant || grant.challenge !== challenge || grant.redirect !== f.get('redirect_uri')) return json(null, 400, { error: 'invalid_grant' })
      g.codes.delete(f.get('code'))
      const idToken = 'id-token-' + issued
      g.id_tokens.set(idToken, grant.user)
      return json(null, 200, { access_token: 'google-access', id_token: idToken, token_type: 'Bearer', expires_in: 3599 })
    }
    if (method === 'POST' && url.pathname === '/oauth/google/exchange') {
      const v = JSON.parse(body.toString('utf8'))
      const user = g.id_tokens.get(v.id_token)
      const token = user === undefined ? null : userToken(user)
      if (token === null) return json(null, 401, { error: 'unknown id_token' })
      return json(null, 200, { token, user: { id: user } })
    }
  })

  Object.assign(app.commands, {
    google: c => {
      if (c.client_id !== undefined) state.google.client_id = c.client_id
      if (c.client_secret !== undefined) state.google.client_secret = c.client_secret
      if (c.user !== undefined) state.google.user = c.user
    }
  })
}
