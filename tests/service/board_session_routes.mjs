// Routes and commands of the stand-in that a board load uses beyond the realtime ones: the
// board's latest snapshot under an entity tag (a 304 when If-None-Match names it) and the
// board's saved view.
const out = (status, value, headers = {}) => ({
  status,
  body: Buffer.from(value === undefined ? '' : JSON.stringify(value)),
  headers: value === undefined ? headers : { 'content-type': 'application/json', ...headers }
})

// One answer for /boards/{id}/{rest}, or null when the route is not one of these.
export function boardSessionRoute (b, rest, method, req) {
  if (rest === 'snapshots/latest' && method === 'GET') {
    const s = b.snapshot
    if (!s) return out(404, { error: 'no snapshot' })
    if (s.etag && req.headers['if-none-match'] === s.etag) return out(304, undefined, { etag: s.etag })
    return out(200, { seq: s.seq, state: s.state }, s.etag ? { etag: s.etag } : {})
  }
  if (rest === 'view' && method === 'GET') {
    const v = b.views.length ? b.views[b.views.length - 1] : b.saved_view
    return v ? out(200, v) : out(404, { error: 'no view' })
  }
  return null
}

export const boardSessionCommands = board => ({
  // {board, etag?, seq, state}: the snapshot the service answers with; none removes it.
  snapshot: c => { board(c.board).snapshot = c.state === undefined ? null : { etag: c.etag ?? null, seq: c.seq ?? 0, state: c.state } },
  saved_view: c => { board(c.board).saved_view = c.view ?? null }
})
