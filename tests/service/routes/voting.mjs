// A board's voting as a state machine: started by an editor or owner with its candidates,
// joined or declined by the others, voted in by those who joined (at most their number of
// votes), finished per participant and ended by its starter. Every answer is the whole state
// as the asking user sees it (the my* fields are theirs); every change reaches the board's
// sockets as a "preview" carrying "voting", each socket getting its own user's view.
export function install (app) {
  const { state, board, json, roleOf } = app
  let sessions = 0
  const now = () => state.now()

  const nameOf = id => ([state.defaultUser, ...state.users.values()].find(u => u.id === id)?.username ?? id)
  const parse = body => { try { return JSON.parse(body.toString('utf8')) } catch { return null } }

  const view = (v, userId) => {
    if (!v) return { status: 'none' }
    const counts = {}
    const voters = {}
    for (const c of v.candidateIds) { counts[c] = 0; voters[c] = [] }
    for (const [uid, list] of v.votes) for (const c of list) { counts[c] += 1; voters[c].push(uid) }
    const me = v.participants.get(userId)
    const out = {
      status: v.status, sessionId: v.sessionId, rev: v.rev, startedBy: v.startedBy, endsAt: v.endsAt,
      anonymous: v.anonymous, votesPerParticipant: v.votesPerParticipant, candidateIds: v.candidateIds, counts,
      participants: [...v.participants].map(([id, p]) => ({ userId: id, name: nameOf(id), status: p.status, done: p.done })),
      myVotesUsed: (v.votes.get(userId) ?? []).length, myFinished: me?.done ?? false
    }
    if (me) out.myStatus = me.status
    if (!v.anonymous) out.voters = voters
    if (v.status === 'ended') out.ranking = [...v.candidateIds].sort((a, b) => counts[b] - counts[a])
    return out
  }

  // An ended voting is over for everyone: a participant who cast a vote has voted, whether or
  // not they said they were done.
  const end = v => {
    v.status = 'ended'
    for (const [id, p] of v.participants) if (p.status === 'joined' && (v.votes.get(id) ?? []).length > 0) p.done = true
  }

  const changed = (b, actor) => {
    b.voting.rev += 1
    for (const s of b.sockets) {
      if (s.readyState !== 1) continue
      s.send(JSON.stringify({ type: 'preview', payload: { voting: view(b.voting, s.account_id) }, user_id: actor.id }))
    }
  }

  app.routes.push(({ method, parts, body, user }) => {
    if (parts[0] !== 'boards' || parts.length < 3 || parts[2] !== 'voting' || !state.boards.has(parts[1])) return
    const b = board(parts[1])
    const role = roleOf(b, user)
    if (role === null) return
    const step = parts.slice(3).join('/')
    let v = b.voting
    if (v && v.status === 'active' && now() >= v.endsAt && step !== 'end') end(v)
    if (step === '' && method === 'GET') return json(null, 200, view(v, user.id))
    if (method !== 'POST') return
    const m = parse(body)
    if (m === null || typeof m !== 'object' || Array.isArray(m)) return json(null, 400, { error: 'json object body' })
    if (step === '') {
      if (role === 'viewer') return json(null, 403, { error: 'forbidden' })
      if (v && v.status === 'active') return json(null, 409, { error: 'a voting is running' })
      const ids = m.candidateIds
      if (!Array.isArray(ids) || ids.length < 2 || !ids.every(c => typeof c === 'string') ||
          !Number.isInteger(m.votesPerParticipant) || m.votesPerParticipant < 1 || m.votesPerParticipant > 20 ||
          !Number.isInteger(m.minutes) || m.minutes < 1 || m.minutes > 60 || typeof m.anonymous !== 'boolean') {
        return json(null, 422, { error: 'candidateIds, votesPerParticipant, minutes, anonymous' })
      }
      v = b.voting = { sessionId: 'voting-' + (++sessions), rev: 0, status: 'active', startedBy: user.id, endsAt: now() + m.minutes * 60000,
        anonymous: m.anonymous, votesPerParticipant: m.votesPerParticipant, candidateIds: ids, votes: new Map(),
        participants: new Map([[user.id, { status: 'joined', done: false }]]) }
      changed(b, user)
      return json(null, 200, view(v, user.id))
    }
    if (step === 'end') {
      if (!v) return // the server's own answer
      if (v.startedBy !== user.id) return json(null, 403, { error: 'only its starter ends a voting' })
      if (v.status !== 'ended' || !v.endedByStarter) { end(v); v.endedByStarter = true; changed(b, user) }
      return json(null, 200, view(v, user.id))
    }
    if (!v || v.status !== 'active') return json(null, 409, { error: 'no voting is running' })
    const me = v.participants.get(user.id)
    if (step === 'participation') {
      if (m.status !== 'joined' && m.status !== 'declined') return json(null, 422, { error: 'status' })
      v.participants.set(user.id, { status: m.status, done: me?.done ?? false })
      changed(b, user)
      return json(null, 200, view(v, user.id))
    }
    if (step === 'vote') {
      if (!me || me.status !== 'joined') return json(null, 403, { error: 'join the voting first' })
      if (!v.candidateIds.includes(m.candidate)) return json(null, 422, { error: 'not a candidate' })
      const mine = v.votes.get(user.id) ?? []
      if (mine.length >= v.votesPerParticipant) return json(null, 409, { error: 'no votes left' })
      v.votes.set(user.id, [...mine, m.candidate])
      changed(b, user)
      return json(null, 200, view(v, user.id))
    }
    if (step === 'finish') {
      if (!me || me.status !== 'joined') return json(null, 403, { error: 'join the voting first' })
      me.done = true
      changed(b, user)
      return json(null, 200, view(v, user.id))
    }
  })

  Object.assign(app.commands, {
    voting: c => ({ voting: view(board(c.board).voting, c.user ?? state.defaultUser.id) })
  })
}
